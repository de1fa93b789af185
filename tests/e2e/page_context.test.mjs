// The page keeps the user's context: a reply stays with its own diagram while the user looks at
// another, a failed chat keeps the drawing, the first run leads to the settings without leaving
// diagrams behind, the address names the open diagram, and the frame (split, sidebar, toolbar)
// behaves and is remembered.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, openPage } from '../harness/browser.mjs';
import { BASE, api } from '../harness/http.mjs';
import { activeConfig, DRAWN_PIECES } from '../harness/provider.mjs';
import { clearLibrary } from '../harness/studio.mjs';
import { bubbles, diagramRow, preview, text, waitFor } from './pagekit.mjs';

let page;
const suite = browserSuite(() => page, () => { page = null; });

const stored = async (id) => (await api('GET', '/diagrams/' + id + '/messages')).messages.map((m) => m.role + ': ' + m.content);
const heading = (p) => text(p, 'docTitle');
const hash = (p) => p.evaluate(() => decodeURIComponent(location.hash.slice(1)));
const activeRow = (p) => p.$eval('#diagramList', (l) => l.querySelector('.d-item.active')?.dataset.name ?? null);
const sendShown = (p) => p.evaluate(() => ({ send: !document.getElementById('sendBtn').hidden, stop: !document.getElementById('stopBtn').hidden }));

/**
 * Opens a diagram by its row and waits until the page has settled on it: its heading, and its
 * stored history in the chat (a reply being written, or a note that a request got none, aside).
 */
async function open(p, name) {
  const row = diagramRow(p, name);
  const id = await row.getAttribute('data-id');
  const stored = (await api('GET', '/diagrams/' + id + '/messages')).messages.length;
  await row.click();
  await waitFor(async () => (await heading(p)) === name &&
    (await p.$$eval('#chatBody .msg:not(#loadingMsg):not(.no-reply.none)', (ms) => ms.length)) === stored, `the page to open ${name}`);
}

/** Records, each time the heading changes, the heading and the chat then on show. */
const watchHeading = (p) => p.evaluate(() => {
  window.headingSeen = [];
  const h = document.getElementById('docTitle');
  new MutationObserver(() => window.headingSeen.push({
    heading: h.textContent,
    chat: [...document.querySelectorAll('#chatBody .msg')].map((m) => m.textContent),
  })).observe(h, { childList: true, characterData: true, subtree: true });
});

async function send(p, msg) {
  await p.fill('#inputBox', msg);
  await p.keyboard.press('Enter');
}

test('a reply for a diagram the user has left stays with it; a notice leads back', async () => {
  await clearLibrary();
  await suite.env.provider.reset();
  await activeConfig(suite.env.provider);
  const a = (await api('POST', '/diagrams', { name: '甲图' })).diagram;
  const b = (await api('POST', '/diagrams', { name: '乙图' })).diagram;
  page = await openPage(suite.browser);
  await open(page, '甲图');
  // Each piece waits for the test's release, so the chat is surely under way while the user moves.
  await suite.env.provider.script([{ pieces: DRAWN_PIECES, gateEach: true, gateTimeoutMs: 60000 }]);
  await send(page, '画甲');
  await waitFor(async () => (await suite.env.provider.state()).open === 1, 'the provider exchange');

  await watchHeading(page);
  await open(page, '乙图');
  // The heading never named 乙 over 甲's conversation or its reply being written.
  const seen = await page.evaluate(() => window.headingSeen);
  assert.ok(seen.some((s) => s.heading === '乙图'), JSON.stringify(seen));
  assert.deepEqual(seen.filter((s) => s.heading === '乙图' && s.chat.length), [], 'the heading and the chat switch together');
  assert.equal((await suite.env.provider.state()).open, 1, 'opening another diagram does not stop the chat');
  assert.deepEqual(await sendShown(page), { send: true, stop: false }, 'the other diagram can be used');
  assert.deepEqual(await bubbles(page), []);
  assert.equal(await hash(page), b.id);

  // Back on 甲 while it is still being written: the live reply and the stop button are there.
  await open(page, '甲图');
  await waitFor(async () => (await page.$('#chatBody #loadingMsg')) !== null, 'the live reply under 甲');
  assert.deepEqual(await sendShown(page), { send: false, stop: true });
  assert.ok((await preview(page)).generating, 'the preview says the drawing is being made');

  await open(page, '乙图');
  await suite.env.provider.release(DRAWN_PIECES.length);
  await waitFor(async () => !(await page.$eval('#notice', (n) => n.hidden)), 'the notice');
  // The name is isolated, so a right-to-left name cannot reorder the words around it.
  assert.match(await text(page, 'notice'), /「\u2068甲图\u2069」的新图稿已生成/);
  // Nothing moved: 乙 is still open, its chat empty, its preview its own.
  assert.equal(await heading(page), '乙图');
  assert.equal(await activeRow(page), '乙图');
  assert.equal(await hash(page), b.id);
  assert.deepEqual(await bubbles(page), []);
  assert.deepEqual((await preview(page)).placeholder, ['📊', '暂无预览，输入需求生成']);
  assert.equal((await suite.env.provider.state()).open, 0);
  assert.deepEqual(await stored(a.id), ['user: 画甲', 'assistant: ' + DRAWN_PIECES.join('')]);
  assert.deepEqual(await stored(b.id), []);

  await page.click('#notice button:has-text("打开")');
  await waitFor(async () => (await heading(page)) === '甲图', 'the link to open 甲');
  await page.waitForSelector('#previewBody iframe');
  assert.deepEqual((await bubbles(page)).map((m) => m.role), ['user', 'ai']);
  assert.equal(await hash(page), a.id);
  assert.deepEqual(page.errors, []);
});

test('two diagrams can chat at once, each reply with its own diagram', async () => {
  await clearLibrary();
  await suite.env.provider.reset();
  await activeConfig(suite.env.provider);
  const a = (await api('POST', '/diagrams', { name: '慢图' })).diagram;
  const b = (await api('POST', '/diagrams', { name: '快图' })).diagram;
  page = await openPage(suite.browser);
  await suite.env.provider.script([
    { pieces: DRAWN_PIECES, gateEach: true, gateTimeoutMs: 60000 },
    { pieces: ['只聊天，', '不画图。'] },
  ]);
  await open(page, '慢图');
  await send(page, '慢慢画');
  await waitFor(async () => (await suite.env.provider.state()).open === 1, 'the first exchange');
  await open(page, '快图');
  await send(page, '快快答');
  await waitFor(async () => (await stored(b.id)).length === 2, 'the second reply');
  await waitFor(async () => (await bubbles(page)).length === 2, 'the second reply on show');
  assert.deepEqual((await bubbles(page)).map((m) => m.text), ['快快答', '只聊天，不画图。']);
  assert.deepEqual(await sendShown(page), { send: true, stop: false });

  await suite.env.provider.release(DRAWN_PIECES.length);
  await waitFor(async () => !(await page.$eval('#notice', (n) => n.hidden)), 'the notice for the first');
  assert.equal(await heading(page), '快图');
  assert.deepEqual(await stored(a.id), ['user: 慢慢画', 'assistant: ' + DRAWN_PIECES.join('')]);
  assert.deepEqual(page.errors, []);
});

test('a failed chat keeps the drawing and says why in the conversation, with retry and settings', async () => {
  await clearLibrary();
  await suite.env.provider.reset();
  await activeConfig(suite.env.provider);
  const d = (await api('POST', '/diagrams', { name: '有图' })).diagram;
  await suite.env.provider.script([{ pieces: DRAWN_PIECES }]);
  await api('POST', '/chat', { text: '先画', diagram_id: d.id });
  page = await openPage(suite.browser);
  await open(page, '有图');
  await page.waitForSelector('#previewBody iframe');

  await suite.env.provider.script([{ status: 401, body: '{"error":{"message":"bad key"}}' }]);
  await send(page, '再改改');
  await waitFor(async () => (await page.$('#chatBody .msg.failed')) !== null, 'the failure');
  assert.ok((await preview(page)).frame, 'the drawing on file is still on show');
  assert.deepEqual(await page.$$eval('#openBtn, #copyBtn, #exportBtn, #exportMore', (bs) => bs.map((b) => b.disabled)),
    [false, false, false, false], 'and can still be exported');
  const failure = await page.$eval('#chatBody .msg.failed', (m) => ({
    title: m.querySelector('.fail-title').textContent,
    hint: m.querySelector('.fail-hint').textContent,
    detailOpen: m.querySelector('details').open,
    detail: m.querySelector('details code').textContent,
  }));
  assert.equal(failure.title, '❌ 生成失败');
  assert.match(failure.hint, /API Key/);
  assert.equal(failure.detailOpen, false, 'the raw text waits behind 详情');
  assert.match(failure.detail, /^API error 401/);
  assert.deepEqual(await page.$$eval('#chatBody .msg-actions button', (bs) => bs.map((b) => b.textContent)), ['↻ 重试', '打开设置']);
  assert.equal(await page.$eval('#chatSection', (s) => s.classList.contains('collapsed')), false, 'sending unfolded the chat');
  assert.match(await page.$eval('#announcer', (a) => a.textContent), /生成失败/);

  await page.click('#chatBody .msg-actions button:has-text("打开设置")');
  await waitFor(() => page.$eval('#settingsModal', (m) => m.classList.contains('show')), 'the settings');
  assert.deepEqual(page.errors, []);
});

test('first run: no model leads to the settings, and a request that cannot be sent makes no diagram', async () => {
  await clearLibrary();
  await suite.env.provider.reset();
  for (const c of (await api('GET', '/configs')).configs) await api('DELETE', '/configs/' + c.id);
  page = await openPage(suite.browser);
  await waitFor(() => page.$eval('#setupCard', (c) => !c.hidden), 'the first-run card');
  const examples = await page.$$eval('#setupExamples button', (bs) => bs.map((b) => b.textContent));
  assert.ok(examples.length >= 2, 'a few example requests');

  await page.click('#setupExamples button');
  assert.equal(await page.inputValue('#inputBox'), examples[0]);
  await page.keyboard.press('Enter');
  await page.waitForTimeout(300);
  assert.deepEqual((await api('GET', '/diagrams')).diagrams, [], 'no diagram was made');
  assert.equal(await page.inputValue('#inputBox'), examples[0], 'the text is kept');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'setupOpenBtn');
  assert.deepEqual(await bubbles(page), []);

  // Once a model is active the card goes, and the same request is sent.
  await activeConfig(suite.env.provider);
  await suite.env.provider.script([{ pieces: ['好的，', '没有图。'] }]);
  await page.click('#setupOpenBtn');
  await waitFor(() => page.$eval('#settingsModal', (m) => m.classList.contains('show')), 'the settings');
  await page.keyboard.press('Escape');
  await waitFor(() => page.$eval('#setupCard', (c) => c.hidden), 'the card to go once a model is active');
  await page.focus('#inputBox');
  await page.keyboard.press('Enter');
  await waitFor(async () => (await api('GET', '/diagrams')).diagrams.length === 1, 'the diagram of the request');
  assert.deepEqual(page.errors, []);
});

test('the address names the open diagram: reload, back and forward, and an unknown one', async () => {
  await clearLibrary();
  const a = (await api('POST', '/diagrams', { name: '链接甲' })).diagram;
  const b = (await api('POST', '/diagrams', { name: '链接乙' })).diagram;
  page = await openPage(suite.browser);
  await open(page, '链接甲');
  await open(page, '链接乙');
  assert.equal(await hash(page), b.id);

  await page.reload();
  await waitFor(async () => (await heading(page)) === '链接乙', 'the reload to reopen 乙');
  assert.equal(await activeRow(page), '链接乙');

  await page.goBack();
  await waitFor(async () => (await heading(page)) === '链接甲', 'back to 甲');
  assert.equal(await hash(page), a.id);
  await page.goForward();
  await waitFor(async () => (await heading(page)) === '链接乙', 'forward to 乙');

  await page.goto(BASE + '/#dia_404');
  await waitFor(async () => ((await preview(page)).placeholder || [])[1] === '找不到这个架构图', 'the unknown diagram');
  assert.equal(await heading(page), '未打开架构图');
  assert.equal(await activeRow(page), null);

  // A deep link in a fresh tab opens that diagram directly.
  const other = await suite.browser.newPage();
  await other.goto(BASE + '/#' + encodeURIComponent(a.id));
  await waitFor(async () => (await heading(other)) === '链接甲', 'the link in a new tab');
  await other.close();
  assert.deepEqual(page.errors, []);
});

test('the split, the sidebar and the toolbar: dragged, hidden, remembered, disabled with nothing to act on', async () => {
  await clearLibrary();
  await activeConfig(suite.env.provider); // without a model the first-run card takes the chat's place
  await api('POST', '/diagrams', { name: '布局' });
  page = await openPage(suite.browser, { viewport: { width: 800, height: 600 } });
  // Nothing open: nothing to open, copy or export.
  const toolbar = () => page.$$eval('#openBtn, #copyBtn, #exportBtn, #exportMore', (bs) => bs.map((b) => b.disabled));
  assert.deepEqual(await toolbar(), [true, true, true, true]);
  await open(page, '布局');
  assert.deepEqual(await toolbar(), [true, true, true, true], 'a diagram without a drawing');

  const chatHeight = () => page.$eval('#chatSection', (s) => Math.round(s.getBoundingClientRect().height));
  const previewHeight = () => page.$eval('#previewBody', (s) => Math.round(s.getBoundingClientRect().height));
  assert.ok(await previewHeight() >= 150, `the drawing keeps room at 800×600: ${await previewHeight()} px`);
  const sp = await page.$eval('#splitter', (s) => { const r = s.getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; });
  const before = await chatHeight();
  await page.mouse.move(sp.x, sp.y);
  await page.mouse.down();
  await page.mouse.move(sp.x, sp.y + 60, { steps: 4 });
  await page.mouse.up();
  const dragged = await chatHeight();
  assert.ok(Math.abs(dragged - (before - 60)) <= 2, `dragging down 60 px: ${before} -> ${dragged}`);
  await page.focus('#splitter');
  await page.keyboard.press('ArrowUp');
  assert.ok(Math.abs(await chatHeight() - (dragged + 20)) <= 2, 'the arrow key steps the split');
  const chosen = await chatHeight();

  await page.click('#sidebarHideBtn');
  assert.equal(await page.isVisible('#sidebar'), false);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'sidebarShowBtn');

  await page.reload();
  await waitFor(async () => (await heading(page)) === '布局', 'the reload');
  assert.equal(await page.isVisible('#sidebar'), false, 'the hidden sidebar is remembered');
  assert.ok(Math.abs(await chatHeight() - chosen) <= 2, 'the split is remembered');
  await page.keyboard.press('Control+b');
  assert.equal(await page.isVisible('#sidebar'), true);
  assert.deepEqual(page.errors, []);
});

test('keyboard only: open a diagram from the list, chat, read the reply, stop a second chat with Esc', async () => {
  await clearLibrary();
  await suite.env.provider.reset();
  await activeConfig(suite.env.provider);
  const d = (await api('POST', '/diagrams', { name: '键盘' })).diagram;
  page = await openPage(suite.browser);
  // The first stop is the way past the sidebar; then the sidebar's controls lead to the list.
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), '跳到对话输入框');
  let guard = 0;
  while (!(await page.evaluate(() => document.activeElement.matches('#diagramList .d-item'))) && guard++ < 12) await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.name), '键盘');
  await page.keyboard.press('Enter');
  await waitFor(async () => (await heading(page)) === '键盘', 'the diagram to open');

  await suite.env.provider.script([{ pieces: DRAWN_PIECES }, { pieces: DRAWN_PIECES, gateEach: true, gateTimeoutMs: 60000 }]);
  await page.keyboard.press('Control+l');
  await page.keyboard.type('画一个系统');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#previewBody iframe', { timeout: 30000 });
  await waitFor(async () => (await page.$eval('#announcer', (a) => a.textContent)).includes('回复完成'), 'the reply to be announced');
  // The chat log is a tab stop of its own, so a long history can be scrolled from the keyboard.
  assert.equal(await page.$eval('#chatBody', (b) => b.tabIndex), 0);

  await page.keyboard.press('Control+l');
  await page.keyboard.type('再画一个');
  await page.keyboard.press('Enter');
  await waitFor(async () => (await suite.env.provider.state()).open === 1, 'the second exchange');
  await page.keyboard.press('Escape');
  await waitFor(async () => (await suite.env.provider.state()).open === 0, 'Esc to stop it');
  await waitFor(async () => (await page.$('#chatBody .retry-btn')) !== null, 'the retry');
  assert.deepEqual(await stored(d.id), ['user: 画一个系统', 'assistant: ' + DRAWN_PIECES.join(''), 'user: 再画一个']);
  assert.deepEqual(page.errors, []);
});
