// The renderer hangs, crashes or floods: the chat still answers within the render limits, the
// diagram keeps or gets the right drawing, no renderer process outlives its chat, and no
// corvane-render-* directory is left in the studio's TMPDIR.
//
// The studio runs as a private copy whose Resources/corvane holds a stand-in renderer. The stand-in
// reads the document's meta.title to find its case and behaves per attempt as that case's plan says.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { renderDirs, readDataDir } from '../harness/datadir.mjs';
import { api } from '../harness/http.mjs';
import { alive, childrenOf, sleep } from '../harness/processes.mjs';
import { startProvider, activeConfig, DOCUMENT } from '../harness/provider.mjs';
import { makeSandbox, startStudio, privateInstall } from '../harness/studio.mjs';

const FLOOD = 50 * 1024 * 1024;

const STAND_IN = `
import fs from 'node:fs';
import path from 'node:path';
const [, , verb, type, input, output] = process.argv;
const state = process.env.CORVANE_STANDIN_STATE;
const key = JSON.parse(fs.readFileSync(input, 'utf8')).meta.title;
const plan = JSON.parse(fs.readFileSync(path.join(state, 'plans.json'), 'utf8'))[key];
const countFile = path.join(state, key + '.count');
const attempt = (fs.existsSync(countFile) ? Number(fs.readFileSync(countFile, 'utf8')) : 0) + 1;
fs.writeFileSync(countFile, String(attempt));
fs.appendFileSync(path.join(state, key + '.runs'), process.pid + ' ' + path.dirname(input) + '\\n');
const flood = (fd, total, byte) => {
  const chunk = Buffer.alloc(1 << 20, byte);
  for (let left = total; left > 0; ) {
    try { left -= fs.writeSync(fd, chunk, 0, Math.min(chunk.length, left)); }
    catch (e) { if (e.code !== 'EAGAIN') throw e; }
  }
};
switch (plan[Math.min(attempt, plan.length) - 1]) {
  case 'ok':
    fs.writeFileSync(output, '<!doctype html><p>' + key + ' drawn by attempt ' + attempt + '</p>');
    break;
  case 'hang':
    process.on('SIGTERM', () => {});
    setInterval(() => {}, 1000);
    break;
  case 'crash':
    process.abort();
  case 'floodStdout':
    flood(1, ${FLOOD}, 0x6f);
    process.exitCode = 1;
    break;
  case 'floodHtml': {
    const fd = fs.openSync(output, 'w');
    fs.writeSync(fd, '<!doctype html><p>');
    flood(fd, ${FLOOD}, 0x61);
    fs.writeSync(fd, '</p>');
    fs.closeSync(fd);
    break;
  }
}
`;

const reply = (key) => {
  const doc = { ...DOCUMENT, meta: { title: key } };
  return { pieces: [`Drawing for ${key}:\n`, '```json\n', JSON.stringify(doc), '\n```\n'] };
};

test('renderer faults', { timeout: 300000 }, async (t) => {
  const box = makeSandbox('corvane-renderer-');
  const state = path.join(box.root, 'stand-in');
  fs.mkdirSync(state);
  const bin = privateInstall(path.join(box.root, 'app'), { script: STAND_IN });
  const plans = {};
  const setPlan = (key, plan) => {
    plans[key] = plan;
    fs.writeFileSync(path.join(state, 'plans.json'), JSON.stringify(plans));
  };
  const attempts = (key) => Number(fs.readFileSync(path.join(state, key + '.count'), 'utf8'));
  // Each render of a case: the stand-in's pid and the render directory it was given.
  const runs = (key) => fs.readFileSync(path.join(state, key + '.runs'), 'utf8').trim().split('\n')
    .map((line) => ({ pid: Number(line.split(' ')[0]), dir: line.slice(line.indexOf(' ') + 1) }));

  const provider = await startProvider();
  let studio;
  try {
    studio = await startStudio(box, { bin, env: { CORVANE_STANDIN_STATE: state } });
    await activeConfig(provider);

    // A diagram with a drawing made by a healthy render, then one chat whose renders go wrong.
    async function drawnDiagram(key) {
      const d = (await api('POST', '/diagrams', { name: key })).diagram;
      setPlan(`${key}-setup`, ['ok']);
      await provider.script([reply(`${key}-setup`)]);
      const first = await api('POST', '/chat', { text: 'draw', diagram_id: d.id });
      assert.match(first.html, /drawn by attempt 1/);
      return d;
    }
    async function chat(key, d) {
      await provider.script([reply(key)]);
      const started = Date.now();
      const answer = await api('POST', '/chat', { text: `draw ${key}`, diagram_id: d.id }, { timeoutMs: 150000 });
      return { answer, seconds: (Date.now() - started) / 1000 };
    }
    // After every case: the renderer processes are gone and so are their directories.
    function assertCleanedUp(key) {
      for (const { pid, dir } of runs(key)) {
        assert.equal(alive(pid), false, `${key}: renderer ${pid} still runs`);
        assert.equal(path.dirname(dir), box.tmp, `${key}: the render did not use the studio's TMPDIR`);
        assert.match(path.basename(dir), /^corvane-render-/);
        assert.equal(fs.existsSync(dir), false, `${key}: ${dir} was left behind`);
      }
    }

    // The hanging renderer costs one full render deadline: run it alongside the other cases.
    const hung = await drawnDiagram('hang');
    setPlan('hang', ['hang', 'ok']);
    const hanging = chat('hang', hung);
    while (!fs.existsSync(path.join(state, 'hang.runs'))) await sleep(50);

    const cases = [
      { key: 'crash-always', plan: ['crash'], attempts: 3, drawnBy: null },
      { key: 'crash-twice', plan: ['crash', 'crash', 'ok'], attempts: 3, drawnBy: 3 },
      { key: 'flood-stdout', plan: ['floodStdout', 'ok'], attempts: 2, drawnBy: 2 },
      { key: 'flood-html', plan: ['floodHtml'], attempts: 1, drawnBy: 1 },
    ];
    for (const c of cases) {
      await t.test(`renderer: ${c.key}`, async () => {
        const d = await drawnDiagram(c.key);
        const before = (await api('GET', `/diagrams/${d.id}`)).diagram;
        setPlan(c.key, c.plan);
        const { answer, seconds } = await chat(c.key, d);
        t.diagnostic(`${c.key}: answered in ${seconds.toFixed(1)} s`);
        assert.equal(answer.error, undefined, JSON.stringify(answer).slice(0, 300));
        assert.match(answer.response, new RegExp(`Drawing for ${c.key}`));
        assert.equal(attempts(c.key), c.attempts);
        const after = (await api('GET', `/diagrams/${d.id}`)).diagram;
        if (c.drawnBy === null) {
          assert.equal(answer.html, '');
          assert.equal(after.html_content, before.html_content, 'a failed render changed the drawing');
          assert.equal(after.json_content, before.json_content);
        } else if (c.key === 'flood-html') {
          assert.equal(answer.html.length, FLOOD + '<!doctype html><p></p>'.length);
          assert.equal(after.html_content, answer.html);
          // The 50 MB drawing is on disk whole.
          const onDisk = readDataDir(box.dataDir).diagrams.get(d.id);
          assert.equal(onDisk.html_content.length, answer.html.length);
        } else {
          assert.match(answer.html, new RegExp(`${c.key} drawn by attempt ${c.drawnBy}<`));
          assert.equal(after.html_content, answer.html);
        }
        const history = (await api('GET', `/diagrams/${d.id}/messages`)).messages;
        assert.deepEqual(history.slice(-2).map((m) => m.role), ['user', 'assistant']);
        assertCleanedUp(c.key);
      });
    }

    await t.test('renderer: hangs on the first attempt, draws on the second', async () => {
      const { answer, seconds } = await hanging;
      t.diagnostic(`hang: answered in ${seconds.toFixed(1)} s`);
      assert.match(answer.html, /hang drawn by attempt 2</);
      assert.equal(attempts('hang'), 2);
      // The 30 s deadline of a render is what ended the first attempt; it ignored SIGTERM.
      assert.ok(seconds >= 29, `the hanging render ended after ${seconds} s, before its deadline`);
      assert.ok(seconds < 60, `the chat took ${seconds} s: the hanging render was not cut at its deadline`);
      assert.match(studio.log.text(), /首次渲染失败: render failed: signal: killed/);
      assertCleanedUp('hang');
    });

    assert.deepEqual(childrenOf(studio.pid), [], 'the studio still has child processes');
    assert.deepEqual(renderDirs(box.tmp), [], 'render directories left in TMPDIR');
    const logged = studio.log.totalBytes;
    t.diagnostic(`the studio wrote ${(logged / 1048576).toFixed(1)} MiB of log (a failed render logs its whole output)`);
  } finally {
    await studio?.stop();
    await provider.stop();
    box.cleanup();
  }
});
