// The workspace's dialogs as dialogs: focus moves in and stays in, Esc and the backdrop close,
// the focus goes back to what opened them, Enter submits; the delete confirmation; and a walk
// through the page with the keyboard alone.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, openPage } from '../harness/browser.mjs';
import { api } from '../harness/http.mjs';
import { activeConfig } from '../harness/provider.mjs';
import {
  waitListShape, isShown, diagramRow, recordRequests, waitFor, text, focusedAt, selectDiagram,
} from './pagekit.mjs';

let page;
const suite = browserSuite(() => page, () => { page = null; });

const create = async (name) => (await api('POST', '/diagrams', { name, type: 'architecture', folder: '' })).diagram;
const names = async () => (await api('GET', '/diagrams')).diagrams.map((d) => d.name).sort();

/** Where the focus is: a row's name, a row button as "甲 rename", "#id", or the tag name. */
const focus = (p) => p.evaluate(() => {
  const a = document.activeElement;
  if (!a) return null;
  if (a.matches('#diagramList .d-item')) return a.dataset.name;
  if (a.dataset.act && a.closest('.d-item')) return a.closest('.d-item').dataset.name + ' ' + a.dataset.act;
  return a.id ? '#' + a.id : a.tagName.toLowerCase();
});
const focusInside = (p, id) => p.evaluate((i) => document.getElementById(i).contains(document.activeElement), id);
const inertParts = (p) => p.$$eval('body *', (els) => els.filter((e) => e.inert).map((e) => e.id || e.tagName.toLowerCase()));

/** Presses a row's button from the keyboard: the row is under the pointer, so its buttons show. */
async function pressRowButton(p, name, act) {
  const row = diagramRow(p, name);
  await row.hover();
  await row.locator(`[data-act="${act}"]`).focus();
  await p.keyboard.press('Enter');
}

const DIALOGS = [
  { overlay: 'newModal', opener: '#newBtn', first: '#newFileName',
    open: async (p) => { await p.focus('#newBtn'); await p.keyboard.press('Enter'); } },
  // A row's buttons show only under the pointer or with the focus in the row: once the dialog has
  // covered them they are hidden, and the focus goes back to their row.
  { overlay: 'renameModal', opener: '甲', first: '#renameInput',
    open: (p) => pressRowButton(p, '甲', 'rename') },
  { overlay: 'confirmModal', opener: '甲', first: '#confirmNoBtn',
    open: (p) => pressRowButton(p, '甲', 'delete') },
  { overlay: 'settingsModal', opener: '#settingsBtn', first: '#cfgName',
    open: async (p) => { await p.focus('#settingsBtn'); await p.keyboard.press('Enter'); } },
];

for (const d of DIALOGS) {
  test(`${d.overlay}: focus inside on open, Tab stays inside, Esc and the backdrop close and give the focus back`, async () => {
    await create('甲');
    page = await openPage(suite.browser);
    await waitListShape(page, ['甲']);
    const openIt = async () => {
      await d.open(page);
      await waitFor(() => isShown(page, d.overlay), 'the dialog to open');
      await waitFor(async () => (await focus(page)) === d.first, `the focus on ${d.first}`);
    };

    await openIt();
    // The page behind takes neither focus nor pointer; the live region for messages stays.
    const inert = await inertParts(page);
    assert.ok(inert.includes('sidebar') || inert.includes('aside'), 'the sidebar is inert: ' + inert);
    assert.ok(inert.includes('main'), 'the main area is inert: ' + inert);
    assert.equal(inert.includes('toast'), false);

    // Tab and Shift+Tab go round inside the dialog; each comes back to where it started.
    const stops = await page.$eval('#' + d.overlay, (o) => [...o.querySelectorAll('button, input, select, textarea')]
      .filter((e) => !e.disabled && e.getClientRects().length).length);
    for (const key of ['Tab', 'Shift+Tab']) {
      const seen = [];
      for (let i = 0; i < stops; i++) {
        await page.keyboard.press(key);
        assert.equal(await focusInside(page, d.overlay), true, `${key} #${i + 1} left the dialog for ${await focus(page)}`);
        seen.push(await focus(page));
      }
      assert.equal(seen.at(-1), d.first, `${key} went round the ${stops} stops: ${seen}`);
      assert.equal(new Set(seen).size, stops, `${key} visited every stop once: ${seen}`);
    }

    await page.keyboard.press('Escape');
    assert.equal(await isShown(page, d.overlay), false, 'Esc closes');
    assert.equal(await focus(page), d.opener, 'the focus is back on the opener');
    assert.deepEqual(await inertParts(page), [], 'nothing stays inert');

    // A click on the backdrop closes; a drag from a field in the box to the backdrop does not,
    // nor does a click inside the box.
    await openIt();
    const box = await page.locator(`#${d.overlay} .modal`).boundingBox();
    const start = await page.locator(d.first).boundingBox();
    await page.mouse.move(start.x + 4, start.y + start.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x - 6, 8, { steps: 4 });
    await page.mouse.up();
    assert.equal(await isShown(page, d.overlay), true, 'a drag that ends on the backdrop keeps the dialog');
    await page.mouse.click(box.x + 10, box.y + box.height - 4);
    assert.equal(await isShown(page, d.overlay), true, 'a click inside keeps the dialog');
    await page.mouse.click(box.x - 6, 8);
    assert.equal(await isShown(page, d.overlay), false, 'a click on the backdrop closes');
    assert.equal(await focus(page), d.opener);
    assert.deepEqual(await names(), ['甲'], 'closing does nothing else');
    assert.deepEqual(page.dialogs, []);
  });
}

// Esc belongs to the dialog on top: with a reply being written behind it, it closes the dialog
// and leaves the chat running.
test('Esc in a dialog closes the dialog, not the chat that is running behind it', async () => {
  await activeConfig(suite.env.provider);
  await create('甲');
  page = await openPage(suite.browser);
  await waitListShape(page, ['甲']);
  await selectDiagram(page, '甲', api); // the chat is sent once the diagram has opened
  await suite.env.provider.script([{ steps: [{ waitRelease: true }, { piece: '好的' }, { end: true }] }]);
  await page.fill('#inputBox', '画一个系统');
  await page.keyboard.press('Enter');
  await waitFor(async () => (await suite.env.provider.state()).open === 1, 'the reply to start');
  await waitFor(() => page.isVisible('#stopBtn'), 'the stop button');
  await page.click('#newBtn');
  await page.keyboard.press('Escape');
  assert.equal(await isShown(page, 'newModal'), false);
  await page.waitForTimeout(200);
  assert.equal((await suite.env.provider.state()).open, 1, 'the chat goes on');
  assert.equal(await page.isVisible('#stopBtn'), true);
  await suite.env.provider.release();
  await waitFor(async () => (await suite.env.provider.state()).open === 0, 'the reply to finish');
});

// Enter from a field submits the dialog's form; an input method's Enter (picking characters) does
// not, nor does Enter on a button with a meaning of its own.
test('Enter submits the new and rename dialogs, but not while composing and not from a button', async () => {
  await create('甲');
  page = await openPage(suite.browser);
  const sent = recordRequests(page);
  await waitListShape(page, ['甲']);
  const composingEnter = (sel, legacy) => page.$eval(sel, (f, old) => {
    const e = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true, isComposing: !old });
    if (old) Object.defineProperty(e, 'keyCode', { value: 229 });
    f.dispatchEvent(e);
  }, legacy);
  const writes = () => sent.filter((r) => r.method !== 'GET').length;

  await page.click('#newBtn');
  await page.keyboard.type('乙');
  for (const legacy of [false, true]) await composingEnter('#newFileName', legacy);
  await page.waitForTimeout(200);
  assert.equal(writes(), 0, 'a composition\'s Enter sends nothing');
  assert.equal(await isShown(page, 'newModal'), true);
  // Enter on the ✕ presses the ✕: the dialog closes without creating anything.
  await page.focus('#newCloseBtn');
  await page.keyboard.press('Enter');
  assert.equal(await isShown(page, 'newModal'), false);
  assert.equal(writes(), 0);

  await page.click('#newBtn');
  await page.fill('#newFileName', '乙');
  await page.keyboard.press('Enter');
  await waitListShape(page, ['乙', '甲']);
  assert.equal(await isShown(page, 'newModal'), false);

  // A folder from the same dialog, by Enter in its own name field.
  await page.click('#newBtn');
  await page.selectOption('#newType', 'folder');
  await page.fill('#newFolderName', '后端');
  await page.keyboard.press('Enter');
  await waitListShape(page, ['乙', '甲', '[▼📁 后端 (0)]']);

  await diagramRow(page, '甲').hover();
  await diagramRow(page, '甲').locator('[data-act="rename"]').click();
  await waitFor(() => isShown(page, 'renameModal'), 'the rename dialog');
  await page.keyboard.type('丙'); // the name was selected, so typing replaces it
  for (const legacy of [false, true]) await composingEnter('#renameInput', legacy);
  await page.waitForTimeout(200);
  assert.equal(sent.filter((r) => r.method === 'PUT').length, 0);
  await page.keyboard.press('Enter');
  await waitListShape(page, ['丙', '乙', '[▼📁 后端 (0)]']); // the most recently changed first
  assert.equal(await isShown(page, 'renameModal'), false);
  assert.deepEqual(await names(), ['丙', '乙']);
});

test('the delete confirmation names the diagram and what goes with it; 取消 keeps it, the red 删除 deletes it', async () => {
  await create('订单服务');
  const keep = await create('支付');
  page = await openPage(suite.browser);
  await waitListShape(page, ['支付', '订单服务']);

  await pressRowButton(page, '订单服务', 'delete');
  await waitFor(() => isShown(page, 'confirmModal'), 'the confirmation');
  const msg = await text(page, 'confirmMsg');
  assert.equal(msg.split('\n')[0], '确定删除「订单服务」？');
  assert.match(msg.split('\n')[1], /图稿.*版本.*对话记录/);
  assert.equal(await text(page, 'confirmYesBtn'), '删除');
  // Red: the button's fill is the palette's red, its text the colour meant for it.
  const look = await page.evaluate(() => {
    const probe = document.createElement('div');
    probe.style.cssText = 'background: var(--red); color: var(--on-red)';
    document.body.append(probe);
    const want = getComputedStyle(probe);
    const got = getComputedStyle(document.getElementById('confirmYesBtn'));
    const r = [got.backgroundColor === want.backgroundColor, got.color === want.color];
    probe.remove();
    return r;
  });
  assert.deepEqual(look, [true, true]);
  assert.equal(await focus(page), '#confirmNoBtn', 'a destructive question starts on 取消');
  // The same role and names a screen reader announces.
  const dialog = page.getByRole('alertdialog', { name: '确认' });
  assert.equal(await dialog.count(), 1);
  assert.equal(await dialog.getAttribute('aria-describedby'), 'confirmMsg');

  await page.keyboard.press('Enter'); // on 取消
  assert.equal(await isShown(page, 'confirmModal'), false);
  await page.waitForTimeout(200);
  assert.deepEqual(await names(), ['支付', '订单服务']);

  await pressRowButton(page, '订单服务', 'delete');
  await waitFor(() => isShown(page, 'confirmModal'), 'the confirmation');
  await page.click('#confirmModal button:text-is("删除")');
  await waitListShape(page, ['支付']);
  assert.deepEqual(await names(), ['支付']);
  // The focus does not fall to the page: it lands on what is left of the list.
  assert.equal(await focusedAt(page), '支付');
  assert.ok(keep.id);
});

test('with the keyboard alone: create a diagram, rename it, delete it, add and enable a configuration', async () => {
  page = await openPage(suite.browser);
  const tabTo = async (want, max = 40) => {
    for (let i = 0; i < max; i++) {
      if ((await focusedAt(page)) === want) return;
      await page.keyboard.press('Tab');
    }
    throw new Error(`Tab never reached ${want}; at ${await focusedAt(page)}`);
  };

  await tabTo('#newBtn');
  await page.keyboard.press('Enter');
  await waitFor(async () => (await focusedAt(page)) === '#newFileName', 'the name field');
  await page.keyboard.type('键盘图');
  await page.keyboard.press('Enter');
  await waitListShape(page, ['键盘图']);
  assert.equal(await focusedAt(page), '#newBtn', 'back on the button that opened the dialog');

  // Rename: the row takes F2.
  await tabTo('键盘图');
  await page.keyboard.press('F2');
  await waitFor(async () => (await focusedAt(page)) === '#renameInput', 'the rename field');
  await page.keyboard.type('改过的名字');
  await page.keyboard.press('Enter');
  await waitListShape(page, ['改过的名字']);
  assert.equal(await focusedAt(page), '改过的名字', 'the focus stays on the renamed row');

  // Delete: the question starts on 取消; Tab to 删除.
  await page.keyboard.press('Delete');
  await waitFor(async () => (await focusedAt(page)) === '#confirmNoBtn', 'the confirmation');
  await page.keyboard.press('Tab');
  assert.equal(await focusedAt(page), '#confirmYesBtn');
  await page.keyboard.press('Enter');
  await waitListShape(page, ['hint: 暂无架构图 / 点击「新建」创建第一个']);
  assert.deepEqual(await names(), []);
  assert.notEqual(await focusedAt(page), 'body', 'the focus is somewhere a user can go on from');

  // A configuration, added and enabled.
  await tabTo('#settingsBtn');
  await page.keyboard.press('Enter');
  await waitFor(async () => (await focusedAt(page)) === '#cfgName', 'the settings form');
  await page.keyboard.type('键盘模型');
  await tabTo('#cfgURL');
  await page.keyboard.press('Control+a');
  await page.keyboard.type(suite.env.provider.url);
  await tabTo('#cfgKey');
  await page.keyboard.type('sk-keyboard');
  await tabTo('#cfgSaveOnBtn');
  await page.keyboard.press('Enter');
  await waitFor(async () => (await text(page, 'testResult')) === '✅ 已保存并启用', 'the save');
  const [cfg] = (await api('GET', '/configs')).configs;
  assert.deepEqual([cfg.name, cfg.base_url, cfg.is_active], ['键盘模型', suite.env.provider.url, true]);
  await page.keyboard.press('Escape');
  assert.equal(await focusedAt(page), '#settingsBtn');
  await waitFor(async () => (await page.$eval('#modelSelect', (s) => s.options[s.selectedIndex]?.text)) === '● 键盘模型', 'the selector');
  assert.deepEqual(page.dialogs, []);
});
