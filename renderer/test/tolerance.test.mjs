// One bad item costs only that item: the rest of the document is drawn, the item is named in a
// note under the drawing and in a warning on standard error.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { Worker } from 'node:worker_threads';
import { mkdtempSync, readFileSync, readdirSync, writeFileSync, existsSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { readDocument } from '../lib/document.mjs';
import { layoutDiagram } from '../lib/render.mjs';
import { noteHTML } from '../lib/note.mjs';
import { render, layoutEngine } from './render.mjs';

const ROOT = dirname(dirname(fileURLToPath(import.meta.url)));
const FIXTURES = join(ROOT, 'test', 'fixtures');
const fixture = (name) => JSON.parse(readFileSync(join(FIXTURES, `${name}.json`), 'utf8'));

const work = mkdtempSync(join(tmpdir(), 'corvane-tolerance-'));
process.on('exit', () => rmSync(work, { recursive: true, force: true }));
let counter = 0;

function cli(doc, type) {
  const n = ++counter;
  const inPath = join(work, `in${n}.json`), outPath = join(work, `out${n}.html`);
  writeFileSync(inPath, JSON.stringify(doc));
  const r = spawnSync(process.execPath, ['bin/corvane.mjs', 'render', type, inPath, outPath], { cwd: ROOT, encoding: 'utf8' });
  return { status: r.status, stderr: r.stderr, html: existsSync(outPath) ? readFileSync(outPath, 'utf8') : null };
}

const nodeIds = (html) => [...html.matchAll(/<g class="node" data-id="([^"]*)"/g)].map((m) => m[1]);
const linkIndexes = (html) => [...html.matchAll(/<g class="link" data-link="(\d+)"/g)].map((m) => Number(m[1]));
const noteOf = (html) => (/<figcaption class="omitted">(.*?)<\/figcaption>/s.exec(html) || [])[1];
const HOSTILE = '</figcaption><script>alert(1)</script>\n<img src=x onerror=alert(2)>';

// Each case breaks one item of a fixture. `ids`: the elements drawn; `links`: the links drawn (by
// their index in the document); `warning`: the one warning expected.
const CASES = [
  { what: 'connection to a missing element', type: 'architecture', change: (d) => { d.connections[1].to = 'cache'; },
    warning: 'connection api → cache: no element "cache"', ids: ['users', 'api', 'db'], links: [0] },
  { what: 'connection without a "from"', type: 'architecture', change: (d) => { delete d.connections[0].from; },
    warning: 'connections[0]: no "from" element', ids: ['users', 'api', 'db'], links: [1] },
  { what: 'connection that is no object', type: 'architecture', change: (d) => { d.connections.splice(1, 0, 'api -> db'); },
    warning: 'connections[1] is not an object', ids: ['users', 'api', 'db'], links: [0, 2] },
  { what: 'boundary wrapping one missing component', type: 'architecture', change: (d) => { d.boundaries[0].wraps.push('queue'); },
    warning: 'boundary "AWS Region": no component "queue"', ids: ['users', 'api', 'db'], links: [0, 1], zones: 1 },
  { what: 'boundary wrapping only missing components', type: 'architecture', change: (d) => { d.boundaries[0].wraps = ['queue']; },
    warning: 'boundary "AWS Region" left out: no component "queue"', ids: ['users', 'api', 'db'], links: [0, 1], zones: 0 },
  { what: 'boundary that is no object', type: 'architecture', change: (d) => { d.boundaries = ['AWS Region']; },
    warning: 'boundaries[0] is not an object', ids: ['users', 'api', 'db'], links: [0, 1], zones: 0 },
  { what: 'component that is no object, in the middle', type: 'architecture', change: (d) => { d.components.splice(1, 0, 'cache'); },
    warning: 'components[1] is not an object', ids: ['users', 'api', 'db'], links: [0, 1], zones: 1 },
  { what: 'repeated component id', type: 'architecture',
    change: (d) => { d.components.push({ id: 'api', type: 'backend', label: 'API copy', pos: [460, 500], size: [130, 60] }); },
    warning: 'components[3] repeats id "api"; links go to the first', ids: ['users', 'api', 'db', 'api'], links: [0, 1] },
  { what: 'pos that is no pair', type: 'architecture', change: (d) => { d.components[0].pos = 'left'; },
    warning: 'component "users": pos is not [x, y]; placed below the others', ids: ['users', 'api', 'db'], links: [0, 1] },
  { what: 'size that is no pair', type: 'architecture', change: (d) => { d.components[1].size = { w: 130 }; },
    warning: 'component "api": size is not [width, height]; default size used', ids: ['users', 'api', 'db'], links: [0, 1] },
  { what: 'card that is no object', type: 'architecture', change: (d) => { d.cards.push('remember'); },
    warning: 'cards[1] is not an object', ids: ['users', 'api', 'db'], links: [0, 1],
    check: (html) => assert.match(html, /<section class="card">/) },
  { what: 'hostile id in a link', type: 'architecture', change: (d) => { d.connections[0].from = HOSTILE; },
    warning: /^connection <\/figcaption><script>alert\(1\)<\/script> <… → api: no element "<\/figcaption>/,
    ids: ['users', 'api', 'db'], links: [1],
    check: (html) => assert.doesNotMatch(html, /<script|<img/) },

  { what: 'edge to a missing node', type: 'workflow', change: (d) => { d.edges[0].to = 'deploy'; },
    warning: 'edge pr → deploy: no element "deploy"', ids: ['pr', 'build'], links: [] },
  { what: 'lane that is no object', type: 'workflow', change: (d) => { d.lanes[1] = 'ci'; },
    warning: 'lanes[1] is not an object', ids: ['pr', 'build'], links: [0] },
  { what: 'phase that is no object', type: 'workflow', change: (d) => { d.phases[0] = null; },
    warning: 'phases[0] is not an object', ids: ['pr', 'build'], links: [0],
    check: (html) => assert.doesNotMatch(html, /data-kind="phase"/) },
  { what: 'phase column that is no number', type: 'workflow', change: (d) => { d.phases[0].fromCol = 'first'; },
    warning: 'phase "Build": fromCol is not a number; column 0 used', ids: ['pr', 'build'], links: [0] },
  { what: 'node column that is no number', type: 'workflow', change: (d) => { d.nodes[1].col = 'two'; },
    warning: 'node "build": col is not a number; column 0 used', ids: ['pr', 'build'], links: [0] },
  { what: 'node that is no object, first', type: 'workflow', change: (d) => { d.nodes.unshift(['x']); },
    warning: 'nodes[0] is not an object', ids: ['pr', 'build'], links: [0] },

  { what: 'message from a missing participant', type: 'sequence', change: (d) => { d.messages[1].from = 'db'; },
    warning: 'message db → web: no element "db"', ids: ['web', 'api'], links: [0] },
  { what: 'message y that is no number', type: 'sequence', change: (d) => { d.messages[0].y = 'early'; },
    warning: 'message web → api: y is not a number; placed after the one before', ids: ['web', 'api'], links: [0, 1] },
  { what: 'participant that is no object, in the middle', type: 'sequence', change: (d) => { d.participants.splice(1, 0, 'cache'); },
    warning: 'participants[1] is not an object', ids: ['web', 'api'], links: [0, 1] },

  { what: 'flow without a "to"', type: 'dataflow', change: (d) => { delete d.flows[0].to; },
    warning: 'flows[0]: no "to" element', ids: ['web', 'kafka'], links: [] },
  { what: 'stage that is no object', type: 'dataflow', change: (d) => { d.stages[1] = null; },
    warning: 'stages[1] is not an object; left unnamed', ids: ['web', 'kafka'], links: [0],
    check: (html) => assert.equal((html.match(/data-kind="stage"/g) || []).length, 3) },
  { what: 'node stage that is no number', type: 'dataflow', change: (d) => { d.nodes[1].stage = 'ingest'; },
    warning: 'node "kafka": stage is not a number; first stage used', ids: ['web', 'kafka'], links: [0] },
  { what: 'node row that is no number', type: 'dataflow', change: (d) => { d.nodes[0].row = [0]; },
    warning: 'node "web": row is not a number; row 0 used', ids: ['web', 'kafka'], links: [0] },
  { what: 'dataflow node that is no object, first', type: 'dataflow', change: (d) => { d.nodes.unshift(7); },
    warning: 'nodes[0] is not an object', ids: ['web', 'kafka'], links: [0] },

  { what: 'transition to a missing state', type: 'lifecycle', change: (d) => { d.transitions[1].to = 'failed'; },
    warning: 'transition running → failed: no element "failed"', ids: ['queued', 'running', 'done'], links: [0] },
  { what: 'transitions that are no list', type: 'lifecycle', change: (d) => { d.transitions = 'queued -> running'; },
    warning: 'transitions is not a list', ids: ['queued', 'running', 'done'], links: [] },
  { what: 'step that is no text', type: 'lifecycle', change: (d) => { d.states[1].step = { n: 2 }; },
    warning: 'state "running": step is not text; no step badge', ids: ['queued', 'running', 'done'], links: [0, 1] },
  { what: 'lane that is no id', type: 'lifecycle', change: (d) => { d.states[2].lane = ['terminal']; },
    warning: 'state "done": lane is not a lane id; drawn in an unnamed lane', ids: ['queued', 'running', 'done'], links: [0, 1] },
  { what: 'state that is no object, in the middle', type: 'lifecycle', change: (d) => { d.states.splice(1, 0, false); },
    warning: 'states[1] is not an object', ids: ['queued', 'running', 'done'], links: [0, 1] },
];

test('one broken item: the rest is drawn, the item is left out, noted under the drawing and warned about', () => {
  for (const c of CASES) {
    const doc = fixture(c.type);
    c.change(doc);
    const r = cli(doc, c.type);
    assert.equal(r.status, 0, `${c.what}: ${r.stderr}`);
    const lines = r.stderr.split('\n').slice(0, -1);
    assert.equal(lines.length, 1, `${c.what}: one warning line, got ${JSON.stringify(r.stderr)}`);
    const warning = lines[0].replace(/^corvane: warning: /, '');
    assert.ok(lines[0].startsWith('corvane: warning: '), `${c.what}: ${lines[0]}`);
    if (c.warning instanceof RegExp) assert.match(warning, c.warning, c.what);
    else assert.equal(warning, c.warning, c.what);

    assert.deepEqual(nodeIds(r.html).sort(), [...c.ids].sort(), `${c.what}: elements drawn`);
    assert.deepEqual(linkIndexes(r.html), c.links, `${c.what}: links drawn`);
    if (c.zones !== undefined) assert.equal((r.html.match(/<rect class="zone"/g) || []).length, c.zones, `${c.what}: boundaries`);
    const note = noteOf(r.html);
    assert.ok(note, `${c.what}: a note under the drawing`);
    assert.match(note, /^<p>1 [a-z ]+: [^<]+<\/p>$/, `${c.what}: one line naming one item`);
    c.check?.(r.html);
    // Same input, same bytes, note included.
    assert.equal(render(JSON.stringify(doc), c.type), r.html, `${c.what}: deterministic`);
  }
});

test('a document with nothing wrong has no note and no warning', () => {
  for (const type of ['architecture', 'workflow', 'sequence', 'dataflow', 'lifecycle']) {
    const warnings = [];
    const html = render(JSON.stringify(fixture(type)), type, (l) => warnings.push(l));
    assert.deepEqual(warnings, [], type);
    assert.doesNotMatch(html, /class="omitted"/, type);
  }
});

test('positions: elements keep their document index, links and boundaries point into the drawn elements', () => {
  const doc = {
    diagram_type: 'architecture',
    components: [
      { id: 'users', pos: [0, 0] }, 42, { id: 'api', pos: [300, 0] }, 'x', { id: 'db', pos: [600, 0] },
      { id: 'api', label: 'second api', pos: [300, 200] },
    ],
    boundaries: [{ label: 'VPC', wraps: ['db', 'api', 'queue', 'api'] }, { label: 'Empty' }],
    connections: [{ from: 'users', to: 'api' }, { from: 'api', to: 'db' }, { from: 'junk', to: 'db' }, { from: 'db', to: 'users' }],
  };
  const model = readDocument(JSON.stringify(doc), 'architecture');
  assert.deepEqual(model.elements.map((e) => [e.id, e.index]), [['users', 0], ['api', 2], ['db', 4], ['api', 5]]);
  assert.deepEqual(model.links.map((l) => [l.index, l.from, l.to]), [[0, 0, 1], [1, 1, 2], [3, 2, 0]]);
  assert.deepEqual(model.boundaries.map((b) => b.wraps), [[2, 1]]);
  assert.deepEqual(model.omitted, [
    'components[1] is not an object',
    'components[3] is not an object',
    'components[5] repeats id "api"; links go to the first',
    'connection junk → db: no element "junk"',
    'boundary "VPC": no component "queue"',
    'boundary "Empty" left out: it wraps no component',
  ]);
  // The drawn links start and end on the boxes they name.
  const scene = layoutDiagram(model, { layout: layoutEngine() });
  const on = (p, n) => p[0] >= n.x - 1 && p[0] <= n.x + n.w + 1 && p[1] >= n.y - 1 && p[1] <= n.y + n.h + 1;
  for (const l of scene.links) {
    assert.ok(on(l.points[0], scene.nodes[l.from]), `link ${l.index} leaves ${scene.nodes[l.from].id}`);
    assert.ok(on(l.points[l.points.length - 1], scene.nodes[l.to]), `link ${l.index} reaches ${scene.nodes[l.to].id}`);
  }
});

test('the note groups items, names a few of each kind, and escapes every text', () => {
  assert.equal(noteHTML({ omitted: [], omissions: [] }), '');
  const links = Array.from({ length: 9 }, (_, k) => ({ group: 'link', item: `a${k} → <b>`, why: 'no element "<b>"', line: '' }));
  const html = noteHTML({ omissions: [...links, { group: 'entry', item: 'cards[0]', why: 'not an object', line: '' }] });
  assert.equal(html.match(/<p>/g).length, 2);
  assert.match(html, /<p>9 links left out: a0 → &lt;b&gt; \(no element &quot;&lt;b&gt;&quot;\); .*a5 → &lt;b&gt; .*; and 3 more<\/p>/);
  assert.doesNotMatch(html, /a6 →/);
  assert.match(html, /<p>1 entry left out: cards\[0\] \(not an object\)<\/p>/);
  // A model made elsewhere that carries only the warning lines still gets its note.
  assert.match(noteHTML({ omitted: ['x <y>'] }), /<p>1 item not drawn as written: x &lt;y&gt;<\/p>/);
});

// ---------------------------------------------------------------- property: random damage

// Small seeded generator (mulberry32): the same documents on every run.
function generator(seed) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const int = (n) => Math.floor(next() * n);
  return { next, int, pick: (list) => list[int(list.length)] };
}

const ELEMENTS = { architecture: 'components', workflow: 'nodes', sequence: 'participants', dataflow: 'nodes', lifecycle: 'states' };
const LINKS = { architecture: 'connections', workflow: 'edges', sequence: 'messages', dataflow: 'flows', lifecycle: 'transitions' };
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// Every object and array inside `v`, with the way to reach it.
function containers(v, out = []) {
  if (v !== null && typeof v === 'object') {
    out.push(v);
    for (const x of Object.values(v)) containers(x, out);
  }
  return out;
}

const ODD = [null, '', 'x', 'cache', [], [1, 2, 3], {}, true, 0, -1, 1e308, -1e308, 2 ** 53, 0.5, 'ä'.repeat(300), [null, null]];

function damage(doc, type, g) {
  const elements = doc[ELEMENTS[type]], links = doc[LINKS[type]];
  const kinds = [
    () => { // delete a member somewhere
      const c = g.pick(containers(doc).filter((x) => !Array.isArray(x) && Object.keys(x).length));
      if (c) delete c[g.pick(Object.keys(c))];
    },
    () => { // replace a value somewhere by one of another kind
      const c = g.pick(containers(doc).filter((x) => Object.keys(x).length));
      if (c) c[g.pick(Object.keys(c))] = structuredClone(g.pick(ODD));
    },
    () => { if (Array.isArray(elements) && elements.length) elements.splice(g.int(elements.length), 1); },
    () => { // a link to an element that is not there
      if (Array.isArray(links) && links.length) {
        const l = g.pick(links);
        if (isObject(l)) l[g.pick(['from', 'to'])] = g.pick(['missing', '', 'x y', HOSTILE]);
      }
    },
    () => { // cut a list short
      const c = g.pick(containers(doc).filter((x) => Array.isArray(x) && x.length));
      if (c) c.length = g.int(c.length);
    },
    () => { // an element twice
      if (Array.isArray(elements) && elements.length) elements.splice(g.int(elements.length), 0, structuredClone(g.pick(elements)));
    },
    () => { if (Array.isArray(elements) && elements.length) elements[g.int(elements.length)] = structuredClone(g.pick(ODD)); },
  ];
  const times = 1 + g.int(4);
  for (let k = 0; k < times; k++) g.pick(kinds)();
}

// How many elements can be drawn, judged straight from the document: 0 means it must be refused.
function drawable(doc, fallback) {
  if (!isObject(doc)) return 0;
  const t = doc.diagram_type === undefined || doc.diagram_type === null || doc.diagram_type === '' ? fallback : doc.diagram_type;
  if (typeof t !== 'string' || !Object.hasOwn(ELEMENTS, t) || !Array.isArray(doc[ELEMENTS[t]])) return 0;
  return doc[ELEMENTS[t]].filter(isObject).length;
}

// Renders run in a worker, so that a render that never ends fails the test instead of stalling it.
const WORKER = `
const { parentPort, workerData } = require('node:worker_threads');
Promise.all([import(workerData.render), import(workerData.document)]).then(([{ render }, { RefusalError }]) => {
  parentPort.on('message', ({ source, type }) => {
    const warnings = [];
    try {
      const html = render(source, type, (line) => warnings.push(line));
      parentPort.postMessage({ html, warnings });
    } catch (e) {
      parentPort.postMessage({ refused: e instanceof RefusalError, message: String(e && e.message), stack: String(e && e.stack) });
    }
  });
  parentPort.postMessage({ ready: true });
});
`;

test('randomly damaged documents never crash or hang; whatever has a drawable element draws', async () => {
  const sources = [];
  for (const dir of [FIXTURES, join(FIXTURES, 'realistic')]) {
    if (!existsSync(dir)) continue;
    for (const f of readdirSync(dir).filter((f) => f.endsWith('.json')).sort()) sources.push(JSON.parse(readFileSync(join(dir, f), 'utf8')));
  }
  const worker = new Worker(WORKER, {
    eval: true,
    workerData: { render: pathToFileURL(join(ROOT, 'test', 'render.mjs')).href, document: pathToFileURL(join(ROOT, 'lib', 'document.mjs')).href },
  });
  const replies = [];
  let wake = null;
  worker.on('message', (m) => { replies.push(m); wake?.(); });
  worker.on('error', (e) => { replies.push({ crashed: String(e && e.stack) }); wake?.(); });
  const reply = (seconds) => new Promise((resolve) => {
    const take = () => { clearTimeout(timer); wake = null; resolve(replies.shift()); };
    const timer = setTimeout(() => { wake = null; resolve({ hung: true }); }, seconds * 1000);
    if (replies.length) take(); else wake = take;
  });
  try {
    assert.ok((await reply(60)).ready, 'the worker starts');
    const g = generator(20240517);
    for (let k = 0; k < 300; k++) {
      const doc = structuredClone(sources[k % sources.length]);
      const type = doc.diagram_type;
      damage(doc, type, g);
      const source = JSON.stringify(doc);
      const where = `document ${k}: ${source.slice(0, 400)}`;
      worker.postMessage({ source, type });
      const r = await reply(20);
      assert.ok(!r.hung, `${where}: no answer within 20 s`);
      assert.ok(!r.crashed, `${where}: ${r.crashed}`);
      const count = drawable(doc, type);
      if (r.html === undefined) {
        assert.ok(r.refused, `${where}: threw ${r.stack}`);
        assert.match(r.message, /^[^\n]+$/, `${where}: one-line reason`);
        assert.equal(count, 0, `${where}: refused ("${r.message}") though ${count} elements can be drawn`);
      } else {
        assert.ok(count > 0, `${where}: drew a document with no drawable element`);
        assert.equal(nodeIds(r.html).length, count, `${where}: every drawable element is drawn`);
        for (const w of r.warnings) assert.match(w, /^[^\n\r\u2028\u2029]+$/, `${where}: one-line warning`);
        if (r.warnings.length) assert.ok(noteOf(r.html), `${where}: warnings and no note`);
      }
    }
  } finally {
    await worker.terminate();
  }
});
