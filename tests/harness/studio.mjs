// The real studio binary on its fixed port, in a private place of its own: a temporary HOME (where
// its data directory goes), TMPDIR (where its renders work) and, unless the caller keeps the
// keychain of its environment, no session bus (so no keychain is ever reached).
//
//   const box = makeSandbox('corvane-x-');
//   const studio = await startStudio(box);   // answers on 127.0.0.1:18888
//   ...
//   await studio.stop(); box.cleanup();
//
// The binary is $CORVANE_STUDIO_BIN, or build/bin/corvane-studio of this tree.

import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { HOST, PORT, api, request } from './http.mjs';
import { groupMembers, makeTempDir, removeTempDir, sleep, spawnGuarded } from './processes.mjs';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const BIN = process.env.CORVANE_STUDIO_BIN || path.join(ROOT, 'build', 'bin', 'corvane-studio');
/** Runs a command inside a private D-Bus session with a throwaway keyring. */
export const KEYRING_SESSION = path.join(ROOT, 'scripts', 'test-keyring-session');

// ---- the port ----

function portTaken() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', (e) => (e.code === 'EADDRINUSE' ? resolve(true) : reject(e)));
    srv.listen({ port: PORT, host: HOST, exclusive: true }, () => srv.close(() => resolve(false)));
  });
}

/** Waits up to `waitMs` (another suite may still be closing its studio) for the port to be free;
 *  fails with a plain message otherwise. */
export async function waitForFreePort(waitMs = 120000) {
  const deadline = Date.now() + waitMs;
  while (await portTaken()) {
    if (Date.now() > deadline) {
      throw new Error(`Port ${PORT} on ${HOST} is in use, so the tests cannot start their own Corvane Studio. ` +
        `Stop whatever runs there (for example a studio started with "make run") and try again.`);
    }
    await sleep(200);
  }
}

// The socket inodes on which some process listens on 127.0.0.1:PORT.
function listeningInodes() {
  const want = `0100007F:${PORT.toString(16).toUpperCase().padStart(4, '0')}`;
  const inodes = new Set();
  for (const line of fs.readFileSync('/proc/net/tcp', 'utf8').split('\n').slice(1)) {
    const f = line.trim().split(/\s+/);
    if (f[1] === want && f[3] === '0A') inodes.add(f[9]);
  }
  return inodes;
}

/** True when process `pid` itself holds the listening socket of the port. */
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

/** The listen backlog of the port as `ss` reports it (Send-Q of a listening socket), or "unknown". */
export function listenBacklog() {
  const r = spawnSync('ss', ['-ltnH', `sport = :${PORT}`], { encoding: 'utf8' });
  const f = (r.stdout ?? '').trim().split(/\s+/);
  return r.status === 0 && f.length >= 3 ? f[2] : 'unknown';
}

// ---- a private place for one studio ----

/**
 * A temporary directory with the studio's HOME, its TMPDIR and a PATH directory. With
 * `keychain: 'none'` the session bus is dropped (and the PATH's `secret-tool` always fails): the
 * studio never reaches a real keychain and keeps keys in memory for the run, as on a machine
 * without a keyring. With `keychain: 'inherit'`
 * the environment's PATH and bus stay (a private keyring session the tests run in).
 */
export function makeSandbox(prefix = 'corvane-test-', { keychain = 'none' } = {}) {
  const root = makeTempDir(prefix);
  const home = path.join(root, 'home');
  const tmp = path.join(root, 'tmp');
  for (const d of [home, tmp]) fs.mkdirSync(d, { recursive: true });
  const env = { ...process.env, HOME: home, TMPDIR: tmp };
  if (keychain === 'none') {
    const bin = path.join(root, 'path');
    fs.mkdirSync(bin);
    fs.writeFileSync(path.join(bin, 'secret-tool'), '#!/bin/sh\necho "secret-tool: no keyring in this test" >&2\nexit 1\n',
      { mode: 0o755 });
    env.PATH = `${bin}:/usr/local/bin:/usr/bin:/bin`;
    delete env.DBUS_SESSION_BUS_ADDRESS;
  }
  return {
    root,
    home,
    tmp,
    dataDir: path.join(home, 'CorvaneStudio'),
    env,
    cleanup: () => removeTempDir(root),
  };
}

/**
 * A copy of the studio binary with its own renderer directory (<dir>/Resources/corvane, which the
 * binary looks for beside its bin directory): either a link to `linkTo`, or a bin/corvane.mjs
 * holding `script`. Gives the copy's path.
 */
export function privateInstall(dir, { linkTo, script }) {
  fs.mkdirSync(path.join(dir, 'bin'), { recursive: true });
  fs.mkdirSync(path.join(dir, 'Resources'), { recursive: true });
  const bin = path.join(dir, 'bin', 'corvane-studio');
  fs.copyFileSync(BIN, bin);
  fs.chmodSync(bin, 0o755);
  const renderer = path.join(dir, 'Resources', 'corvane');
  if (linkTo) {
    fs.symlinkSync(linkTo, renderer);
  } else {
    fs.mkdirSync(path.join(renderer, 'bin'), { recursive: true });
    fs.writeFileSync(path.join(renderer, 'bin', 'corvane.mjs'), script);
  }
  return bin;
}

// ---- the studio ----

function groupOwnsPort(pgrp) {
  return groupMembers(pgrp).some(ownsPort);
}

/**
 * Starts the studio with the sandbox's environment (plus `env`) and waits until a process of its
 * own group is the one that answers on the port, so a studio that lost the port to another process
 * is never mistaken for a running one. `wrap` is a command put in front of the binary. Gives the
 * guarded process (see spawnGuarded): pid, log, exited, kill(sig), stop().
 */
export async function startStudio(box, { bin = BIN, wrap = [], env = {}, waitPortMs, maxLine } = {}) {
  if (!fs.existsSync(bin)) throw new Error(`The studio binary ${bin} does not exist; build it first (make build).`);
  await waitForFreePort(waitPortMs);
  const cmd = wrap.length ? wrap[0] : bin;
  const args = wrap.length ? [...wrap.slice(1), bin] : [];
  const studio = await spawnGuarded(cmd, args, { env: { ...box.env, ...env }, cwd: box.root, maxLine });
  const deadline = Date.now() + 30000;
  for (;;) {
    if (studio.done) throw new Error(`Corvane Studio ended before it answered:\n${studio.log.text()}`);
    if (groupOwnsPort(studio.pid)) {
      try {
        const r = await request('GET', '/api/folders', undefined, { timeoutMs: 5000 });
        if (r.status === 200) break;
      } catch { /* not yet */ }
    }
    if (Date.now() > deadline) {
      await studio.stop();
      throw new Error(`Corvane Studio did not answer on ${HOST}:${PORT} within 30 s:\n${studio.log.text()}`);
    }
    await sleep(20);
  }
  return studio;
}

/** Removes every diagram and configuration, so that a test starts from an empty library. */
export async function clearLibrary() {
  const { diagrams } = await api('GET', '/diagrams');
  for (const d of diagrams) await api('DELETE', '/diagrams/' + d.id);
  const { configs } = await api('GET', '/configs');
  for (const c of configs) await api('DELETE', '/configs/' + c.id);
}

// ---- what the studio works with ----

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
