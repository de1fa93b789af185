// Versions: they must cost nothing at start-up (they are read when asked for, never at load), and
// the version list of a diagram with the most versions kept must answer at once.
//   - start-up of 2,000 diagrams (50 KB drawings) with 10 versions each, against the same library
//     without versions, alternating run by run;
//   - GET /api/diagrams/<id>/versions of a diagram with 50 versions of 100 KB drawings, sequential
//     requests on one kept-alive connection.

import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { PORT, RUNS, makeHome, stats, now, generatedLibrary, startStudio, getJSON } from '../lib/common.mjs';

const VERSIONS_EACH = 10;

// Version files in the store's own form: number, time, element count and request first.
function versionFile(n, html) {
  return JSON.stringify({ number: n, created_at: '2026-12-01T10:00:00+08:00', elements: 6,
    request: `第 ${n} 次修改：把缓存移到数据库旁边`, json_content: '{"diagram_type":"architecture","components":[]}',
    html_content: html });
}

function addVersions(dataDir, count, html) {
  for (const name of fs.readdirSync(dataDir)) {
    if (!name.endsWith('.json') || name.endsWith('.messages.json') || name === 'configs.json') continue;
    const dir = path.join(dataDir, name.replace(/\.json$/, '.versions'));
    fs.mkdirSync(dir);
    for (let n = 1; n <= count; n++) fs.writeFileSync(path.join(dir, `${n}.json`), versionFile(n, html));
  }
}

async function timedStart(home) {
  const t0 = now();
  const studio = await startStudio(home);
  const ms = now() - t0;
  await studio.stop();
  return ms;
}

function listLatencies(id, count) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const once = () => new Promise((resolve, reject) => {
    const t0 = now();
    http.get({ host: '127.0.0.1', port: PORT, path: `/api/diagrams/${id}/versions`, agent,
      headers: { Host: `127.0.0.1:${PORT}` } }, (res) => {
      let n = 0;
      res.on('data', (c) => { n += c.length; });
      res.on('end', () => (res.statusCode === 200 && n > 0 ? resolve(now() - t0) : reject(new Error(`HTTP ${res.statusCode}`))));
    }).on('error', reject);
  });
  return (async () => {
    const out = [];
    for (let i = 0; i < count; i++) out.push(await once());
    agent.destroy();
    return out;
  })();
}

export async function run(log) {
  const lib = await generatedLibrary(2000, 50 * 1024);
  const plain = makeHome(lib.dir);
  const withVersions = makeHome(lib.dir);
  addVersions(path.join(withVersions, 'CorvaneStudio'), VERSIONS_EACH, '<html>' + 'x'.repeat(2048) + '</html>');
  await timedStart(plain);  // warm the page cache for both
  await timedStart(withVersions);
  const a = [], b = [], r = [];
  const runs = Math.max(RUNS, 7);
  for (let i = 0; i < runs; i++) {
    const order = i % 2 ? [plain, withVersions] : [withVersions, plain];
    const t = {};
    for (const home of order) t[home] = await timedStart(home);
    a.push(t[withVersions]); b.push(t[plain]); r.push(t[withVersions] / t[plain]);
    log(`  run ${i + 1}/${runs}: with versions ${t[withVersions].toFixed(1)} ms, without ${t[plain].toFixed(1)} ms`);
  }

  // One diagram with the 50 versions kept, each with a 100 KB drawing.
  const studio = await startStudio(withVersions);
  let latencies;
  try {
    const id = (await getJSON('/api/diagrams?summary=1')).diagrams[0].id;
    const dir = path.join(withVersions, 'CorvaneStudio', `${id}.versions`);
    fs.rmSync(dir, { recursive: true, force: true });
    fs.mkdirSync(dir);
    const big = '<html>' + 'y'.repeat(100 * 1024) + '</html>';
    for (let n = 1; n <= 50; n++) fs.writeFileSync(path.join(dir, `${n}.json`), versionFile(n, big));
    const listed = (await getJSON(`/api/diagrams/${id}/versions`)).versions.length;
    if (listed !== 50) throw new Error(`the list holds ${listed} versions, not 50`);
    await listLatencies(id, 20);
    latencies = await listLatencies(id, 200);
  } finally {
    await studio.stop();
  }
  const list = stats(latencies);
  return [
    { item: 'versions', what: `start-up with ${VERSIONS_EACH} versions per diagram, 2,000 diagrams, wall ms`,
      studio: stats(a), baseline: stats(b), ratio: stats(r), goal: '≤ 1.1× without versions', met: stats(r).median <= 1.1 },
    { item: 'versions', what: 'GET the version list of a diagram with 50 versions (100 KB drawings), ms',
      studio: list, goal: '< 5 ms median', met: list.median < 5, absolute: true },
  ];
}

export const about = `start-up with and without ${VERSIONS_EACH} versions per diagram; the list of 50 versions`;
