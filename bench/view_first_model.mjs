// Times the first model drawn by `varn view`, in two ways, each run on a fresh server (nothing cached):
//   startMs: from starting `varn view` to the model drawn, the page opened at the model's address (a bookmark);
//   clickMs: from the click on the model in the filtered tree to the model drawn, the page already up (its tree
//            listed and its 3D view made).
// "Drawn" is the second animation frame after the page says the model is ready, read with the page's own clock.
// glbMs is the page's fetch of the model's GLB (the server's conversion and the transfer), from the same runs.
// Every step has a deadline (STEP_MS, default 60 s): a step that misses it ends that run with a line saying which,
// and the figures of the runs that finished are still printed.
// Usage: node view_first_model.mjs VARN GAME TOOLS RUNS
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const [varn, game, tools, runsText] = process.argv.slice(2);
const puppeteer = createRequire(path.resolve(tools, 'package.json'))('puppeteer-core');
const model = 'content/big/big.primitives_processed';
const stepMs = Number(process.env.STEP_MS || 60000);

function within(promise, what) {
  let timer;
  const late = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`${what}: no answer within ${stepMs} ms`)), stepMs); });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

function serve() {
  const started = Date.now();
  const child = spawn(varn, ['view', '--game', game, '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const url = new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const line = out.split('\n').find((l) => l.startsWith('http://'));
      if (line) resolve(line.trim());
    });
    child.on('exit', (code) => reject(new Error(`varn view ended with ${code}`)));
  });
  return { child, started, url: within(url, 'varn view printing its address') };
}

// The page's clock (ms since 1970) at the second frame after the model is ready, and its GLB fetch time.
async function drawn(page) {
  await within(page.waitForFunction((q) => window.varnView?.path === q && ['ready', 'error'].includes(window.varnView.state),
    { timeout: 0, polling: 'raf' }, model), 'the model shown');
  return page.evaluate(async () => {
    if (window.varnView.state !== 'ready') throw new Error(window.varnView.error);
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const glb = performance.getEntriesByType('resource').filter((e) => e.name.includes('/api/model.glb')).pop();
    return { at: performance.timeOrigin + performance.now(), glbMs: glb ? glb.duration : null, now: performance.now() };
  });
}

const browser = await puppeteer.launch({
  executablePath: '/usr/bin/chromium', headless: true, protocolTimeout: stepMs * 2,
  args: ['--headless=new', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-first-run', `--user-data-dir=${fs.mkdtempSync(path.join(os.tmpdir(), 'varn-bench-'))}`,
    '--use-angle=swiftshader', '--enable-unsafe-swiftshader'],
});
const startMs = [], clickMs = [], glbMs = [], failures = [];
for (let run = 0; run < Number(runsText || 5); ++run) {
  for (const way of ['start', 'click']) {
    const server = serve();
    const page = await browser.newPage();
    page.setDefaultTimeout(stepMs);
    try {
      await page.setViewport({ width: 1280, height: 800 });
      const url = await server.url;
      if (way === 'start') {
        await page.goto(`${url}#${model}`);
        const shown = await drawn(page);
        startMs.push(Math.round(shown.at - server.started));
        if (shown.glbMs !== null) glbMs.push(Math.round(shown.glbMs));
      } else {
        await page.goto(url);
        // The user clicks once the page is up: the tree listed and the 3D view made.
        await page.waitForSelector('#tree .row');
        await page.waitForSelector('body[data-scene="ready"]');
        await page.type('#filter', 'big.primitives');
        const row = `#tree .row[data-path="${model}"]`;
        await page.waitForSelector(row);
        const clicked = await page.evaluate((r) => { document.querySelector(r).click(); return performance.now(); }, row);
        const shown = await drawn(page);
        clickMs.push(Math.round(shown.now - clicked));
        if (shown.glbMs !== null) glbMs.push(Math.round(shown.glbMs));
      }
    } catch (e) {
      failures.push(`run ${run}, ${way}: ${e.message}`);
    } finally {
      await page.close().catch(() => {});
      server.child.kill('SIGTERM');
    }
  }
}
await browser.close();
const median = (v) => v.length ? [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)] : null;
console.log(JSON.stringify({
  model, vertices: 100000, triangles: 197208, load: os.loadavg().map((l) => l.toFixed(2)),
  startMs, clickMs, glbMs, medianStartMs: median(startMs), medianClickMs: median(clickMs), failures,
}));
process.exit(failures.length ? 1 : 0);
