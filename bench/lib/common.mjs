// Shared pieces of the benchmarks: statistics, temporary homes, starting and stopping the studio,
// nginx as the static-file baseline, wrk runs and the fake provider.

import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const BIN = process.env.CORVANE_STUDIO_BIN || path.join(ROOT, 'build', 'bin', 'corvane-studio');
export const PORT = 18888;
export const BASE = `http://127.0.0.1:${PORT}`;
export const HOST = `127.0.0.1:${PORT}`;
export const RUNS = Math.max(3, Number(process.env.BENCH_RUNS) || 5);
export const SECONDS = Math.max(1, Number(process.env.BENCH_SECONDS) || 3);

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export const now = () => performance.now();

export function stats(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const q = (p) => {
    const i = p * (s.length - 1), lo = Math.floor(i), hi = Math.ceil(i);
    return s[lo] + (s[hi] - s[lo]) * (i - lo);
  };
  return { n: s.length, median: q(0.5), p25: q(0.25), p75: q(0.75), min: s[0], max: s[s.length - 1] };
}

// "median (min..max)" with a fixed number of decimals.
export function spread(st, digits = 2) {
  return `${st.median.toFixed(digits)} (${st.min.toFixed(digits)}..${st.max.toFixed(digits)})`;
}

// ---- scratch space, removed when the process ends ----

let work = null;
const cleanups = [];
export function workDir() {
  if (!work) work = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-bench-'));
  return work;
}
export function onExit(fn) { cleanups.push(fn); }
function cleanupAll() {
  while (cleanups.length) { try { cleanups.pop()(); } catch { /* best effort */ } }
  if (work) fs.rmSync(work, { recursive: true, force: true });
  work = null;
}
process.on('exit', cleanupAll);
for (const sig of ['SIGINT', 'SIGTERM']) process.on(sig, () => { cleanupAll(); process.exit(130); });

// A home for one studio: the renderer reachable where the studio looks for it, and optionally
// a copy of a generated library as its data directory.
export function makeHome(libraryDir) {
  const home = fs.mkdtempSync(path.join(workDir(), 'home-'));
  fs.mkdirSync(path.join(home, '.tovel', 'skills'), { recursive: true });
  fs.symlinkSync(path.join(ROOT, 'renderer'), path.join(home, '.tovel', 'skills', 'corvane'));
  const data = path.join(home, 'CorvaneStudio');
  if (libraryDir) fs.cpSync(libraryDir, data, { recursive: true });
  return home;
}

// ---- the studio ----

export async function portInUse(port = PORT) {
  return new Promise((resolve) => {
    const srv = net.createServer();
    srv.once('error', (e) => resolve(e.code === 'EADDRINUSE' ? true : e.message));
    srv.listen(port, '127.0.0.1', () => srv.close(() => resolve(false)));
  });
}

export async function assertPortFree() {
  const busy = await portInUse();
  if (busy) {
    throw new Error(`port ${PORT} on 127.0.0.1 is in use (${busy === true ? 'something listens there' : busy}); ` +
      'stop the studio running there (for example one started with "make run") and run the benchmark again');
  }
}

export function request(method, p, body, { headers = {}, port = PORT } = {}) {
  return new Promise((resolve, reject) => {
    const data = body === undefined ? undefined : Buffer.from(typeof body === 'string' ? body : JSON.stringify(body));
    const req = http.request({ host: '127.0.0.1', port, method, path: p, agent: false,
      headers: { Host: `127.0.0.1:${port}`, ...(data ? { 'Content-Type': 'application/json', 'Content-Length': data.length } : {}), ...headers } },
    (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
      res.on('error', reject);
    });
    req.on('error', reject);
    if (data) req.write(data);
    req.end();
  });
}
export async function getJSON(p) {
  const r = await request('GET', p);
  if (r.status !== 200) throw new Error(`GET ${p}: HTTP ${r.status}`);
  return JSON.parse(r.body.toString('utf8'));
}

// Starts the studio with `home` as HOME (optionally through a wrapper command such as the private
// keyring session) and waits until it answers. The child runs in a process group of its own, so
// stop() ends the wrapper and everything it started.
export async function startStudio(home, { wrapper = [], env = {}, timeoutMs = 120000 } = {}) {
  await assertPortFree();
  const cmd = [...wrapper, BIN];
  const child = spawn(cmd[0], cmd.slice(1), { env: { ...process.env, HOME: home, ...env }, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  child.stdout.on('data', (d) => { log += d; });
  child.stderr.on('data', (d) => { log += d; });
  const exited = new Promise((r) => child.once('exit', r));
  const studio = {
    child, pid: child.pid, home, log: () => log,
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      try { process.kill(-child.pid, 'SIGTERM'); } catch { /* gone */ }
      const t = setTimeout(() => { try { process.kill(-child.pid, 'SIGKILL'); } catch { /* gone */ } }, 5000);
      await exited;
      clearTimeout(t);
      // The port is free again only once every process of the group has gone.
      for (let i = 0; i < 200 && (await portInUse()); i++) await sleep(25);
    },
  };
  onExit(() => { try { process.kill(-child.pid, 'SIGKILL'); } catch { /* gone */ } });
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (child.exitCode !== null || child.signalCode !== null) throw new Error(`the studio ended early:\n${log}`);
    try {
      const r = await request('GET', '/api/folders');
      if (r.status === 200) break;
    } catch { /* not listening yet */ }
    if (Date.now() > deadline) { await studio.stop(); throw new Error(`the studio did not answer within ${timeoutMs} ms:\n${log}`); }
    await sleep(5);
  }
  return studio;
}

// The studio's own process: the child itself, or the process below a wrapper that runs BIN.
export function studioPid(studio) {
  const want = fs.realpathSync(BIN);
  const group = spawnSync('ps', ['-o', 'pid=', '-g', String(studio.pid)], { encoding: 'utf8' }).stdout.trim().split(/\s+/).map(Number);
  for (const pid of group) {
    try { if (fs.realpathSync(`/proc/${pid}/exe`) === want) return pid; } catch { /* gone */ }
  }
  throw new Error('the studio process was not found');
}

// CPU time (user + system) of processes, in milliseconds; ended processes count nothing.
export function cpuMs(pids) {
  let ticks = 0;
  for (const pid of pids) {
    try {
      const f = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
      ticks += Number(f[11]) + Number(f[12]);
    } catch { /* gone */ }
  }
  return ticks * 10;  // USER_HZ is 100 on Linux
}

export function childPids(pid) {
  return spawnSync('ps', ['-o', 'pid=', '--ppid', String(pid)], { encoding: 'utf8' }).stdout.trim().split(/\s+/).filter(Boolean).map(Number);
}

export function rssKB(pid) {
  const m = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  return Number(m[1]);
}

// ---- baselines and load tools ----

export async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => { const { port } = srv.address(); srv.close(() => resolve(port)); });
  });
}

// nginx serving the files of `root` (made readable for its workers) on a free loopback port.
export async function startNginx(root) {
  const dir = fs.mkdtempSync(path.join(workDir(), 'nginx-'));
  const port = await freePort();
  for (const p of [workDir(), dir, root]) fs.chmodSync(p, 0o755);
  for (const f of fs.readdirSync(root)) fs.chmodSync(path.join(root, f), 0o644);
  const conf = path.join(dir, 'nginx.conf');
  fs.writeFileSync(conf, `worker_processes auto;
pid ${dir}/nginx.pid;
error_log ${dir}/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000000;
  keepalive_timeout 300s;
  default_type application/json;
  client_body_temp_path ${dir}/body;
  proxy_temp_path ${dir}/proxy;
  fastcgi_temp_path ${dir}/fastcgi;
  uwsgi_temp_path ${dir}/uwsgi;
  scgi_temp_path ${dir}/scgi;
  server {
    listen 127.0.0.1:${port};
    root ${root};
  }
}
`);
  const child = spawn('nginx', ['-p', dir, '-e', path.join(dir, 'error.log'), '-c', conf, '-g', 'daemon off;'], { stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  child.stderr.on('data', (d) => { log += d; });
  const exited = new Promise((r) => child.once('exit', r));
  onExit(() => { try { child.kill('SIGKILL'); } catch { /* gone */ } });
  for (let i = 0; ; i++) {
    if (child.exitCode !== null) throw new Error(`nginx ended early: ${log}`);
    try { if ((await request('GET', '/', undefined, { port })).status) break; } catch { /* not yet */ }
    if (i > 400) throw new Error('nginx did not answer');
    await sleep(10);
  }
  return {
    port, url: (name) => `http://127.0.0.1:${port}/${name}`,
    pids: () => [child.pid, ...childPids(child.pid)],
    async stop() { child.kill('SIGQUIT'); const t = setTimeout(() => child.kill('SIGKILL'), 5000); await exited; clearTimeout(t); },
  };
}

const WRK_REPORT = `
done = function(summary, latency, requests)
  io.write(string.format('WRKJSON {"requests":%d,"bytes":%d,"duration_us":%d,"connect":%d,"read":%d,"write":%d,"status":%d,"timeout":%d,"p50":%d,"p90":%d,"p99":%d,"max":%d}\\n',
    summary.requests, summary.bytes, summary.duration, summary.errors.connect, summary.errors.read,
    summary.errors.write, summary.errors.status, summary.errors.timeout,
    latency:percentile(50), latency:percentile(90), latency:percentile(99), latency.max))
end
`;

// One wrk run; gives requests/s, bytes/s, latency percentiles (ms) and the error counts.
export function wrk(url, { connections = 8, threads = 2, seconds = SECONDS, method = 'GET', body } = {}) {
  let script = WRK_REPORT;
  if (method !== 'GET') {
    script = `wrk.method = ${JSON.stringify(method)}\nwrk.body = ${luaString(body || '')}\nwrk.headers["Content-Type"] = "application/json"\n` + script;
  }
  const file = path.join(workDir(), `wrk-${process.pid}-${Math.random().toString(36).slice(2)}.lua`);
  fs.writeFileSync(file, script);
  const r = spawnSync('wrk', ['-t', String(Math.min(threads, connections)), '-c', String(connections), '-d', `${seconds}s`,
    '--timeout', '60s', '-H', `Host: ${HOST}`, '-s', file, url], { encoding: 'utf8', maxBuffer: 1 << 24 });
  fs.rmSync(file, { force: true });
  const line = /WRKJSON (.*)/.exec(r.stdout || '');
  if (r.status !== 0 || !line) throw new Error(`wrk ${url} failed: ${r.stderr}${r.stdout}`);
  const j = JSON.parse(line[1]);
  const secs = j.duration_us / 1e6;
  const errors = j.connect + j.read + j.write + j.status + j.timeout;
  if (errors) throw new Error(`wrk ${method} ${url}: ${errors} errors (${line[1]})`);
  return { rps: j.requests / secs, bps: j.bytes / secs, requests: j.requests, p50: j.p50 / 1000, p90: j.p90 / 1000, p99: j.p99 / 1000, max: j.max / 1000 };
}

function luaString(s) {
  return '"' + Buffer.from(s).toString('binary').replace(/[\\"\n\r\x00-\x1f\x7f-\xff]/g, (c) => '\\' + String(c.charCodeAt(0)).padStart(3, '0')) + '"';
}

// The fake provider with its stdin kept as a pipe (it ends when the pipe closes).
export async function startFakeProvider() {
  const child = spawn(process.execPath, [path.join(ROOT, 'tests', 'fixtures', 'fake_provider.mjs'), '--port', '0'], { stdio: ['pipe', 'pipe', 'pipe'] });
  onExit(() => { try { child.kill('SIGKILL'); } catch { /* gone */ } });
  let err = '';
  child.stderr.on('data', (d) => { err += d; });
  const port = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => { out += d; const m = /LISTENING (\d+)/.exec(out); if (m) resolve(Number(m[1])); });
    child.once('exit', (c) => reject(new Error(`fake provider ended (${c}): ${err}`)));
  });
  const url = `http://127.0.0.1:${port}`;
  const control = async (p, body) => {
    const r = await request(body === undefined ? 'GET' : 'POST', p, body, { port });
    if (r.status !== 200) throw new Error(`fake provider ${p}: ${r.status} ${r.body}`);
    return JSON.parse(r.body.toString('utf8') || 'null');
  };
  return {
    url, port,
    script: (replies) => control('/__script', replies),
    requests: () => control('/__requests'),
    reset: () => control('/__reset', {}),
    async stop() { const e = new Promise((r) => child.once('exit', r)); child.stdin.end(); child.kill('SIGTERM'); await e; },
  };
}

// An active model configuration of the studio that talks to the fake provider.
export async function configureProvider(providerURL) {
  const made = await request('POST', '/api/configs', { name: 'bench', provider: 'claude', base_url: providerURL, model_name: 'bench-model', api_key: 'bench-key', temperature: 0.3, max_tokens: 4096 });
  const { id } = JSON.parse(made.body.toString('utf8'));
  if (!id) throw new Error(`configuration not created: ${made.body}`);
  await request('POST', `/api/configs/${id}/active`);
  return id;
}

// A generated library in the scratch space, made once per invocation for each size.
const libraries = new Map();
export async function generatedLibrary(count, drawingBytes) {
  const key = `${count}x${drawingBytes}`;
  if (!libraries.has(key)) {
    const { writeLibrary } = await import('./library.mjs');
    const dir = path.join(workDir(), `library-${key}`);
    const t = now();
    const bytes = writeLibrary(dir, count, drawingBytes);
    process.stderr.write(`  generated ${count} diagrams with ${Math.round(drawingBytes / 1024)} KB drawings: ${(bytes / 1048576).toFixed(1)} MiB of files in ${((now() - t) / 1000).toFixed(1)} s\n`);
    libraries.set(key, { dir, bytes, count });
  }
  return libraries.get(key);
}

// Waits until the studio has stopped working on requests a load tool left behind (wrk ends with
// requests in flight, and a full list reply can take seconds): CPU time still for 200 ms.
export async function settle(studio, { maxMs = 120000 } = {}) {
  const pid = studioPid(studio);
  const cpu = () => {
    const f = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
    return Number(f[11]) + Number(f[12]);  // utime + stime, in clock ticks
  };
  const t0 = Date.now();
  let last = cpu();
  for (;;) {
    await sleep(200);
    const c = cpu();
    if (c - last <= 1 || Date.now() - t0 > maxMs) return;
    last = c;
  }
}
