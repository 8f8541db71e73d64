// Renders a GLB scene with three.js in headless chromium and saves a PNG: the pictures of a model, a tree and a map
// in the README. Serves the scene, the files beside it (its textures) and three.js (from .tools, installed by
// scripts/install-deps) from a local server.
//   node docs/map-screenshot.mjs SCENE.glb OUT.png [WIDTH HEIGHT [DISTANCE]]
// DISTANCE: how far the camera stands, in lengths of the scene's diagonal (default 0.5, for a map; 1.4 frames a
// model).
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const modules = path.join(here, '..', '.tools', 'node_modules');
const require = createRequire(import.meta.url);
const puppeteer = require(path.join(modules, 'puppeteer-core'));

const [scene, out, width = '960', height = '540', distance = '0.5'] = process.argv.slice(2);
if (!scene || !out) {
    console.error('usage: node docs/map-screenshot.mjs SCENE.glb OUT.png [WIDTH HEIGHT [DISTANCE]]');
    process.exit(2);
}

const page = `<!doctype html><html><body style="margin:0;background:#dfe6ee">
<script type="importmap">{"imports": {"three": "/three/build/three.module.js", "three/addons/": "/three/examples/jsm/"}}</script>
<script type="module">
const DISTANCE = ${Number(distance)};
import * as THREE from 'three';
import { GLTFLoader } from 'three/addons/loaders/GLTFLoader.js';
const renderer = new THREE.WebGLRenderer({ antialias: true, preserveDrawingBuffer: true });
renderer.setSize(innerWidth, innerHeight);
document.body.appendChild(renderer.domElement);
const world = new THREE.Scene();
world.background = new THREE.Color(0xdfe6ee);
world.add(new THREE.HemisphereLight(0xffffff, 0x667788, 2.2));
const sun = new THREE.DirectionalLight(0xffffff, 2.0);
sun.position.set(-0.5, 0.6, 1.0);
world.add(sun);
new GLTFLoader().load('/scene.glb', (gltf) => {
    // Untextured materials get a colour of their own, so the instances of a model show as one family.
    const colours = [0xc0704a, 0x6f9f5a, 0x5a7fb0, 0xc9a24a, 0x9a6fb0];
    let n = 0;
    gltf.scene.traverse((object) => {
        if (object.isMesh && !object.material.map && object.material.transparent !== true) {
            object.material = object.material.clone();
            object.material.color.setHex(colours[n++ % colours.length]);
        }
    });
    world.add(gltf.scene);
    const box = new THREE.Box3().setFromObject(gltf.scene);
    const centre = box.getCenter(new THREE.Vector3());
    const size = box.getSize(new THREE.Vector3()).length();
    const camera = new THREE.PerspectiveCamera(40, innerWidth / innerHeight, size / 100, size * 10);
    // glTF's y is up and the front faces +z: look down from in front, a little from the right.
    const d = size * DISTANCE;
    camera.position.set(centre.x + d * 0.3, centre.y + d * 0.5, centre.z + d * 0.85);
    camera.lookAt(centre);
    renderer.render(world, camera);
    window.rendered = true;
}, undefined, (error) => { window.failed = String(error); });
</script></body></html>`;

const three = path.join(modules, 'three');
const server = http.createServer((request, response) => {
    const url = decodeURIComponent(new URL(request.url, 'http://localhost').pathname);
    let file = null;
    let type = 'application/octet-stream';
    if (url === '/') {
        response.writeHead(200, { 'Content-Type': 'text/html' });
        response.end(page);
        return;
    } else if (url === '/scene.glb') {
        file = path.resolve(scene);
    } else if (url.startsWith('/three/') && !url.includes('..')) {
        file = path.join(three, url.slice('/three/'.length));
        type = 'text/javascript';
    } else if (!url.includes('..')) {
        // The scene's own files (its textures) beside it.
        file = path.join(path.dirname(path.resolve(scene)), url);
        type = url.endsWith('.png') ? 'image/png' : type;
    }
    if (file === null || !fs.existsSync(file)) {
        response.writeHead(404);
        response.end();
        return;
    }
    response.writeHead(200, { 'Content-Type': type });
    fs.createReadStream(file).pipe(response);
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'varn-chromium-'));
const browser = await puppeteer.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
           '--disable-component-update', '--disable-sync', '--no-first-run', `--user-data-dir=${profile}`,
           '--use-angle=swiftshader', '--enable-unsafe-swiftshader'],
});
try {
    const tab = await browser.newPage();
    await tab.setViewport({ width: Number(width), height: Number(height) });
    await tab.goto(`http://127.0.0.1:${server.address().port}/`);
    await tab.waitForFunction('window.rendered || window.failed', { timeout: 60000 });
    const failed = await tab.evaluate('window.failed');
    if (failed) {
        throw new Error(failed);
    }
    await tab.screenshot({ path: out });
} finally {
    await browser.close();
    server.close();
    fs.rmSync(profile, { recursive: true, force: true });
}
