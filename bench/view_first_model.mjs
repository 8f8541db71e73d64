// Times the road from a click on a model in the tree to the model shown (window.varnView.state 'ready').
// Usage: node view_first_model.mjs VARN GAME TOOLS RUNS
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const [varn, game, tools, runsText] = process.argv.slice(2);
const puppeteer = createRequire(path.resolve(tools, 'package.json'))('puppeteer-core');
const model = 'content/big/big.primitives_processed';

function serve() {
  const child = spawn(varn, ['view', '--game', game, '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const line = out.split('\n').find((l) => l.startsWith('http://'));
      if (line) resolve({ child, url: line.trim() });
    });
    child.on('exit', (code) => reject(new Error(`varn view ended with ${code}`)));
  });
}

const browser = await puppeteer.launch({
  executablePath: '/usr/bin/chromium', headless: true, protocolTimeout: 300000,
  args: ['--headless=new', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-first-run', `--user-data-dir=${fs.mkdtempSync(path.join(os.tmpdir(), 'varn-bench-'))}`,
    '--use-angle=swiftshader', '--enable-unsafe-swiftshader'],
});
const times = [];
let cached = 0;
for (let run = 0; run < Number(runsText || 5); ++run) {
  const server = await serve();
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 800 });
  await page.goto(server.url);
  await page.type('#filter', 'big.primitives');
  await page.waitForSelector(`#tree .row[data-path="${model}"]`);
  const ready = (p) => page.waitForFunction((q) => window.varnView.path === q && window.varnView.state === 'ready', { timeout: 300000, polling: 100 }, p);
  let start = Date.now();
  await page.click(`#tree .row[data-path="${model}"]`);
  await ready(model);
  times.push(Date.now() - start);
  if (run === 0) {
    await page.evaluate(() => { location.hash = '#none'; });
    start = Date.now();
    await page.evaluate((p) => { location.hash = '#' + p; }, model);
    await ready(model);
    cached = Date.now() - start;
  }
  await page.close();
  server.child.kill('SIGTERM');
}
await browser.close();
const sorted = [...times].sort((a, b) => a - b);
console.log(JSON.stringify({ model, vertices: 100000, triangles: 150000, firstShowMs: times, medianMs: sorted[Math.floor(sorted.length / 2)], cachedMs: cached }));
