// 4. Renderer: the existing whole-process benchmark in bench/renderer, run as it is.

import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { ROOT, RUNS, stats } from '../lib/common.mjs';

export async function run(log) {
  const runs = Math.max(21, RUNS);
  const r = spawnSync(process.execPath, [path.join(ROOT, 'bench', 'renderer', 'bench.mjs'), String(runs)], { cwd: ROOT, encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`bench/renderer/bench.mjs failed: ${r.stderr}`);
  for (const line of r.stdout.trim().split('\n')) log('  ' + line);
  const row = (name) => {
    const m = new RegExp(`^${name.replace(/[()]/g, '\\$&')}\\s+([\\d.]+)\\s+([\\d.]+)\\s+([\\d.]+)\\s+([\\d.]+)\\s+([\\d.]+)`, 'm').exec(r.stdout);
    if (!m) throw new Error(`unexpected output of bench/renderer/bench.mjs:\n${r.stdout}`);
    const [median, p25, p75, min, max] = m.slice(1).map(Number);
    return { n: runs, median, p25, p75, min, max };
  };
  const pair = /per-pair ratio: median ([\d.]+), p25 ([\d.]+), p75 ([\d.]+)/.exec(r.stdout);
  const ratio = { n: runs, median: Number(pair[1]), min: Number(pair[2]), max: Number(pair[3]) };
  const rows = [{ item: '4 renderer', what: 'one render of 10 components, whole process ms (ratio spread: p25–p75)', studio: row('render (10 comps)'),
    baseline: row('node -e 0'), ratio, goal: '≤ 3× node -e 0', met: ratio.median <= 3 }];
  return rows.concat(warm(log, Math.max(60, RUNS)));
}

// The kept renderer process (`corvane.mjs serve`), as the studio uses it.
function warm(log, runs) {
  const r = spawnSync(process.execPath, [path.join(ROOT, 'bench', 'renderer', 'warm.mjs'), String(runs)], { cwd: ROOT, encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`bench/renderer/warm.mjs failed: ${r.stderr}`);
  const out = JSON.parse(r.stdout);
  const rows = [];
  log(`  warm: first render in a fresh process ${out.first.toFixed(1)} ms`);
  for (const [name, times] of Object.entries(out.docs)) {
    const st = stats(times);
    const sorted = [...times].sort((a, b) => a - b);
    const q95 = sorted[Math.ceil(0.95 * sorted.length) - 1];
    log(`  warm ${name}: median ${st.median.toFixed(1)} ms, p95 ${q95.toFixed(1)} ms over ${times.length}`);
    rows.push({ item: '4 renderer', what: `warm render, kept process, ${name} ms; p95 ${q95.toFixed(1)} ms`, studio: st,
      goal: '≤ 60 ms median, p95 ≤ 150 ms', met: st.median <= 60 && q95 <= 150, absolute: true });
  }
  const mib = (b) => b / 2 ** 20;
  const m = out.memory;
  log(`  warm memory: RSS after 1 render ${mib(m.after1).toFixed(1)} MiB, after 50 ${mib(m.after50).toFixed(1)}, after 200 ${mib(m.after200).toFixed(1)}, highest ${mib(m.max).toFixed(1)}`);
  rows.push({ item: '4 renderer', what: `kept process RSS MiB after 200 renders of 12 components (after 1: ${mib(m.after1).toFixed(1)}; highest ${mib(m.max).toFixed(1)})`,
    studio: stats([mib(m.after200)]), goal: 'under the 400 MiB ceiling', met: m.max < 400 * 2 ** 20, absolute: true });
  const q = stats(out.pair.queued), pl = stats(out.pair.pooled);
  rows.push({ item: '4 renderer', what: 'two renders of 12 components at once, ms until both are drawn: one process (queued) vs two (pool of two)',
    studio: q, baseline: pl, ratio: stats(out.pair.queued.map((x, i) => x / out.pair.pooled[i])), goal: 'choice of queue or pool', met: null });
  return rows;
}

export const about = 'node bench/renderer/bench.mjs: render of ten-components.json vs node -e 0, alternating; node bench/renderer/warm.mjs: renders in one kept serve process';
