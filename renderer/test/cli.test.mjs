// The command line tool end to end: real processes, real files.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync, existsSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = dirname(dirname(fileURLToPath(import.meta.url)));
const FIXTURES = join(ROOT, 'test', 'fixtures');
const EXAMPLES = ['architecture', 'workflow', 'sequence', 'dataflow', 'lifecycle'];

const work = mkdtempSync(join(tmpdir(), 'corvane-cli-'));
process.on('exit', () => rmSync(work, { recursive: true, force: true }));
let counter = 0;

/** Runs the tool on `input` (text or object) the way the service does; returns status, stderr, html. */
function render(input, type = 'architecture') {
  const n = ++counter;
  const inPath = join(work, `input${n}.json`), outPath = join(work, `output${n}.html`);
  writeFileSync(inPath, typeof input === 'string' ? input : JSON.stringify(input));
  const r = spawnSync(process.execPath, ['bin/corvane.mjs', 'render', type, inPath, outPath], { cwd: ROOT, encoding: 'utf8' });
  return { status: r.status, stderr: r.stderr, stdout: r.stdout, html: existsSync(outPath) ? readFileSync(outPath, 'utf8') : null };
}

const fixture = (name) => JSON.parse(readFileSync(join(FIXTURES, `${name}.json`), 'utf8'));

test('each example document renders to one self-contained HTML document', () => {
  for (const name of EXAMPLES) {
    const doc = fixture(name);
    const r = render(doc, name);
    assert.equal(r.status, 0, `${name}: ${r.stderr}`);
    assert.equal(r.stderr, '');
    const html = r.html;
    assert.match(html, /^<!DOCTYPE html>\n<html lang="en">/);
    assert.match(html, /<\/html>\n$/);
    assert.match(html, /<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'; img-src data:;[^"]*script-src 'none'/);
    assert.equal((html.match(/<svg /g) || []).length, 1, name);
    // Nothing that loads or runs anything.
    assert.doesNotMatch(html, /<script|<link|<img|<iframe|@import|@font-face|\b(?:src|href)=/i, name);
    assert.deepEqual(html.match(/url\([^)]*\)/g), ['url(#lift)'], name);
    // Every element's name and every link label is drawn, and the title too.
    const elements = doc.components || doc.nodes || doc.participants || doc.states;
    for (const e of elements) assert.ok(html.includes(`>${e.label}</tspan>`), `${name}: ${e.label}`);
    const links = doc.connections || doc.edges || doc.messages || doc.flows || doc.transitions;
    for (const l of links) if (l.label) assert.ok(html.includes(`>${l.label}</tspan>`), `${name}: ${l.label}`);
    assert.ok(html.includes(`<h1>${doc.meta.title}</h1>`), name);
    // The viewBox is what the drawing fits into.
    assert.match(html, /<svg [^>]*viewBox="-?[\d.]+ -?[\d.]+ [\d.]+ [\d.]+"/);
  }
});

test('each example shows what makes its type', () => {
  const html = Object.fromEntries(EXAMPLES.map((n) => [n, render(fixture(n), n).html]));
  // architecture: the boundary with its label, the card with its dot colour and items, the subtitle
  assert.match(html.architecture, /class="zone"/);
  assert.match(html.architecture, />AWS Region<\/text>/);
  assert.match(html.architecture, /<span class="dot" style="background:#06b6d4"><\/span>要点<\/h2><ul><li>第一条说明<\/li><li>第二条说明<\/li><\/ul>/);
  assert.match(html.architecture, /<p class="sub">架构副标题<\/p>/);
  // workflow: lanes and the phase heading
  assert.equal((html.workflow.match(/class="band-label"/g) || []).length, 3);
  assert.match(html.workflow, />Build<\/text>/);
  // sequence: two lifelines, and the reply drawn dashed
  assert.equal((html.sequence.match(/stroke-dasharray="4 5"/g) || []).length, 2);
  assert.match(html.sequence, /stroke-dasharray="5 4" stroke-linecap/);
  // dataflow: three stage headings, one of them for an empty stage
  assert.match(html.dataflow, />Store<\/text>/);
  // lifecycle: step badges
  assert.match(html.lifecycle, /class="badge".*>01<\/text>.*class="badge".*>02<\/text>/s);
});

test('the document type wins over the argument, which is only the fallback', () => {
  const doc = fixture('sequence');
  const a = render(doc, 'architecture');
  const b = render(doc, 'sequence');
  assert.equal(a.status, 0);
  assert.equal(a.html, b.html);
  delete doc.diagram_type;
  const c = render(doc, 'sequence');
  assert.equal(c.status, 0, c.stderr);
  assert.equal(c.html, b.html);
  const d = render(doc, 'architecture');
  assert.equal(d.status, 1);
  assert.match(d.stderr, /needs a "components" list/);
});

test('refusals exit 1 with a one-line reason and write no file', () => {
  const arch = fixture('architecture');
  const cases = [
    ['not JSON', '{"diagram_type": "architecture", ', /not valid JSON/],
    ['empty file', '', /not valid JSON/],
    ['an array', '[1, 2]', /must be a JSON object, not an array/],
    ['null', 'null', /must be a JSON object, not null/],
    ['a string', '"architecture"', /must be a JSON object, not string/],
    ['unknown type', { ...arch, diagram_type: 'mindmap' }, /unknown diagram_type "mindmap"/],
    ['type of wrong kind', { ...arch, diagram_type: 7 }, /unknown diagram_type 7/],
    ['missing components', { ...arch, components: undefined }, /architecture diagram needs a "components" list/],
    ['components not a list', { ...arch, components: { a: 1 } }, /needs a "components" list/],
    ['missing workflow nodes', { ...fixture('workflow'), nodes: undefined }, /workflow diagram needs a "nodes" list/],
    ['missing participants', { ...fixture('sequence'), participants: undefined }, /needs a "participants" list/],
    ['missing dataflow nodes', { ...fixture('dataflow'), nodes: undefined }, /dataflow diagram needs a "nodes" list/],
    ['missing states', { ...fixture('lifecycle'), states: undefined }, /needs a "states" list/],
    ['no components at all', { ...arch, components: [] }, /nothing to draw: the "components" list is empty/],
    ['no participant that is an object', { ...fixture('sequence'), participants: ['web', null, [1]] }, /nothing to draw: no entry of "participants" is an object/],
  ];
  for (const [what, input, reason] of cases) {
    const r = render(input, 'architecture');
    assert.equal(r.status, 1, what);
    assert.match(r.stderr, reason, what);
    assert.match(r.stderr, /^corvane: [^\n]+\n$/, `${what}: one line`);
    assert.equal(r.html, null, `${what}: no output file`);
  }
});

test('bad command lines and unreadable files are refused', () => {
  const usage = spawnSync(process.execPath, ['bin/corvane.mjs', 'draw', 'x'], { cwd: ROOT, encoding: 'utf8' });
  assert.equal(usage.status, 1);
  assert.match(usage.stderr, /^corvane: usage: corvane render <type> <input.json> <output.html>\n$/);
  const missing = spawnSync(process.execPath, ['bin/corvane.mjs', 'render', 'architecture', join(work, 'absent.json'), join(work, 'o.html')], { cwd: ROOT, encoding: 'utf8' });
  assert.equal(missing.status, 1);
  assert.match(missing.stderr, /cannot read .*absent\.json: ENOENT/);
});

test('members the tool does not know are ignored', () => {
  const doc = fixture('architecture');
  const plain = render(doc).html;
  const extra = structuredClone(doc);
  extra.schema_version = 2;
  extra.theme = { dark: true };
  extra.components[0].shadow = 'huge';
  extra.connections[0].weight = 3;
  extra.boundaries[0].color = 'red';
  extra.cards[0].icon = 'x';
  const r = render(extra);
  assert.equal(r.status, 0, r.stderr);
  assert.equal(r.html, plain);
});

test('wrong-typed and missing optional members still draw', () => {
  const r = render({
    diagram_type: 'architecture',
    meta: 'not an object',
    cards: [null, { dot: 5, title: ['x'], items: 'nope' }],
    components: [
      { id: 'a', type: 'quantum', label: 42 },
      { id: 'b', pos: ['x', 1], size: [-5, 0] },
      { id: 'c', pos: [1e300, -1e300], size: [100, 50], label: '' },
    ],
    boundaries: 'none',
    connections: [{ from: 'a', to: 'b', fromSide: 'diagonal', labelDy: '40', label: 'ok' }, { from: 'c', to: 'c' }],
  });
  assert.equal(r.status, 0, r.stderr);
  assert.match(r.html, />42<\/tspan>/);
  assert.match(r.html, />c<\/tspan>/, 'an element without a label shows its id');
  const view = r.html.match(/viewBox="(\S+) (\S+) (\S+) (\S+)"/).slice(1).map(Number);
  assert.ok(view.every(Number.isFinite) && view[2] < 100000 && view[3] < 100000, `sane viewBox ${view}`);
});

const HOSTILE = '</text><script>alert(1)</script>"\'><img src=x onerror=alert(2)>&amp;';

test('every text of the document is escaped', () => {
  const h = HOSTILE;
  const docs = [
    { diagram_type: 'architecture', meta: { title: h, subtitle: h },
      cards: [{ dot: `cyan;background:url(http://x)${h}`, title: h, items: [h, h] }],
      components: [{ id: h, type: 'backend', label: h, pos: [0, 0], size: [140, 60] }, { id: 'b', type: 'database', label: h, pos: [300, 0], size: [140, 60] }],
      boundaries: [{ kind: h, label: h, wraps: [h] }],
      connections: [{ from: h, to: 'b', label: h, variant: h, fromSide: h }] },
    { diagram_type: 'workflow', meta: { title: h }, lanes: [{ id: h, label: h }], phases: [{ id: h, label: h, fromCol: 0, toCol: 1 }],
      nodes: [{ id: h, lane: h, col: 0, type: h, label: h }, { id: 'x', lane: 'other' + h, col: 1, label: h }], edges: [{ from: h, to: 'x', label: h }] },
    { diagram_type: 'sequence', participants: [{ id: h, label: h }, { id: 'p', label: h }], messages: [{ from: h, to: 'p', label: h, y: 200 }, { from: 'p', to: 'p', label: h }] },
    { diagram_type: 'dataflow', stages: [{ label: h }, h], nodes: [{ id: h, label: h, stage: 0, row: 0 }, { id: 'k', label: h, stage: 1, row: 0 }], flows: [{ from: h, to: 'k', label: h }] },
    { diagram_type: 'lifecycle', lanes: [{ id: 'main', label: h }], states: [{ id: h, type: h, label: h, lane: 'main', col: 0, step: h }, { id: 's', label: h, lane: h, col: 1 }], transitions: [{ from: h, to: 's', label: h }] },
  ];
  for (const doc of docs) {
    doc.meta = { title: h, ...doc.meta };
    const r = render(doc);
    assert.equal(r.status, 0, `${doc.diagram_type}: ${r.stderr}`);
    const html = r.html;
    assert.doesNotMatch(html, /<script|<img|<\/text><script/i, doc.diagram_type);
    assert.doesNotMatch(html, /url\(http/, doc.diagram_type);
    // The hostile text is there, but as text.
    assert.match(html, /&lt;\/text&gt;&lt;script&gt;alert\(1\)&lt;\/script&gt;/, doc.diagram_type);
    assert.match(html, /&quot;&#39;&gt;&lt;img src=x onerror=alert\(2\)&gt;&amp;amp;/, doc.diagram_type);
  }
});

test('control characters in texts do not break the document', () => {
  const r = render({ diagram_type: 'sequence', meta: { title: 'a\u0000b\u0007c' },
    participants: [{ id: 'p', label: 'x\u000by' }], messages: [] });
  assert.equal(r.status, 0, r.stderr);
  assert.doesNotMatch(r.html, /[\u0000-\u0008\u000b\u000c\u000e-\u001f]/);
  assert.match(r.html, /<h1>a b c<\/h1>/);
});

test('the same document always gives the same bytes', () => {
  for (const name of [...EXAMPLES, 'crowded']) {
    const doc = readFileSync(join(FIXTURES, `${name}.json`), 'utf8');
    const a = render(doc, name), b = render(doc, name);
    assert.equal(a.status, 0, a.stderr);
    assert.equal(a.html, b.html, name);
  }
});
