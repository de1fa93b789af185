// Names the user gave are shown isolated from the text around them: a name in a right-to-left
// script, or with a direction control in it, cannot reorder a count, the page's title or a
// question. Everywhere a name stands, the element holding it is a bdi or isolated by its style.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, openPage } from '../harness/browser.mjs';
import { api } from '../harness/http.mjs';
import { diagramRow, isShown, rowAction, status, waitFor, waitListShape } from './pagekit.mjs';

let page;
const suite = browserSuite(() => page, () => { page = null; });

const RLO = '\u202E';
const NAME = 'invoice' + RLO + 'gnp.exe';      // reads "invoiceexe.png" without isolation
const FOLDER = '账单' + RLO + 'ab';
const CONFIG = 'model' + RLO + 'ab';

/**
 * Runs in the page: for each [label, selector, text], whether the element `selector` names holds
 * `text` in an isolated element: itself or a descendant whose whole text is `text`, which is a
 * bdi or has the computed style unicode-bidi: isolate. Gives the labels that fail, with why.
 */
function notIsolated(checks) {
  return checks.flatMap(([label, selector, text]) => {
    const box = document.querySelector(selector);
    if (!box) return [`${label}: no ${selector}`];
    const holder = [box, ...box.querySelectorAll('*')].find((e) => e.textContent === text);
    if (!holder) return [`${label}: no element holding exactly the name in ${JSON.stringify(box.textContent)}`];
    const bidi = getComputedStyle(holder).unicodeBidi;
    return holder.localName === 'bdi' || bidi === 'isolate' ? [] : [`${label}: <${holder.localName}> with unicode-bidi ${bidi}`];
  });
}

// Runs in the page: whether the folder row's count is laid out after (right of) the folder's name.
function countAfterName() {
  const label = document.querySelector('#diagramList .f-item .f-name');
  const name = label.querySelector('bdi') || label;
  const count = document.createRange();
  const last = label.lastChild;
  count.setStart(last, Math.max(0, last.data.length - 3));
  count.setEnd(last, last.data.length);
  return count.getBoundingClientRect().left >= name.getBoundingClientRect().right - 0.5;
}

test('a name with a right-to-left override stays isolated in the list, heading, title, status and delete question', async () => {
  await api('POST', '/diagrams', { name: NAME, type: 'architecture', folder: FOLDER });
  page = await openPage(suite.browser);
  await waitListShape(page, [`[▼📁 ${FOLDER} (1)]`, `  ${NAME}`]);
  assert.equal(await page.evaluate(countAfterName), true, 'the count "(1)" stays after the folder name');

  await diagramRow(page, NAME).click();
  await waitFor(async () => (await status(page)).text === NAME, 'the diagram to open');
  assert.equal(await page.title(), '\u2068' + NAME + '\u2069 · Corvane Studio');

  await rowAction(page, NAME, '🗑');
  await waitFor(() => isShown(page, 'confirmModal'), 'the delete question');
  assert.equal(await page.$eval('#confirmMsg', (m) => m.textContent), `确定删除「${NAME}」？\n它的图稿、所有版本和对话记录会一并删除。`);

  assert.deepEqual(await page.evaluate(notIsolated, [
    ['list row', '#diagramList .d-item .d-name', NAME],
    ['folder row', '#diagramList .f-item .f-name', FOLDER],
    ['heading', '#docTitle', NAME],
    ['status line', '#statusText', NAME],
    ['delete question', '#confirmMsg', NAME],
  ]), []);
  await page.click('#confirmNoBtn');

  // A search text is the user's too.
  await page.fill('#searchBox', 'zz' + RLO);
  await waitListShape(page, ['hint: 没有名称包含「zz' + RLO + '」的架构图']);
  assert.deepEqual(await page.evaluate(notIsolated, [['search hint', '#diagramList .list-empty', 'zz' + RLO]]), []);
});

test('a configuration name with a right-to-left override stays isolated in the settings and their delete question', async () => {
  await api('POST', '/configs', { name: CONFIG, provider: 'openai_compatible', base_url: suite.env.provider.url + '/v1',
    model_name: 'fake-model', api_key: 'sk-test', temperature: 0.2, max_tokens: 2048 });
  page = await openPage(suite.browser);
  await page.click('#settingsBtn');
  await waitFor(() => isShown(page, 'settingsModal'), 'the settings dialog');
  const row = page.locator('#cfgList .config-item', { has: page.locator('.cfg-name', { hasText: CONFIG }) });
  await waitFor(async () => (await row.count()) === 1, 'the configuration row');
  await row.getByRole('button', { name: `编辑「${CONFIG}」` }).click();
  await waitFor(async () => (await page.textContent('#cfgHeading')) === `编辑「${CONFIG}」`, 'the form heading');
  await row.getByRole('button', { name: `删除「${CONFIG}」` }).click();
  await waitFor(() => isShown(page, 'confirmModal'), 'the delete question');
  assert.equal(await page.$eval('#confirmMsg', (m) => m.textContent), `删除配置「${CONFIG}」？`);
  assert.deepEqual(await page.evaluate(notIsolated, [
    ['configuration row', '#cfgList .config-item .cfg-name', CONFIG],
    ['form heading', '#cfgHeading', CONFIG],
    ['delete question', '#confirmMsg', CONFIG],
  ]), []);
  await page.click('#confirmNoBtn');
});
