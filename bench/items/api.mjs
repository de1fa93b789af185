// 1. API throughput: wrk with 8 connections against the studio and against nginx serving a static
// file of exactly the same bytes as each reply, alternating run by run.

import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { RUNS, SECONDS, BASE, workDir, makeHome, startStudio, startNginx, request, wrk, stats, generatedLibrary, settle, cpuMs, studioPid } from '../lib/common.mjs';
import { recordFileText } from '../lib/library.mjs';

// With `guard`, only the two rows that have a goal, a few short runs, and each row carries the
// floor below which `make test` fails: half its goal. A ratio measured side by side, never a time,
// so a slow or busy machine does not fail it.
export async function run(log, { guard = false } = {}) {
  const runs = guard ? Math.max(3, Number(process.env.BENCH_GUARD_RUNS) || 5) : RUNS;
  const seconds = guard ? 2 : SECONDS;
  const lib = await generatedLibrary(500, 100 * 1024);
  const names = fs.readdirSync(lib.dir).sort();
  const oneID = names[Math.floor(names.length / 2)].replace(/\.json$/, '');
  const newBody = JSON.stringify({ name: '新建 <bench> & 测试', type: 'workflow', folder: '数据平台' });

  const www = fs.mkdtempSync(path.join(workDir(), 'www-'));
  let studio = await startStudio(makeHome(lib.dir));
  const nginx = { server: null };
  const rows = [];
  try {
    // The replies themselves become nginx's files, so both sides send the same bytes.
    const replies = {
      post: await request('POST', '/api/diagrams', newBody),
      list: await request('GET', '/api/diagrams'),
      one: await request('GET', `/api/diagrams/${oneID}`),
      summary: await request('GET', '/api/diagrams?summary=1'),
    };
    for (const [k, r] of Object.entries(replies)) {
      if (r.status !== 200) throw new Error(`${k}: HTTP ${r.status}`);
      fs.writeFileSync(path.join(www, `${k}.json`), r.body);
    }
    const listed = JSON.parse(replies.list.body).diagrams.length;
    if (listed !== 501) throw new Error(`the list holds ${listed} diagrams, expected 501`);
    // The generated files must be exactly what the store writes: a diagram it created, read
    // back and written by the generator, gives the same bytes.
    const created = JSON.parse(replies.post.body).diagram;
    const file = fs.readFileSync(path.join(studio.home, 'CorvaneStudio', `${created.id}.json`), 'utf8');
    if (recordFileText(JSON.parse(file)) !== file) throw new Error('the generator does not write record files as the store does');
    log(`  reply sizes: list ${(replies.list.body.length / 1048576).toFixed(1)} MiB, one ${(replies.one.body.length / 1024).toFixed(1)} KiB, ` +
      `summary ${(replies.summary.body.length / 1024).toFixed(1)} KiB, post ${replies.post.body.length} B`);
    nginx.server = await startNginx(www);
    const spid = studioPid(studio);
    // CPU time per request as well: on a machine shared with other work it varies far less than
    // wall-clock throughput. The studio's includes finishing what wrk left in flight.
    // CPU time per request of a fixed number of sequential requests: on a machine shared with
    // other work it varies far less than wall-clock throughput does.
    const cpuPerRequest = async (pids, port, p, n) => {
      const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
      const one = () => new Promise((resolve, reject) => {
        http.get({ host: '127.0.0.1', port, path: p, agent, headers: { Host: '127.0.0.1:18888' } }, (r) => { r.on('data', () => {}); r.on('end', resolve); r.on('error', reject); }).on('error', reject);
      });
      await one();
      const c0 = cpuMs(pids());
      for (let k = 0; k < n; k++) await one();
      const ms = (cpuMs(pids()) - c0) / n;
      agent.destroy();
      return ms;
    };

    const cases = [
      { key: 'one', label: 'GET one diagram', url: `${BASE}/api/diagrams/${oneID}`, file: 'one.json', metric: 'rps', goal: 0.7 },
      { key: 'list', label: 'GET /api/diagrams (full list)', url: `${BASE}/api/diagrams`, file: 'list.json', metric: 'bps', goal: 0.7, seconds: Math.max(2 * seconds, 4) },
      { key: 'summary', label: 'GET /api/diagrams?summary=1', url: `${BASE}/api/diagrams?summary=1`, file: 'summary.json', metric: 'rps' },
    ].filter((c) => !guard || c.goal);
    const res = Object.fromEntries(cases.map((c) => [c.key, { s: [], n: [], r: [], cs: [], cn: [], cr: [] }]));
    const lat = { s: [], n: [] };
    for (let i = 0; i < runs; i++) {
      for (const c of cases) {
        // Alternating which goes first; the studio gets time to finish what wrk left in flight.
        const opts = { seconds: c.seconds || seconds };
        const studioRun = async () => { const x = wrk(c.url, opts); await settle(studio); return x; };
        const a = i % 2 === 0 ? await studioRun() : null;
        const b = wrk(nginx.server.url(c.file), opts);
        const s = a || await studioRun();
        const n = c.key === 'list' ? 4 : 400;
        s.cpu = guard ? NaN : await cpuPerRequest(() => [spid], 18888, new URL(c.url).pathname + new URL(c.url).search, n);
        b.cpu = guard ? NaN : await cpuPerRequest(nginx.server.pids, nginx.server.port, '/' + c.file, n);
        res[c.key].s.push(s[c.metric]);
        res[c.key].n.push(b[c.metric]);
        res[c.key].r.push(s[c.metric] / b[c.metric]);
        res[c.key].cs.push(s.cpu);
        res[c.key].cn.push(b.cpu);
        res[c.key].cr.push(b.cpu / s.cpu);
      }
      if (guard) {
        log(`  run ${i + 1}/${runs}: ratio ` + cases.map((c) => `${c.key} ${res[c.key].r.at(-1).toFixed(3)}`).join(', '));
        continue;
      }
      // The summary's answer time as one client (the page) sees it: one connection.
      const s1 = wrk(`${BASE}/api/diagrams?summary=1`, { connections: 1, threads: 1 });
      await settle(studio);
      const n1 = wrk(nginx.server.url('summary.json'), { connections: 1, threads: 1 });
      lat.s.push(s1.p50);
      lat.n.push(n1.p50);
      log(`  run ${i + 1}/${RUNS}: ratio ` + cases.map((c) => `${c.key} ${res[c.key].r.at(-1).toFixed(3)} (CPU ${res[c.key].cr.at(-1).toFixed(3)})`).join(', ') + `, summary p50 ${s1.p50.toFixed(2)} ms`);
    }
    for (const c of cases) {
      const unit = c.metric === 'rps' ? 'req/s' : 'MB/s';
      const scale = c.metric === 'rps' ? 1 : 1e-6;
      rows.push({ item: '1 API', what: `${c.label} ${unit} (8 conn)`, studio: stats(res[c.key].s.map((x) => x * scale)),
        baseline: stats(res[c.key].n.map((x) => x * scale)), ratio: stats(res[c.key].r), goal: c.goal ? `≥ ${c.goal}× nginx` : 'no goal',
        met: c.goal ? stats(res[c.key].r).median >= c.goal : null, floor: guard ? c.goal / 2 : undefined });
      if (guard) continue;
      rows.push({ item: '1 API', what: `${c.label}: server CPU ms per request, sequential (ratio: nginx CPU / studio CPU)`, studio: stats(res[c.key].cs), baseline: stats(res[c.key].cn),
        ratio: stats(res[c.key].cr), goal: 'same goal, load-independent view', met: null });
    }
    if (guard) return rows;
    rows.push({ item: '1 API', what: 'GET /api/diagrams?summary=1 median latency ms (1 conn)', studio: stats(lat.s), baseline: stats(lat.n),
      ratio: stats(lat.s.map((x, i) => x / lat.n[i])), goal: '< 5 ms', met: stats(lat.s).median < 5, absolute: true });

    // Creating diagrams grows the library; it runs last, on a fresh copy of it.
    await studio.stop();
    studio = await startStudio(makeHome(lib.dir));
    const post = { s: [], n: [], r: [] };
    for (let i = 0; i < RUNS; i++) {
      const s = wrk(`${BASE}/api/diagrams`, { method: 'POST', body: newBody });
      await settle(studio);
      const b = wrk(nginx.server.url('post.json'));
      post.s.push(s.rps); post.n.push(b.rps); post.r.push(s.rps / b.rps);
      log(`  post run ${i + 1}/${RUNS}: ${s.rps.toFixed(0)} req/s vs nginx ${b.rps.toFixed(0)}`);
    }
    rows.push({ item: '1 API', what: 'POST /api/diagrams req/s (8 conn)', studio: stats(post.s), baseline: stats(post.n), ratio: stats(post.r), goal: 'no goal', met: null });
  } finally {
    await studio.stop();
    if (nginx.server) await nginx.server.stop();
  }
  return rows;
}

export const about = `500 diagrams, 100 KB drawings; wrk -t2 -c8 -d${SECONDS}s per run (full list ${Math.max(2 * SECONDS, 6)}s), studio and nginx alternating`;
