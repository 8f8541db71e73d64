// Validates one glTF or GLB file with the glTF validator installed by scripts/install-deps under .tools, resolving
// its external resources from the file's folder. Prints the report's messages as one JSON array of
// {code, severity, message, pointer} (severity: 0 error, 1 warning, 2 info, 3 hint); exit status 0 when the
// report was made, 2 when the validator or the file could not be loaded.
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(import.meta.url);

let validator;
try {
    validator = require(path.join(here, '..', '..', '.tools', 'node_modules', 'gltf-validator'));
} catch (error) {
    console.error(`validate.mjs: the glTF validator is not installed: ${error.message}`);
    process.exit(2);
}

const file = process.argv[2];
let bytes;
try {
    bytes = fs.readFileSync(file);
} catch (error) {
    console.error(`validate.mjs: ${error.message}`);
    process.exit(2);
}
const folder = path.dirname(path.resolve(file));
const report = await validator.validateBytes(new Uint8Array(bytes), {
    uri: path.basename(file),
    maxIssues: 0,
    externalResourceFunction: (uri) =>
        new Promise((resolve, reject) => {
            fs.readFile(path.resolve(folder, decodeURIComponent(uri)), (error, data) =>
                error ? reject(error.toString()) : resolve(new Uint8Array(data)));
        }),
});
const messages = report.issues.messages.map(({ code, severity, message, pointer }) =>
    ({ code, severity, message, pointer: pointer ?? '' }));
console.log(JSON.stringify(messages));
