// 2. Start-up: from launch to the first answered request, with 2,000 diagrams of 50 KB, against
// `cat` of the same files (warm page cache), alternating run by run.

import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { BIN, PORT, HOST, RUNS, makeHome, assertPortFree, stats, now, generatedLibrary, sleep, portInUse, cpuMs } from '../lib/common.mjs';

// One HTTP exchange on a fresh connection; resolves true once the status line has arrived,
// false when the port does not take the connection yet.
function tryOnce() {
  return new Promise((resolve) => {
    const sock = net.connect({ host: '127.0.0.1', port: PORT });
    let got = '';
    sock.once('connect', () => sock.write(`GET /api/folders HTTP/1.1\r\nHost: ${HOST}\r\nConnection: close\r\n\r\n`));
    sock.on('data', (d) => { got += d; if (got.includes('\r\n')) { sock.destroy(); resolve(got.startsWith('HTTP/1.1 200')); } });
    sock.once('error', () => { sock.destroy(); resolve(false); });
    sock.once('close', () => resolve(false));
  });
}

async function studioStart(home) {
  await assertPortFree();
  const t0 = now();
  const child = spawn(BIN, [], { env: { ...process.env, HOME: home }, stdio: 'ignore' });
  const exited = new Promise((r) => child.once('exit', r));
  let ms = null;
  while (ms === null) {
    if (child.exitCode !== null) throw new Error('the studio ended during start-up');
    if (await tryOnce()) ms = now() - t0;
    else if (now() - t0 > 120000) break;
  }
  const cpu = cpuMs([child.pid]);
  child.kill('SIGKILL');
  await exited;
  while (await portInUse()) await sleep(5);
  if (ms === null) throw new Error('the studio did not answer within 120 s');
  return { ms, cpu };
}

// cat through a shell that reports the CPU time of the children it waited for.
function catFiles(files) {
  const t0 = now();
  const r = spawnSync('sh', ['-c', 'cat "$@" >/dev/null || exit 1; read s </proc/$$/stat; echo "$s"', 'sh', ...files], { encoding: 'utf8' });
  const ms = now() - t0;
  if (r.status !== 0) throw new Error(`cat failed: ${r.stderr}`);
  const f = r.stdout.split(') ')[1].split(' ');
  return { ms, cpu: (Number(f[13]) + Number(f[14])) * 10 };  // cutime + cstime
}

export async function run(log) {
  const lib = await generatedLibrary(2000, 50 * 1024);
  const home = makeHome(lib.dir);  // loading writes nothing, so every run can use the same home
  const data = path.join(home, 'CorvaneStudio');
  const files = fs.readdirSync(data).sort().map((n) => path.join(data, n));
  catFiles(files); catFiles(files);  // warm the cache
  await studioStart(home);
  const s = [], c = [], r = [], sc = [], cc = [], rc = [];
  const runs = Math.max(RUNS, 7);
  for (let i = 0; i < runs; i++) {
    const a = i % 2 ? catFiles(files) : null;
    const st = await studioStart(home);
    const ct = a ?? catFiles(files);
    s.push(st.ms); c.push(ct.ms); r.push(st.ms / ct.ms);
    sc.push(st.cpu); cc.push(ct.cpu); rc.push(st.cpu / ct.cpu);
    log(`  run ${i + 1}/${runs}: studio ${st.ms.toFixed(1)} ms (CPU ${st.cpu}), cat ${ct.ms.toFixed(1)} ms (CPU ${ct.cpu}), ratio ${(st.ms / ct.ms).toFixed(2)} (CPU ${(st.cpu / ct.cpu).toFixed(2)})`);
  }
  return [
    { item: '2 start-up', what: `launch → first answer, wall ms, 2,000 × 50 KB (${(lib.bytes / 1048576).toFixed(0)} MiB of files)`,
      studio: stats(s), baseline: stats(c), ratio: stats(r), goal: '≤ 3× cat', met: stats(r).median <= 3 },
    { item: '2 start-up', what: 'the same, CPU ms (user + system; load-independent view)', studio: stats(sc), baseline: stats(cc), ratio: stats(rc), goal: '(≤ 3× cat)', met: null },
  ];
}

export const about = '2,000 diagrams with 50 KB drawings; studio launch to first 200 reply vs cat of the files, warm cache';
