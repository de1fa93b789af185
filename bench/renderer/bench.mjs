// Whole-process cost of one render against the cost of starting Node at all.
//
//   node bench/renderer/bench.mjs [runs]      (from the repository root)
//
// Runs `node -e 0` and one render of a 10-component architecture document alternately, so both
// see the same machine load, and prints the median and spread of each and the ratio of medians.
// The goal is a ratio of at most 3 (the layout engine costs most of it; the drawing's quality
// comes first). This is a measurement, not a test: it never fails.

import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const tool = resolve(here, '..', '..', 'renderer');
const input = join(here, 'ten-components.json');
const runs = Math.max(3, Number(process.argv[2]) || 21);
const out = mkdtempSync(join(tmpdir(), 'corvane-bench-'));

function time(args, cwd) {
  const t = process.hrtime.bigint();
  const r = spawnSync(process.execPath, args, { cwd, stdio: ['ignore', 'ignore', 'pipe'] });
  const ms = Number(process.hrtime.bigint() - t) / 1e6;
  if (r.status !== 0) throw new Error(`${args.join(' ')} failed: ${r.stderr}`);
  return ms;
}

const base = [], render = [];
try {
  // One warm-up of each, so the file cache is equal for both.
  time(['-e', '0'], tool);
  time(['bin/corvane.mjs', 'render', 'architecture', input, join(out, 'warm.html')], tool);
  for (let i = 0; i < runs; i++) {
    base.push(time(['-e', '0'], tool));
    render.push(time(['bin/corvane.mjs', 'render', 'architecture', input, join(out, `o${i}.html`)], tool));
  }
} finally {
  rmSync(out, { recursive: true, force: true });
}

function stats(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const q = (p) => s[Math.min(s.length - 1, Math.max(0, Math.round(p * (s.length - 1))))];
  return { median: q(0.5), p25: q(0.25), p75: q(0.75), min: s[0], max: s[s.length - 1] };
}
const fmt = (x) => x.toFixed(1).padStart(7);
const b = stats(base), r = stats(render);
const pairRatios = stats(render.map((v, i) => v / base[i]));
console.log(`runs: ${runs} of each, alternating; times in ms (wall clock, whole process)`);
console.log(`                    median    p25     p75     min     max`);
console.log(`node -e 0          ${fmt(b.median)} ${fmt(b.p25)} ${fmt(b.p75)} ${fmt(b.min)} ${fmt(b.max)}`);
console.log(`render (10 comps)  ${fmt(r.median)} ${fmt(r.p25)} ${fmt(r.p75)} ${fmt(r.min)} ${fmt(r.max)}`);
console.log(`ratio of medians: ${(r.median / b.median).toFixed(3)}   (per-pair ratio: median ${pairRatios.median.toFixed(3)}, p25 ${pairRatios.p25.toFixed(3)}, p75 ${pairRatios.p75.toFixed(3)})   goal <= 3`);
