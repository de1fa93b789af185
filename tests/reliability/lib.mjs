// Shared harness of the reliability suites: the real studio binary on its fixed port with a private
// HOME, TMPDIR and PATH, the local fake provider, plain HTTP requests with their own connection
// pool, a reader of the data directory, and counters of a process's threads, descriptors and
// children.
//
// Every process started here runs under a small guard that owns the process's group: when the
// guard's stdin closes (the test process ended, however it ended) or the test stops it, the whole
// group is killed, so neither a studio holding port 18888 nor a renderer it started outlives a run.

import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const PORT = 18888;
export const HOST = '127.0.0.1';
export const BIN = process.env.CORVANE_STUDIO_BIN || path.join(ROOT, 'build', 'bin', 'corvane-studio');
export const FAKE_PROVIDER = path.join(ROOT, 'tests', 'fixtures', 'fake_provider.mjs');

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// ---- guarded processes ----

const GUARD = `
const { spawn } = require('node:child_process');
const [cmd, ...args] = process.argv.slice(1);
const child = spawn(cmd, args, { stdio: ['ignore', 2, 2], detached: true });
const group = (sig) => { try { process.kill(-child.pid, sig); } catch {} };
child.on('spawn', () => process.stdout.write('PID ' + child.pid + '\\n'));
child.on('error', (e) => { process.stderr.write(cmd + ': ' + e.message + '\\n'); process.exit(127); });
child.on('exit', (code, signal) => {
  group('SIGKILL');
  process.stdout.write('EXIT ' + code + ' ' + signal + '\\n', () => process.exit(0));
});
const stop = () => group('SIGKILL');
process.stdin.on('end', stop);
process.stdin.on('close', stop);
process.stdin.resume();
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
`;

const liveGuards = new Set();
process.on('exit', () => {
  for (const g of liveGuards) {
    try { g.kill('SIGTERM'); } catch { /* gone */ }
  }
});

// Keeps the output of a process as lines; a line longer than `maxLine` is kept as its head and its
// length, so a renderer that floods its output cannot make the harness hold it all.
class LineLog {
  constructor(maxLine = 64 * 1024) {
    this.maxLine = maxLine;
    this.lines = [];
    this.partial = '';
    this.partialBytes = 0;
    this.totalBytes = 0;
  }
  push(chunk) {
    this.totalBytes += chunk.length;
    let text = chunk.toString('utf8');
    for (;;) {
      const nl = text.indexOf('\n');
      const piece = nl < 0 ? text : text.slice(0, nl);
      if (this.partial.length < this.maxLine) this.partial += piece.slice(0, this.maxLine - this.partial.length);
      this.partialBytes += Buffer.byteLength(piece);
      if (nl < 0) return;
      this.lines.push(this.partialBytes > this.maxLine
        ? `${this.partial}... [line of ${this.partialBytes} bytes]` : this.partial);
      this.partial = '';
      this.partialBytes = 0;
      text = text.slice(nl + 1);
    }
  }
  text(fromLine = 0) {
    return this.lines.slice(fromLine).join('\n') + (this.partial ? '\n' + this.partial : '');
  }
}

/**
 * Starts `cmd args` under a guard. Resolves once it runs, with
 * { pid, log (LineLog of stdout and stderr), exited (promise of {code, signal}), kill(sig), stop() }.
 */
export async function spawnGuarded(cmd, args, { env = process.env, cwd = ROOT } = {}) {
  const guard = spawn(process.execPath, ['-e', GUARD, cmd, ...args], { env, cwd, stdio: ['pipe', 'pipe', 'pipe'] });
  liveGuards.add(guard);
  const log = new LineLog();
  guard.stderr.on('data', (d) => log.push(d));
  let control = '';
  let resolvePid, rejectPid, resolveExit;
  const pidKnown = new Promise((res, rej) => { resolvePid = res; rejectPid = rej; });
  const exited = new Promise((res) => { resolveExit = res; });
  guard.stdout.on('data', (d) => {
    control += d;
    let m = /PID (\d+)\n/.exec(control);
    if (m) resolvePid(Number(m[1]));
    m = /EXIT (\S+) (\S+)\n/.exec(control);
    if (m) resolveExit({ code: m[1] === 'null' ? null : Number(m[1]), signal: m[2] === 'null' ? null : m[2] });
  });
  guard.once('exit', (code) => {
    liveGuards.delete(guard);
    rejectPid(new Error(`${cmd} did not start (guard status ${code}):\n${log.text()}`));
    resolveExit({ code: null, signal: 'guard ended' });
  });
  const pid = await pidKnown;
  const handle = {
    pid,
    log,
    exited,
    done: false,
    /** Sends `sig` to the process itself (not its group). */
    kill(sig = 'SIGKILL') {
      try { process.kill(pid, sig); } catch { /* gone */ }
    },
    /** Kills the process and everything in its group, and waits until the guard has seen it end. */
    async stop() {
      if (guard.exitCode === null && guard.signalCode === null) {
        guard.kill('SIGTERM');
        const t = setTimeout(() => { try { process.kill(-pid, 'SIGKILL'); } catch { /* gone */ } }, 5000);
        await new Promise((res) => (guard.exitCode !== null ? res() : guard.once('exit', res)));
        clearTimeout(t);
      }
      handle.done = true;
    },
  };
  exited.then(() => { handle.done = true; });
  return handle;
}

// ---- HTTP ----

/**
 * One request to the studio (or another local server). Resolves with
 * { status, headers, body (Buffer), text, json (parsed, or undefined) }; rejects on a network error
 * or after `timeoutMs`.
 */
export function request(method, urlPath, body, { agent, port = PORT, host = HOST, timeoutMs = 120000, headers = {} } = {}) {
  return new Promise((resolve, reject) => {
    const payload = body === undefined ? undefined : Buffer.from(typeof body === 'string' ? body : JSON.stringify(body));
    const req = http.request({
      host, port, method, path: urlPath, agent: agent ?? false,
      headers: {
        ...(payload ? { 'Content-Type': 'application/json', 'Content-Length': payload.length } : {}),
        ...headers,
      },
    }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('error', reject);
      res.on('end', () => {
        clearTimeout(timer);
        const buf = Buffer.concat(chunks);
        const text = buf.toString('utf8');
        let json;
        try { json = text ? JSON.parse(text) : undefined; } catch { json = undefined; }
        resolve({ status: res.statusCode, headers: res.headers, body: buf, text, json });
      });
      res.on('aborted', () => reject(new Error(`${method} ${urlPath}: reply cut short`)));
    });
    let connected = false;
    req.on('socket', (sock) => {
      if (!sock.connecting) connected = true;
      else sock.once('connect', () => { connected = true; });
    });
    const timer = setTimeout(() => req.destroy(new Error(
      `${method} ${urlPath}: no reply within ${timeoutMs} ms (${connected ? 'connected' : 'never connected'})`)), timeoutMs);
    req.on('error', (e) => { clearTimeout(timer); reject(e); });
    if (payload) req.write(payload);
    req.end();
  });
}

/** A JSON API call that must succeed with status 200 and a JSON body; gives the parsed body. */
export async function api(method, p, body, opts) {
  const r = await request(method, '/api' + p, body, opts);
  if (r.status !== 200 || r.json === undefined) {
    throw new Error(`${method} /api${p}: status ${r.status}, body ${r.text.slice(0, 300)}`);
  }
  return r.json;
}

// ---- the port ----

function portTaken() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', (e) => (e.code === 'EADDRINUSE' ? resolve(true) : reject(e)));
    srv.listen(PORT, HOST, () => srv.close(() => resolve(false)));
  });
}

/** Waits up to `waitMs` (another suite may still be closing its studio) for port 18888 to be free; fails with a plain message otherwise. */
export async function assertPortFree(waitMs = 120000) {
  const deadline = Date.now() + waitMs;
  while (await portTaken()) {
    if (Date.now() > deadline) {
      throw new Error(`Port ${PORT} on ${HOST} is in use, so the reliability suites cannot start their own ` +
        `Corvane Studio. Stop whatever runs there (for example a studio started with "make run") and try again.`);
    }
    await sleep(200);
  }
}

// The socket inodes on which some process listens on 127.0.0.1:18888.
function listeningInodes() {
  const want = `0100007F:${PORT.toString(16).toUpperCase().padStart(4, '0')}`;
  const inodes = new Set();
  for (const line of fs.readFileSync('/proc/net/tcp', 'utf8').split('\n').slice(1)) {
    const f = line.trim().split(/\s+/);
    if (f[1] === want && f[3] === '0A') inodes.add(f[9]);
  }
  return inodes;
}

/** The listen backlog of port 18888 as `ss` reports it (Send-Q of a listening socket), or
 *  "unknown" without `ss`. */
export function listenBacklog() {
  const r = spawnSync('ss', ['-ltnH', `sport = :${PORT}`], { encoding: 'utf8' });
  const f = (r.stdout ?? '').trim().split(/\s+/);
  return r.status === 0 && f.length >= 3 ? f[2] : 'unknown';
}

/** True when process `pid` itself holds the listening socket of port 18888. */
export function ownsPort(pid) {
  const inodes = listeningInodes();
  let fds = [];
  try { fds = fs.readdirSync(`/proc/${pid}/fd`); } catch { return false; }
  for (const fd of fds) {
    let target = '';
    try { target = fs.readlinkSync(`/proc/${pid}/fd/${fd}`); } catch { continue; }
    const m = /^socket:\[(\d+)\]$/.exec(target);
    if (m && inodes.has(m[1])) return true;
  }
  return false;
}

// ---- a private place for one studio ----

const JANITOR = `
const root = process.argv[1];
const done = () => { setTimeout(() => { require('node:fs').rmSync(root, { recursive: true, force: true }); process.exit(0); }, 1000); };
process.stdin.on('end', done);
process.stdin.on('close', done);
process.stdin.resume();
process.on('SIGTERM', () => {});
process.on('SIGINT', () => {});
`;

/**
 * A temporary directory with the studio's HOME, its TMPDIR and a PATH directory whose `secret-tool`
 * always fails: the studio never reaches a real keychain, keeps keys in memory for the run, and
 * still runs one keychain child process per look-up, as on a machine without a keyring.
 */
export function makeSandbox(prefix = 'corvane-rel-') {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  const home = path.join(root, 'home');
  const tmp = path.join(root, 'tmp');
  const bin = path.join(root, 'path');
  for (const d of [home, tmp, bin]) fs.mkdirSync(d, { recursive: true });
  fs.writeFileSync(path.join(bin, 'secret-tool'), '#!/bin/sh\necho "secret-tool: no keyring in this test" >&2\nexit 1\n',
    { mode: 0o755 });
  const env = { ...process.env, HOME: home, TMPDIR: tmp, PATH: `${bin}:/usr/local/bin:/usr/bin:/bin` };
  delete env.DBUS_SESSION_BUS_ADDRESS;
  // Removes the directory when this test process ends without cleaning up (killed by a timeout).
  const janitor = spawn(process.execPath, ['-e', JANITOR, root], { stdio: ['pipe', 'ignore', 'ignore'] });
  janitor.unref();
  janitor.stdin.unref();
  return {
    root,
    home,
    tmp,
    dataDir: path.join(home, 'CorvaneStudio'),
    env,
    cleanup() {
      fs.rmSync(root, { recursive: true, force: true });
      janitor.stdin.end();
    },
  };
}

/** Render directories that the studio left in its TMPDIR. */
export function renderDirs(tmp) {
  return fs.readdirSync(tmp).filter((n) => n.startsWith('corvane-render-'));
}

// ---- the studio ----

/**
 * Starts the studio with the sandbox's environment and waits until it is the process that answers
 * on port 18888. `wrap` is a command put in front of the binary (it must exec it, keeping its pid).
 */
export async function startStudio(sandbox, { bin = BIN, wrap = [], env = {}, waitPortMs } = {}) {
  if (!fs.existsSync(bin)) throw new Error(`The studio binary ${bin} does not exist; build it first (make build).`);
  await assertPortFree(waitPortMs);
  const cmd = wrap.length ? wrap[0] : bin;
  const args = wrap.length ? [...wrap.slice(1), bin] : [];
  const studio = await spawnGuarded(cmd, args, { env: { ...sandbox.env, ...env }, cwd: sandbox.root });
  const deadline = Date.now() + 20000;
  for (;;) {
    if (studio.done) throw new Error(`Corvane Studio ended before it answered:\n${studio.log.text()}`);
    if (ownsPort(studio.pid)) {
      try {
        const r = await request('GET', '/api/folders', undefined, { timeoutMs: 5000 });
        if (r.status === 200) break;
      } catch { /* not yet */ }
    }
    if (Date.now() > deadline) {
      await studio.stop();
      throw new Error(`Corvane Studio did not answer on ${HOST}:${PORT} within 20 s:\n${studio.log.text()}`);
    }
    await sleep(20);
  }
  return studio;
}

/** A copy of the studio binary with its own renderer directory: <dir>/bin and <dir>/Resources/corvane. */
export function privateInstall(dir, rendererScript) {
  fs.mkdirSync(path.join(dir, 'bin'), { recursive: true });
  fs.mkdirSync(path.join(dir, 'Resources', 'corvane', 'bin'), { recursive: true });
  const bin = path.join(dir, 'bin', 'corvane-studio');
  fs.copyFileSync(BIN, bin);
  fs.chmodSync(bin, 0o755);
  fs.writeFileSync(path.join(dir, 'Resources', 'corvane', 'bin', 'corvane.mjs'), rendererScript);
  return bin;
}

// ---- the fake provider ----

export async function startProvider() {
  const child = await spawnGuarded(process.execPath, [FAKE_PROVIDER, '--port', '0', '--ignore-stdin']);
  // The provider prints its port on stdout, which the guard sends to the log like everything else.
  const deadline = Date.now() + 10000;
  let port;
  while (!(port = /LISTENING (\d+)/.exec(child.log.text())?.[1])) {
    if (child.done || Date.now() > deadline) {
      await child.stop();
      throw new Error(`The fake provider did not report its port:\n${child.log.text()}`);
    }
    await sleep(20);
  }
  port = Number(port);
  const control = async (method, p, body) => {
    const r = await request(method, p, body, { port, timeoutMs: 10000 });
    if (r.status !== 200) throw new Error(`fake provider ${p}: HTTP ${r.status} ${r.text}`);
    return r.json;
  };
  return {
    child,
    port,
    url: `http://${HOST}:${port}`,
    script: (replies) => control('POST', '/__script', replies),
    reset: () => control('POST', '/__reset', {}),
    state: () => control('GET', '/__state'),
    requests: () => control('GET', '/__requests'),
    stop: () => child.stop(),
  };
}

/** Creates a configuration that talks to the fake provider and makes it the active one. */
export async function activeConfig(provider, { protocol = 'claude', name = 'fake model' } = {}) {
  const body = {
    name, provider: protocol === 'claude' ? 'claude' : 'openai_compatible',
    base_url: provider.url + (protocol === 'claude' ? '' : '/v1'), model_name: 'fake-model', api_key: 'sk-test',
    temperature: 0.2, max_tokens: 1024,
  };
  const { id } = await api('POST', '/configs', body);
  await api('POST', `/configs/${id}/active`);
  return id;
}

// A small document that the real renderer draws.
export const DOCUMENT = {
  schema_version: 1,
  diagram_type: 'architecture',
  meta: { title: 'Reliability', subtitle: 'test' },
  components: [
    { id: 'web', type: 'frontend', label: 'Web', pos: [40, 100], size: [120, 60] },
    { id: 'api', type: 'backend', label: 'API', pos: [300, 100], size: [120, 60] },
  ],
  connections: [{ from: 'web', to: 'api', label: 'HTTPS', fromSide: 'right', toSide: 'left' }],
};
export const DRAWN_PIECES = ['Here it is:\n', '```json\n', JSON.stringify(DOCUMENT, null, 2), '\n```\n'];

// ---- the data directory ----

const DIAGRAM_FIELDS = { id: 'string', name: 'string', type: 'string', folder: 'string', json_content: 'string',
  html_content: 'string', tags: 'array', created_at: 'string', updated_at: 'string' };
const MESSAGE_FIELDS = { id: 'string', diagram_id: 'string', role: 'string', content: 'string', timestamp: 'string' };
const CONFIG_FIELDS = { id: 'string', name: 'string', provider: 'string', base_url: 'string', model_name: 'string',
  temperature: 'number', max_tokens: 'number', is_active: 'boolean', created_at: 'string' };

const kind = (v) => (Array.isArray(v) ? 'array' : v === null ? 'null' : typeof v);
function shapeProblems(what, obj, fields) {
  if (kind(obj) !== 'object') return [`${what}: not a JSON object`];
  return Object.entries(fields).filter(([k, t]) => kind(obj[k]) !== t).map(([k, t]) => `${what}: "${k}" is not a ${t}`);
}

/**
 * Reads every entry of a data directory and classifies it. Returns
 * { diagrams: Map id -> record, histories: Map id -> [messages], configs: object or null,
 *   temps: [names], problems: [texts] }.
 * A problem is anything the next start would misread: a record file that does not decode or has the
 * wrong shape, a diagram file not named after its id, a file set aside as unreadable, a stray name
 * ending in ".json", or a temporary file whose name the loader would take for a record.
 */
export function readDataDir(dir) {
  const out = { diagrams: new Map(), histories: new Map(), configs: null, temps: [], problems: [] };
  for (const name of fs.readdirSync(dir).sort()) {
    const file = path.join(dir, name);
    if (fs.statSync(file).isDirectory()) {
      out.problems.push(`${name}: unexpected directory`);
      continue;
    }
    if (name.startsWith('.') && name.includes('.tmp-')) {
      out.temps.push(name);
      if (name.endsWith('.json')) out.problems.push(`${name}: a temporary file that loading would read as a record`);
      continue;
    }
    if (name.includes('.unreadable-')) {
      out.problems.push(`${name}: a record file was found torn at start and set aside`);
      continue;
    }
    if (!name.endsWith('.json')) {
      if (!name.startsWith('.filler')) out.problems.push(`${name}: unexpected file`);
      continue;
    }
    let value;
    try {
      value = JSON.parse(fs.readFileSync(file, 'utf8'));
    } catch (e) {
      out.problems.push(`${name}: does not decode (${e.message})`);
      continue;
    }
    if (name === 'configs.json') {
      if (kind(value) !== 'object') { out.problems.push('configs.json: not an object'); continue; }
      for (const [id, c] of Object.entries(value)) {
        out.problems.push(...shapeProblems(`configs.json member ${id}`, c, CONFIG_FIELDS));
        if (c && c.id !== id) out.problems.push(`configs.json member ${id}: its id is ${c.id}`);
        if (c && 'api_key' in c) out.problems.push(`configs.json member ${id}: holds a key`);
      }
      out.configs = value;
    } else if (name.endsWith('.messages.json')) {
      const id = name.slice(0, -'.messages.json'.length);
      if (kind(value) !== 'array') { out.problems.push(`${name}: not an array`); continue; }
      value.forEach((m, i) => out.problems.push(...shapeProblems(`${name}[${i}]`, m, MESSAGE_FIELDS)));
      out.histories.set(id, value);
    } else {
      const id = name.slice(0, -'.json'.length);
      const p = shapeProblems(name, value, DIAGRAM_FIELDS);
      if (!p.length && value.id !== id) p.push(`${name}: holds the diagram ${value.id}`);
      if (!/^dia_\d+$/.test(id)) p.push(`${name}: not a diagram identifier`);
      out.problems.push(...p);
      if (!p.length) out.diagrams.set(id, value);
    }
  }
  return out;
}

/** The bytes of every file in a directory, by name (for "nothing changed on disk" checks). */
export function snapshotFiles(dir) {
  const snap = new Map();
  for (const name of fs.readdirSync(dir).sort()) {
    const file = path.join(dir, name);
    if (fs.statSync(file).isFile() && !name.startsWith('.filler')) snap.set(name, fs.readFileSync(file));
  }
  return snap;
}

// ---- a process's resources ----

/** Pids of the live children of `pid` (zombies included: a child never waited for is a leak too). */
export function childrenOf(pid) {
  const kids = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try { stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8'); } catch { continue; }
    // "pid (comm) state ppid ...": comm may hold spaces and parentheses, so split after the last ")".
    const rest = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    if (Number(rest[1]) === pid) kids.push({ pid: Number(entry), state: rest[0], comm: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')) });
  }
  return kids;
}

/** Threads, open descriptors and children of a live process. */
export function resources(pid) {
  return {
    threads: fs.readdirSync(`/proc/${pid}/task`).length,
    fds: fs.readdirSync(`/proc/${pid}/fd`).length,
    children: childrenOf(pid),
  };
}

/** True while a process with this pid exists (a zombie counts as gone). */
export function alive(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

// ---- seeded randomness ----

/** A small seeded generator (mulberry32): the same seed gives the same run of choices. */
export function rng(seed) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return {
    next,
    int: (lo, hi) => lo + Math.floor(next() * (hi - lo + 1)),
    pick: (list) => list[Math.floor(next() * list.length)],
    /** Picks a key of `weights` ({name: weight}) in proportion to its weight. */
    weighted(weights) {
      const total = Object.values(weights).reduce((s, w) => s + w, 0);
      let r = next() * total;
      for (const [k, w] of Object.entries(weights)) if ((r -= w) < 0) return k;
      return Object.keys(weights).at(-1);
    },
  };
}
