// The page: a lazy tree of the installation with a filter, the path of the open file in the URL (#path), and the
// views of models, maps, trees, textures and XML. The 3D part (scene.js, three.js) loads apart from the rest, so the
// tree works even where three.js is missing.
const $ = (id) => document.getElementById(id);
// open: each folder's listing as it is asked for; kinds: the kind the server gives each file it has listed.
const state = {
    rows: [],
    selected: -1,
    open: new Map(),
    kinds: new Map(),
    scene: null
};
// What the browser tests read: the view's own counts once a file is shown.
window.varnView = { state: 'idle', path: '', error: null };

async function api(what, params) {
  const response = await fetch(`api/${what}?` + new URLSearchParams(params));
  if (!response.ok) {
    let body = {};
    try { body = await response.json(); } catch { body = { error: response.statusText }; }
    throw Object.assign(new Error(body.error || response.statusText), body, { status: response.status });
  }
  return response;
}
const apiJson = async (what, params) => (await api(what, params)).json();
const apiBytes = async (what, params) => (await api(what, params)).arrayBuffer();
const textureUrl = (path) => 'texture/' + path.split('/').map(encodeURIComponent).join('/') + '.png';
const el = (tag, props = {}, ...children) => {
  const node = Object.assign(document.createElement(tag), props);
  for (const c of children) node.append(c);
  return node;
};
const sizeText = (n) => n < 1024 ? `${n} B` : n < 1048576 ? `${(n / 1024).toFixed(1)} KB` : `${(n / 1048576).toFixed(1)} MB`;

// ---- messages ----
function showError(error, path) {
  const where = [error.file || path, error.offset !== undefined ? `offset 0x${Number(error.offset).toString(16).toUpperCase()} (${error.offset})` : '']
    .filter(Boolean).join(': ');
  const box = $('message');
  box.className = 'message';
  box.textContent = `${where ? where + ': ' : ''}${error.message || error}`;
  box.hidden = false;
  window.varnView = { ...window.varnView, state: 'error', error: box.textContent };
}
function showInfo(text) {
  const box = $('message');
  box.className = 'message info';
  box.textContent = text;
  box.hidden = false;
}
function clearView() {
  $('message').hidden = true;
  $('document').hidden = true;
  $('document').replaceChildren();
  $('toolbar').hidden = true;
  $('toolbar').replaceChildren();
  $('panel').replaceChildren();
  if (state.scene) state.scene.clear();
}

// ---- the tree ----
// A folder is asked for once, however many walks of the tree want it at the same time.
function loadFolder(path) {
    if (!state.open.has(path)) {
        const entries = apiJson('ls', {path}).then((listing) => {
            for (const e of listing.entries)
                if (!e.folder)
                    state.kinds.set(path ? `${path}/${e.name}` : e.name, e.kind);
            return listing.entries;
        });
        entries.catch(() => state.open.delete(path));
        state.open.set(path, entries);
    }
    return state.open.get(path);
}
const expanded = new Set();
// The tree as the latest walk finds it: a walk that ends after a later one started shows nothing.
let treeRun = 0;
async function renderTree() {
    const run = ++treeRun;
    const rows = [];
    async function walk(folder, depth) {
        for (const entry of await loadFolder(folder)) {
            const path = folder ? `${folder}/${entry.name}` : entry.name;
            rows.push({...entry, path, depth});
            if (entry.folder && expanded.has(path))
                await walk(path, depth + 1);
        }
  }
  await walk('', 0);
  if (run === treeRun)
      showRows(rows);
}
function showRows(rows) {
  const selectedPath = state.rows[state.selected]?.path;
  state.rows = rows;
  const tree = $('tree');
  tree.replaceChildren(...rows.map((r, i) => {
    const row = el('div', { className: `row kind-${r.folder ? 'folder' : r.kind}`, title: r.path });
    row.setAttribute('role', 'treeitem');
    row.dataset.path = r.path;
    row.style.paddingLeft = `${6 + 14 * (r.depth || 0)}px`;
    row.append(el('span', { className: 'twist', textContent: r.folder ? (expanded.has(r.path) ? '▾' : '▸') : '' }),
      el('span', { className: 'name', textContent: r.label || r.name }));
    if (!r.folder && r.size !== undefined) row.append(el('span', { className: 'size', textContent: sizeText(r.size) }));
    row.addEventListener('click', () => { select(i); activate(r); });
    return row;
  }));
  const again = rows.findIndex((r) => r.path === selectedPath);
  select(again, false);
}
function select(i, scroll = true) {
  const rows = $('tree').children;
  if (rows[state.selected]) rows[state.selected].classList.remove('selected');
  state.selected = i;
  if (rows[i]) {
    rows[i].classList.add('selected');
    if (scroll) rows[i].scrollIntoView({ block: 'nearest' });
  }
}
async function activate(row) {
  if (row.folder) {
    if (expanded.has(row.path)) expanded.delete(row.path); else expanded.add(row.path);
    await renderTree().catch((e) => showError(e, row.path));
  } else {
    location.hash = '#' + encodeURI(row.path);
  }
}
$('tree').addEventListener('keydown', async (event) => {
  const row = state.rows[state.selected];
  if (event.key === 'ArrowDown') select(Math.min(state.selected + 1, state.rows.length - 1));
  else if (event.key === 'ArrowUp') select(Math.max(state.selected - 1, 0));
  else if (event.key === 'ArrowRight' && row?.folder && !expanded.has(row.path)) activate(row);
  else if (event.key === 'ArrowLeft' && row?.folder && expanded.has(row.path)) activate(row);
  else if (event.key === 'Enter' && row) activate(row);
  else if (event.key === 'Home') select(0);
  else if (event.key === 'End') select(state.rows.length - 1);
  else return;
  event.preventDefault();
});

// The open file's folders opened and its row selected (when no filter hides the tree).
async function reveal(path) {
  if ($('filter').value.trim()) return;
  if (!path) { await renderTree().catch((e) => showError(e, '')); return; }
  const steps = path.split('/');
  for (let k = 1; k < steps.length; ++k) expanded.add(steps.slice(0, k).join('/'));
  try { await renderTree(); } catch { return; }
  const i = state.rows.findIndex((r) => r.path === path);
  if (i >= 0) select(i);
}

// Filtering asks the server, which searches every path, so unopened folders are searched too.
let filterRun = 0;
$('filter').addEventListener('input', async () => {
  const text = $('filter').value.trim();
  const run = ++filterRun;
  if (!text) { await reveal(window.varnView.path || ''); return; }
  try {
    const found = await apiJson('find', { q: text, limit: 500 });
    if (run !== filterRun) return;
    for (const p of found.paths)
        state.kinds.set(p.path, p.kind);
    showRows(found.paths.map((p) => ({ path: p.path, name: p.path, label: p.path, kind: p.kind, size: p.size, depth: 0 })));
    if (found.more) $('tree').append(el('div', { className: 'row hint', textContent: 'more… type more to narrow' }));
    select(0);
  } catch (e) { showError(e, text); }
});
$('filter').addEventListener('keydown', (event) => {
  if (event.key === 'ArrowDown' || event.key === 'Enter') {
    event.preventDefault();
    $('tree').focus();
    if (state.selected < 0) select(0);
    if (event.key === 'Enter' && state.rows[state.selected]) activate(state.rows[state.selected]);
  }
});

// ---- the views ----
// What view a file opens in: the kind the server gave it in a listing, else asked of the server.
async function kindOf(path) { return state.kinds.get(path) ?? (await apiJson('kind', {path})).kind; }
// The 3D part loads once and its one view is made as soon as the tree is up, so that the first model opened waits
// for neither; every caller shares that one promise.
let scenePromise = null;
function scene() {
  scenePromise ??= import('./scene.js').then((module) => {
    const view = new module.SceneView($('stage'), $('toolbar'));
    state.scene = view;
    document.body.dataset.scene = 'ready';
    return view;
  }, (e) => {
    throw new Error(`The 3D view cannot start: three.js did not load (${e.message}). ` +
      'scripts/install-deps installs it into .tools/node_modules/three.');
  });
  return scenePromise;
}
let openRun = 0;
async function openPath(path) {
  const run = ++openRun;
  clearView();
  window.varnView = {state: 'loading', path, error: null};
  try {
      const kind = await kindOf(path);
      if (run !== openRun)
          return;
      if (kind === 'model')
          await showModel(path, run);
      else if (kind === 'texture')
          await showTexture(path);
      else if (kind === 'space')
          await showSpace(path, run);
      else if (kind === 'tree')
          await showTree(path, run);
      else if (kind === 'object')
          await showObject(path, run, 0);
      else
          await showXml(path);
      if (run === openRun && window.varnView.state === 'loading')
          window.varnView.state = 'ready';
      reveal(path);
  } catch (e) {
    if (run === openRun) showError(e, path);
  }
}

function table(rows) {
  return el('table', {}, ...rows.map(([k, v]) => el('tr', {}, el('td', { textContent: k }), el('td', { textContent: String(v) }))));
}
function downloads(path) {
  const box = el('div', { className: 'downloads' });
  for (const format of ['glb', 'obj', 'mtl', 'dae']) {
    box.append(el('a', { href: `api/download?${new URLSearchParams({ path, format })}`, textContent: format.toUpperCase(), download: '' }), ' ');
  }
  return box;
}

// The summary and the GLB come of one conversion on the server: both are asked for at once, beside the 3D view.
async function showModel(path, run) {
    const [summary, view, glb] = await Promise.all([apiJson('model', {path}), scene(), apiBytes('model.glb', {path})]);
    if (run !== openRun)
        return;
    const shown = await view.showModel(glb);
    if (run !== openRun)
        return;
    const panel = $('panel');
    panel.append(el('h3', {textContent: path.split('/').pop()}), table([
                     ['vertices', summary.vertices], ['triangles', summary.triangles], ['groups', summary.groupCount],
                     ['render sets', summary.renderSets], ['vertex format', summary.vertexFormats.join(', ')],
                     ['meshes shown', shown.meshes], ['textures loaded', `${shown.texturesLoaded} of ${shown.textures}`]
                 ]));
    panel.append(el('h3', {textContent: 'Download'}), downloads(path));
    panel.append(el('h3', {textContent: 'Groups'}));
    const groups = el('div', {className: 'groups'});
    summary.groups.forEach((g, i) => {
        const box = el('input', {type: 'checkbox', checked: true});
        box.addEventListener('change', () => view.setGroupVisible(g.set, g.group, i, box.checked));
        groups.append(
            el('label', {}, box,
               ` ${g.material.identifier || `group ${i}`} · ${g.vertexFormat} · ${g.vertices} v, ${g.triangles} t`));
    });
    panel.append(groups, el('h3', {textContent: 'Materials'}));
    const seen = new Set();
    for (const g of summary.groups) {
        const m = g.material;
        const key = JSON.stringify(m);
        if (seen.has(key))
            continue;
        seen.add(key);
        const box = el('div', {className: 'material'}, el('strong', {textContent: m.identifier || '(no identifier)'}));
        if (m.fx)
            box.append(el('div', {className: 'hint', textContent: m.fx}));
        const thumbs = el('div', {className: 'thumbs'});
        for (const t of m.textures) {
            const thumb = el('div', {className: 'thumb', title: t.name});
            if (t.path && t.found) {
                thumb.append(el('img', {src: textureUrl(t.path), alt: t.slot, loading: 'lazy'}));
                thumb.addEventListener('click', () => openTextureOverlay(t.path));
            }
            thumb.append(el('span', {textContent: `${t.slot}: ${t.name}${t.found ? '' : ' (not found)'}`}));
            thumbs.append(thumb);
        }
        box.append(thumbs);
        panel.append(box);
  }
  if (summary.warnings.length) panel.append(el('h3', { textContent: 'Warnings' }), ...summary.warnings.map((w) => el('div', { textContent: w })));
  window.varnView = { ...window.varnView, state: 'ready', summary, ...shown };
}

// A model object: one of its levels of detail as a model, above it the chain of levels to switch between.
async function showObject(path, run, level) {
  const object = await apiJson('object', { path });
  if (run !== openRun) return;
  const chosen = object.levels[level];
  if (chosen && chosen.primitives) await showModel(chosen.primitives, run);
  if (run !== openRun) return;
  const list = el('div', { className: 'levels' });
  object.levels.forEach((l, i) => {
    const far = l.extent === null ? '' : ` · to ${l.extent}`;
    const button = el('button', { textContent: `lod${i}${far}`, title: `${l.path}\n${l.visual ?? '(no visual)'}`,
      disabled: i === level || !l.primitives });
    button.addEventListener('click', async () => {
      const again = ++openRun;
      clearView();
      window.varnView = { state: 'loading', path, error: null };
      try {
        await showObject(path, again, i);
      } catch (e) {
        if (again === openRun) showError(e, path);
      }
    });
    list.append(button);
  });
  const panel = $('panel');
  const notes = object.warnings.map((w) => el('div', { textContent: w }));
  if (!chosen || !chosen.primitives) notes.push(el('div', { textContent: `lod${level}: its visual's primitives are not there` }));
  panel.prepend(el('h3', { textContent: `${path.split('/').pop()}: levels of detail` }), list, ...notes);
  window.varnView = { ...window.varnView, state: 'ready', object, level };
}

async function openTextureOverlay(path) {
  const overlay = $('overlay');
  const caption = el('div', { className: 'caption', textContent: path });
  overlay.replaceChildren(el('img', { src: textureUrl(path), alt: path }), caption);
  overlay.hidden = false;
  overlay.onclick = () => { overlay.hidden = true; };
  try {
    const info = await apiJson('texture', { path });
    caption.textContent = `${path} · ${info.format} · ${info.width} × ${info.height}`;
  } catch (e) { caption.textContent = `${path}: ${e.message}`; }
}

async function showTexture(path) {
  const info = await apiJson('texture', { path });
  const img = el('img', { src: textureUrl(path), alt: path });
  const doc = $('document');
  doc.append(el('div', { className: 'texture-view' }, img));
  doc.hidden = false;
  await img.decode();
  $('panel').append(el('h3', { textContent: path.split('/').pop() }),
    table([['format', info.format], ['size', `${info.width} × ${info.height}`], ['channels', info.channels ?? '']]),
    ...info.warnings.map((w) => el('div', { className: 'hint', textContent: w })));
  window.varnView = { ...window.varnView, state: 'ready', texture: info };
}

async function showXml(path) {
  const text = await (await api('xml', { path })).text();
  const parsed = new DOMParser().parseFromString(text, 'application/xml');
  const error = parsed.querySelector('parsererror');
  const doc = $('document');
  const root = el('div', { className: 'xml' });
  if (error) root.append(el('pre', { textContent: text }));
  else root.append(xmlNode(parsed.documentElement, 0));
  doc.append(root);
  doc.hidden = false;
  let elements = 0;
  parsed.querySelectorAll('*').forEach(() => ++elements);
  $('panel').append(el('h3', { textContent: path.split('/').pop() }), table([['elements', elements], ['characters', text.length]]));
  window.varnView = { ...window.varnView, state: 'ready', xmlElements: elements };
}
function xmlNode(node, depth) {
  const attrs = [...node.attributes].map((a) => ` ${a.name}="${a.value}"`).join('');
  const children = [...node.children];
  const ownText = [...node.childNodes].filter((n) => n.nodeType === 3).map((n) => n.nodeValue).join('').trim();
  if (!children.length) {
    const leaf = el('div', { className: 'leaf' });
    leaf.append(el('span', { className: 'tag', textContent: `<${node.nodeName}` }), el('span', { className: 'attr', textContent: attrs }),
      el('span', { className: 'tag', textContent: '>' }), el('span', { className: 'text', textContent: ownText }),
      el('span', { className: 'tag', textContent: `</${node.nodeName}>` }));
    return leaf;
  }
  const details = el('details', { open: depth < 3 });
  details.append(el('summary', {}, el('span', { className: 'tag', textContent: `<${node.nodeName}` }),
    el('span', { className: 'attr', textContent: attrs }), el('span', { className: 'tag', textContent: '>' }),
    el('span', { className: 'text', textContent: ownText ? ` ${ownText}` : '' }),
    el('span', { className: 'hint', textContent: ` (${children.length})` })));
  for (const c of children) details.append(xmlNode(c, depth + 1));
  return details;
}

// A list of the textures a scene names that the installation lacks (they show as a magenta checker).
function missingTextures(list) {
  if (!list.length) return [];
  return [el('h3', { textContent: 'Textures not found' }), ...list.map((t) => el('div', { className: 'hint', textContent: t }))];
}

// A space: its summary first (a reading error shows with its file and offset), then the map scene the server
// made from the same reading.
async function showSpace(path, run) {
    const [info, view, glb] = await Promise.all([apiJson('space-info', {path}), scene(), apiBytes('space', {path})]);
    if (run !== openRun)
        return;
    const counts = {models: info.modelNodes, trees: info.treeNodes, water: info.water, decals: info.decals};
    const shown = await view.showMapScene(glb, counts);
    if (run !== openRun)
        return;
    const panel = $('panel');
    panel.append(
        el('h3', {textContent: path}), table([
            ['models', info.models], ['placed models', info.modelNodes], ['model meshes', info.meshes],
            ['groups left out', info.groupsLeftOut], ['trees placed', info.treeNodes],
            ['trees without mesh', info.treesWithoutMesh], ['water', info.water], ['decals', info.decals],
            ['meshes shown', shown.meshes], ['triangles shown', shown.triangles]
        ]),
        ...missingTextures(info.missingTextures), el('h3', {textContent: 'Camera'}),
        el('div', {className: 'hint', textContent: 'Drag to look, W A S D to fly, Q E down and up, Shift faster.'}));
    if (info.warnings.length)
        panel.append(el('h3', {textContent: 'Warnings'}), ...info.warnings.map((w) => el('div', {textContent: w})));
    window.varnView = {...window.varnView, state: 'ready', space: info, ...shown};
}

async function showTree(path, run) {
    const [info, view, glb] = await Promise.all([apiJson('tree-info', {path}), scene(), apiBytes('tree', {path})]);
    if (run !== openRun)
        return;
    const shown = await view.showModel(glb);
    if (run !== openRun)
        return;
    $('panel').append(
        el('h3', {textContent: path.split('/').pop()}),
        table([['meshes', shown.meshes], ['vertices', shown.vertices], ['triangles', shown.triangles]]),
        el('h3', {textContent: 'Parts'}),
        table(info.parts.map(
            (p) => [p.name, `${p.vertices} v · ${p.lods} LOD · ${p.textures.filter(Boolean).join(', ')}`])),
        ...missingTextures(info.missingTextures));
    window.varnView = {...window.varnView, state: 'ready', tree: info, ...shown};
}

// ---- start ----
async function start() {
    const fromHash = () => {
        const path = decodeURI(location.hash.slice(1));
        if (path)
            openPath(path);
    };
    window.addEventListener('hashchange', fromHash);
    // The file the address names is asked for at once, and the 3D view starts, beside the tree's first listing.
    fromHash();
    scene().catch(() => {});
    try {
        const info = await apiJson('info', {});
        $('title').textContent = info.title;
        document.title = `varn view · ${info.title}`;
        if (info.problems.length) {
            const notice = $('notice');
            notice.hidden = false;
            notice.textContent = `${info.problems.length} package(s) could not be read: ${info.problems.join('; ')}`;
        }
        if (!info.three) {
            const notice = $('notice');
            notice.hidden = false;
            notice.textContent = (notice.textContent ? notice.textContent + ' · ' : '') +
                `three.js is missing (${info.threeFolder}): run scripts/install-deps. Models cannot be shown in 3D.`;
        }
        await renderTree();
    } catch (e) {
        showError(e, '');
    }
}
start();
