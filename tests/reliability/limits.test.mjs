// Limits: what a web page or a local program can make the studio read and hold. A request from
// another web site, or under a foreign host name, is refused on its headers, its body never read;
// a body over 8 MiB (32 MiB for a chat, which may carry attachments) is refused with 413; over-long request lines and headers are refused; and the
// memory of a burst of large requests goes back to the system afterwards.
//
// Bodies are generated as they are sent, one chunk at a time, and sending stops when the studio
// answers: a refused gigabyte is never made.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import { Worker } from 'node:worker_threads';
import { snapshotFiles } from '../harness/datadir.mjs';
import { request, api, PORT, HOST } from '../harness/http.mjs';
import { sleep } from '../harness/processes.mjs';
import { makeSandbox, startStudio } from '../harness/studio.mjs';

const MiB = 1024 * 1024;
const GiB = 1024 * MiB;
const OWN = `${HOST}:${PORT}`;
const OWN_ORIGIN = `http://${OWN}`;
const TOO_LARGE = 'request body too large\n';
const FOREIGN_SITE = 'forbidden: requests from other web sites are not accepted\n';
const UNKNOWN_HOST = 'forbidden: unknown host\n';
// More than the socket buffers on both sides can take in before the studio has answered: a client
// that got its answer after sending less than this was answered before its body was read.
const UNREAD = 64 * MiB;

/** Resident memory of a process in MiB, from /proc/<pid>/status. */
function rssMiB(pid) {
  const m = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  return Number(m[1]) / 1024;
}

/** Samples the resident memory of `pid` every few milliseconds until stop() gives the peak. */
function watchRss(pid) {
  let peak = rssMiB(pid);
  const timer = setInterval(() => { try { peak = Math.max(peak, rssMiB(pid)); } catch { /* gone */ } }, 5);
  return { stop: () => { clearInterval(timer); return Math.max(peak, rssMiB(pid)); } };
}

/** Waits until the resident memory of `pid` is at most `limit` MiB, or `ms` ran out; gives the last reading. */
async function settleRss(pid, limit, ms = 3000) {
  const deadline = Date.now() + ms;
  let now = rssMiB(pid);
  while (now > limit && Date.now() < deadline) {
    await sleep(50);
    now = rssMiB(pid);
  }
  return now;
}

/**
 * One request over its own connection: the head, then a body of `total` bytes (chunked when
 * `chunked`), made chunk by chunk as the socket takes it. Sending stops when a reply arrives.
 * At the points where the studio may refuse (its headers read, its cap passed) sending waits up to
 * `patience` ms for the reply: a client that writes on into the connection the studio has just
 * closed gets an error and loses the reply that was already on its way.
 * Resolves with { status, headers, text, sent (body bytes sent), closed (the studio ended the
 * connection after its reply) }.
 */
function upload({ method = 'POST', path = '/api/diagrams', headers = {}, total, chunked = false, prefix = '',
  pauses = [1, 8 * MiB + 1], patience = 3000 }) {
  return new Promise((resolve, reject) => {
    const sock = net.connect(PORT, HOST);
    const fields = { Host: OWN, 'Content-Type': 'application/json', ...headers };
    if (chunked) fields['Transfer-Encoding'] = 'chunked';
    else fields['Content-Length'] = String(total);
    const head = `${method} ${path} HTTP/1.1\r\n${Object.entries(fields).map(([k, v]) => `${k}: ${v}\r\n`).join('')}\r\n`;
    const filler = Buffer.alloc(64 * 1024, 'a');
    const checkpoints = [...pauses];
    let sent = 0;
    let reply = Buffer.alloc(0);
    let parsed = null;
    let finished = false;
    let replied = () => {};

    function finish(err) {
      if (finished) return;
      finished = true;
      clearTimeout(timer);
      sock.destroy();
      if (parsed?.complete) resolve({ ...parsed, sent });
      else reject(err ?? new Error(`${method} ${path}: connection ended without a whole reply after ${sent} body bytes`));
    }
    const timer = setTimeout(() => finish(new Error(`${method} ${path}: no reply within 60 s`)), 60000);

    function parse() {
      const end = reply.indexOf('\r\n\r\n');
      if (end < 0) return;
      const lines = reply.subarray(0, end).toString('latin1').split('\r\n');
      const hdrs = {};
      for (const l of lines.slice(1)) {
        const i = l.indexOf(':');
        hdrs[l.slice(0, i).toLowerCase()] = l.slice(i + 1).trim();
      }
      const length = Number(hdrs['content-length'] ?? 0);
      const body = reply.subarray(end + 4);
      parsed = { status: Number(lines[0].split(' ')[1]), headers: hdrs, text: body.subarray(0, length).toString('utf8'),
        complete: body.length >= length, closed: false };
    }

    sock.on('data', (d) => {
      reply = Buffer.concat([reply, d]);
      replied();
      parse();
      // A whole reply: give the studio a moment to end the connection, as it must after a refusal.
      if (parsed?.complete) setTimeout(() => finish(), 2000);
    });
    const ended = () => { if (parsed) parsed.closed = true; finish(); };
    sock.on('end', ended);
    sock.on('close', ended);
    sock.on('error', (e) => (parsed?.complete ? ended() : finish(new Error(`${e.message} after ${sent} body bytes`))));

    const written = (data) => new Promise((res) => sock.write(data, res));
    const replyOr = (ms) => new Promise((res) => { const t = setTimeout(res, ms); replied = () => { clearTimeout(t); res(); }; });
    async function send() {
      // The head goes out with the first piece, as a browser sends it; each piece is one write.
      let out = [Buffer.from(head)];
      while (!finished && !reply.length && sent < total) {
        let piece = sent === 0 && prefix ? Buffer.concat([Buffer.from(prefix), filler]) : filler;
        if (piece.length > total - sent) piece = piece.subarray(0, total - sent);
        sent += piece.length;
        out.push(...(chunked ? [Buffer.from(`${piece.length.toString(16)}\r\n`), piece, Buffer.from('\r\n')] : [piece]));
        await written(Buffer.concat(out));
        out = [];
        if (checkpoints.length && sent >= checkpoints[0]) {
          while (checkpoints.length && sent >= checkpoints[0]) checkpoints.shift();
          await replyOr(patience);
        } else {
          await new Promise(setImmediate);
        }
      }
      if (!finished && !reply.length) sock.write(Buffer.concat([...out, Buffer.from(chunked ? '0\r\n\r\n' : '')]));
    }
    sock.once('connect', () => send().catch(finish));
  });
}

// Asks for the folder list, one request after another on one kept-alive connection as the page
// does, on a thread of its own (so that the uploads' sending does not delay it), until stopped;
// stop() gives the time each request took and what went wrong.
const PROBER = `
const { parentPort, workerData } = require('node:worker_threads');
const http = require('node:http');
const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
let running = true;
parentPort.on('message', () => { running = false; });
const get = () => new Promise((resolve) => {
  const req = http.get({ host: workerData.host, port: workerData.port, path: '/api/folders', agent }, (res) => {
    let text = '';
    res.setEncoding('utf8');
    res.on('data', (c) => { text += c; });
    res.on('end', () => resolve(res.statusCode === 200 && text === workerData.want ? '' : 'status ' + res.statusCode + ': ' + text.slice(0, 100)));
  });
  req.on('error', (e) => resolve(e.message));
});
(async () => {
  const latencies = [];
  const problems = [];
  while (running) {
    const t0 = process.hrtime.bigint();
    const problem = await get();
    latencies.push(Number(process.hrtime.bigint() - t0) / 1e6);
    if (problem) problems.push(problem);
  }
  agent.destroy();
  parentPort.postMessage({ latencies, problems });
})();
`;
function startProber(want) {
  const worker = new Worker(PROBER, { eval: true, workerData: { host: HOST, port: PORT, want } });
  const result = new Promise((resolve, reject) => { worker.once('message', resolve); worker.once('error', reject); });
  return { stop: async () => { worker.postMessage('stop'); const r = await result; await worker.terminate(); return r; } };
}

let box, studio, idle;
before(async () => {
  box = makeSandbox('corvane-limits-');
  studio = await startStudio(box);
  // Every path the tests take once, so that what the studio keeps for good is in the idle figure:
  // a refusal, a small body, a body read to its end, the list.
  await upload({ headers: { Origin: 'http://evil.example' }, total: MiB });
  await upload({ total: 9 * MiB });
  const warm = (await api('POST', '/diagrams', { name: 'warm-up' })).diagram;
  await api('PUT', `/diagrams/${warm.id}`, { name: 'warm-up', padding: 'x'.repeat(2 * MiB) });
  await api('DELETE', `/diagrams/${warm.id}`);
  await api('GET', '/folders');
  await sleep(300);
  idle = rssMiB(studio.pid);
});
after(async () => {
  await studio?.stop();
  box?.cleanup();
});

test('a gigabyte from another web site or under a foreign host name is refused unread', { timeout: 120000 }, async (t) => {
  const cases = [
    { name: 'foreign Origin', headers: { Origin: 'http://evil.example' }, status: 403, text: FOREIGN_SITE },
    { name: 'foreign Origin, chunked', headers: { Origin: 'http://evil.example' }, chunked: true, status: 403, text: FOREIGN_SITE },
    { name: 'foreign Host (DNS rebinding)', headers: { Host: `rebound.evil.example:${PORT}`, Origin: `http://rebound.evil.example:${PORT}` },
      status: 403, text: UNKNOWN_HOST },
    { name: 'foreign Host, no Origin', headers: { Host: 'evil.example' }, status: 403, text: UNKNOWN_HOST },
    { name: 'own origin, declared too large', headers: { Origin: OWN_ORIGIN }, status: 413, text: TOO_LARGE },
  ];
  const files = snapshotFiles(box.dataDir);
  for (const c of cases) {
    await t.test(c.name, async () => {
      const rss = watchRss(studio.pid);
      let r, peak;
      try {
        r = await upload({ headers: c.headers, total: GiB, chunked: c.chunked, prefix: '{"name":"should not exist","padding":"' });
      } finally {
        peak = rss.stop();
      }
      t.diagnostic(`${c.name}: ${r.status} after ${(r.sent / 1024).toFixed(0)} KiB sent; RSS idle ${idle.toFixed(1)} MiB, ` +
        `peak ${peak.toFixed(1)} MiB`);
      assert.equal(r.status, c.status);
      assert.equal(r.text, c.text);
      assert.equal(r.headers['content-type'], 'text/plain; charset=utf-8');
      assert.equal(r.headers.connection, 'close');
      assert.ok(r.closed, 'the studio kept the connection open after refusing it');
      assert.ok(r.sent < UNREAD, `the refusal came only after ${r.sent} bytes of the body`);
      assert.ok(peak - idle < 4, `resident memory rose from ${idle.toFixed(1)} to ${peak.toFixed(1)} MiB`);
    });
  }
  assert.deepEqual(snapshotFiles(box.dataDir), files, 'a refused request changed the data directory');
});

test('a body over its cap from the studio\'s own page is refused with 413 and changes nothing', { timeout: 120000 }, async (t) => {
  const d = (await api('POST', '/diagrams', { name: 'kept', folder: 'Limits' })).diagram;
  const files = snapshotFiles(box.dataDir);
  const own = { Origin: OWN_ORIGIN };
  const cases = [
    { name: 'create a diagram', path: '/api/diagrams', total: 9 * MiB },
    { name: 'create a diagram, one byte over', path: '/api/diagrams', total: 8 * MiB + 1 },
    { name: 'create a diagram, chunked', path: '/api/diagrams', total: 9 * MiB, chunked: true },
    { name: 'rename a diagram', method: 'PUT', path: `/api/diagrams/${d.id}`, total: 9 * MiB },
    // A chat may carry four images of 5 MiB in base64.
    { name: 'chat', path: '/api/chat', total: 33 * MiB, cap: 32 * MiB },
    { name: 'chat, one byte over', path: '/api/chat', total: 32 * MiB + 1, cap: 32 * MiB },
    { name: 'chat, chunked without end', path: '/api/chat', total: GiB, chunked: true, cap: 32 * MiB },
    { name: 'create a configuration', path: '/api/configs', total: 9 * MiB },
    { name: 'the page', path: '/', total: 9 * MiB },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      // A declared length is refused on the headers; a chunked body once it has passed the cap.
      const cap = c.cap ?? 8 * MiB;
      const pauses = c.chunked ? [cap + 1] : [1];
      const r = await upload({ ...c, headers: own, prefix: '{"name":"should not exist","padding":"', pauses });
      t.diagnostic(`${c.name}: ${r.status} after ${(r.sent / 1024).toFixed(0)} KiB sent`);
      assert.deepEqual([r.status, r.text, r.headers.connection], [413, TOO_LARGE, 'close']);
      assert.ok(r.closed, 'the studio kept the connection open after refusing it');
      assert.ok(r.sent < (c.chunked ? cap + UNREAD : UNREAD), `refused only after ${r.sent} bytes`);
    });
  }
  assert.deepEqual(snapshotFiles(box.dataDir), files, 'a refused request changed the data directory');

  // A body of exactly 8 MiB is read and served, chunked or not.
  for (const chunked of [false, true]) {
    const name = `at the cap${chunked ? ', chunked' : ''}`;
    const prefix = `{"name":"${name}","padding":"`;
    const body = prefix + 'x'.repeat(8 * MiB - prefix.length - 2) + '"}';
    const r = await upload({ headers: own, chunked, total: 8 * MiB, prefix: body, pauses: [] });
    assert.equal(r.status, 200, name);
    assert.equal(JSON.parse(r.text).diagram?.name, name);
  }
});

test('request lines and headers longer than a browser sends are refused, and their memory goes back', async (t) => {
  const start = `GET /api/folders HTTP/1.1\r\nHost: ${OWN}\r\n`;
  const cases = [
    { name: 'request target of 9 KiB', head: `GET /api/folders?${'q'.repeat(9 * 1024)} HTTP/1.1\r\nHost: ${OWN}\r\n\r\n`, status: 414 },
    { name: 'header line of 9 KiB', head: `${start}X-Long: ${'v'.repeat(9 * 1024)}\r\n\r\n`, status: 400 },
    { name: 'headers of 72 KiB', head: `${start}${`X-Many: ${'v'.repeat(8000)}\r\n`.repeat(9)}\r\n`, status: 431 },
    { name: 'headers of 16 MiB', head: `${start}${'X-Many: abcdefgh\r\n'.repeat(16 * MiB / 18)}\r\n`, status: 431 },
  ];
  for (const c of cases) {
    const status = await new Promise((resolve, reject) => {
      const sock = net.connect(PORT, HOST, () => sock.write(c.head));
      let got = '';
      sock.on('data', (d) => {
        got += d;
        if (got.includes('\r\n\r\n')) { sock.destroy(); resolve(Number(got.split(' ')[1])); }
      });
      sock.on('error', reject);
      sock.setTimeout(30000, () => { sock.destroy(); reject(new Error(`${c.name}: no reply`)); });
    });
    assert.equal(status, c.status, c.name);
    // The library holds what it reads of a request's head until it answers; then it must go.
    const afterwards = await settleRss(studio.pid, idle + 8);
    t.diagnostic(`${c.name}: ${status}; RSS afterwards ${afterwards.toFixed(1)} MiB (idle ${idle.toFixed(1)} MiB)`);
    assert.ok(afterwards - idle < 8, `${c.name}: resident memory ${afterwards.toFixed(1)} MiB afterwards`);
  }
  assert.equal((await request('GET', '/api/folders')).status, 200);
});

test('100 oversized uploads at once: the studio keeps answering and loses nothing', { timeout: 180000 }, async (t) => {
  for (let k = 0; k < 5; k++) await api('POST', '/diagrams', { name: `parallel ${k}`, folder: `F${k % 2}` });
  const files = snapshotFiles(box.dataDir);
  const folders = await request('GET', '/api/folders');
  assert.equal(folders.status, 200);

  // Kinds of upload: [headers, chunked, status, how many of the 100]
  const kinds = [
    [{ Origin: 'http://evil.example' }, false, 403, 40],
    [{ Host: 'evil.example' }, false, 403, 20],
    [{ Origin: OWN_ORIGIN }, false, 413, 30],
    [{ Origin: OWN_ORIGIN }, true, 413, 10],  // read up to the cap, then refused
  ];
  const uploads = kinds.flatMap(([headers, chunked, status, n]) => Array.from({ length: n }, () => ({ headers, chunked, status })));

  const prober = startProber(folders.text);
  const rss = watchRss(studio.pid);
  const outcomes = await Promise.all(uploads.map(async (u) => {
    try {
      const r = await upload({ headers: u.headers, chunked: u.chunked, total: GiB });
      return r.status === u.status && r.closed ? '' : `status ${r.status}, closed ${r.closed}, want ${u.status}`;
    } catch (e) {
      return e.message;
    }
  }));
  const peak = rss.stop();
  const { latencies, problems } = await prober.stop();

  latencies.sort((a, b) => a - b);
  const at = (q) => latencies[Math.min(latencies.length - 1, Math.floor(q * latencies.length))].toFixed(1);
  t.diagnostic(`GET /api/folders during the uploads: ${latencies.length} requests, p50 ${at(0.5)} ms, p99 ${at(0.99)} ms, ` +
    `max ${latencies.at(-1).toFixed(1)} ms; RSS idle ${idle.toFixed(1)} MiB, peak ${peak.toFixed(1)} MiB`);
  assert.deepEqual(outcomes.filter(Boolean), [], 'uploads not refused as they should be');
  assert.deepEqual(problems, []);
  assert.ok(latencies.length > 0);
  assert.deepEqual(snapshotFiles(box.dataDir), files, 'the uploads changed the data directory');
  assert.equal((await request('GET', '/api/folders')).text, folders.text);
  const afterwards = await settleRss(studio.pid, idle + 8);
  t.diagnostic(`RSS after the uploads: ${afterwards.toFixed(1)} MiB`);
  assert.ok(afterwards - idle < 8, `resident memory ${idle.toFixed(1)} MiB idle, ${afterwards.toFixed(1)} MiB after the uploads`);
});

test('after a burst of large requests the memory goes back', { timeout: 180000 }, async (t) => {
  const target = (await api('POST', '/diagrams', { name: 'chat target' })).diagram;
  // Just under 7 MiB each: a document of many small parts (a diagram the studio ignores but must
  // parse), and a chat whose extra member is one long text. Neither is kept.
  const parts = [];
  for (let k = 0, size = 0; size < 7 * MiB - 100; k++) {
    const p = JSON.stringify({ id: `c${k}`, type: 'backend', label: `component ${k}` });
    parts.push(p);
    size += p.length + 1;
  }
  const document = `[${parts.join(',')}]`;
  const long = 'x'.repeat(7 * MiB - 200);
  const before = rssMiB(studio.pid);
  const rss = watchRss(studio.pid);
  const agent = new http.Agent({ keepAlive: true, maxSockets: Infinity });
  let replies, peak;
  try {
    replies = await Promise.all(Array.from({ length: 20 }, (_, k) => (k % 2
      ? request('POST', '/api/diagrams', `{"name":"burst ${k}","padding":${document}}`, { agent })
      : request('POST', '/api/chat', `{"text":"burst ${k}","diagram_id":"${target.id}","padding":"${long}"}`, { agent }))));
  } finally {
    peak = rss.stop();
  }
  for (const [k, r] of replies.entries()) {
    assert.equal(r.status, 200, `request ${k}: ${r.text.slice(0, 200)}`);
    if (k % 2) assert.equal(r.json.diagram?.name, `burst ${k}`);
    else assert.equal(r.json.error, '未配置AI模型');  // no model: the chat stops after storing the text
  }
  // The connections stay open, as a page's would: the memory must come back all the same.
  const afterwards = await settleRss(studio.pid, before + 8);
  agent.destroy();
  t.diagnostic(`burst of 20 x 7 MiB: RSS before ${before.toFixed(1)} MiB, peak ${peak.toFixed(1)} MiB, ` +
    `after ${afterwards.toFixed(1)} MiB`);
  assert.ok(afterwards - before < 8, `resident memory ${before.toFixed(1)} MiB before the burst, ${afterwards.toFixed(1)} MiB after`);
});
