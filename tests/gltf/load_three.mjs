// Loads one glTF or GLB file with three.js's GLTFLoader (installed by scripts/install-deps under .tools), as a
// viewer would, and prints what it made as JSON: {meshes, textures, problems}. Images are not decoded (node has no
// canvas); each one the loader asks for must be there and start like a PNG, or it is a problem. Exit status 0 when
// the report was made (the loader's own failure is a problem in it), 2 when three.js or the file could not be read.
import fs from 'node:fs';
import path from 'node:path';
import { loadThree } from './three_modules.mjs';

const { THREE, GLTFLoader, MeshoptDecoder } = await loadThree('load_three.mjs');

const file = process.argv[2];
let bytes;
try {
    bytes = fs.readFileSync(file);
} catch (error) {
    console.error(`load_three.mjs: ${error.message}`);
    process.exit(2);
}
const folder = path.dirname(path.resolve(file));
const problems = [];
const PNG = Buffer.from([0x89, 0x50, 0x4e, 0x47]);

// Embedded images come as blob: URLs, referenced ones as paths beside the file.
globalThis.self ??= globalThis;
const blobs = new Map();
URL.createObjectURL = (blob) => {
    const url = `blob:varn/${blobs.size}`;
    blobs.set(url, blob);
    return url;
};
URL.revokeObjectURL = () => {};
THREE.ImageLoader.prototype.load = function (url, onLoad, onProgress, onError) {
    const check = async () => {
        let head;
        if (blobs.has(url)) {
            head = Buffer.from(await blobs.get(url).slice(0, 4).arrayBuffer());
        } else {
            head = fs.readFileSync(decodeURIComponent(url)).subarray(0, 4);
        }
        if (!head.equals(PNG)) {
            throw new Error(`${url} is not a PNG`);
        }
        return { width: 1, height: 1 };
    };
    check().then(onLoad, (error) => {
        problems.push(`image ${url}: ${error.message}`);
        onError?.(error);
    });
};

// Buffers beside a ".gltf" are read from the disk (node's fetch knows no plain paths).
THREE.FileLoader.prototype.load = function (url, onLoad, onProgress, onError) {
    fs.readFile(decodeURIComponent(url), (error, data) => {
        if (error) {
            problems.push(`buffer ${url}: ${error.message}`);
            onError?.(error);
        } else {
            onLoad(data.buffer.slice(data.byteOffset, data.byteOffset + data.byteLength));
        }
    });
};

const loader = new GLTFLoader();
loader.setMeshoptDecoder(MeshoptDecoder);
const data = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
const originalError = console.error;
console.error = (...args) => problems.push(args.join(' '));
try {
    const gltf = await new Promise((resolve, reject) =>
        loader.parse(data, folder + path.sep, resolve, reject));
    let meshes = 0;
    let textures = 0;
    gltf.scene.traverse((object) => {
        if (object.isMesh) {
            meshes += 1;
            for (const key of ['map', 'normalMap', 'specularColorMap']) {
                if (object.material[key]) {
                    textures += 1;
                }
            }
        }
        for (const value of [...object.position.toArray(), ...object.quaternion.toArray(), ...object.scale.toArray()]) {
            if (!Number.isFinite(value)) {
                problems.push(`node ${object.name}: a transform that is not finite`);
            }
        }
    });
    console.error = originalError;
    console.log(JSON.stringify({ meshes, textures, problems }));
} catch (error) {
    console.error = originalError;
    problems.push(`the loader failed: ${error.message ?? error}`);
    console.log(JSON.stringify({ meshes: 0, textures: 0, problems }));
}
