// The one-script form of lib/ that the tool runs, and the code cache it keeps beside it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { cpSync, symlinkSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { bundle } from '../tools/bundle.mjs';
import { render } from './render.mjs';

const ROOT = dirname(dirname(fileURLToPath(import.meta.url)));
const work = mkdtempSync(join(tmpdir(), 'corvane-bundle-'));
process.on('exit', () => rmSync(work, { recursive: true, force: true }));

test('dist/renderer.js is the bundle of the current lib/ (run "node tools/bundle.mjs" in renderer/ after a change)', () => {
  assert.equal(readFileSync(join(ROOT, 'dist', 'renderer.js'), 'utf8'), bundle());
});

test('the bundler refuses module forms it cannot join, naming the file', () => {
  const cases = [
    { files: { 'render.mjs': "export default function renderDocument() {}\n" }, error: /render\.mjs: cannot bundle "export default/ },
    { files: { 'render.mjs': "import fs from 'node:fs';\n" }, error: /render\.mjs: cannot bundle "import fs/ },
    { files: { 'render.mjs': "import { a } from './a.mjs';\n", 'a.mjs': "import { b } from './render.mjs';\nexport const a = 1;\n" }, error: /import cycle/ },
    { files: { 'render.mjs': "import { a } from './gone.mjs';\n" }, error: /imports \.\/gone\.mjs, which does not exist/ },
  ];
  for (const [k, c] of cases.entries()) {
    const lib = join(work, `lib${k}`) + '/';
    mkdirSync(lib);
    for (const [name, text] of Object.entries({ 'document.mjs': 'export class RefusalError extends Error {}\n', ...c.files })) {
      writeFileSync(lib + name, text);
    }
    assert.throws(() => bundle(lib), c.error);
  }
});

test('renders the same bytes with no cache, a fresh cache and a damaged one, and keeps a good cache', () => {
  // A copy of the tool, so the test owns its cache directory.
  const tool = join(work, 'tool');
  for (const dir of ['bin', 'dist']) cpSync(join(ROOT, dir), join(tool, dir), { recursive: true });
  symlinkSync(join(ROOT, 'node_modules'), join(tool, 'node_modules'));
  // Without positions an architecture is laid out by the layout engine, so both scripts load.
  const doc = JSON.parse(readFileSync(join(ROOT, 'test', 'fixtures', 'architecture.json'), 'utf8'));
  for (const c of doc.components) delete c.pos;
  const input = join(work, 'unplaced.json');
  writeFileSync(input, JSON.stringify(doc));
  const expected = render(readFileSync(input, 'utf8'), 'architecture');
  const cacheDir = join(tool, '.cache');
  const run = (label) => {
    const out = join(work, `${label}.html`);
    const r = spawnSync(process.execPath, ['bin/corvane.mjs', 'render', 'architecture', input, out], { cwd: tool, encoding: 'utf8' });
    assert.equal(r.status, 0, `${label}: ${r.stderr}`);
    assert.equal(r.stderr, '', label);
    assert.equal(readFileSync(out, 'utf8'), expected, label);
    return readdirSync(cacheDir);
  };

  const made = run('no cache').sort();
  assert.equal(made.length, 2, 'one cache file for the layout engine, one for the renderer, no leftovers');
  assert.match(made[0], /^elk-worker-[0-9a-f]{12}-v\d+\.\d+\.\d+-\w+\.v8$/);
  assert.match(made[1], /^renderer-[0-9a-f]{8}-v\d+\.\d+\.\d+-\w+\.v8$/);
  const cacheFile = join(cacheDir, made[1]);
  const good = readFileSync(cacheFile);
  assert.ok(good.length > 1000);

  assert.deepEqual(run('cached').sort(), made);
  assert.deepEqual(readFileSync(cacheFile), good, 'a cache that was used is left alone');

  writeFileSync(cacheFile, Buffer.alloc(good.length, 0x5a));
  assert.deepEqual(run('damaged cache').sort(), made);
  assert.notDeepEqual(readFileSync(cacheFile), Buffer.alloc(good.length, 0x5a), 'a refused cache is replaced');
  run('replaced cache');
});
