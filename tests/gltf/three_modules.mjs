// three.js, its GLTFLoader and its meshopt decoder from .tools (installed by scripts/install-deps), for the node
// scripts beside this one. A script that cannot load them exits with status 2, which the checks read as "three.js
// is not installed".
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const three = path.join(here, '..', '..', '.tools', 'node_modules', 'three');
const load = (...parts) => import(pathToFileURL(path.join(three, ...parts)).href);

export async function loadThree(script) {
    try {
        const THREE = await load('build', 'three.module.js');
        const { GLTFLoader } = await load('examples', 'jsm', 'loaders', 'GLTFLoader.js');
        const { MeshoptDecoder } = await load('examples', 'jsm', 'libs', 'meshopt_decoder.module.js');
        return { THREE, GLTFLoader, MeshoptDecoder };
    } catch (error) {
        console.error(`${script}: three.js is not installed: ${error.message}`);
        process.exit(2);
    }
}
