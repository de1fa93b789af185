// The data directory turns read-only or fills up while the studio runs: every request is still
// answered as usual, each failed save writes exactly one log line, the files on disk keep their
// last whole content (no torn record, no temporary file left behind), and once the fault is gone
// the next save of each file writes the state held in memory.
//
// As root, permissions do not stop writes, so the data directory is a small tmpfs mounted in a
// private mount namespace that only the studio sees (the mount disappears with the namespace).
// Without root, the read-only case uses chmod and the full case is skipped.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { readDataDir, snapshotFiles } from '../harness/datadir.mjs';
import { api } from '../harness/http.mjs';
import { spawnGuarded, sleep } from '../harness/processes.mjs';
import { startProvider, activeConfig, DRAWN_PIECES } from '../harness/provider.mjs';
import { makeSandbox, startStudio } from '../harness/studio.mjs';

const UNSHARE = '/usr/bin/unshare';
const NSENTER = '/usr/bin/nsenter';

function tmpfsPossible() {
  if (process.getuid() !== 0 || !fs.existsSync(UNSHARE) || !fs.existsSync(NSENTER)) return false;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-mount-probe-'));
  const r = spawnSync(UNSHARE, ['-m', '--propagation', 'private', '/bin/sh', '-c', 'mount -t tmpfs -o size=64k tmpfs "$1"', 'sh', dir]);
  fs.rmSync(dir, { recursive: true, force: true });
  return r.status === 0;
}

const TMPFS = tmpfsPossible();
const ROOT_USER = process.getuid() === 0;

/**
 * A studio whose data directory can be made read-only or full. With a tmpfs, a holder process
 * keeps the private mount namespace (and so the files) alive across restarts of the studio, and
 * the test reaches the files through /proc/<holder>/root.
 */
async function faultyStudio() {
  const box = makeSandbox('corvane-faults-');
  fs.mkdirSync(box.dataDir, { recursive: true });
  let holder = null;
  let disk = box.dataDir;
  let wrap = [];
  if (TMPFS) {
    holder = await spawnGuarded(UNSHARE, ['-m', '--propagation', 'private', '/bin/sh', '-c',
      'mount -t tmpfs -o size=1m,mode=0755 tmpfs "$1" && echo MOUNTED && exec sleep 100000', 'sh', box.dataDir]);
    const deadline = Date.now() + 10000;
    while (!holder.log.text().includes('MOUNTED')) {
      if (holder.done || Date.now() > deadline) throw new Error(`the tmpfs could not be mounted:\n${holder.log.text()}`);
      await sleep(20);
    }
    disk = `/proc/${holder.pid}/root${box.dataDir}`;
    wrap = [NSENTER, '-t', String(holder.pid), '-m', '--'];
  }
  const inNamespace = (...cmd) => {
    const r = spawnSync(NSENTER, ['-t', String(holder.pid), '-m', '--', ...cmd], { encoding: 'utf8' });
    assert.equal(r.status, 0, `${cmd.join(' ')}: ${r.stderr}`);
  };
  const env = {
    box,
    disk,
    studio: null,
    async start() { env.studio = await startStudio(box, { wrap }); },
    async restart() {
      await env.studio.stop();
      await env.start();
    },
    readOnly(on) {
      if (TMPFS) inNamespace('/usr/bin/mount', '-o', `remount,${on ? 'ro' : 'rw'}`, box.dataDir);
      else fs.chmodSync(box.dataDir, on ? 0o555 : 0o755);
    },
    async stop() {
      await env.studio?.stop();
      await holder?.stop();
      if (!TMPFS) fs.chmodSync(box.dataDir, 0o755);
      box.cleanup();
    },
  };
  await env.start();
  return env;
}

// Fills the file system of `dir` with a hidden file until no byte is left.
function fillUp(dir) {
  const file = path.join(dir, '.filler');
  const fd = fs.openSync(file, 'w');
  try {
    for (const size of [1 << 20, 4096, 1]) {
      const buf = Buffer.alloc(size);
      try {
        for (;;) fs.writeSync(fd, buf);
      } catch (e) {
        if (e.code !== 'ENOSPC') throw e;
      }
    }
  } finally {
    fs.closeSync(fd);
  }
  return file;
}

// "storage: could not save <path>: <why>" lines written since `mark`, counted by file name.
function failedSaves(studio, mark) {
  const counts = {};
  const reasons = new Set();
  for (const line of studio.log.lines.slice(mark)) {
    const m = /storage: could not save (\S+): (.*)$/.exec(line);
    if (!m) continue;
    const name = path.basename(m[1]);
    counts[name] = (counts[name] ?? 0) + 1;
    reasons.add(m[2]);
  }
  return { counts, reasons: [...reasons] };
}

const listed = async () => new Map((await api('GET', '/diagrams')).diagrams.map((d) => [d.id, d]));
const history = async (id) => (await api('GET', `/diagrams/${id}/messages`)).messages.map((m) => `${m.role}:${m.content}`);

/**
 * The scenario shared by both faults. `fault.on()` breaks the data directory, `fault.off()` mends
 * it; `reason` is the system's error text expected in the log lines.
 */
async function scenario(t, env, provider, fault) {
  // ---- healthy: the records that must survive the fault ----
  const a = (await api('POST', '/diagrams', { name: 'A', folder: 'F' })).diagram;
  const b = (await api('POST', '/diagrams', { name: 'B', folder: 'X' })).diagram;
  const gone = (await api('POST', '/diagrams', { name: 'to delete' })).diagram;
  const cfg = await activeConfig(provider, { name: 'C' });
  await provider.script([{ pieces: ['first answer'] }]);
  assert.equal((await api('POST', '/chat', { text: 'hello', diagram_id: a.id })).response, 'first answer');
  await provider.script([{ pieces: DRAWN_PIECES }]);
  assert.ok((await api('POST', '/chat', { text: 'draw', diagram_id: b.id })).html, 'the healthy chat made no drawing');
  const before = snapshotFiles(env.disk);

  // ---- the fault: every request is answered as if nothing were wrong ----
  await fault.on();
  const mark = env.studio.log.lines.length;
  const d = (await api('POST', '/diagrams', { name: 'D' })).diagram;
  assert.equal(d.name, 'D');
  assert.deepEqual(await api('PUT', `/diagrams/${a.id}`, { name: 'A2' }), { ok: true });
  assert.deepEqual(await api('PUT', `/diagrams/${b.id}`, { folder: 'Y' }), { ok: true });
  await provider.script([{ pieces: ['second answer'] }]);
  assert.deepEqual(await api('POST', '/chat', { text: 'again', diagram_id: a.id }),
    { diagram_id: a.id, html: '', response: 'second answer' });
  const e = await api('POST', '/configs', { name: 'E', provider: 'claude', base_url: provider.url, model_name: 'm', api_key: 'k' });
  assert.equal(e.ok, true);
  assert.deepEqual(await api('POST', `/configs/${e.id}/active`), { ok: true });
  await provider.script([{ pieces: DRAWN_PIECES }]);
  const drawn = await api('POST', '/chat', { text: 'draw again', diagram_id: b.id });
  assert.ok(drawn.html, 'a chat during the fault made no drawing');
  assert.deepEqual(await api('DELETE', `/diagrams/${gone.id}`), { ok: true });

  // The studio serves what it holds in memory.
  const mem = await listed();
  assert.equal(mem.get(a.id).name, 'A2');
  assert.equal(mem.get(b.id).folder, 'Y');
  assert.ok(mem.has(d.id) && !mem.has(gone.id));
  assert.deepEqual(await history(a.id), ['user:hello', 'assistant:first answer', 'user:again', 'assistant:second answer']);
  assert.deepEqual((await api('GET', '/configs')).configs.map((c) => [c.name, c.is_active]), [['C', false], ['E', true]]);

  // One log line per failed save: the new diagram, the rename, the move, two messages per chat, the
  // configuration's creation and activation, and the drawing stored on B.
  const expected = {
    [`${d.id}.json`]: 1, [`${a.id}.json`]: 1, [`${b.id}.json`]: 2, [`${a.id}.messages.json`]: 2,
    [`${b.id}.messages.json`]: 2, 'configs.json': 2,
  };
  const logged = failedSaves(env.studio, mark);
  assert.deepEqual(logged.counts, expected, `failed saves logged:\n${env.studio.log.text(mark)}`);
  assert.ok(logged.reasons.every((r) => r.includes(fault.reason)), `reasons: ${logged.reasons.join(' | ')}`);

  // The files are as they were before the fault, whole, with no temporary file beside them.
  const after = snapshotFiles(env.disk);
  const deleteKept = after.has(`${gone.id}.json`);
  if (fault.unlinkFails) {
    // Removing a file needs a writable directory too; the deletion stays in memory only.
    t.diagnostic(`the deleted diagram's file ${deleteKept ? 'stayed on disk (the deletion was answered ok and not logged)' : 'was removed'}`);
    after.delete(`${gone.id}.json`);
    before.delete(`${gone.id}.json`);
  } else {
    assert.equal(deleteKept, false, 'a deletion on a full disk left the file');
    before.delete(`${gone.id}.json`);
  }
  assert.deepEqual([...after.keys()], [...before.keys()], 'files appeared or vanished during the fault');
  for (const [name, bytes] of before) assert.ok(after.get(name).equals(bytes), `${name} changed during the fault`);
  const state = readDataDir(env.disk);
  assert.deepEqual(state.problems, []);
  assert.deepEqual(state.temps, [], 'a failed save left its temporary file');

  if (fault.partial) {
    // Room for part of a record only: the write stops halfway and the old file must stay whole.
    const mark2 = env.studio.log.lines.length;
    await fault.partial();
    const long = 'L'.repeat(256 * 1024);
    assert.deepEqual(await api('PUT', `/diagrams/${a.id}`, { name: long }), { ok: true });
    assert.deepEqual(failedSaves(env.studio, mark2).counts, { [`${a.id}.json`]: 1 });
    assert.ok(snapshotFiles(env.disk).get(`${a.id}.json`).equals(before.get(`${a.id}.json`)), 'a half-written save changed the record file');
    assert.deepEqual(readDataDir(env.disk).temps, [], 'a half-written temporary file was left behind');
    assert.equal((await listed()).get(a.id).name, long);
  }

  // ---- mended: the next save of each file writes what memory holds ----
  await fault.off();
  const mark3 = env.studio.log.lines.length;
  assert.deepEqual(await api('PUT', `/diagrams/${d.id}`, { name: 'D2' }), { ok: true });
  assert.deepEqual(await api('PUT', `/diagrams/${a.id}`, { name: 'A3', folder: 'Z' }), { ok: true });
  await provider.script([{ pieces: ['third answer'] }]);
  await api('POST', '/chat', { text: 'once more', diagram_id: a.id });
  assert.deepEqual(await api('POST', `/configs/${cfg}/active`), { ok: true });
  assert.deepEqual(failedSaves(env.studio, mark3).counts, {}, 'saves still fail after the fault was mended');

  await env.restart();
  const loaded = await listed();
  assert.deepEqual([loaded.get(d.id)?.name, loaded.get(a.id)?.name, loaded.get(a.id)?.folder], ['D2', 'A3', 'Z']);
  assert.deepEqual(await history(a.id), ['user:hello', 'assistant:first answer', 'user:again', 'assistant:second answer',
    'user:once more', 'assistant:third answer']);
  assert.deepEqual((await api('GET', '/configs')).configs.map((c) => [c.name, c.is_active]), [['C', true], ['E', false]]);
  // B was changed only during the fault and never saved since: it loads as its file last held it.
  assert.equal(loaded.get(b.id)?.folder, 'X');
  if (fault.unlinkFails && deleteKept) {
    t.diagnostic(`after the restart the diagram deleted during the fault is ${loaded.has(gone.id) ? 'back' : 'gone'}`);
  }
  assert.deepEqual(readDataDir(env.disk).problems, []);
}

test('storage faults', { timeout: 300000 }, async (t) => {
  const provider = await startProvider();
  t.after(() => provider.stop());
  t.diagnostic(TMPFS ? 'data directory on a private tmpfs' : ROOT_USER
    ? 'no private mount possible here and root ignores permissions: the storage fault cases are skipped'
    : 'data directory made read-only with chmod');

  await t.test('the data directory becomes read-only', { skip: !TMPFS && ROOT_USER }, async (t) => {
    const env = await faultyStudio();
    try {
      await provider.reset();
      await scenario(t, env, provider, {
        on: () => env.readOnly(true),
        off: () => env.readOnly(false),
        reason: TMPFS ? 'Read-only file system' : 'Permission denied',
        unlinkFails: true,
      });
    } finally {
      await env.stop();
    }
  });

  await t.test('the data directory fills up', { skip: !TMPFS }, async (t) => {
    const env = await faultyStudio();
    let filler;
    try {
      await provider.reset();
      await scenario(t, env, provider, {
        on: () => { filler = fillUp(env.disk); },
        // 16 KiB free: the 256 KiB record below is cut off by the full disk halfway through.
        partial: () => fs.truncateSync(filler, fs.statSync(filler).size - 16 * 1024),
        off: () => fs.rmSync(filler),
        reason: 'No space left on device',
        unlinkFails: false,
      });
    } finally {
      await env.stop();
    }
  });
});
