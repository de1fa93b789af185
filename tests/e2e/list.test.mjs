// The diagram list as an accessible tree: roles and states, one tab stop, keyboard movement,
// the row buttons' names, and axe-core's verdict in both themes.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, openPage } from '../harness/browser.mjs';
import { api } from '../harness/http.mjs';
import {
  waitListShape, status, isShown, diagramRow, recordRequests, waitFor, treeRows, focusedAt, listTabStops,
  axeProblems,
} from './pagekit.mjs';

let page;
const suite = browserSuite(() => page, () => { page = null; });

const create = async (name, type = 'architecture', folder = '') =>
  (await api('POST', '/diagrams', { name, type, folder })).diagram;

// A top-level diagram and a folder holding two: the newest is listed first.
const OPEN = ['根图', '[▼📁 后端 (2)]', '  乙', '  甲'];
const FOLDED = ['根图', '[▶📁 后端 (2)]'];
async function fixture(opts) {
  await create('甲', 'architecture', '后端');
  await create('乙', 'workflow', '后端');
  await create('根图');
  page = await openPage(suite.browser, opts);
  await waitListShape(page, OPEN);
}

/** Puts the keyboard on the list the way a user does: Tab from the search box. */
async function tabIntoList() {
  await page.focus('#searchBox');
  await page.keyboard.press('Tab');
}

const row = (name, level, pos, extra = {}) =>
  ({ row: name, role: 'treeitem', level, expanded: null, selected: null, pos, ...extra });

test('the list is a tree of folder and diagram rows with their levels, positions and states', async () => {
  await fixture();
  assert.deepEqual(await page.$eval('#diagramList', (l) => [l.getAttribute('role'), l.getAttribute('aria-label')]), ['tree', '架构图']);
  assert.deepEqual(await treeRows(page), [
    row('根图', '1', '1/2'),
    row('📁 后端', '1', '2/2', { expanded: 'true' }),
    row('乙', '2', '1/2'),
    row('甲', '2', '2/2'),
  ]);
  // The accessible names are the diagram's name and the folder's label, without the buttons' names.
  assert.equal(await page.getByRole('treeitem', { name: '甲', exact: true }).count(), 1);
  assert.equal(await page.getByRole('treeitem', { name: '📁 后端 (2)', exact: true }).count(), 1);

  // Only the open diagram's row is selected.
  await diagramRow(page, '乙').click();
  await waitFor(async () => (await status(page)).text === '乙', 'the diagram to open');
  assert.deepEqual((await treeRows(page)).map((r) => [r.row, r.selected]),
    [['根图', null], ['📁 后端', null], ['乙', 'true'], ['甲', null]]);

  await page.click('#diagramList .f-item');
  await waitListShape(page, FOLDED);
  assert.deepEqual(await treeRows(page), [row('根图', '1', '1/2'), row('📁 后端', '1', '2/2', { expanded: 'false' })]);

  // A hint in place of the rows: no tree without items, but a labelled group with a status line.
  await page.fill('#searchBox', 'zzz');
  await waitListShape(page, ['hint: 没有名称包含「zzz」的架构图']);
  assert.deepEqual(await page.$eval('#diagramList', (l) => [l.getAttribute('role'), l.firstElementChild.getAttribute('role')]), ['group', 'status']);
  await page.fill('#searchBox', '');
  await waitListShape(page, FOLDED);
  assert.equal(await page.$eval('#diagramList', (l) => l.getAttribute('role')), 'tree');
});

test('the keys move between rows, fold and unfold folders, and open nothing until Enter', async () => {
  await fixture();
  await tabIntoList();
  assert.equal(await focusedAt(page), '根图');
  // Each step: the key, then where the focus is and what the list shows.
  const steps = [
    ['ArrowUp', '根图', OPEN],              // already the first row
    ['ArrowDown', '📁 后端', OPEN],
    ['ArrowRight', '乙', OPEN],             // an open folder: to its first diagram
    ['ArrowRight', '乙', OPEN],             // a diagram has nothing to open
    ['ArrowDown', '甲', OPEN],
    ['ArrowDown', '甲', OPEN],              // already the last row
    ['ArrowLeft', '📁 后端', OPEN],          // a nested diagram: to its folder
    ['ArrowLeft', '📁 后端', FOLDED],        // an open folder folds
    ['ArrowLeft', '📁 后端', FOLDED],        // a folded folder stays
    ['ArrowDown', '📁 后端', FOLDED],        // nothing below a folded last folder
    ['ArrowRight', '📁 后端', OPEN],         // a folded folder unfolds, keeping the focus
    ['End', '甲', OPEN],
    ['Home', '根图', OPEN],
    ['ArrowLeft', '根图', OPEN],             // a top-level diagram has no folder
    ['ArrowDown', '📁 后端', OPEN],
    ['Space', '📁 后端', FOLDED],
    ['Enter', '📁 后端', OPEN],
    ['F2', '📁 后端', OPEN],                 // a folder is not renamed or deleted by key
    ['Delete', '📁 后端', OPEN],
  ];
  for (const [key, focus, shape] of steps) {
    await page.keyboard.press(key);
    await waitListShape(page, shape);
    assert.equal(await focusedAt(page), focus, `after ${key}`);
  }
  assert.equal(await isShown(page, 'renameModal'), false);
  assert.equal(await isShown(page, 'confirmModal'), false);
  assert.deepEqual(await status(page), { text: '就绪', info: '' }, 'moving the focus opens nothing');
  assert.equal(await page.$('#diagramList .active'), null);

  // Enter opens the focused diagram. Renamed elsewhere meanwhile, its row was out of date: the
  // list is fetched again, with a diagram made meanwhile listed first, and the focus stays on the
  // same diagram rather than the same place.
  await page.keyboard.press('End');
  await create('新来的');
  await api('PUT', '/diagrams/' + await diagramRow(page, '甲').getAttribute('data-id'), { name: '甲改', folder: '后端' });
  await page.keyboard.press('Enter');
  await waitFor(async () => (await status(page)).text === '甲改', 'the diagram to open');
  await waitListShape(page, ['新来的', '根图', '[▼📁 后端 (2)]', '  甲改', '  乙']);
  assert.equal(await focusedAt(page), '甲改');
  assert.equal(await diagramRow(page, '甲改').getAttribute('aria-selected'), 'true');
  await page.keyboard.press('Space');
  await page.keyboard.press('ArrowDown');
  assert.equal(await focusedAt(page), '乙');
  assert.equal((await status(page)).text, '甲改', 'Space on the open diagram changes nothing');
});

test('opening a diagram whose row is up to date moves the selection within the list, fetching no list', async () => {
  await fixture();
  const sent = recordRequests(page);
  await page.evaluate(() => { window.rowsBefore = [...document.getElementById('diagramList').children]; });
  const sameRows = () => page.evaluate(() => {
    const now = [...document.getElementById('diagramList').children];
    return now.length === window.rowsBefore.length && now.every((r, i) => r === window.rowsBefore[i]);
  });
  const selected = async () => (await treeRows(page)).map((r) => [r.row, r.selected]);

  // By click, then by keyboard: each time the highlight, the selected state, the tab stop and the
  // address follow, and the rows are the same elements as before.
  const steps = [
    ['乙', () => diagramRow(page, '乙').click(), [['根图', null], ['📁 后端', null], ['乙', 'true'], ['甲', null]]],
    ['根图', async () => { await diagramRow(page, '根图').focus(); await page.keyboard.press('Enter'); },
      [['根图', 'true'], ['📁 后端', null], ['乙', null], ['甲', null]]],
  ];
  for (const [name, open, expected] of steps) {
    const id = await diagramRow(page, name).getAttribute('data-id');
    await open();
    // The history is asked for after the list would be: once it has gone out, so has any list request.
    await waitFor(() => sent.some((r) => r.path === '/api/diagrams/' + id + '/messages'), `the history of ${name}`);
    await waitFor(async () => (await status(page)).text === name, `${name} to open`);
    assert.deepEqual(await selected(), expected, name);
    assert.equal(await diagramRow(page, name).getAttribute('class'), 'd-item' + (name === '根图' ? '' : ' nested') + ' active');
    assert.deepEqual(await listTabStops(page), [name]);
    assert.equal(await focusedAt(page), name);
    assert.equal(new URL(page.url()).hash, '#' + id);
    assert.equal(await sameRows(), true, `the rows stay after opening ${name}`);
  }
  assert.deepEqual(sent.filter((r) => r.path.startsWith('/api/diagrams?') || r.path === '/api/diagrams' || r.path === '/api/folders'), [],
    'no list request');

  // Folding still works from the list as it stands, with the open diagram at the top level.
  await page.click('#diagramList .f-item');
  await waitListShape(page, FOLDED);
  assert.deepEqual(await selected(), [['根图', 'true'], ['📁 后端', null]]);
});

test('F2 opens the rename dialog for the focused row; Delete asks before deleting it', async () => {
  await fixture();
  const sent = recordRequests(page);
  await tabIntoList();
  await page.keyboard.press('End');
  await page.keyboard.press('F2');
  await waitFor(() => isShown(page, 'renameModal'), 'the rename dialog');
  assert.equal(await page.inputValue('#renameInput'), '甲');
  await page.click('#renameModal .modal-close');

  await diagramRow(page, '乙').focus();
  await page.keyboard.press('Delete');
  await waitFor(() => isShown(page, 'confirmModal'), 'the confirmation');
  assert.deepEqual(sent.filter((r) => r.method === 'DELETE'), [], 'nothing is deleted before the answer');
  assert.match(await page.$eval('#confirmMsg', (m) => m.textContent), /「乙」/);
  await page.click('#confirmYesBtn');
  await waitListShape(page, ['根图', '[▼📁 后端 (1)]', '  甲']);
  assert.deepEqual((await api('GET', '/diagrams')).diagrams.map((d) => d.name).sort(), ['根图', '甲']);
  // The focus, given back to the deleted row, lands on the row that took its place.
  await waitFor(async () => (await focusedAt(page)) === '甲', 'the focus on the next row');
});

test('the list is one tab stop: the focused row, else the open diagram, else the first row', async () => {
  await fixture();
  assert.deepEqual(await listTabStops(page), ['根图']);
  await tabIntoList();
  assert.equal(await focusedAt(page), '根图');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.getElementById('diagramList').contains(document.activeElement)), false,
    'one Tab leaves the list, past the rows and their buttons');

  // The tab stop follows the keyboard: leaving and coming back lands on the row left.
  await page.keyboard.press('Shift+Tab');
  assert.equal(await focusedAt(page), '根图');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  assert.deepEqual(await listTabStops(page), ['乙']);
  await page.focus('#searchBox');
  await page.keyboard.press('Tab');
  assert.equal(await focusedAt(page), '乙');

  // A diagram opened from elsewhere (here: made in the new dialog) takes the tab stop.
  await page.click('#newBtn');
  await page.fill('#newFileName', '刚建的');
  await page.click('#newModal >> text=创建');
  await waitListShape(page, ['刚建的', ...OPEN]);
  await waitFor(async () => (await status(page)).text === '刚建的', 'the new diagram to open');
  assert.deepEqual(await listTabStops(page), ['刚建的']);

  // Its row inside a folded folder is not shown: the first row is the tab stop.
  await diagramRow(page, '甲').click();
  await waitFor(async () => (await status(page)).text === '甲', 'the diagram to open');
  await page.click('#diagramList .f-item');
  const folded = ['刚建的', '根图', '[▶📁 后端 (2)]'];
  await waitListShape(page, folded);
  assert.deepEqual(await listTabStops(page), ['📁 后端'], 'the clicked folder has the focus');
  await page.fill('#searchBox', 'x');
  await waitListShape(page, ['hint: 没有名称包含「x」的架构图']);
  await page.fill('#searchBox', '');
  await waitListShape(page, folded);
  assert.deepEqual(await listTabStops(page), ['刚建的']);
});

test('the row buttons are named after the diagram and show on the focused and the open row', async () => {
  await fixture();
  const buttons = (name) => page.getByRole('treeitem', { name, exact: true }).getByRole('button');
  // Hidden until the row is pointed at, focused or open.
  assert.equal(await buttons('甲').count(), 0);
  await tabIntoList();
  await page.keyboard.press('End');
  assert.deepEqual(await buttons('甲').evaluateAll((bs) => bs.map((b) => [b.textContent, b.title, b.tabIndex])),
    [['✏️', '重命名 / 移动', -1], ['🗑', '删除', -1]]);
  for (const label of ['重命名「甲」', '删除「甲」']) {
    assert.equal(await page.getByRole('button', { name: label, exact: true }).isVisible(), true, label);
  }
  await page.keyboard.press('Enter');
  await waitFor(async () => (await status(page)).text === '甲', 'the diagram to open');
  await page.focus('#searchBox');
  assert.equal(await page.getByRole('button', { name: '删除「甲」', exact: true }).isVisible(), true, 'the open row keeps them');
  assert.equal(await page.getByRole('button', { name: '删除「乙」', exact: true }).count(), 0);

  // A name with quotes or markup is named as it is.
  await create('A "引号" <b>');
  await page.fill('#searchBox', '引号');
  await waitListShape(page, ['A "引号" <b>']);
  await diagramRow(page, 'A "引号" <b>').hover();
  assert.equal(await page.getByRole('button', { name: '重命名「A "引号" <b>」', exact: true }).isVisible(), true);
  // And pressing one reaches the right diagram.
  await page.getByRole('button', { name: '重命名「A "引号" <b>」', exact: true }).click();
  await waitFor(() => isShown(page, 'renameModal'), 'the rename dialog');
  assert.equal(await page.inputValue('#renameInput'), 'A "引号" <b>');
});

for (const theme of ['dark', 'light']) {
  test(`axe-core finds no serious problem in the list (${theme} theme)`, async () => {
    await fixture({ theme });
    assert.equal(await page.$eval('body', (b) => b.dataset.theme), theme);
    // Open, with a selected row and a focused one (whose buttons show), then folded, then a hint.
    await diagramRow(page, '甲').click();
    await waitFor(async () => (await status(page)).text === '甲', 'the diagram to open');
    await tabIntoList();
    await page.keyboard.press('Home');
    assert.deepEqual(await axeProblems(page, '#diagramList'), [], 'open folder');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowLeft');
    await waitListShape(page, FOLDED);
    assert.deepEqual(await axeProblems(page, '#diagramList'), [], 'folded folder');
    await page.fill('#searchBox', 'zzz');
    await waitListShape(page, ['hint: 没有名称包含「zzz」的架构图']);
    assert.deepEqual(await axeProblems(page, '#diagramList'), [], 'no match');
  });
}
