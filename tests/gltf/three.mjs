// Opens one GLB file with three.js's GLTFLoader and its meshopt decoder (from .tools, installed by
// scripts/install-deps), as a web page would, and prints what it made as JSON: per mesh its name, vertex count,
// index count, attribute names and its world-space bounding box. Exit status 0 when loaded, 1 when the loader
// failed, 2 when three.js is not installed. With --no-textures (after the file) no texture is loaded: node has no
// image decoder, and a scene's textures are files beside it.
import fs from 'node:fs';
import { loadThree } from './three_modules.mjs';

const { THREE, GLTFLoader, MeshoptDecoder } = await loadThree('three.mjs');

const bytes = fs.readFileSync(process.argv[2]);
const loader = new GLTFLoader();
loader.setMeshoptDecoder(MeshoptDecoder);
if (process.argv.includes('--no-textures')) {
    loader.register(() => ({ name: 'varn_no_textures', loadTexture: () => Promise.resolve(null) }));
}
const data = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
loader.parse(data, '', (gltf) => {
    gltf.scene.updateMatrixWorld(true);
    const meshes = [];
    gltf.scene.traverse((object) => {
        if (!object.isMesh) {
            return;
        }
        const geometry = object.geometry;
        const box = new THREE.Box3().setFromObject(object);
        meshes.push({
            name: object.name,
            vertices: geometry.attributes.position.count,
            indices: geometry.index ? geometry.index.count : 0,
            attributes: Object.keys(geometry.attributes).sort(),
            min: box.min.toArray(),
            max: box.max.toArray(),
        });
    });
    console.log(JSON.stringify(meshes));
}, (error) => {
    console.error(`three.mjs: ${error.message ?? error}`);
    process.exit(1);
});
