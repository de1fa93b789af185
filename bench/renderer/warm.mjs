// Warm renders: one `corvane.mjs serve` process, as the studio keeps it, timed per request from
// the frame written to the drawing read back. Prints JSON: per document the render times (ms) after
// one warm-up render, the process's memory over 200 renders, and two renders at once done by one
// process (queued) and by two (a pool of two).
//
//   node bench/renderer/warm.mjs [runs]
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { connect } from '../../renderer/bin/serve.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const TOOL = path.join(ROOT, 'renderer');
const runs = Number(process.argv[2]) || 60;
const DOCS = {
  'ten-components': path.join(ROOT, 'bench', 'renderer', 'ten-components.json'),
  'arch-ho-k8s-platform (12)': path.join(TOOL, 'test', 'fixtures', 'realistic', 'arch-ho-k8s-platform.json'),
  'arch-ecommerce (11)': path.join(TOOL, 'test', 'fixtures', 'realistic', 'arch-ecommerce.json'),
};

function server() {
  const child = spawn(process.execPath, ['bin/corvane.mjs', 'serve'], { cwd: TOOL, stdio: ['pipe', 'pipe', 'inherit'] });
  const { request } = connect(child);
  const render = async (bytes) => {
    const t0 = performance.now();
    const f = await request(bytes, 'architecture');
    if (!f.header.ok) throw new Error(f.header.log);
    return { ms: performance.now() - t0, rss: f.header.rss };
  };
  return { render, close: () => new Promise((r) => { child.on('exit', r); child.stdin.end(); }) };
}

const out = { runs, docs: {}, memory: null, pair: null };
const bytes = Object.fromEntries(Object.entries(DOCS).map(([k, f]) => [k, readFileSync(f)]));
const s = server();
const first = await s.render(bytes['ten-components']);
out.first = first.ms;
for (let i = 0; i < runs; i++)
  for (const [name, b] of Object.entries(bytes)) (out.docs[name] ??= []).push((await s.render(b)).ms);
// Memory over 200 renders of the 12-component document.
const rss = [];
for (let i = 0; i < 200; i++) rss.push((await s.render(bytes['arch-ho-k8s-platform (12)'])).rss);
out.memory = { after1: rss[0], after50: rss[49], after200: rss[199], max: Math.max(...rss) };
// Two renders of the 12-component document at once: both to this process, or one each to two.
const t = bytes['arch-ho-k8s-platform (12)'];
const other = server();
await other.render(t);
const queued = [], pooled = [];
for (let i = 0; i < Math.min(runs, 30); i++) {
  let t0 = performance.now();
  await Promise.all([s.render(t), s.render(t)]);
  queued.push(performance.now() - t0);
  t0 = performance.now();
  await Promise.all([s.render(t), other.render(t)]);
  pooled.push(performance.now() - t0);
}
out.pair = { queued, pooled };
await s.close();
await other.close();
process.stdout.write(JSON.stringify(out));
