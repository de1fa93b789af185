// Running the real studio binary for the pipeline tests: port check, the fake provider, the binary
// with a temporary HOME, HTTP helpers that keep every reply body, and file scans.
//
// Children are started through a small guard process that kills its child when the guard's stdin
// closes, so nothing survives this test process however it ends (a studio left behind would hold
// the fixed port for every later suite).

import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const PORT = 18888;
export const BASE = `http://127.0.0.1:${PORT}`;
export const BINARY = path.join(ROOT, 'build', 'bin', 'corvane-studio');
const FAKE_PROVIDER = path.join(ROOT, 'tests', 'fixtures', 'fake_provider.mjs');

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const GUARD = `
const { spawn } = require('node:child_process');
const [cmd, ...args] = process.argv.slice(1);
const child = spawn(cmd, args, { stdio: ['ignore', 'inherit', 'inherit'] });
let killing = false;
function stop() {
  if (killing) return;
  killing = true;
  try { child.kill('SIGTERM'); } catch {}
  setTimeout(() => { try { child.kill('SIGKILL'); } catch {} }, 3000).unref();
}
child.on('error', (e) => { process.stderr.write(cmd + ': ' + e.message + '\\n'); process.exit(127); });
child.on('exit', (code, signal) => process.exit(code === null ? 128 : code));
process.stdin.on('end', stop);
process.stdin.on('close', stop);
process.stdin.resume();
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
`;

const live = new Set();
const tempDirs = new Set();
// On any way out: SIGTERM, not SIGKILL, since a guard stops its studio on SIGTERM and the fake
// provider quits on it; then the temporary directories go.
function cleanUp() {
  for (const child of live) {
    try { child.kill('SIGTERM'); } catch { /* gone */ }
  }
  for (const dir of tempDirs) fs.rmSync(dir, { recursive: true, force: true });
}
process.on('exit', cleanUp);
for (const sig of ['SIGINT', 'SIGTERM']) {
  process.on(sig, () => process.exit(130));
}

/** A new temporary directory, removed by removeTempDir or, failing that, when this process ends. */
export function makeTempDir(prefix) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  tempDirs.add(dir);
  return dir;
}

export function removeTempDir(dir) {
  fs.rmSync(dir, { recursive: true, force: true });
  tempDirs.delete(dir);
}

function track(child) {
  live.add(child);
  child.once('exit', () => live.delete(child));
  return child;
}

function exited(child) {
  return child.exitCode !== null || child.signalCode !== null;
}

function waitExit(child, ms) {
  if (exited(child)) return Promise.resolve(true);
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(false), ms);
    child.once('exit', () => {
      clearTimeout(timer);
      resolve(true);
    });
  });
}

/** True when nothing listens on 127.0.0.1:18888 (checked by binding it for a moment). */
export function portIsFree() {
  return new Promise((resolve) => {
    const srv = net.createServer();
    srv.once('error', () => resolve(false));
    srv.listen({ port: PORT, host: '127.0.0.1', exclusive: true }, () => srv.close(() => resolve(true)));
  });
}

/** Waits a few seconds for the port (a studio that was just stopped may still be going away). */
export async function requireFreePort(graceMs = 5000) {
  const until = Date.now() + graceMs;
  for (;;) {
    if (await portIsFree()) return;
    if (Date.now() > until) {
      throw new Error(`port ${PORT} is in use by another process; the studio needs it. Stop that ` +
        'process (or wait for the suite that holds it) and run this suite again.');
    }
    await sleep(200);
  }
}

/** The fake model provider on a free port, with its control API. */
export async function startProvider() {
  const child = track(spawn(process.execPath, [FAKE_PROVIDER, '--port', '0'], { stdio: ['pipe', 'pipe', 'pipe'] }));
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const port = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`fake provider did not start: ${stderr}`)), 10000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = /^LISTENING (\d+)\n/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve(Number(m[1]));
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`fake provider exited (${code}): ${stderr}`));
    });
  });
  const url = `http://127.0.0.1:${port}`;
  const control = async (method, route, body) => {
    const res = await fetch(url + route, { method, body: body === undefined ? undefined : JSON.stringify(body) });
    const value = await res.json();
    if (res.status !== 200) throw new Error(`fake provider ${route}: ${JSON.stringify(value)}`);
    return value;
  };
  return {
    url,
    script: (replies) => control('POST', '/__script', replies),
    requests: () => control('GET', '/__requests'),
    reset: () => control('POST', '/__reset'),
    async stop() {
      child.stdin.end();
      if (!(await waitExit(child, 3000))) child.kill('SIGKILL');
      await waitExit(child, 3000);
    },
  };
}

/**
 * Starts the studio binary with HOME set to `home`, and TMPDIR to `tmpdir` when given (everything
 * else of the environment is kept: the private bus and XDG directories of the keyring session).
 * Resolves once it answers.
 */
export async function startStudio({ home, binary = BINARY, tmpdir }) {
  await requireFreePort();
  const env = { ...process.env, HOME: home };
  if (tmpdir) env.TMPDIR = tmpdir;
  const child = track(spawn(process.execPath, ['-e', GUARD, binary], { env, cwd: home, stdio: ['pipe', 'pipe', 'pipe'] }));
  const studio = {
    log: '', // stdout and stderr of the binary, in arrival order
    child,
    async stop() {
      child.stdin.end();
      if (!(await waitExit(child, 6000))) child.kill('SIGKILL');
      await waitExit(child, 3000);
    },
    /** Waits until the log holds `text` after offset `from`; gives the log from `from` on. */
    async logAfter(from, text, ms = 3000) {
      const until = Date.now() + ms;
      while (!studio.log.slice(from).includes(text) && Date.now() < until) await sleep(20);
      return studio.log.slice(from);
    },
  };
  child.stdout.on('data', (d) => { studio.log += d; });
  child.stderr.on('data', (d) => { studio.log += d; });

  const until = Date.now() + 15000;
  for (;;) {
    if (exited(child)) throw new Error(`the studio exited at start (status ${child.exitCode}):\n${studio.log}`);
    try {
      const res = await fetch(`${BASE}/api/folders`);
      await res.text();
      if (res.status === 200) break;
    } catch { /* not listening yet */ }
    if (Date.now() > until) {
      await studio.stop();
      throw new Error(`the studio did not answer on port ${PORT} within 15 s:\n${studio.log}`);
    }
    await sleep(50);
  }
  // A studio that could not bind the port ends at once; what answered was then another process.
  await sleep(300);
  if (exited(child)) throw new Error(`the studio exited after start (status ${child.exitCode}):\n${studio.log}`);
  return studio;
}

/** HTTP against the studio; every reply body is kept in `bodies` for the key scans. */
export function client() {
  const bodies = [];
  async function request(method, route, body) {
    const init = { method, headers: {} };
    if (body !== undefined) {
      init.body = typeof body === 'string' ? body : JSON.stringify(body);
      init.headers['content-type'] = 'application/json';
    }
    const res = await fetch(BASE + route, init);
    const text = await res.text();
    bodies.push(text);
    let json;
    try {
      json = JSON.parse(text);
    } catch { /* not JSON: left undefined */ }
    return { status: res.status, headers: res.headers, text, json };
  }
  return {
    bodies,
    get: (route) => request('GET', route),
    post: (route, body) => request('POST', route, body),
    request,
  };
}

/** Every regular file below `dir`, hidden ones included. */
export function filesBelow(dir) {
  const out = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, entry.name);
    if (entry.isDirectory()) out.push(...filesBelow(p));
    else if (entry.isFile()) out.push(p);
  }
  return out;
}

/** Files below `dir` whose bytes contain `needle`. */
export function filesHolding(dir, needle) {
  const want = Buffer.from(needle);
  return filesBelow(dir).filter((f) => fs.readFileSync(f).includes(want));
}

/** The secret that the Secret Service holds for the studio's `account`, or null. */
export function keychainLookup(account) {
  const r = spawnSync('secret-tool', ['lookup', 'service', 'corvanestudio', 'account', account], { encoding: 'utf8' });
  if (r.error) throw r.error;
  return r.status === 0 ? r.stdout : null;
}

/** The real renderer tool's drawing of `doc` (a document text), made here independently. */
export function renderWithRealTool(tmp, type, doc) {
  const dir = fs.mkdtempSync(path.join(tmp, 'render-'));
  const input = path.join(dir, 'input.json');
  const output = path.join(dir, 'output.html');
  fs.writeFileSync(input, doc);
  const r = spawnSync(process.execPath, ['bin/corvane.mjs', 'render', type, input, output],
    { cwd: path.join(ROOT, 'renderer'), encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`the renderer refused the document: ${r.stderr}`);
  const html = fs.readFileSync(output, 'utf8');
  fs.rmSync(dir, { recursive: true, force: true });
  return html;
}

/**
 * A diagram document in the form the studio writes after label repair: compact, members sorted,
 * "<", ">", "&", U+2028 and U+2029 as \u escapes. (Only for documents made of plain strings,
 * integers and short decimals, where JavaScript's number text is the same.)
 */
export function reencoded(value) {
  const str = (s) => JSON.stringify(s).replace(/[<>&\u2028\u2029]/g,
    (c) => '\\u' + c.charCodeAt(0).toString(16).padStart(4, '0'));
  if (Array.isArray(value)) return '[' + value.map(reencoded).join(',') + ']';
  if (value !== null && typeof value === 'object') {
    return '{' + Object.keys(value).sort().map((k) => str(k) + ':' + reencoded(value[k])).join(',') + '}';
  }
  return typeof value === 'string' ? str(value) : JSON.stringify(value);
}
