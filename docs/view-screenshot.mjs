// Takes the README's picture of `varn view`: the sample installation with the crate open, in headless chromium.
//   node docs/view-screenshot.mjs VARN GAME_FOLDER MODEL_PATH OUT.png [FILTER]
// e.g. node docs/view-screenshot.mjs build/apps/varn examples/game models/crate.primitives_processed docs/view.png
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(import.meta.url);
const puppeteer = require(path.join(here, '..', '.tools', 'node_modules', 'puppeteer-core'));

const [varn, game, model, out, filter = path.basename(model).split('.')[0]] = process.argv.slice(2);
if (!varn || !game || !model || !out) {
    console.error('usage: node docs/view-screenshot.mjs VARN GAME_FOLDER MODEL_PATH OUT.png [FILTER]');
    process.exit(2);
}

const cache = fs.mkdtempSync(path.join(os.tmpdir(), 'varn-view-cache-'));
const child = spawn(varn, ['view', '--game', game, '--cache', cache, '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
const url = await new Promise((resolve, reject) => {
    let printed = '';
    child.stdout.on('data', (d) => {
        printed += d;
        const line = printed.split('\n').find((l) => l.startsWith('http://'));
        if (line) resolve(line.trim());
    });
    child.on('exit', (code) => reject(new Error(`varn view ended (${code}): ${printed}`)));
});
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'varn-chromium-'));
const browser = await puppeteer.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless=new', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
           '--disable-component-update', '--disable-sync', '--no-first-run', `--user-data-dir=${profile}`,
           '--use-angle=swiftshader', '--enable-unsafe-swiftshader'],
});
try {
    const page = await browser.newPage();
    await page.setViewport({ width: 960, height: 560 });
    await page.goto(url, { waitUntil: 'load' });
    await page.waitForSelector('#tree .row');
    await page.type('#filter', filter);
    await page.waitForSelector(`#tree .row[data-path="${model}"]`);
    await page.click(`#tree .row[data-path="${model}"]`);
    await page.waitForFunction((p) => window.varnView && window.varnView.path === p && window.varnView.state === 'ready',
        { timeout: 60000, polling: 100 }, model);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await page.screenshot({ path: out });
} finally {
    await browser.close();
    child.kill();
    fs.rmSync(profile, { recursive: true, force: true });
    fs.rmSync(cache, { recursive: true, force: true });
}
