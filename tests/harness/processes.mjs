// Child processes and temporary directories that never outlive the test process.
//
// Every process runs under a small guard that owns the process's group. The guard stops the whole
// group (SIGTERM, then SIGKILL after a grace period) when the test asks, when the guard's stdin
// closes (the test process ended, however it ended), and kills what is left of the group once the
// process itself has ended; so neither a studio holding the fixed port nor a renderer, bus or
// keyring daemon it started outlives a run.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The guard's stdout carries "PID <n>" and "EXIT <code> <signal>"; the child writes its stdout and
// stderr straight into the guard's stderr, so a line it logs before answering a request is in the
// test's pipe before the answer is (a relay in between would let the answer overtake it).
const GUARD = `
const { spawn } = require('node:child_process');
const [grace, cmd, ...args] = process.argv.slice(1);
const child = spawn(cmd, args, { stdio: ['ignore', 2, 2], detached: true });
const group = (sig) => { try { process.kill(-child.pid, sig); } catch {} };
child.on('spawn', () => process.stdout.write('PID ' + child.pid + '\\n'));
child.on('error', (e) => { try { process.stderr.write(cmd + ': ' + e.message + '\\n'); } catch {} process.exit(127); });
child.on('exit', (code, signal) => {
  group('SIGKILL');
  process.stdout.write('EXIT ' + code + ' ' + signal + '\\n', () => process.exit(0));
});
let stopping = false;
function stop() {
  if (stopping) return;
  stopping = true;
  group('SIGTERM');
  setTimeout(() => group('SIGKILL'), Number(grace)).unref();
}
process.stdin.on('end', stop);
process.stdin.on('close', stop);
process.stdin.resume();
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
process.on('SIGPIPE', () => {});
`;

const liveGuards = new Set();
process.on('exit', () => {
  for (const g of liveGuards) {
    try { g.kill('SIGTERM'); } catch { /* gone */ }
  }
});
// A test process ended by a signal still runs its exit handlers, and with them the guards' stop.
for (const sig of ['SIGINT', 'SIGTERM']) {
  process.on(sig, () => process.exit(130));
}

/**
 * The output of a process as lines; a line longer than `maxLine` is kept as its head and its
 * length, so a process that floods its output cannot make the harness hold it all.
 * mark() and text(mark) give what arrived after a point.
 */
export class LineLog {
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
  mark() {
    return this.lines.length;
  }
  text(fromLine = 0) {
    return this.lines.slice(fromLine).join('\n') + (this.partial ? '\n' + this.partial : '');
  }
  /** Waits until the lines from `fromLine` on hold `needle`; gives those lines either way. */
  async waitFor(needle, fromLine = 0, ms = 3000) {
    const until = Date.now() + ms;
    while (!this.text(fromLine).includes(needle) && Date.now() < until) await sleep(20);
    return this.text(fromLine);
  }
}

/**
 * Starts `cmd args` under a guard and resolves once it runs, with
 * { pid, log (LineLog of stdout and stderr), exited (promise of {code, signal}), done, kill(sig), stop() }.
 * `graceMs` is how long stop() lets the group end on SIGTERM before it is killed.
 */
export async function spawnGuarded(cmd, args, { env = process.env, cwd, graceMs = 3000, maxLine } = {}) {
  const guard = spawn(process.execPath, ['-e', GUARD, String(graceMs), cmd, ...args],
    { env, cwd, stdio: ['pipe', 'pipe', 'pipe'] });
  liveGuards.add(guard);
  const log = new LineLog(maxLine);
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
  // "close", not "exit": the guard's last report may still be in its stdout pipe when it exits.
  guard.once('close', (code) => {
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
    /** Stops the process and everything in its group, and waits until the guard has seen it end. */
    async stop() {
      if (guard.exitCode === null && guard.signalCode === null) {
        guard.kill('SIGTERM');
        const t = setTimeout(() => { try { process.kill(-pid, 'SIGKILL'); } catch { /* gone */ } }, graceMs + 5000);
        await exited;
        clearTimeout(t);
      }
      handle.done = true;
    },
  };
  exited.then(() => { handle.done = true; });
  return handle;
}

// Removes a directory one second after the test process ends, unless it was removed before.
const JANITOR = `
const root = process.argv[1];
const done = () => { setTimeout(() => { require('node:fs').rmSync(root, { recursive: true, force: true }); process.exit(0); }, 1000); };
process.stdin.on('end', done);
process.stdin.on('close', done);
process.stdin.resume();
process.on('SIGTERM', () => {});
process.on('SIGINT', () => {});
`;

const janitors = new Map();

/** A new temporary directory, removed by removeTempDir or, failing that, after this process ends. */
export function makeTempDir(prefix) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  const janitor = spawn(process.execPath, ['-e', JANITOR, dir], { stdio: ['pipe', 'ignore', 'ignore'] });
  janitor.unref();
  janitor.stdin.unref();
  janitors.set(dir, janitor);
  return dir;
}

export function removeTempDir(dir) {
  fs.rmSync(dir, { recursive: true, force: true });
  janitors.get(dir)?.stdin.end();
  janitors.delete(dir);
}

// ---- a process's resources, read from /proc ----

function statFields(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  // "pid (comm) state ppid pgrp ...": comm may hold spaces and parentheses, so split after the last ")".
  return { comm: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')), rest: stat.slice(stat.lastIndexOf(')') + 2).split(' ') };
}

function processes() {
  const out = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const { comm, rest } = statFields(entry);
      out.push({ pid: Number(entry), comm, state: rest[0], ppid: Number(rest[1]), pgrp: Number(rest[2]) });
    } catch { /* gone meanwhile */ }
  }
  return out;
}

/** Pids of the live children of `pid` (zombies included: a child never waited for is a leak too). */
export function childrenOf(pid) {
  return processes().filter((p) => p.ppid === pid).map(({ pid: p, state, comm }) => ({ pid: p, state, comm }));
}

/** Pids of the processes in process group `pgrp`. */
export function groupMembers(pgrp) {
  return processes().filter((p) => p.pgrp === pgrp).map((p) => p.pid);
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
    return statFields(pid).rest[0] !== 'Z';
  } catch {
    return false;
  }
}
