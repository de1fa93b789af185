// Runs the benchmark items (all, or those named) and prints one table of figures.
//
//   node bench/main.mjs [item...] [--out FILE]     (bench/run is the entry point)

import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { ROOT, RUNS, SECONDS, workDir } from './lib/common.mjs';

export const ITEMS = ['api', 'startup', 'memory', 'renderer', 'chat', 'concurrency', 'page', 'stream', 'versions', 'legibility'];

const args = process.argv.slice(2);
let out = null;
let inner = null;
let guard = false;
const chosen = [];
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--out') out = args[++i];
  else if (args[i] === '--guard') guard = true;
  else if (args[i] === '--inner') inner = args[++i];
  else if (ITEMS.includes(args[i])) chosen.push(args[i]);
  else { console.error(`unknown item "${args[i]}"; items: ${ITEMS.join(', ')}`); process.exit(2); }
}

const log = (s) => process.stderr.write(s + '\n');

// Items that talk to the keychain run inside a private keyring session, as on a desktop.
const KEYRING = path.join(ROOT, 'scripts', 'test-keyring-session');
const IN_KEYRING = new Set(['chat', 'stream']);

async function runItem(name) {
  if (IN_KEYRING.has(name) && !inner && fs.existsSync(KEYRING)) {
    const file = path.join(workDir(), `${name}.json`);
    const r = spawnSync(KEYRING, [process.execPath, path.join(ROOT, 'bench', 'main.mjs'), '--inner', file, name],
      { stdio: ['ignore', 'inherit', 'inherit'], env: process.env });
    if (r.status !== 0) throw new Error(`${name} failed (status ${r.status})`);
    return JSON.parse(fs.readFileSync(file, 'utf8'));
  }
  const mod = await import(`./items/${name}.mjs`);
  log(`== ${name}: ${mod.about}${guard ? ' (guard: short runs, fails below half the goal)' : ''}`);
  return mod.run(log, { guard });
}

const f = (x, d) => (Math.abs(x) >= 1000 ? x.toFixed(0) : x.toFixed(d));
const cell = (st, d = 2) => (st ? `${f(st.median, d)} (${f(st.min, d)}–${f(st.max, d)})` : '');

export function table(rows) {
  const head = ['item', 'measure', 'studio: median (min–max)', 'baseline: median (min–max)', 'ratio: median (min–max)', 'goal', 'met'];
  const lines = [head, head.map(() => '---')];
  for (const r of rows) {
    lines.push([r.item, r.what, cell(r.studio), cell(r.baseline), r.absolute ? `(${cell(r.ratio, 3)})` : cell(r.ratio, 3), r.goal,
      r.met === null || r.met === undefined ? '–' : r.met ? 'yes' : '**no**']);
  }
  return lines.map((l) => '| ' + l.join(' | ') + ' |').join('\n');
}

const rows = [];
let failed = false;
// The guard is the speed check of `make test`: the rows with a goal of the api item, short.
for (const name of guard ? ['api'] : chosen.length ? chosen : ITEMS) {
  try {
    rows.push(...(await runItem(name)));
  } catch (e) {
    failed = true;
    log(`!! ${name}: ${e.stack || e.message}`);
    rows.push({ item: name, what: `failed: ${String(e.message).split('\n')[0]}`, goal: '', met: false });
  }
}

if (inner) {
  fs.writeFileSync(inner, JSON.stringify(rows));
} else {
  const text = `runs per figure: ${RUNS} (BENCH_RUNS), wrk seconds per run: ${SECONDS} (BENCH_SECONDS); ` +
    `load at end: ${fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}\n\n${table(rows)}\n`;
  console.log('\n' + text);
  if (out) fs.writeFileSync(out, text);
}
// In the guard, a ratio under its floor fails the run.
for (const r of guard ? rows : []) {
  if (r.floor === undefined) continue;
  const ok = r.ratio && r.ratio.median >= r.floor;
  console.log(`bench guard: ${r.what}: ratio ${r.ratio ? r.ratio.median.toFixed(3) : 'none'} against a floor of ${r.floor}: ${ok ? 'ok' : 'TOO SLOW'}`);
  if (!ok) failed = true;
}
process.exitCode = failed ? 1 : 0;
