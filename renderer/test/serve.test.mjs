// The long-lived server: the same drawings and the same refusals as the one-shot command.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, writeFileSync, existsSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { connect } from '../bin/serve.mjs';

const ROOT = dirname(dirname(fileURLToPath(import.meta.url)));
const FIXTURES = join(ROOT, 'test', 'fixtures');
const work = mkdtempSync(join(tmpdir(), 'corvane-serve-'));
process.on('exit', () => rmSync(work, { recursive: true, force: true }));

let counter = 0;
function oneShot(bytes, type) {
  const n = ++counter;
  const inPath = join(work, `input${n}.json`), outPath = join(work, `output${n}.html`);
  writeFileSync(inPath, bytes);
  return new Promise((resolve) => {
    execFile(process.execPath, ['bin/corvane.mjs', 'render', type, inPath, outPath], { cwd: ROOT, encoding: 'buffer' }, (error, stdout, stderr) => {
      resolve({ status: error ? error.code : 0, stderr: stderr.toString('utf8'), html: existsSync(outPath) ? readFileSync(outPath) : null });
    });
  });
}

/** The one-shot results of many documents, two processes at a time. */
async function oneShots(docs, type) {
  const results = new Array(docs.length);
  let next = 0;
  const lane = async () => {
    while (next < docs.length) {
      const i = next++;
      results[i] = await oneShot(docs[i].bytes, type);
    }
  };
  await Promise.all([lane(), lane()]);
  return results;
}

/** A server process and a function sending one request and waiting for its answer. */
function server() {
  const child = spawn(process.execPath, ['bin/corvane.mjs', 'serve'], { cwd: ROOT, stdio: ['pipe', 'pipe', 'inherit'] });
  const { request } = connect(child);
  const ended = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  return { request, close: () => { child.stdin.end(); return ended; }, ended };
}

const realistic = readdirSync(join(FIXTURES, 'realistic')).filter((n) => n.endsWith('.json')).sort();

test('every realistic document, in any order, is drawn to the same bytes as the one-shot command', async () => {
  const docs = realistic.map((name) => ({ name, bytes: readFileSync(join(FIXTURES, 'realistic', name)) }));
  const shots = await oneShots(docs, 'architecture');
  const expected = new Map(docs.map((d, i) => [d.name, shots[i]]));
  const s = server();
  // Forwards, then every third backwards: a drawing must not depend on what the process drew before.
  for (const d of [...docs, ...docs.filter((_, i) => i % 3 === 0).reverse()]) {
    const want = expected.get(d.name);
    assert.equal(want.status, 0, `${d.name}: ${want.stderr}`);
    const got = await s.request(d.bytes, 'architecture');
    assert.equal(got.header.ok, true, d.name);
    assert.equal(got.header.log, want.stderr, d.name);
    assert.ok(got.body.equals(want.html), `${d.name}: the served drawing differs from the one-shot one`);
    assert.ok(Number.isInteger(got.header.rss) && got.header.rss > 0);
  }
  assert.equal(await s.close(), 0);
});

test('refusals, warnings and odd bytes are reported as the one-shot command reports them', async () => {
  const doc = JSON.parse(readFileSync(join(FIXTURES, 'workflow.json'), 'utf8'));
  const cases = [
    { name: 'not JSON', bytes: Buffer.from('{"nodes": [') },
    { name: 'unknown type', bytes: Buffer.from('{"diagram_type":"galaxy","nodes":[{"id":"a"}]}') },
    { name: 'type from the request', bytes: Buffer.from(JSON.stringify({ ...doc, diagram_type: undefined })), type: 'workflow' },
    { name: 'an item that cannot be drawn warns', bytes: Buffer.from(JSON.stringify({ ...doc, edges: [...doc.edges, { from: 'nowhere', to: 'x' }] })), type: 'workflow' },
    // Bytes that are not UTF-8, a NUL and CJK: decoded as the file is.
    { name: 'bytes that are not UTF-8', bytes: Buffer.concat([Buffer.from(JSON.stringify({ ...doc, meta: { title: '流程\u0000' } }).slice(0, -1)), Buffer.from([0xff, 0xfe]), Buffer.from('}')]), type: 'workflow' },
    // Far larger than a pipe holds at once, both ways round.
    { name: 'a large refused document', bytes: Buffer.from(JSON.stringify(['图'.repeat(3_000_000)])) },
  ];
  const s = server();
  for (const c of cases) {
    const type = c.type ?? 'architecture';
    const want = await oneShot(c.bytes, type);
    const got = await s.request(c.bytes, type);
    assert.equal(got.header.ok, want.status === 0, c.name);
    assert.equal(got.header.log, want.stderr, c.name);
    if (want.status === 0) assert.ok(got.body.equals(want.html), c.name);
    else assert.equal(got.body.length, 0, c.name);
  }
  assert.equal(await s.close(), 0);
});

test('a broken frame ends the server rather than being read as something else', async () => {
  const child = spawn(process.execPath, ['bin/corvane.mjs', 'serve'], { cwd: ROOT, stdio: ['pipe', 'pipe', 'pipe'] });
  child.stdin.write('twelve bytes\n');
  const code = await new Promise((resolve) => child.on('exit', resolve));
  assert.equal(code, 2);
});
