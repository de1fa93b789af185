// 4. Renderer: the existing whole-process benchmark in bench/renderer, run as it is.

import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { ROOT, RUNS } from '../lib/common.mjs';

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
  return [{ item: '4 renderer', what: 'one render of 10 components, whole process ms (ratio spread: p25–p75)', studio: row('render (10 comps)'),
    baseline: row('node -e 0'), ratio, goal: '≤ 3× node -e 0', met: ratio.median <= 3 }];
}

export const about = 'node bench/renderer/bench.mjs: render of ten-components.json vs node -e 0, alternating';
