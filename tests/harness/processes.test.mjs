// The guarded processes and temporary directories of the harness: nothing they start or make may
// outlive the test process, however it ends.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import { LineLog, alive, makeTempDir, removeTempDir, sleep, spawnGuarded } from './processes.mjs';

const PROCESSES = new URL('./processes.mjs', import.meta.url).href;

async function gone(pid, what) {
  const deadline = Date.now() + 15000;
  while (alive(pid)) {
    if (Date.now() > deadline) assert.fail(`${what} (pid ${pid}) is still running`);
    await sleep(50);
  }
}

// A shell that starts a background sleep and reports its pid: a grandchild in the guarded group.
const PARENT_AND_CHILD = ['-c', 'sleep 1000 & echo "CHILD $!"; echo out; echo err >&2; wait'];

async function grandchild(handle) {
  const deadline = Date.now() + 10000;
  let m;
  while (!(m = /CHILD (\d+)/.exec(handle.log.text()))) {
    if (Date.now() > deadline) assert.fail(`no grandchild reported:\n${handle.log.text()}`);
    await sleep(20);
  }
  return Number(m[1]);
}

test('stop() ends the process and everything it started, and reports how it ended', async () => {
  const sh = await spawnGuarded('/bin/sh', PARENT_AND_CHILD);
  const child = await grandchild(sh);
  assert.ok(alive(sh.pid) && alive(child));
  await sh.stop();
  await gone(sh.pid, 'the guarded shell');
  await gone(child, 'the shell\'s background child');
  assert.deepEqual(await sh.exited, { code: null, signal: 'SIGTERM' });
  assert.equal(sh.done, true);
  // stdout and stderr both reach the log.
  assert.match(sh.log.text(), /^out$/m);
  assert.match(sh.log.text(), /^err$/m);
});

test('when the process ends by itself, what it left running is killed and its status is kept', async () => {
  const sh = await spawnGuarded('/bin/sh', ['-c', 'sleep 1000 & echo "CHILD $!"; exit 3']);
  const child = await grandchild(sh);
  assert.deepEqual(await sh.exited, { code: 3, signal: null });
  await gone(child, 'the background child of a shell that exited');
});

test('a command that cannot start is reported, not hung on', async () => {
  await assert.rejects(spawnGuarded('/nonexistent/command', []), /did not start/);
});

// The owning test process is killed outright: its exit handlers never run, so only the guard and
// the janitor stand between a leftover process or directory and the next run.
test('a test process killed with SIGKILL leaves no process and no temporary directory behind', async () => {
  const owner = spawn(process.execPath, ['--input-type=module', '-e', `
    const { makeTempDir, spawnGuarded } = await import(${JSON.stringify(PROCESSES)});
    const dir = makeTempDir('corvane-harness-test-');
    const sh = await spawnGuarded('/bin/sh', ${JSON.stringify(PARENT_AND_CHILD)});
    const m = await new Promise((resolve) => {
      const poll = setInterval(() => {
        const m = /CHILD (\\d+)/.exec(sh.log.text());
        if (m) { clearInterval(poll); resolve(m); }
      }, 20);
    });
    console.log(JSON.stringify({ dir, shell: sh.pid, child: Number(m[1]) }));
    setInterval(() => {}, 1000);
  `], { stdio: ['ignore', 'pipe', 'inherit'] });
  const report = await new Promise((resolve, reject) => {
    let out = '';
    owner.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(JSON.parse(out));
    });
    owner.once('exit', (code) => reject(new Error(`the owner ended early (status ${code})`)));
  });
  assert.ok(fs.existsSync(report.dir) && alive(report.shell) && alive(report.child));
  owner.kill('SIGKILL');
  await gone(report.shell, 'the guarded shell of a killed test process');
  await gone(report.child, 'the background child of a killed test process');
  const deadline = Date.now() + 15000;
  while (fs.existsSync(report.dir)) {
    if (Date.now() > deadline) assert.fail(`${report.dir} is still there`);
    await sleep(50);
  }
});

test('removeTempDir removes the directory at once', () => {
  const dir = makeTempDir('corvane-harness-test-');
  fs.writeFileSync(`${dir}/file`, 'x');
  removeTempDir(dir);
  assert.equal(fs.existsSync(dir), false);
});

test('LineLog keeps lines across chunks, cuts long lines to a head and their length, and reads from a mark', () => {
  const log = new LineLog(8);
  log.push(Buffer.from('one\ntw'));
  log.push(Buffer.from('o\n'));
  const mark = log.mark();
  log.push(Buffer.from('a line far longer than eight\nlast'));
  assert.deepEqual(log.lines, ['one', 'two', 'a line f... [line of 28 bytes]']);
  assert.equal(log.text(mark), 'a line f... [line of 28 bytes]\nlast');
  assert.equal(log.totalBytes, 'one\ntwo\na line far longer than eight\nlast'.length);
});
