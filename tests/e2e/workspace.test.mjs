// The workspace page against the real studio: list, folders, dialogs, search, theme, keyboard.
// Chats here fail on purpose (a model removed behind the page's back), so no reply is drawn.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, openPage } from '../harness/browser.mjs';
import { api, BASE } from '../harness/http.mjs';
import { activeConfig } from '../harness/provider.mjs';
import {
  listShape, waitListShape, status, preview, isShown, bubbles, diagramRow, rowAction, recordRequests,
  text, waitFor,
} from './pagekit.mjs';

let page;
const suite = browserSuite(() => page, () => { page = null; });

const create = async (name, type = 'architecture', folder = '') =>
  (await api('POST', '/diagrams', { name, type, folder })).diagram;

test('an empty library shows the start state, and page folders stay hidden until there is a diagram', async () => {
  page = await openPage(suite.browser);
  assert.deepEqual(await listShape(page), ['hint: 暂无架构图 / 点击「新建」创建第一个']);
  assert.deepEqual(await status(page), { text: '就绪', info: '' });
  assert.deepEqual(await preview(page), { placeholder: ['📊', '选择架构图或输入需求生成'] });
  assert.equal(await text(page, 'sendBtn'), '发送');
  assert.equal(await text(page, 'chatToggle'), '📝 历史');
  assert.equal(await page.title(), 'Corvane Studio');
  assert.equal(await page.$eval('html', (h) => h.lang), 'zh-CN');
  // No model configured: the selector cannot be used.
  assert.deepEqual(await page.$eval('#modelSelect', (s) => [s.disabled, [...s.options].map((o) => o.text)]), [true, ['未配置']]);

  await page.click('text=+ 新建');
  await page.selectOption('#newType', 'folder');
  await page.fill('#newFolderName', '空目录');
  await page.click('#newModal >> text=创建');
  assert.equal(await isShown(page, 'newModal'), false);
  await page.waitForTimeout(300);
  assert.deepEqual(await listShape(page), ['hint: 暂无架构图 / 点击「新建」创建第一个']);

  // Nothing to open, copy or export: the buttons cannot be pressed, and say why.
  assert.deepEqual(await page.$$eval('#openBtn, #copyBtn, #exportBtn, #exportMore', (bs) => bs.map((b) => b.disabled)), [true, true, true, true]);
  assert.match(await page.getAttribute('#exportBtn', 'title'), /还没有图稿/);
  assert.equal(page.url(), BASE + '/');
  assert.deepEqual(await status(page), { text: '就绪', info: '' });
});

test('create a diagram and a folder, file a diagram there, rename and move, fold the folder', async () => {
  page = await openPage(suite.browser);
  const sent = recordRequests(page);

  await page.click('text=+ 新建');
  assert.equal(await isShown(page, 'newModal'), true);
  assert.equal(await page.inputValue('#newType'), 'file');
  await page.fill('#newFileName', '  订单服务  ');
  await page.selectOption('#newDiagramType', 'workflow');
  await page.click('#newModal >> text=创建');
  await waitListShape(page, ['订单服务']);
  assert.equal(await isShown(page, 'newModal'), false);
  const [order] = (await api('GET', '/diagrams')).diagrams;
  assert.deepEqual([order.name, order.type, order.folder], ['订单服务', 'workflow', '']);
  // The new diagram is selected: highlighted, named in the status line, without a drawing yet.
  await waitFor(async () => (await status(page)).text === '订单服务', 'the status to name the diagram');
  assert.deepEqual(await status(page), { text: '订单服务', info: '工作流' });
  assert.equal(await diagramRow(page, '订单服务').getAttribute('class'), 'd-item active');
  assert.equal(await diagramRow(page, '订单服务').locator('.d-icon').textContent(), '🔀');
  assert.deepEqual(await preview(page), { placeholder: ['📊', '暂无预览，输入需求生成'] });

  // A folder made in the page exists only here, with the count 0.
  await page.click('text=+ 新建');
  await page.selectOption('#newType', 'folder');
  assert.equal(await page.isVisible('#newFileName'), false);
  await page.fill('#newFolderName', ' 后端 ');
  await page.click('#newModal >> text=创建');
  await waitListShape(page, ['订单服务', '[▼📁 后端 (0)]']);

  // It is offered in the new dialog; a diagram created there is filed in it.
  await page.click('text=+ 新建');
  assert.equal(await page.inputValue('#newType'), 'file', 'opening resets the kind to a diagram');
  await waitFor(async () => (await page.$$eval('#newFolder option', (os) => os.length)) === 2, 'folder options');
  assert.deepEqual(await page.$$eval('#newFolder option', (os) => os.map((o) => [o.value, o.text])), [['', '根目录'], ['后端', '后端']]);
  await page.fill('#newFileName', '');
  await page.selectOption('#newFolder', '后端');
  await page.click('#newModal >> text=创建');
  await waitListShape(page, ['订单服务', '[▼📁 后端 (1)]', '  未命名']);
  const created = sent.filter((r) => r.method === 'POST' && r.path === '/api/diagrams').map((r) => r.body);
  // The dialog's other fields kept what they held: the type chosen before is used again.
  assert.deepEqual(created[1], { name: '未命名', type: 'workflow', folder: '后端' });

  // Rename and move the other diagram; the dialog shows the name as listed, folders after "不移动".
  await rowAction(page, '订单服务', '✏️');
  assert.equal(await isShown(page, 'renameModal'), true);
  assert.equal(await page.inputValue('#renameInput'), '订单服务');
  assert.deepEqual(await page.$$eval('#renameFolder option', (os) => os.map((o) => o.text)), ['不移动', '后端']);
  assert.equal(await page.inputValue('#renameFolder'), '', 'the present folder is not preselected');
  await page.fill('#renameInput', '  订单中心 ');
  await page.selectOption('#renameFolder', '后端');
  await page.click('#renameModal >> text=确认');
  await waitListShape(page, ['[▼📁 后端 (2)]', '  订单中心', '  未命名']);
  assert.equal(await isShown(page, 'renameModal'), false);
  const moved = (await api('GET', '/diagrams')).diagrams.find((d) => d.id === order.id);
  assert.deepEqual([moved.name, moved.folder], ['订单中心', '后端']);

  // A blank name does nothing and keeps the dialog open; "不移动" sends the empty folder.
  await rowAction(page, '订单中心', '✏️');
  await page.fill('#renameInput', '   ');
  const before = sent.length;
  await page.click('#renameModal >> text=确认');
  await page.waitForTimeout(200);
  assert.equal(await isShown(page, 'renameModal'), true);
  assert.equal(sent.slice(before).filter((r) => r.method === 'PUT').length, 0);
  await page.fill('#renameInput', '订单中台');
  await page.click('#renameModal >> text=确认');
  await waitListShape(page, ['[▼📁 后端 (2)]', '  订单中台', '  未命名']);
  assert.deepEqual(sent.filter((r) => r.method === 'PUT').at(-1).body, { name: '订单中台', folder: '' });

  // The ✕ closes the rename dialog without a request.
  await rowAction(page, '订单中台', '✏️');
  await page.click('#renameModal .modal-close');
  assert.equal(await isShown(page, 'renameModal'), false);

  // Folding and unfolding a folder.
  await page.click('#diagramList .f-item');
  await waitListShape(page, ['[▶📁 后端 (2)]']);
  await page.click('#diagramList .f-item');
  await waitListShape(page, ['[▼📁 后端 (2)]', '  订单中台', '  未命名']);

  // Renaming the current diagram updates the status line; the page's own folder is gone after a reload.
  await rowAction(page, '未命名', '✏️');
  await page.fill('#renameInput', '支付');
  await page.click('#renameModal >> text=确认');
  await waitFor(async () => (await status(page)).text === '支付', 'the status to follow the rename');
  await page.reload();
  await waitListShape(page, ['[▼📁 后端 (2)]', '  支付', '  订单中台']);
});

test('a folder chosen in the rename dialog stays listed after it is emptied, until a reload', async () => {
  await create('甲', 'architecture', 'A');
  await create('乙', 'architecture', 'B');
  page = await openPage(suite.browser);
  await waitListShape(page, ['[▼📁 A (1)]', '  甲', '[▼📁 B (1)]', '  乙']);
  await rowAction(page, '乙', '✏️');
  await page.selectOption('#renameFolder', 'A');
  await page.click('#renameModal >> text=确认');
  await waitListShape(page, ['[▼📁 A (2)]', '  乙', '  甲']);
  // B holds nothing any more and is unknown to the service and to this page.
  assert.deepEqual((await api('GET', '/folders')).folders, ['A']);
  // Move both away from A into a page folder: A stays listed because it was chosen here.
  await page.click('text=+ 新建');
  await page.selectOption('#newType', 'folder');
  await page.fill('#newFolderName', 'C');
  await page.click('#newModal >> text=创建');
  for (const name of ['甲', '乙']) {
    await rowAction(page, name, '✏️');
    await page.selectOption('#renameFolder', 'C');
    await page.click('#renameModal >> text=确认');
    await page.waitForTimeout(200);
  }
  await waitListShape(page, ['[▼📁 C (2)]', '  乙', '  甲', '[▼📁 A (0)]']);
  await page.reload();
  await waitListShape(page, ['[▼📁 C (2)]', '  乙', '  甲']);
});

test('delete asks first; cancel keeps the diagram, deleting the current one resets the view but not the chat', async () => {
  const a = await create('甲');
  const b = await create('乙');
  await create('丙');
  // A history for 乙: a chat without an active model still stores the user's message.
  assert.deepEqual(await api('POST', '/chat', { text: '第一条需求', diagram_id: b.id }), { error: '未配置AI模型' });
  page = await openPage(suite.browser);
  await waitListShape(page, ['丙', '乙', '甲']);
  await diagramRow(page, '乙').click();
  // The request got no reply: it shows with a note saying so, unfolded, so its retry is in sight.
  await waitFor(async () => (await bubbles(page)).length === 2, 'the history');
  assert.equal(await text(page, 'chatToggle'), '📝 收起');
  assert.equal(await page.$eval('#chatSection', (s) => s.classList.contains('collapsed')), false);

  // Cancel.
  await rowAction(page, '丙', '🗑');
  assert.equal(await isShown(page, 'confirmModal'), true);
  // The question names the diagram and what goes with it; its action is a red 删除.
  assert.equal(await text(page, 'confirmMsg'), '确定删除「丙」？\n它的图稿、所有版本和对话记录会一并删除。');
  assert.equal(await text(page, 'confirmYesBtn'), '删除');
  await page.click('#confirmModal button:text-is("取消")');
  assert.equal(await isShown(page, 'confirmModal'), false);
  await page.waitForTimeout(200);
  assert.equal((await api('GET', '/diagrams')).diagrams.length, 3);

  // Deleting another diagram leaves the current view alone.
  await rowAction(page, '甲', '🗑');
  await page.click('#confirmModal button:text-is("删除")');
  await waitListShape(page, ['丙', '乙']);
  assert.equal((await api('GET', '/diagrams/' + a.id)).error, 'not found');
  assert.deepEqual(await status(page), { text: '乙', info: '架构图' });

  // Deleting the current diagram resets preview and status; its bubbles stay.
  await rowAction(page, '乙', '🗑');
  await page.click('#confirmModal button:text-is("删除")');
  await waitListShape(page, ['丙']);
  assert.deepEqual(await status(page), { text: '就绪', info: '' });
  assert.deepEqual(await preview(page), { placeholder: ['📊', '选择架构图或输入需求生成'] });
  assert.deepEqual(await bubbles(page), [{ role: 'user', text: '第一条需求', id: undefined }, { role: 'ai', text: '⚠️ 这条需求没有得到回复生成被停止或失败了，回复没有保存。', id: undefined }]);
  // Its history went with it.
  assert.deepEqual((await api('GET', '/diagrams/' + b.id + '/messages')).messages, []);
});

test('a second confirmation replaces the first, which never settles', async () => {
  await create('第一个');
  await create('第二个');
  page = await openPage(suite.browser);
  await waitListShape(page, ['第二个', '第一个']);
  // Both questions are asked before either is answered (the dialog hides the rows from a pointer).
  await page.evaluate(() => {
    for (const name of ['第一个', '第二个']) {
      document.querySelector(`#diagramList .d-item[data-name="${name}"] .icon-btn[data-act="delete"]`).click();
    }
  });
  assert.equal(await isShown(page, 'confirmModal'), true);
  await page.click('#confirmModal button:text-is("删除")');
  await waitListShape(page, ['第一个']);
  await page.waitForTimeout(100);
  // Had the first question settled with the answer, 第一个 would be gone as well.
  assert.deepEqual((await api('GET', '/diagrams')).diagrams.map((d) => d.name), ['第一个']);
  assert.equal(await isShown(page, 'confirmModal'), false);
});

test('selecting a diagram that was deleted meanwhile says it is gone', async () => {
  await create('甲');
  const gone = await create('乙');
  page = await openPage(suite.browser);
  // Selecting a diagram whose row is up to date does not redraw the list, so the row of the
  // diagram deleted below stays to be clicked.
  await diagramRow(page, '甲').click();
  await waitFor(async () => (await status(page)).text === '甲', 'selection');
  await api('DELETE', '/diagrams/' + gone.id);
  await diagramRow(page, '乙').click();
  await waitFor(async () => ((await preview(page)).placeholder || [])[1] === '找不到这个架构图', 'the message');
  assert.deepEqual(await status(page), { text: '就绪', info: '' });
  assert.equal(await text(page, 'docTitle'), '未打开架构图');
  assert.deepEqual(await page.$$eval('#diagramList .d-item.active', (rows) => rows.map((r) => r.dataset.id)), []);
});

test('renaming a diagram that was deleted meanwhile says so and keeps the dialog open', async () => {
  const gone = await create('乙');
  page = await openPage(suite.browser);
  await waitListShape(page, ['乙']);
  await rowAction(page, '乙', '✏️');
  await api('DELETE', '/diagrams/' + gone.id);
  await page.fill('#renameInput', '丙');
  await page.click('#renameModal >> text=确认');
  await page.waitForSelector('#toast.show.err');
  const shown = await text(page, 'toast');
  assert.ok(shown.startsWith('重命名失败：not found'), shown);
  assert.match(shown, /不存在/);
  assert.equal(await isShown(page, 'renameModal'), true);
  assert.deepEqual((await api('GET', '/diagrams')).diagrams, []);
});

test('opened as http://localhost:18888/ the page reaches the API under its own origin', async () => {
  await create('从 localhost 打开');
  const context = await suite.browser.newContext({ viewport: { width: 1280, height: 800 } });
  page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  const origins = new Set();
  page.on('request', (r) => { if (new URL(r.url()).pathname.startsWith('/api/')) origins.add(new URL(r.url()).origin); });
  await page.goto('http://localhost:18888/');
  await waitListShape(page, ['从 localhost 打开']);
  // A request with a body carries the page's Origin, which the studio must accept too.
  await page.click('text=+ 新建');
  await page.fill('#newFileName', '第二个');
  await page.click('#newModal >> text=创建');
  await waitListShape(page, ['第二个', '从 localhost 打开']);
  await waitFor(async () => (await status(page)).text === '第二个', 'the new diagram to open');
  assert.deepEqual([...origins], ['http://localhost:18888']);
});

test('search narrows the list by name, ignoring case, and keeps only folders that hold a match', async () => {
  await create('Payment Gateway', 'architecture', '支付');
  await create('用户中心', 'architecture', '用户');
  await create('订单 API');
  await create('payment-worker');
  page = await openPage(suite.browser);
  const all = ['payment-worker', '订单 API', '[▼📁 支付 (1)]', '  Payment Gateway', '[▼📁 用户 (1)]', '  用户中心'];
  await waitListShape(page, all);

  await page.fill('#searchBox', 'PAY');
  await waitListShape(page, ['payment-worker', '[▼📁 支付 (1)]', '  Payment Gateway']);
  await page.fill('#searchBox', 'api');
  await waitListShape(page, ['订单 API']);
  await page.fill('#searchBox', '用户');
  await waitListShape(page, ['[▼📁 用户 (1)]', '  用户中心']);
  await page.fill('#searchBox', 'zzz');
  await waitListShape(page, ['hint: 没有名称包含「zzz」的架构图']);
  await page.fill('#searchBox', '');
  await waitListShape(page, all);
});

test('the theme toggle switches palettes and is remembered across a reload; an unknown stored theme shows dark', async () => {
  page = await openPage(suite.browser);
  const look = () => page.evaluate(() => [document.body.dataset.theme, document.getElementById('themeBtn').textContent,
    getComputedStyle(document.body).backgroundColor, localStorage.getItem('theme')]);
  assert.deepEqual(await look(), ['dark', '☀️', 'rgb(30, 30, 46)', null]);
  await page.click('#themeBtn');
  assert.deepEqual(await look(), ['light', '🌙', 'rgb(244, 244, 248)', 'light']);
  await page.reload();
  await page.waitForSelector('#diagramList > *');
  assert.deepEqual(await look(), ['light', '🌙', 'rgb(244, 244, 248)', 'light']);
  await page.click('#themeBtn');
  assert.deepEqual(await look(), ['dark', '☀️', 'rgb(30, 30, 46)', 'dark']);

  await page.evaluate(() => localStorage.setItem('theme', 'sepia'));
  await page.reload();
  await page.waitForSelector('#diagramList > *');
  assert.deepEqual(await look(), ['sepia', '🌙', 'rgb(30, 30, 46)', 'sepia']);
  await page.click('#themeBtn');
  assert.deepEqual(await look(), ['dark', '☀️', 'rgb(30, 30, 46)', 'dark']);
});

test('keyboard: Ctrl+L focuses the input (not with Shift); Shift+Enter breaks the line; blank text is not sent', async () => {
  page = await openPage(suite.browser);
  const sent = recordRequests(page);
  const focused = () => page.evaluate(() => document.activeElement && document.activeElement.id);

  await page.focus('#searchBox');
  await page.keyboard.press('Control+l');
  assert.equal(await focused(), 'inputBox');
  await page.focus('#searchBox');
  await page.keyboard.press('Control+Shift+L');
  assert.equal(await focused(), 'searchBox');

  await page.focus('#inputBox');
  await page.keyboard.type('第一行');
  await page.keyboard.press('Shift+Enter');
  await page.keyboard.type('第二行');
  assert.equal(await page.inputValue('#inputBox'), '第一行\n第二行');

  await page.fill('#inputBox', '  \n \t ');
  await page.keyboard.press('Enter');
  await page.click('#sendBtn');
  await page.waitForTimeout(300);
  assert.deepEqual(sent.filter((r) => r.method === 'POST'), []);
  assert.deepEqual(await bubbles(page), []);
});

test('a paste outside text fields is appended to the input box; inside a field it stays there', async () => {
  page = await openPage(suite.browser);
  await page.evaluate(() => navigator.clipboard.writeText('加一个 Redis 缓存'));
  await page.fill('#inputBox', '画一个电商系统。');
  await page.click('#docTitle');
  await page.keyboard.press('Control+v');
  await waitFor(async () => (await page.inputValue('#inputBox')) === '画一个电商系统。加一个 Redis 缓存', 'the pasted text');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'inputBox');

  await page.focus('#searchBox');
  await page.keyboard.press('Control+v');
  await page.waitForTimeout(200);
  assert.equal(await page.inputValue('#searchBox'), '加一个 Redis 缓存');
  assert.equal(await page.inputValue('#inputBox'), '画一个电商系统。加一个 Redis 缓存');
});

test('sending without a current diagram creates one named after the text; a model removed meanwhile is explained', async () => {
  await suite.env.provider.reset();
  const cfg = await activeConfig(suite.env.provider);
  page = await openPage(suite.browser);
  await waitFor(() => page.$eval('#modelSelect', (s) => !s.disabled), 'the model selector');
  // The configuration goes behind the page's back: the service refuses the chat.
  await api('DELETE', '/configs/' + cfg);
  const long = '请设计一个支持百万用户同时在线的即时通讯系统架构'; // 24 characters
  assert.equal(long.length, 24);
  await page.fill('#inputBox', '  ' + long + '  ');
  await page.keyboard.press('Enter');
  await waitFor(async () => (await text(page, 'statusText')) === '❌ 失败', 'the failure');
  const [made] = (await api('GET', '/diagrams')).diagrams;
  assert.equal(made.name, long.slice(0, 20) + '...');
  assert.equal(made.type, 'architecture');
  await waitListShape(page, [long.slice(0, 20) + '...']);
  const said = await bubbles(page);
  assert.deepEqual(said.map((m) => m.role), ['user', 'ai']);
  assert.equal(said[0].text, long);
  assert.match(said[1].text, /^❌ 生成失败还没有启用的模型：打开「设置」.*详情未配置AI模型$/);
  // The preview says what went wrong and what to do, instead of waiting forever.
  const shown = await preview(page);
  assert.deepEqual(shown.placeholder.slice(0, 2), ['❌', '生成失败']);
  assert.match(shown.placeholder[2], /设置/);
  assert.equal(await text(page, 'sendBtn'), '发送 ➤');
  assert.equal(await page.$eval('#inputBox', (b) => [b.disabled, b.value, b.style.opacity].join('|')), 'false||1');

  // With a current diagram no other is created; the text is the user's bubble.
  await page.fill('#inputBox', '再试一次');
  await page.click('#sendBtn');
  await waitFor(async () => (await bubbles(page)).length === 4, 'the second answer');
  assert.equal((await api('GET', '/diagrams')).diagrams.length, 1);
  assert.deepEqual((await api('GET', '/diagrams/' + made.id + '/messages')).messages.map((m) => m.content), [long, '再试一次']);

  // A text of at most 20 characters is the name as it stands.
  await rowAction(page, long.slice(0, 20) + '...', '🗑');
  await page.click('#confirmModal button:text-is("删除")');
  await waitListShape(page, ['hint: 暂无架构图 / 点击「新建」创建第一个']);
  const exact = '二十个字以内的名字就原样使用吧好的好的好'; // 20 characters
  assert.equal(exact.length, 20);
  await page.fill('#inputBox', exact);
  await page.keyboard.press('Enter');
  await waitListShape(page, [exact]);
});

test('export without a drawing explains why instead of leaving the page; the chat history can be folded', async () => {
  const d = await create('还没画');
  await api('POST', '/chat', { text: '需求', diagram_id: d.id });
  page = await openPage(suite.browser);
  const sent = recordRequests(page);
  await diagramRow(page, '还没画').click();
  // A request without a reply keeps the history unfolded, with the note and its retry.
  await waitFor(async () => (await bubbles(page)).length === 2, 'the history');
  assert.equal(await text(page, 'chatToggle'), '📝 收起');
  // Nothing to export yet: the buttons say so instead of leaving the page.
  assert.deepEqual(await page.$$eval('#exportBtn, #exportMore', (bs) => bs.map((b) => b.disabled)), [true, true]);
  assert.match(await page.getAttribute('#exportBtn', 'title'), /还没有图稿/);
  assert.equal(page.url().split('#')[0], BASE + '/');
  assert.equal(sent.some((r) => r.path.endsWith('/export')), false);

  await page.click('#chatToggle');
  assert.equal(await text(page, 'chatToggle'), '📝 历史');
  assert.equal(await page.isVisible('#chatBody'), false);
  await page.click('#chatToggle');
  assert.equal(await text(page, 'chatToggle'), '📝 收起');
  assert.equal(await page.isVisible('#chatBody'), true);
  await page.click('text=清空');
  assert.deepEqual(await bubbles(page), []);
  assert.equal((await api('GET', '/diagrams/' + d.id + '/messages')).messages.length, 1, '清空 keeps the stored history');
  await page.click('#chatToggle');
  assert.equal(await text(page, 'chatToggle'), '📝 历史');
});

test('names are shown as text, never as markup', async () => {
  await create('<img src=x onerror="window.__owned=1">', 'architecture', '<b>粗</b>');
  page = await openPage(suite.browser);
  await waitListShape(page, ['[▼📁 <b>粗</b> (1)]', '  <img src=x onerror="window.__owned=1">']);
  assert.equal(await page.$('#diagramList img, #diagramList b'), null);
  assert.equal(await page.evaluate(() => window.__owned), undefined);
});

test('a script error shows in the status line', async () => {
  page = await openPage(suite.browser);
  await page.evaluate(() => setTimeout(() => { throw new Error('boom'); }, 0));
  await waitFor(async () => (await text(page, 'statusText')).startsWith('JS错误:'), 'the error line');
  assert.match(await text(page, 'statusText'), /^JS错误:.*boom line:\d+$/);
  page.errors.length = 0; // expected
});
