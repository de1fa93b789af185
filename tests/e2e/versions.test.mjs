// The strip of versions under the preview, against the real studio, renderer and Chromium, with
// drawings made by the fake provider through the page's own chat: each stored drawing appears as a
// version, an older one can be looked at and restored, and Alt+← / Alt+→ step between them.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, openPage } from '../harness/browser.mjs';
import { api } from '../harness/http.mjs';
import { activeConfig, DOCUMENT as FIRST_DOC } from '../harness/provider.mjs';
import { waitFor, selectDiagram } from './pagekit.mjs';

let page;
const suite = browserSuite(() => page, () => { page = null; });

// The first drawing has the nodes "Web" and "API"; the second has none of its labels.
const SECOND_DOC = {
  schema_version: 1,
  diagram_type: 'architecture',
  meta: { title: 'Ledger', subtitle: 'second' },
  components: [
    { id: 'gw', type: 'frontend', label: 'Gateway', pos: [40, 100], size: [140, 60] },
    { id: 'ledger', type: 'backend', label: 'Ledger Store', pos: [320, 100], size: [140, 60] },
    { id: 'audit', type: 'backend', label: 'Audit Log', pos: [320, 240], size: [140, 60] },
  ],
  connections: [{ from: 'gw', to: 'ledger', label: 'gRPC', fromSide: 'right', toSide: 'left' }],
};
const reply = (doc) => ({ pieces: ['好的：\n', '```json\n', JSON.stringify(doc, null, 2), '\n```\n'] });
const FIRST_ASK = '画一个网页和接口';
// Long enough that the strip has to shorten it.
const SECOND_ASK = '把网页和接口改成网关、账本存储和审计日志，网关用 gRPC 调用账本，审计日志单独放在下面一行';
const SHOTS = process.env.CORVANE_SHOTS; // a directory for screenshots, when set

/** The strip as data, in order: number, request text, and the marks. */
function strip(p) {
  return p.$$eval('#versionList .v-chip', (chips) => chips.map((c) => ({
    n: Number(c.dataset.n),
    request: c.querySelector('.v-req').textContent,
    current: c.classList.contains('current'),
    viewing: c.classList.contains('viewing'),
    selected: c.getAttribute('aria-selected') === 'true',
  })));
}

async function waitStrip(p, numbers, what) {
  let last;
  try {
    await waitFor(async () => JSON.stringify((last = await strip(p)).map((v) => v.n)) === JSON.stringify(numbers), what);
  } catch (e) {
    throw new Error(`${e.message}; the strip shows ${JSON.stringify(last)}`);
  }
  return last;
}

/** The text of the drawing on show in the preview, or null while its frame is not there or loading. */
async function drawnText(p) {
  const src = await p.$eval('#previewBody iframe', (f) => f.getAttribute('src')).catch(() => null);
  const frame = src && p.frames().find((f) => f.url() === src);
  if (!frame) return null;
  return frame.evaluate(() => (document.readyState === 'complete'
    ? [...document.querySelectorAll('svg text')].map((t) => t.textContent).join('|') : null));
}

/** Waits until the preview shows a drawing with `label` and without `absent`. */
async function waitDrawing(p, label, absent, what) {
  let last = null;
  try {
    await waitFor(async () => {
      try { last = await drawnText(p); } catch { return false; } // the frame was replaced meanwhile
      return last !== null && last.includes(label) && !last.includes(absent);
    }, what);
  } catch (e) {
    throw new Error(`${e.message}; the preview shows ${JSON.stringify(last)}`);
  }
}

const restoreShown = (p) => p.$eval('#restoreBtn', (b) => !b.hidden);

async function send(p, msg) {
  await p.fill('#inputBox', msg);
  await p.keyboard.press('Enter');
  await waitFor(async () => !(await p.$eval('#sendBtn', (b) => b.hidden || b.disabled)), 'the chat to end', 30000);
}

/** A diagram drawn twice through the page's chat: the first document, then the second. Gives its id. */
async function drawnTwice(name) {
  await activeConfig(suite.env.provider, { protocol: 'openai' });
  await api('POST', '/diagrams', { name });
  page = await openPage(suite.browser, { viewport: { width: 1440, height: 900 } });
  const id = await selectDiagram(page, name, api);
  assert.equal(await page.$eval('#versionStrip', (s) => s.hidden), true, 'a diagram without drawings has no strip');
  await suite.env.provider.script([reply(FIRST_DOC), reply(SECOND_DOC)]);
  await send(page, FIRST_ASK);
  await waitStrip(page, [1], 'the first version');
  await send(page, SECOND_ASK);
  await waitStrip(page, [2, 1], 'the second version');
  await waitDrawing(page, 'Gateway', 'Web', 'the second drawing');
  return id;
}

test('two drawings give two versions, the older can be looked at and restored as a third', async () => {
  const id = await drawnTwice('账本');

  // Newest first, each with the request that made it; the newest is on file and on show.
  assert.deepEqual(await strip(page), [
    { n: 2, request: SECOND_ASK, current: true, viewing: true, selected: true },
    { n: 1, request: FIRST_ASK, current: false, viewing: false, selected: false },
  ]);
  assert.equal(await page.$eval('#versionStrip', (s) => s.hidden), false);
  assert.equal(await restoreShown(page), false, 'nothing to restore while the one on file is shown');

  // Looking at the older one shows its drawing, marks it, and offers to restore it; the file is untouched.
  await page.click('#versionList .v-chip[data-n="1"]');
  await waitDrawing(page, 'Web', 'Gateway', 'the first drawing');
  assert.deepEqual((await strip(page)).map((v) => [v.n, v.current, v.viewing, v.selected]),
    [[2, true, false, false], [1, false, true, true]]);
  assert.equal(await restoreShown(page), true);
  const onFile = (await api('GET', '/diagrams/' + id)).diagram;
  assert.deepEqual(JSON.parse(onFile.json_content).components.map((c) => c.label), ['Gateway', 'Ledger Store', 'Audit Log'],
    'looking changes nothing on file');

  // Back to the newest by a click.
  await page.click('#versionList .v-chip[data-n="2"]');
  await waitDrawing(page, 'Gateway', 'Web', 'the second drawing again');
  assert.equal(await restoreShown(page), false);

  // Restoring the first makes it the drawing on file and the newest version, and shows it.
  await page.click('#versionList .v-chip[data-n="1"]');
  await waitDrawing(page, 'Web', 'Gateway', 'the first drawing again');
  await page.click('#restoreBtn');
  const after = await waitStrip(page, [3, 2, 1], 'the restored version');
  assert.deepEqual(after, [
    { n: 3, request: FIRST_ASK, current: true, viewing: true, selected: true },
    { n: 2, request: SECOND_ASK, current: false, viewing: false, selected: false },
    { n: 1, request: FIRST_ASK, current: false, viewing: false, selected: false },
  ]);
  assert.equal(await restoreShown(page), false);
  await waitDrawing(page, 'Web', 'Gateway', 'the restored drawing');
  const restored = (await api('GET', '/diagrams/' + id)).diagram;
  assert.deepEqual(JSON.parse(restored.json_content).components.map((c) => c.label), ['Web', 'API']);
  const listed = (await api('GET', '/diagrams/' + id + '/versions')).versions;
  assert.deepEqual(listed.map((v) => v.number), [3, 2, 1]);

  // Opened afresh, the page shows the restored drawing and the same strip.
  await page.reload();
  await selectDiagram(page, '账本', api);
  await waitStrip(page, [3, 2, 1], 'the strip after a reload');
  await waitDrawing(page, 'Web', 'Gateway', 'the restored drawing after a reload');

  // Looks that overlap end on the last one asked for: two steps at once go two back, and a click
  // on the newest right after one on an older one leaves the newest on show.
  const viewing = async () => (await strip(page)).filter((v) => v.viewing).map((v) => v.n);
  await page.evaluate(() => {
    for (let i = 0; i < 2; i++) document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowLeft', altKey: true, bubbles: true }));
  });
  await waitFor(async () => JSON.stringify(await viewing()) === '[1]', 'two quick steps back to v1');
  await waitDrawing(page, 'Web', 'Gateway', 'the first drawing after two quick steps');
  await page.click('#versionList .v-chip[data-n="2"]');
  await waitDrawing(page, 'Gateway', 'Web', 'the second drawing once more');
  await page.evaluate(() => {
    document.querySelector('#versionList .v-chip[data-n="1"]').click();
    document.querySelector('#versionList .v-chip[data-n="3"]').click();
  });
  await waitDrawing(page, 'Web', 'Gateway', 'the newest drawing after quick clicks');
  await page.waitForTimeout(300); // a late answer for v1 must not take the newest's place
  assert.deepEqual(await viewing(), [3]);
  assert.equal(await restoreShown(page), false);

  // A long request is cut short on one line inside the chip, whole in its tooltip.
  const long = await page.$eval('#versionList .v-chip[data-n="2"]', (c) => {
    const req = c.querySelector('.v-req'), time = c.querySelector('.v-time');
    return { cut: req.scrollWidth > req.clientWidth, title: c.title, chipWidth: c.getBoundingClientRect().width,
      listWidth: c.parentElement.getBoundingClientRect().width,
      lines: [req, time, c.querySelector('.v-num')].map((e) => Math.round(e.getBoundingClientRect().height / parseFloat(getComputedStyle(e).lineHeight))) };
  });
  assert.ok(long.cut, 'the long request is shortened');
  assert.ok(long.title.includes(SECOND_ASK), 'the tooltip holds the whole request');
  assert.ok(long.chipWidth < long.listWidth / 2, `the chip stays narrow: ${long.chipWidth} of ${long.listWidth}`);
  assert.deepEqual(long.lines, [1, 1, 1], 'number, time and request each on one line');
  await page.click('#versionList .v-chip[data-n="2"]');
  await waitDrawing(page, 'Gateway', 'Web', 'the second drawing for the picture');
  // The new frame's document is there before it is painted: the picture waits for its first paint.
  if (SHOTS) await page.waitForTimeout(300).then(() => page.screenshot({ path: SHOTS + '/versions.png' }));
});

test('Alt+← and Alt+→ step to an older and a newer version and stop at the ends', async () => {
  await drawnTwice('按键');
  await page.click('#versionList .v-chip[data-n="1"]');
  await page.click('#versionList .v-chip[data-n="2"]');
  await waitDrawing(page, 'Gateway', 'Web', 'the newest drawing');
  await page.locator('#previewBody').click(); // keys go to the page, not a text field
  const viewing = async () => (await strip(page)).filter((v) => v.viewing).map((v) => v.n);
  const steps = [
    ['Alt+←', 'Alt+ArrowLeft', 1, 'Web', 'Gateway'],
    ['Alt+← at the oldest', 'Alt+ArrowLeft', 1, 'Web', 'Gateway'],
    ['Alt+→', 'Alt+ArrowRight', 2, 'Gateway', 'Web'],
    ['Alt+→ at the newest', 'Alt+ArrowRight', 2, 'Gateway', 'Web'],
  ];
  for (const [what, key, n, label, absent] of steps) {
    await page.keyboard.press(key);
    await waitFor(async () => JSON.stringify(await viewing()) === JSON.stringify([n]), what);
    await waitDrawing(page, label, absent, what);
    assert.equal(await restoreShown(page), n !== 2, what + ': the restore button');
  }

  // In the chat's text field the keys move the caret and leave the strip alone.
  await page.click('#versionList .v-chip[data-n="1"]');
  await waitDrawing(page, 'Web', 'Gateway', 'the older drawing');
  await page.fill('#inputBox', 'abc');
  await page.focus('#inputBox');
  await page.keyboard.press('Alt+ArrowRight');
  await page.waitForTimeout(300); // nothing is to happen; give a wrong step the time to show
  assert.deepEqual(await viewing(), [1]);
});

test('the strip follows the diagram: another diagram shows its own versions, one without drawings none', async () => {
  await api('POST', '/diagrams', { name: '乙' });
  await drawnTwice('甲');
  await page.click('#versionList .v-chip[data-n="1"]');
  await waitDrawing(page, 'Web', 'Gateway', 'the older drawing');
  await selectDiagram(page, '乙', api);
  await waitFor(() => page.$eval('#versionStrip', (s) => s.hidden), 'the strip to hide for a diagram without drawings');
  assert.equal(await page.$eval('#versionList', (l) => l.children.length), 0);
  await selectDiagram(page, '甲', api);
  const back = await waitStrip(page, [2, 1], 'the first diagram\'s strip');
  assert.deepEqual(back.filter((v) => v.viewing).map((v) => v.n), [2], 'coming back shows the drawing on file');
  await waitDrawing(page, 'Gateway', 'Web', 'the drawing on file');
});
