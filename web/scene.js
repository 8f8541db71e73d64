// The 3D view: an orbit camera framed on a model (grid, axes, lights, wireframe, normals, UV checker, vertex
// colours, per-group visibility, background), and a fly camera with layers for maps.
import * as THREE from 'three';
import { GLTFLoader } from 'three/addons/loaders/GLTFLoader.js';
import { OrbitControls } from 'three/addons/controls/OrbitControls.js';
import { VertexNormalsHelper } from 'three/addons/helpers/VertexNormalsHelper.js';

const backgrounds = [0x1e1f22, 0x6b6f76, 0xf2f2f2];

function checkerTexture() {
  const size = 256, cells = 8;
  const canvas = Object.assign(document.createElement('canvas'), { width: size, height: size });
  const g = canvas.getContext('2d');
  for (let y = 0; y < cells; ++y) for (let x = 0; x < cells; ++x) {
    g.fillStyle = (x + y) % 2 ? '#ffffff' : '#ff3c8e';
    g.fillRect(x * size / cells, y * size / cells, size / cells, size / cells);
  }
  g.fillStyle = '#000'; g.font = 'bold 20px sans-serif';
  g.fillText('U→', size - 44, size - 8); g.fillText('V↑', 6, 24);
  const texture = new THREE.CanvasTexture(canvas);
  texture.colorSpace = THREE.SRGBColorSpace;
  texture.wrapS = texture.wrapT = THREE.RepeatWrapping;
  texture.flipY = false;
  return texture;
}

const parse = (data) => new GLTFLoader().parseAsync(data, new URL('./', location.href).href);

class FlyCamera {
  constructor(camera, element) {
    this.camera = camera; this.keys = new Set(); this.speed = 50; this.enabled = false;
    this.yaw = 0;
    this.pitch = 0;
    this.dragging = null;
    this.turned = false;
    element.addEventListener('pointerdown', (e) => { if (this.enabled) { this.dragging = [e.clientX, e.clientY]; element.setPointerCapture(e.pointerId); } });
    element.addEventListener('pointerup', () => { this.dragging = null; });
    element.addEventListener('pointermove', (e) => {
      if (!this.enabled || !this.dragging) return;
      this.yaw -= (e.clientX - this.dragging[0]) * 0.004;
      this.pitch = Math.max(-1.5, Math.min(1.5, this.pitch - (e.clientY - this.dragging[1]) * 0.004));
      this.dragging = [e.clientX, e.clientY];
      this.turned = true;
    });
    window.addEventListener('keydown', (e) => { if (this.enabled && e.target.tagName !== 'INPUT') this.keys.add(e.key.toLowerCase()); });
    window.addEventListener('keyup', (e) => this.keys.delete(e.key.toLowerCase()));
  }
  lookFrom(position, target) {
    this.camera.position.copy(position);
    const d = target.clone().sub(position).normalize();
    this.yaw = Math.atan2(-d.x, -d.z); this.pitch = Math.asin(d.y);
  }
  // Whether the camera moved or turned since the last call.
  update(dt) {
      if (!this.enabled)
          return false;
      const turned = this.turned;
      this.turned = false;
      this.camera.rotation.set(this.pitch, this.yaw, 0, 'YXZ');
      const v = new THREE.Vector3();
      if (this.keys.has('w'))
          v.z -= 1;
      if (this.keys.has('s'))
          v.z += 1;
      if (this.keys.has('a'))
          v.x -= 1;
      if (this.keys.has('d'))
          v.x += 1;
      if (this.keys.has('q'))
          v.y -= 1;
      if (this.keys.has('e'))
          v.y += 1;
      if (v.lengthSq() === 0)
          return turned;
      v.normalize().multiplyScalar(this.speed * dt * (this.keys.has('shift') ? 4 : 1)).applyEuler(this.camera.rotation);
      this.camera.position.add(v);
      return true;
  }
}

export class SceneView {
  constructor(stage, toolbar) {
    this.stage = stage; this.toolbar = toolbar;
    this.renderer = new THREE.WebGLRenderer({ antialias: true, preserveDrawingBuffer: true });
    this.renderer.setPixelRatio(Math.min(window.devicePixelRatio, 2));
    stage.append(this.renderer.domElement);
    this.scene = new THREE.Scene();
    this.background = 0;
    this.scene.background = new THREE.Color(backgrounds[0]);
    this.camera = new THREE.PerspectiveCamera(45, 1, 0.01, 1000);
    this.controls = new OrbitControls(this.camera, this.renderer.domElement);
    this.fly = new FlyCamera(this.camera, this.renderer.domElement);
    this.scene.add(new THREE.HemisphereLight(0xffffff, 0x444455, 1.6));
    const sun = new THREE.DirectionalLight(0xffffff, 1.8);
    sun.position.set(3, 5, 4);
    this.scene.add(sun);
    this.grid = new THREE.GridHelper(10, 10, 0x888888, 0x444444);
    this.axes = new THREE.AxesHelper(1);
    this.scene.add(this.grid, this.axes);
    this.content = new THREE.Group();
    this.scene.add(this.content);
    this.helpers = new THREE.Group();
    this.scene.add(this.helpers);
    this.checker = checkerTexture();
    this.clock = new THREE.Clock();
    new ResizeObserver(() => this.resize()).observe(stage);
    this.resize();
    // A frame is drawn only when something changed: a still model costs nothing, and the first frame of a new
    // one is not kept waiting behind frames of the same picture (a software renderer takes ~100 ms for each).
    this.changed = true;
    this.controls.addEventListener('change', () => this.redraw());
    this.renderer.setAnimationLoop(() => {
        const moved = this.fly.update(this.clock.getDelta());
        if (!this.fly.enabled)
            this.controls.update();
        if (!moved && !this.changed)
            return;
        this.changed = false;
        this.renderer.render(this.scene, this.camera);
    });
  }

  redraw() { this.changed = true; }

  resize() {
      this.redraw();
      const w = this.stage.clientWidth || 1, h = this.stage.clientHeight || 1;
      this.renderer.setSize(w, h, false);
      this.camera.aspect = w / h;
      this.camera.updateProjectionMatrix();
  }

  clear() {
      this.redraw();
      this.content.clear();
      this.helpers.clear();
      this.meshes = [];
      this.layers = new Map();
  }

  frame(object) {
      this.redraw();
      const box = new THREE.Box3().setFromObject(object);
      if (box.isEmpty())
          box.set(new THREE.Vector3(-1, -1, -1), new THREE.Vector3(1, 1, 1));
      const size = box.getSize(new THREE.Vector3()).length() || 1;
      const center = box.getCenter(new THREE.Vector3());
      this.camera.near = size / 1000;
      this.camera.far = size * 100;
      this.camera.updateProjectionMatrix();
      const offset = new THREE.Vector3(0.8, 0.6, 1).normalize().multiplyScalar(size * 1.5);
      this.camera.position.copy(center).add(offset);
      this.controls.target.copy(center);
      this.controls.update();
      const step = Math.pow(10, Math.floor(Math.log10(size)));
      this.scene.remove(this.grid, this.axes);
      this.grid = new THREE.GridHelper(step * 10, 10, 0x888888, 0x444444);
      this.grid.position.set(center.x, box.min.y, center.z);
      this.axes = new THREE.AxesHelper(size / 2);
      this.scene.add(this.grid, this.axes);
      return {center, size};
  }

  collect(root) {
    const meshes = [];
    root.traverse((o) => { if (o.isMesh) meshes.push(o); });
    let vertices = 0, triangles = 0;
    for (const m of meshes) {
      vertices += m.geometry.attributes.position.count;
      triangles += (m.geometry.index ? m.geometry.index.count : m.geometry.attributes.position.count) / 3;
    }
    return { meshes, vertices, triangles };
  }

  // data: the GLB's bytes; the textures it names ("/TOKEN/texture/...") load from this server.
  async showModel(data) {
      this.clear();
      this.useFly(false);
      const gltf = await parse(data);
      this.content.add(gltf.scene);
      const {meshes, vertices, triangles} = this.collect(gltf.scene);
      this.meshes = meshes;
      const textures = new Set(), loaded = new Set();
      for (const m of meshes) {
          m.userData.originalMap = m.material.map;
          for (const key of ['map', 'normalMap', 'specularColorMap', 'specularIntensityMap']) {
              const t = m.material[key];
              if (t) {
                  textures.add(t.source.uuid);
                  if (t.image && t.image.width > 0)
                      loaded.add(t.source.uuid);
              }
          }
      }
      const declared = gltf.parser.json.textures ? gltf.parser.json.textures.length : 0;
      this.frame(gltf.scene);
      this.modelTools();
      return {
          meshes: meshes.length,
          vertices,
          triangles,
          textures: Math.max(declared, textures.size),
          texturesLoaded: loaded.size
      };
  }

  // The mesh three.js made of render set s's group g: varn's glTF names them in its extras (the render set on the
  // glTF mesh, which is the three.js mesh or its parent, the group on the primitive, the geometry); else the i-th.
  setGroupVisible(s, g, i, visible) {
    const of = (m) => [(m.userData.varn ?? m.parent?.userData.varn)?.renderSet, m.geometry.userData.varn?.group];
    const named = this.meshes.some((m) => of(m)[1] !== undefined);
    const mesh = named ? this.meshes.find((m) => { const [rs, group] = of(m); return rs === s && group === g; })
      : this.meshes[i];
    if (mesh) mesh.visible = visible;
    this.redraw();
  }

  button(text, action, pressed) {
    const b = document.createElement('button');
    b.textContent = text;
    b.setAttribute('aria-pressed', String(!!pressed));
    b.addEventListener('click', () => {
        const on = b.getAttribute('aria-pressed') !== 'true';
        b.setAttribute('aria-pressed', String(on));
        action(on);
        this.redraw();
    });
    this.toolbar.append(b);
    return b;
  }

  commonTools() {
    this.toolbar.replaceChildren();
    this.toolbar.hidden = false;
    this.button('Grid', (on) => { this.grid.visible = on; }, true);
    this.button('Axes', (on) => { this.axes.visible = on; }, true);
    this.button('Background', () => {
      this.background = (this.background + 1) % backgrounds.length;
      this.scene.background = new THREE.Color(backgrounds[this.background]);
    });
  }

  modelTools() {
    this.commonTools();
    this.button('Wireframe', (on) => this.meshes.forEach((m) => { m.material.wireframe = on; }));
    this.button('Normals', (on) => {
      this.helpers.clear();
      if (!on) return;
      const size = new THREE.Box3().setFromObject(this.content).getSize(new THREE.Vector3()).length();
      for (const m of this.meshes) if (m.geometry.attributes.normal) this.helpers.add(new VertexNormalsHelper(m, size / 40, 0x00ff88));
    });
    this.button('UV checker', (on) => this.meshes.forEach((m) => {
      m.material.map = on ? this.checker : m.userData.originalMap;
      m.material.needsUpdate = true;
    }));
    this.button('Vertex colours', (on) => this.meshes.forEach((m) => {
      m.material.vertexColors = on && !!m.geometry.attributes.color;
      m.material.needsUpdate = true;
    }), this.meshes.some((m) => m.material.vertexColors));
  }

  useFly(on) {
    this.fly.enabled = on;
    this.controls.enabled = !on;
  }

  layerTools(counts) {
    this.commonTools();
    for (const [name, group] of this.layers) {
      this.button(`${name} (${counts[name] ?? group.children.length})`, (on) => { group.visible = on; }, true);
    }
  }

  startFly(root) {
    const { center, size } = this.frame(root);
    this.useFly(true);
    this.fly.speed = Math.max(size / 10, 1);
    this.fly.lookFrom(center.clone().add(new THREE.Vector3(0, size * 0.4, size * 0.6)), center);
  }

  // A map scene: its root nodes (models, trees, water, decals) are the layers; counts: what each holds.
  async showMapScene(data, counts) {
      this.clear();
      const gltf = await parse(data);
      this.content.add(gltf.scene);
      const layerMeshes = {};
      for (const child of gltf.scene.children) {
          this.layers.set(child.name, child);
          layerMeshes[child.name] = this.collect(child).meshes.length;
      }
      const {meshes, vertices, triangles} = this.collect(gltf.scene);
      this.meshes = meshes;
      this.startFly(gltf.scene);
      this.layerTools(counts);
      return {counts, layerMeshes, meshes: meshes.length, vertices, triangles};
  }
}
