// 6. Concurrency: p99 latency of GET /api/folders (wrk, one connection) while 20 chats wait on a
// slow provider and 200 idle keep-alive connections are open, against the same measurement on
// the same studio without that load.

import net from 'node:net';
import { BASE, PORT, HOST, RUNS, SECONDS, makeHome, startStudio, startFakeProvider, configureProvider, request, wrk, stats, sleep, generatedLibrary } from '../lib/common.mjs';

// A connection that has made one request and then stays open, idle, as a browser tab's does.
function idleConnection() {
  return new Promise((resolve, reject) => {
    const sock = net.connect({ host: '127.0.0.1', port: PORT });
    let got = '';
    sock.once('connect', () => sock.write(`GET /api/folders HTTP/1.1\r\nHost: ${HOST}\r\nConnection: keep-alive\r\n\r\n`));
    sock.on('data', (d) => { got += d; if (/\r\n\r\n[\s\S]*\n$/.test(got)) resolve(sock); });
    sock.once('error', reject);
  });
}

export async function run(log) {
  const lib = await generatedLibrary(500, 100 * 1024);
  const provider = await startFakeProvider();
  const studio = await startStudio(makeHome(lib.dir));
  const quiet = [], loaded = [], ratio = [];
  const seconds = Math.max(SECONDS, 3);
  try {
    await configureProvider(provider.url);
    const ids = [];
    for (let i = 0; i < 20; i++) ids.push(JSON.parse((await request('POST', '/api/diagrams', { name: `并发 ${i}` })).body).diagram.id);
    const url = `${BASE}/api/folders`;
    wrk(url, { connections: 1, threads: 1, seconds: 1 });  // warm-up
    for (let i = 0; i < RUNS; i++) {
      const q = wrk(url, { connections: 1, threads: 1, seconds });

      // Load: 20 chats whose provider trickles a piece every 100 ms, and 200 idle connections.
      await provider.reset();
      await provider.script(Array.from({ length: 20 }, () => ({ pieces: Array.from({ length: 600 }, (_, k) => `片段 ${k} `), pieceDelayMs: 100 })));
      const chats = ids.map((id) => request('POST', '/api/chat', { text: '慢慢回答', diagram_id: id }).catch(() => null));
      const idle = [];
      for (let k = 0; k < 200; k++) idle.push(await idleConnection());
      for (let t = 0; ; t += 50) {
        const st = await (await fetch(`${provider.url}/__state`)).json();
        if (st.open >= 20) break;
        if (t > 30000) throw new Error(`only ${st.open} of 20 chats reached the provider`);
        await sleep(50);
      }
      const l = wrk(url, { connections: 1, threads: 1, seconds });
      const st = await (await fetch(`${provider.url}/__state`)).json();
      if (st.open < 20) throw new Error(`chats ended during the measurement (${st.open} open)`);
      await provider.reset();  // cuts the streams: the chats end with an error reply
      await Promise.all(chats);
      for (const s of idle) s.destroy();
      quiet.push(q.p99); loaded.push(l.p99); ratio.push(l.p99 / q.p99);
      log(`  run ${i + 1}/${RUNS}: p99 quiet ${q.p99.toFixed(2)} ms, under load ${l.p99.toFixed(2)} ms (p50 ${l.p50.toFixed(2)}, max ${l.max.toFixed(1)}, ${l.requests} requests)`);
      await sleep(300);
    }
  } finally {
    await studio.stop();
    await provider.stop();
  }
  return [{ item: '6 concurrency', what: 'GET /api/folders p99 ms (1 conn) with 20 chats in flight + 200 idle keep-alive connections; baseline: same studio, no load',
    studio: stats(loaded), baseline: stats(quiet), ratio: stats(ratio), goal: '< 20 ms', met: stats(loaded).median < 20, absolute: true }];
}

export const about = `500 diagrams; wrk -t1 -c1 -d${Math.max(SECONDS, 3)}s --latency on /api/folders, quiet then loaded, alternating`;
