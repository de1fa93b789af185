// Shared set-up for the browser tests: the real studio binary on its fixed port, with a temporary
// HOME, a private keyring session when available, the local fake provider, and headless Chromium.
//
//   const env = await startStudio();      // binary + fake provider, fresh data directory
//   const browser = await launchBrowser();
//   const page = await openPage(browser);  // the workspace, loaded and idle
//   ...
//   await browser.close(); await env.stop();
//
// Everything started here is stopped by stop(), and also when the test process exits early.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const PORT = 18888;
export const BASE = `http://127.0.0.1:${PORT}`;
const BIN = process.env.CORVANE_STUDIO_BIN || path.join(ROOT, 'build', 'bin', 'corvane-studio');
const KEYRING_SESSION = path.join(ROOT, 'scripts', 'test-keyring-session');
const FAKE_PROVIDER = path.join(ROOT, 'tests', 'fixtures', 'fake_provider.mjs');

const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync',
];

// Every child is started through a small guard process that owns the child's process group: when
// the guard's stdin closes (this test process ended, however it ended) or it gets SIGTERM, it stops
// the whole group, so helpers such as a private bus or keyring daemon never outlive a test run.
const GUARD = `
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const [cmd, ...args] = process.argv.slice(1);
const remove = process.env.E2E_GUARD_REMOVE;
const env = { ...process.env };
delete env.E2E_GUARD_REMOVE;
// The child writes into pipes that this guard drains, so it never dies of a broken pipe halfway
// through its own clean-up when the test process is already gone.
const child = spawn(cmd, args, { env, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
for (const [from, to] of [[child.stdout, process.stdout], [child.stderr, process.stderr]]) {
  to.on('error', () => {});
  from.on('data', (d) => { try { to.write(d); } catch {} });
}
const group = (sig) => { try { process.kill(-child.pid, sig); } catch {} };
const done = (code) => {
  group('SIGKILL');
  if (remove) fs.rmSync(remove, { recursive: true, force: true });
  process.exit(code);
};
let stopping = false;
function stop() {
  if (stopping) return;
  stopping = true;
  group('SIGTERM');
  setTimeout(() => done(1), 3000).unref();
}
child.on('error', (e) => { try { process.stderr.write(cmd + ': ' + e.message + '\\n'); } catch {} done(127); });
child.on('exit', (code) => done(code === null ? 1 : code));
process.stdin.on('end', stop);
process.stdin.on('close', stop);
process.stdin.resume();
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
process.on('SIGPIPE', () => {});
`;

const live = new Set(); // guards still running
process.on('exit', () => {
  for (const guard of live) { try { guard.kill('SIGTERM'); } catch { /* gone */ } }
});

function spawnGuarded(cmd, args, options) {
  const guard = spawn(process.execPath, ['-e', GUARD, cmd, ...args], { ...options, stdio: ['pipe', 'pipe', 'pipe'] });
  live.add(guard);
  guard.once('exit', () => live.delete(guard));
  return guard;
}

async function stopChild(guard) {
  if (!guard || guard.exitCode !== null || guard.signalCode !== null) { live.delete(guard); return; }
  const exited = new Promise((resolve) => guard.once('exit', resolve));
  guard.kill('SIGTERM');
  const t = setTimeout(() => { try { guard.kill('SIGKILL'); } catch { /* gone */ } }, 10000);
  await exited;
  clearTimeout(t);
  live.delete(guard);
}

/** Fails with a plain message when something already listens on the studio's port. */
export async function assertPortFree() {
  await new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', (e) => {
      if (e.code === 'EADDRINUSE') {
        reject(new Error(`Port ${PORT} on 127.0.0.1 is already in use, so the browser tests cannot start ` +
          `their own Corvane Studio. Stop whatever is running there (for example a studio started with ` +
          `"make run") and run the tests again.`));
      } else {
        reject(new Error(`Cannot check port ${PORT}: ${e.message}`));
      }
    });
    srv.listen(PORT, '127.0.0.1', () => srv.close(resolve));
  });
}

async function startFakeProvider() {
  if (!fs.existsSync(FAKE_PROVIDER)) throw new Error(`The fake provider ${FAKE_PROVIDER} is missing.`);
  const child = spawnGuarded(process.execPath, [FAKE_PROVIDER, '--port', '0', '--ignore-stdin'], {});
  let err = '';
  child.stderr.on('data', (d) => { err += d; });
  const port = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`The fake provider did not report its port within 10 s.\n${err}`)), 10000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = /LISTENING (\d+)/.exec(out);
      if (m) { clearTimeout(timer); resolve(Number(m[1])); }
    });
    child.once('exit', (code) => { clearTimeout(timer); reject(new Error(`The fake provider ended early (status ${code}).\n${err}`)); });
  });
  child.stdout.resume();
  const url = `http://127.0.0.1:${port}`;
  const control = async (p, body) => {
    const res = await fetch(url + p, body === undefined ? { method: p === '/__requests' ? 'GET' : 'POST' }
      : { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
    if (!res.ok) throw new Error(`fake provider ${p}: HTTP ${res.status} ${await res.text()}`);
    const text = await res.text();
    return text ? JSON.parse(text) : null;
  };
  return {
    child,
    url,
    script: (replies) => control('/__script', replies),
    requests: () => control('/__requests'),
    reset: () => control('/__reset', {}),
    release: (count = 1) => control('/__release', { count }),
  };
}

async function waitForStudio(child, logs) {
  const deadline = Date.now() + 30000;
  while (Date.now() < deadline) {
    if (child.exitCode !== null || child.signalCode !== null) {
      throw new Error(`Corvane Studio ended before it answered (status ${child.exitCode ?? child.signalCode}).\n${logs()}`);
    }
    try {
      const res = await fetch(BASE + '/api/folders');
      if (res.ok) return;
    } catch { /* not listening yet */ }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`Corvane Studio did not answer on ${BASE} within 30 s.\n${logs()}`);
}

// Another process may take the port between the check and the studio's start; make sure the
// studio that answers is the one writing into this run's temporary HOME.
async function assertOwnStudio(dataDir, logs) {
  const { diagram } = await api('/diagrams', { body: { name: 'harness probe' } });
  const ours = fs.existsSync(path.join(dataDir, diagram.id + '.json'));
  await api('/diagrams/' + diagram.id, { method: 'DELETE' });
  if (!ours) {
    throw new Error(`Another process answered on port ${PORT} (it took the port while the tests' ` +
      `studio was starting). Stop it and run the tests again.\n${logs()}`);
  }
}

/**
 * Starts the fake provider and the studio with a fresh temporary HOME.
 * Returns { home, dataDir, provider, logs(), api(), stop() }.
 */
export async function startStudio() {
  if (!fs.existsSync(BIN)) {
    throw new Error(`The studio binary ${BIN} does not exist; build it first (make build).`);
  }
  await assertPortFree();
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-e2e-home-'));
  let provider, studio;
  let log = '';
  try {
    provider = await startFakeProvider();
    // The guard removes the temporary HOME after the studio ended, even if this process was killed.
    const env = { ...process.env, HOME: home, E2E_GUARD_REMOVE: home };
    const useKeyring = fs.existsSync(KEYRING_SESSION);
    studio = useKeyring
      ? spawnGuarded(KEYRING_SESSION, [BIN], { env, cwd: ROOT })
      : spawnGuarded(BIN, [], { env, cwd: ROOT });
    studio.stdout.on('data', (d) => { log += d; });
    studio.stderr.on('data', (d) => { log += d; });
    await waitForStudio(studio, () => log);
    await assertOwnStudio(path.join(home, 'CorvaneStudio'), () => log);
  } catch (e) {
    await stopChild(studio);
    await stopChild(provider && provider.child);
    fs.rmSync(home, { recursive: true, force: true });
    throw e;
  }

  return {
    home,
    dataDir: path.join(home, 'CorvaneStudio'),
    provider,
    logs: () => log,
    api,
    async stop() {
      await stopChild(studio);
      await stopChild(provider.child);
      fs.rmSync(home, { recursive: true, force: true });
    },
  };
}

/** A JSON request to the studio from the test itself (no Origin header, like curl). */
export async function api(p, { method, body } = {}) {
  const init = { method: method || (body === undefined ? 'GET' : 'POST') };
  if (body !== undefined) {
    init.headers = { 'Content-Type': 'application/json' };
    init.body = JSON.stringify(body);
  }
  const res = await fetch(BASE + '/api' + p, init);
  const text = await res.text();
  if (!res.ok) throw new Error(`${init.method} /api${p}: HTTP ${res.status} ${text}`);
  return text ? JSON.parse(text) : null;
}

/** Removes every diagram and configuration, so that each test starts from an empty library. */
export async function clearLibrary() {
  const { diagrams } = await api('/diagrams');
  for (const d of diagrams) await api('/diagrams/' + d.id, { method: 'DELETE' });
  const { configs } = await api('/configs');
  for (const c of configs) await api('/configs/' + c.id, { method: 'DELETE' });
}

export async function launchBrowser() {
  return chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS });
}

/**
 * A fresh browser context (own local storage and clipboard permission) on the workspace, after
 * its first list has been drawn. Script errors of the page are collected in page.errors.
 */
export async function openPage(browser, { theme, viewport = { width: 1280, height: 800 } } = {}) {
  const context = await browser.newContext({ viewport, acceptDownloads: true });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: BASE });
  if (theme !== undefined) {
    await context.addInitScript((t) => {
      if (!sessionStorage.getItem('e2e-theme-set')) {
        localStorage.setItem('theme', t);
        sessionStorage.setItem('e2e-theme-set', '1');
      }
    }, theme);
  }
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  page.dialogs = [];
  page.on('dialog', async (d) => { page.dialogs.push(d.message()); await d.accept(); });
  await page.goto(BASE + '/');
  await page.waitForFunction(() => {
    const list = document.getElementById('diagramList');
    return list && list.childElementCount > 0;
  });
  return page;
}
