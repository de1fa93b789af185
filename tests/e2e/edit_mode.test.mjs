// Edit mode against the real studio, renderer and Chromium: a drawing made through the page's chat
// is changed by hand (rename by double-click, Delete with its links, a new component connected to
// another, undo and redo, the code view), each change stored as the diagram's document; the next
// chat carries the edited document to the model; axe finds nothing serious in either theme.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, openPage } from '../harness/browser.mjs';
import { api } from '../harness/http.mjs';
import { activeConfig } from '../harness/provider.mjs';
import { axeProblems, selectDiagram, waitFor } from './pagekit.mjs';

let page;
const suite = browserSuite(() => page, () => { page = null; });

const DOC = {
  diagram_type: 'architecture',
  meta: { title: '订单系统' },
  components: [
    { id: 'web', type: 'frontend', label: 'Web', pos: [40, 100] },
    { id: 'api', type: 'backend', label: 'API', pos: [300, 100] },
    { id: 'db', type: 'database', label: 'Orders DB', pos: [560, 100] },
    { id: 'cache', type: 'database', label: 'Cache', pos: [300, 260] },
  ],
  connections: [{ from: 'web', to: 'api', label: 'HTTPS' }, { from: 'api', to: 'db', label: 'SQL' }, { from: 'api', to: 'cache' }],
};
const reply = (doc) => ({ pieces: ['好的：\n', '```json\n', JSON.stringify(doc, null, 2), '\n```\n'] });

const frame = () => page.frameLocator('#previewBody iframe');

async function stored(id) {
  const d = (await api('GET', '/diagrams/' + id)).diagram;
  return JSON.parse(d.json_content);
}

const labels = (doc) => doc.components.map((c) => c.label);
const links = (doc) => doc.connections.map((c) => `${c.from}>${c.to}`);

/** Waits until the stored document passes `ok`, then until the drawing on show is wired for it. */
async function waitStored(id, ok, what) {
  let last;
  await waitFor(async () => ok(last = await stored(id)), what).catch((e) => {
    throw new Error(`${e.message}; stored: ${JSON.stringify(last)}`);
  });
  await waitWired(labels(last));
  return last;
}

/** The frame on show has been wired for editing and shows every one of `names`. */
async function waitWired(names) {
  await waitFor(async () => {
    try {
      return await frame().locator('svg.diagram').evaluate((svg, want) => svg.querySelector('[data-cv-key]') !== null &&
        want.every((n) => svg.textContent.includes(n)), names);
    } catch { return false; }
  }, 'the drawing to be redrawn for editing with ' + names.join(', '));
}

const selectedKey = () => frame().locator('[aria-pressed="true"]').getAttribute('data-cv-key', { timeout: 5000 }).catch(() => null);

async function send(text) {
  await page.fill('#inputBox', text);
  await page.keyboard.press('Enter');
  await waitFor(async () => !(await page.$eval('#sendBtn', (b) => b.hidden || b.disabled)), 'the chat to end', 30000);
}

test('edits by hand are stored, undone and redone, and the next chat sends the edited document', async (t) => {
  await activeConfig(suite.env.provider);
  await api('POST', '/diagrams', { name: '订单' });
  page = await openPage(suite.browser, { theme: 'dark', viewport: { width: 1440, height: 900 } });
  const id = await selectDiagram(page, '订单', api);
  await suite.env.provider.script([reply(DOC)]);
  await send('画订单系统');
  await page.click('#editBtn');
  assert.equal(await page.$eval('#editBtn', (b) => b.getAttribute('aria-pressed')), 'true');
  await waitWired(['API']);

  // Rename by double-click: typed in place, Enter applies; the selection survives the redraw.
  await frame().locator('g.node[data-id="api"]').dblclick();
  const input = frame().locator('input.cv-rename');
  assert.equal(await input.inputValue(), 'API');
  await input.fill('Gateway');
  await input.press('Enter');
  let doc = await waitStored(id, (d) => labels(d).includes('Gateway'), 'the rename');
  assert.deepEqual(labels(doc), ['Web', 'Gateway', 'Orders DB', 'Cache']);
  assert.equal(await selectedKey(), 'e:api');
  const versions = (await api('GET', `/diagrams/${id}/versions`)).versions;
  assert.equal(versions[0].request, '手动编辑');
  // Esc cancels a rename: nothing is stored.
  await page.keyboard.press('F2');
  await frame().locator('input.cv-rename').fill('Nope');
  await frame().locator('input.cv-rename').press('Escape');
  assert.equal(await frame().locator('input.cv-rename').count(), 0);
  assert.deepEqual(labels(await stored(id)), labels(doc));

  // Tab and Shift+Tab move the selection through the items.
  await page.keyboard.press('Tab');
  await waitFor(async () => (await selectedKey()) === 'e:db', 'Tab to the next component');
  await page.keyboard.press('Shift+Tab');
  await waitFor(async () => (await selectedKey()) === 'e:api', 'Shift+Tab back');

  // Delete takes the links that end at the component with it, and says how many.
  await page.keyboard.press('Delete');
  doc = await waitStored(id, (d) => !labels(d).includes('Gateway'), 'the delete');
  assert.deepEqual(labels(doc), ['Web', 'Orders DB', 'Cache']);
  assert.deepEqual(links(doc), []);
  assert.match(await page.$eval('#toast', (e) => e.textContent), /已删除「Gateway」及 3 条相连的连线/);

  // A new component next to the selection, then a link from it to one picked in the drawing.
  await frame().locator('g.node[data-id="web"]').click();
  await page.click('#addBtn');
  await page.fill('#addName', 'Queue');
  await page.selectOption('#addKind', 'messagebus');
  await page.click('#addOkBtn');
  doc = await waitStored(id, (d) => labels(d).includes('Queue'), 'the new component');
  assert.deepEqual(doc.components[1], { id: 'queue', type: 'messagebus', label: 'Queue', pos: [260, 100] });
  assert.equal(await selectedKey(), 'e:queue');
  await page.click('#linkBtn');
  await frame().locator('g.node[data-id="db"]').click();
  doc = await waitStored(id, (d) => links(d).includes('queue>db'), 'the new link');
  assert.deepEqual(links(doc), ['queue>db']);
  assert.equal(await selectedKey(), 'l:0');

  // Undo makes the version before the newest the drawing again; redo brings the newest back.
  // (Edits close together share a version, so which state that is depends on their timing.)
  const before = (await api('GET', `/diagrams/${id}/versions`)).versions;
  const previous = JSON.parse((await api('GET', `/diagrams/${id}/versions/${before[1].number}`)).version.json_content);
  const edited = doc;
  await page.keyboard.press('Control+z');
  doc = await waitStored(id, (d) => JSON.stringify(d) === JSON.stringify(previous), 'the undo');
  await page.keyboard.press('Control+Shift+Z');
  doc = await waitStored(id, (d) => JSON.stringify(d) === JSON.stringify(edited), 'the redo');

  // The code view: a valid document is applied as an edit; broken JSON and a document the
  // renderer refuses show their error at their line and store nothing.
  await page.click('#codeBtn');
  const text = await page.inputValue('#codeText');
  assert.deepEqual(JSON.parse(text), doc);
  await page.fill('#codeText', text.replace('"Web"', '"Browser"'));
  await page.click('#codeApplyBtn');
  doc = await waitStored(id, (d) => labels(d).includes('Browser'), 'the applied code');
  await waitFor(() => page.$eval('#codeError', (e) => e.hidden), 'no error shown');
  const broken = JSON.stringify(doc, null, 2).replace('"Browser",', '"Browser",,');
  const badLine = broken.split('\n').findIndex((l) => l.includes(',,')) + 1;
  const refused = JSON.stringify({ diagram_type: 'architecture', meta: { title: 'x' }, components: [] }, null, 2);
  for (const [what, body, line, words] of [['broken JSON', broken, badLine, /JSON 格式有误/], ['a refused document', refused, 6, /无法绘制这个文档：nothing to draw/]]) {
    await page.fill('#codeText', body);
    await page.click('#codeApplyBtn');
    await waitFor(() => page.$eval('#codeError', (e) => !e.hidden), 'the error of ' + what);
    const shown = await page.$eval('#codeError', (e) => e.textContent);
    assert.match(shown, new RegExp(`^第 ${line} 行：`), what + ': ' + shown);
    assert.match(shown, words, what);
    assert.equal(await page.$eval('#codeLines .err', (e) => e.textContent), String(line), what + ': the line is marked');
    assert.deepEqual(await stored(id), doc, what + ' stored nothing');
  }
  await page.click('#codeCloseBtn');

  // Edit mode has names and no serious axe findings, in both themes, with an item selected.
  await frame().locator('g.node[data-id="db"]').click();
  for (const theme of ['dark', 'light']) {
    if (theme === 'light') await page.click('#themeBtn');
    // Colours are measured once the switch has finished fading.
    await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
    assert.equal(await page.evaluate(() => document.body.getAttribute('data-theme')), theme);
    assert.deepEqual(await axeProblems(page, '.preview'), [], theme);
  }
  // The drawing's frame runs no scripts, so axe cannot run inside it: its names are checked here.
  const named = await frame().locator('svg.diagram').evaluate((svg) => ({
    svg: svg.getAttribute('role') + ' ' + Boolean(svg.getAttribute('aria-label')),
    items: [...svg.querySelectorAll('[role="button"]')].map((g) => [g.getAttribute('aria-label'), g.getAttribute('aria-pressed')]),
  }));
  assert.equal(named.svg, 'group true');
  assert.deepEqual(named.items, [
    ['组件：Browser（frontend）', 'false'], ['组件：Queue（messagebus）', 'false'], ['组件：Orders DB（database）', 'true'],
    ['组件：Cache（database）', 'false'], ['连线：Queue → Orders DB', 'false'],
  ]);

  // The next chat carries the edited document; the request after the model's answer does not.
  await suite.env.provider.script([reply(doc), reply(doc)]);
  await send('再加一个缓存');
  await send('好的');
  const bodies = (await suite.env.provider.requests()).map((r) => JSON.parse(Buffer.from(r.bodyBase64, 'base64').toString()));
  const asked = bodies.at(-2).messages.at(-1);
  assert.equal(asked.role, 'user');
  assert.ok(asked.content.endsWith('\n\n再加一个缓存'), asked.content);
  const sent = /```json\n([\s\S]*)\n```/.exec(asked.content);
  assert.ok(sent, 'the request holds a document: ' + asked.content);
  assert.deepEqual(JSON.parse(sent[1]), doc);
  assert.equal(bodies.at(-1).messages.at(-1).content, '好的');
  t.diagnostic('the last message of the request after the edit: ' + JSON.stringify(asked));
});
