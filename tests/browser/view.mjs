// Drives `varn view` in headless Chromium: filter the tree, open a model and check the page's counts against the
// model's records, check what the screenshot shows, then the texture, map, XML and error views and the keyboard.
// Usage: node view.mjs CONFIG.json   (written by the ViewBrowser test). Prints one JSON result; exit 1 on failure.
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import os from 'node:os';

const config = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const require = createRequire(path.join(config.tools, 'package.json'));
const puppeteer = require('puppeteer-core');
const timeout = config.timeoutMs ?? 180000;
const failures = [];
const results = {};
const check = (ok, what) => { if (!ok) failures.push(what); return ok; };

function startServer() {
  const args = ['view', ...config.viewArgs, '--port', '0'];
  const child = spawn(config.varn, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '', err = '';
  child.stderr.on('data', (d) => { err += d; });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`varn view printed no address: ${out}${err}`)), timeout);
    child.stdout.on('data', (d) => {
      out += d;
      const line = out.split('\n').find((l) => l.startsWith('http://'));
      if (line) { clearTimeout(timer); resolve({ child, url: line.trim() }); }
    });
    child.on('exit', (code) => { clearTimeout(timer); reject(new Error(`varn view ended (${code}): ${out}${err}`)); });
  });
}

const waitState = (page, path) => page.waitForFunction(
  (p) => window.varnView && window.varnView.path === p && (window.varnView.state === 'ready' || window.varnView.state === 'error'),
  { timeout, polling: 100 }, path);

async function openByHash(page, p) {
  await page.evaluate((q) => { location.hash = '#' + encodeURI(q); }, p);
  await waitState(page, p);
  return page.evaluate(() => ({ ...window.varnView, summary: undefined }));
}

// Pixels of the 3D canvas: the background (the first pixel's colour), how many differ from it, and how many carry
// each expected colour.
async function pixels(page, colours) {
  return page.evaluate(async (colours) => {
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const source = document.querySelector('#stage canvas');
    const canvas = Object.assign(document.createElement('canvas'), { width: source.width, height: source.height });
    const g = canvas.getContext('2d');
    g.drawImage(source, 0, 0);
    const data = g.getImageData(0, 0, canvas.width, canvas.height).data;
    const bg = [data[0], data[1], data[2]];
    let differ = 0;
    const hits = colours.map(() => 0);
    for (let i = 0; i < data.length; i += 4) {
      const r = data[i], gr = data[i + 1], b = data[i + 2];
      if (Math.abs(r - bg[0]) + Math.abs(gr - bg[1]) + Math.abs(b - bg[2]) > 24) ++differ;
      colours.forEach((c, k) => {
        // The lit colour: same hue, any brightness: the dominant channel of the texture dominates here too.
        const want = c.indexOf(Math.max(...c));
        const px = [r, gr, b];
        const others = px.filter((_, j) => j !== want);
        if (px[want] > 50 && others.every((o) => px[want] > 1.8 * o)) ++hits[k];
      });
    }
    return { total: data.length / 4, differ, hits, bg };
  }, colours);
}

let server, browser;
try {
  server = await startServer();
  results.url = server.url.replace(/\/[0-9a-f]{32}\//, '/TOKEN/');
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'varn-view-chromium-'));
  browser = await puppeteer.launch({
    executablePath: config.chromium,
    headless: true,
    protocolTimeout: timeout,
    args: ['--headless=new', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run', `--user-data-dir=${profile}`,
      '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--window-size=1280,800'],
  });
  const page = await browser.newPage();
  page.setDefaultTimeout(timeout);
  const problems = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('console', (m) => { if (m.type() === 'error' && !m.text().startsWith('Failed to load resource')) problems.push(`console: ${m.text()}`); });
  await page.setViewport({ width: 1280, height: 800 });
  await page.goto(server.url, { waitUntil: 'load' });
  await page.waitForSelector('#tree .row');

  // Find the model by typing, open it from the filtered list.
  const model = config.model;
  await page.type('#filter', config.filter);
  // Each key stroke starts a search; the list settles on the last one (every row then holds the whole text).
  await page.waitForFunction((f) => {
    const rows = [...document.querySelectorAll('#tree .row[data-path]')];
    return rows.length > 0 && rows.every((r) => r.dataset.path.toLowerCase().includes(f.toLowerCase()));
  }, { timeout, polling: 100 }, config.filter);
  await page.waitForSelector(`#tree .row[data-path="${model.path}"]`);
  const shownRows = await page.$$eval('#tree .row[data-path]', (rows) => rows.map((r) => r.dataset.path));
  check(shownRows.every((p) => p.toLowerCase().includes(config.filter.toLowerCase())), `filter kept only matches: ${shownRows}`);
  const clicked = Date.now();
  await page.click(`#tree .row[data-path="${model.path}"]`);
  await waitState(page, model.path);
  results.modelMs = Date.now() - clicked;
  const view = await page.evaluate(() => window.varnView);
  check(view.state === 'ready', `model shown: ${view.error}`);
  check(await page.evaluate(() => decodeURI(location.hash.slice(1))) === model.path, 'the path is in the URL');
  for (const key of ['meshes', 'vertices', 'triangles', 'textures', 'texturesLoaded']) {
    check(view[key] === model[key], `${key}: page ${view[key]}, model ${model[key]}`);
  }
  check(view.summary && view.summary.vertices === model.vertices && view.summary.triangles === model.triangles
    && view.summary.groupCount === model.meshes, 'the side panel counts are the model\'s');
  const panel = await page.$eval('#panel', (p) => p.innerText);
  check(panel.includes(String(model.vertices)) && panel.includes(model.vertexFormat), 'the panel shows counts and format');
  results.model = { meshes: view.meshes, vertices: view.vertices, triangles: view.triangles, texturesLoaded: view.texturesLoaded };
  const seen = await pixels(page, config.textureColours);
  results.modelPixels = seen;
  check(seen.differ > seen.total * 0.02, `the model covers part of the view (${seen.differ} of ${seen.total} pixels)`);
  seen.hits.forEach((h, k) => check(h > 50, `texture colour ${config.textureColours[k]} shows (${h} pixels)`));
  await page.screenshot({ path: path.join(config.out, 'model.png') });
  // A smaller picture, as the README's (docs/view.png, taken of the sample crate by docs/view-screenshot.mjs).
  await page.setViewport({ width: 960, height: 560 });
  await pixels(page, []);
  await page.screenshot({ path: path.join(config.out, 'readme.png') });
  await page.setViewport({ width: 1280, height: 800 });
  await pixels(page, []);

  // The toggles change the picture and never blank it.
  for (const name of ['Wireframe', 'UV checker', 'Normals', 'Background']) {
    await page.evaluate((n) => [...document.querySelectorAll('#toolbar button')].find((b) => b.textContent === n).click(), name);
  }
  const toggled = await pixels(page, []);
  check(toggled.differ > toggled.total * 0.01, 'the toggled view still shows the model');
  // The view draws only when something changed: each toggle must draw again (the background shows it).
  check(toggled.bg.join() !== seen.bg.join(), `the toggles are drawn (background ${seen.bg} then ${toggled.bg})`);
  await page.screenshot({ path: path.join(config.out, 'model-toggled.png') });
  await page.evaluate(() => document.querySelector('.groups input').click());
  check(await page.evaluate(() => !window.varnView || document.querySelector('.groups input').checked === false), 'a group can be hidden');

  // A texture thumbnail opens at full size with its stored format and size.
  await page.click('.thumb img');
  await page.waitForFunction(() => /×/.test(document.querySelector('#overlay .caption')?.textContent || ''), { timeout });
  const caption = await page.$eval('#overlay .caption', (c) => c.textContent);
  check(caption.includes(config.texture.format) && caption.includes(`${config.texture.width} × ${config.texture.height}`), `texture caption: ${caption}`);
  await page.click('#overlay');

  // The map with its layers.
  const map = await openByHash(page, config.space);
  check(map.state === 'ready', `map shown: ${map.error}`);
  check(map.meshes > 0 && map.counts && map.counts.models > 0, `map has models: ${JSON.stringify(map.counts)}`);
  // The map comes as the server's glTF scene: its root nodes are the layers, and the trees it places carry the
  // meshes of the installation's tree file.
  for (const [layer, least] of Object.entries(config.mapMeshes)) {
    check((map.layerMeshes?.[layer] ?? 0) >= least, `map layer ${layer} has ${least}+ meshes: ${JSON.stringify(map.layerMeshes)}`);
  }
  check(map.space && map.space.treesWithoutMesh === 0 && map.space.missingTextures.length > 0,
    `map summary: ${JSON.stringify(map.space)}`);
  const layers = await page.$$eval('#toolbar button', (b) => b.map((x) => x.textContent));
  check(['models', 'trees', 'water', 'decals'].every((l) => layers.some((t) => t.startsWith(l))), `map layers: ${layers}`);
  results.map = map.counts;
  const mapSeen = await pixels(page, []);
  check(mapSeen.differ > mapSeen.total * 0.002, `the map shows something (${mapSeen.differ} of ${mapSeen.total} pixels)`);
  await page.screenshot({ path: path.join(config.out, 'map.png') });

  // A model object: its first level shown, with a button per level that switches to it.
  const object = await openByHash(page, config.object);
  check(object.state === 'ready' && object.level === 0 && object.object?.levels.length === 2 && object.meshes > 0,
    `model object shown: ${object.error} ${JSON.stringify(object.object)}`);
  await page.evaluate(() => [...document.querySelectorAll('.levels button')].find((b) => b.textContent.startsWith('lod1')).click());
  await page.waitForFunction(() => window.varnView?.level === 1 && window.varnView.state === 'ready', { timeout });
  check(await page.evaluate(() => window.varnView.meshes > 0), 'the second level shows');

  // A compiled tree.
  const tree = await openByHash(page, config.tree);
  check(tree.state === 'ready' && tree.meshes > 0 && tree.triangles > 0, `tree shown: ${tree.error} ${tree.meshes}`);
  check(tree.tree && tree.tree.parts.length === config.treeParts, `tree parts: ${JSON.stringify(tree.tree)}`);
  const treeSeen = await pixels(page, []);
  check(treeSeen.differ > treeSeen.total * 0.002, 'the tree shows');
  // The open file's folders are opened in the tree, with its row selected.
  await page.click('#filter', { clickCount: 3 });
  await page.keyboard.press('Backspace');
  await page.waitForSelector(`#tree .row.selected[data-path="${config.tree}"]`);

  // XML with folding.
  const xml = await openByHash(page, config.xml.path);
  check(xml.state === 'ready' && xml.xmlElements === config.xml.elements, `XML view: ${xml.error} ${xml.xmlElements}`);
  const folded = await page.evaluate(() => { const d = document.querySelector('.xml details'); d.open = false; return d.querySelectorAll(':scope > details, :scope > .leaf').length > 0 && !d.open; });
  check(folded, 'XML elements fold');
  await page.screenshot({ path: path.join(config.out, 'xml.png') });

  // A broken model: the error, its file and offset in the page.
  const broken = await openByHash(page, config.broken);
  const message = await page.$eval('#message', (m) => (m.hidden ? '' : m.textContent));
  check(broken.state === 'error' && message.includes(config.broken) && /offset 0x[0-9A-F]+/.test(message), `error shown: ${message}`);
  results.error = message;

  // The keyboard: Home to the first folder, the right arrow opens it.
  const before = await page.$$eval('#tree .row', (r) => r.length);
  await page.focus('#tree');
  await page.keyboard.press('Home');
  const first = await page.$eval('#tree .row.selected', (r) => ({ path: r.dataset.path, twist: r.querySelector('.twist').textContent }));
  check(first.twist === '▸', `the first row is a closed folder: ${JSON.stringify(first)}`);
  await page.keyboard.press('ArrowRight');
  await page.waitForFunction((n) => document.querySelectorAll('#tree .row').length > n, { timeout }, before);
  await page.keyboard.press('ArrowDown');
  const second = await page.$eval('#tree .row.selected', (r) => r.dataset.path);
  check(second.startsWith(first.path + '/'), `the arrow moves into the folder: ${second}`);
  check(problems.length === 0, `no errors in the page: ${problems.join(' | ')}`);
} catch (e) {
  failures.push(`${e.stack || e}`);
} finally {
  if (browser) await browser.close().catch(() => {});
  if (server) server.child.kill('SIGTERM');
}
console.log(JSON.stringify({ failures, results }, null, 1));
process.exit(failures.length ? 1 : 0);
