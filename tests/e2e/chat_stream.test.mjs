// The live chat in the page, against the real studio, the real renderer and the fake provider
// holding its reply between pieces: the reply shows as it is written, with a card for the
// document; stopping ends the provider exchange and keeps nothing; thinking shows and is not kept;
// a failed or stopped chat can be sent again.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { browserSuite, openPage } from '../harness/browser.mjs';
import { api } from '../harness/http.mjs';
import { activeConfig } from '../harness/provider.mjs';
import { clearLibrary } from '../harness/studio.mjs';
import { preview, recordRequests, text, waitFor, selectDiagram } from './pagekit.mjs';

let page;
const suite = browserSuite(() => page, () => { page = null; });

const DOC_TEXT = JSON.stringify(JSON.parse(fs.readFileSync(new URL('../fixtures/examples/architecture.json', import.meta.url), 'utf8')), null, 2);
const cutAt = (s) => DOC_TEXT.indexOf(s);
// The reply in pieces that each change what the card counts: one element, three, then the links.
const PIECES = [
  '好的，这是架构图：\n',
  '```json\n' + DOC_TEXT.slice(0, cutAt('"id": "api"')),
  DOC_TEXT.slice(cutAt('"id": "api"'), cutAt('"connections"')),
  DOC_TEXT.slice(cutAt('"connections"')) + '\n```\n',
  '包含三个组件。',
];
const HELD = { pieces: PIECES, gateEach: true, gateTimeoutMs: 60000 };
const CARD_DONE = '[🗺 架构图 3 个元素 · 2 条连线]';

/**
 * The chat as lines: "👤 text"; "🤖 prose | [icon type stats …] | prose" (… while the card is
 * still being written; "(state)" first while the reply is live); "[buttons]" for a row of actions.
 */
function chatLines(p) {
  return p.$$eval('#chatBody > *', (nodes) => nodes.map((n) => {
    if (n.classList.contains('msg-actions')) return '[' + [...n.querySelectorAll('button')].map((b) => b.textContent).join(' ') + ']';
    const body = n.querySelector('.msg-body');
    if (n.classList.contains('user')) return '👤 ' + body.textContent;
    const parts = body.children.length ? [...body.children].map((c) => (c.dataset.kind === 'doc'
      ? '[' + [...c.querySelector('.doc-head').children].slice(0, 3).map((e) => e.textContent).join(' ') + (c.classList.contains('writing') ? ' …' : '') + ']'
      : c.textContent)) : [body.textContent];
    const live = n.querySelector('.live-tag');
    const note = n.querySelector('.msg-note');
    return '🤖 ' + (live ? '(' + live.textContent.replace(/ \d+s$/, '') + ') ' : '') + parts.join(' | ') + (note ? ' | ' + note.textContent : '');
  }));
}

async function waitLines(p, want, what, timeout = 20000) {
  let last;
  try {
    await waitFor(async () => JSON.stringify(last = await chatLines(p)) === JSON.stringify(want), what, timeout);
  } catch (e) {
    throw new Error(`${e.message}; the chat shows ${JSON.stringify(last)}`);
  }
}

async function send(p, msg) {
  await p.fill('#inputBox', msg);
  await p.keyboard.press('Enter');
}

const stored = async (id) => (await api('GET', '/diagrams/' + id + '/messages')).messages.map((m) => m.role + ': ' + m.content);
const buttons = (p) => p.evaluate(() => ({ send: !document.getElementById('sendBtn').hidden, stop: !document.getElementById('stopBtn').hidden }));

test('the reply shows while the provider holds it, the card counts grow, then the drawing appears', async () => {
  await activeConfig(suite.env.provider, { protocol: 'openai' });
  const { diagram } = await api('POST', '/diagrams', { name: '流式' });
  page = await openPage(suite.browser);
  await selectDiagram(page, '流式', api);
  await suite.env.provider.script([HELD]);
  await send(page, '画一个三层架构');

  const stages = [
    '🤖 (生成中) 好的，这是架构图：\n',
    '🤖 (生成中) 好的，这是架构图： | [🗺 架构图 1 个元素 · 0 条连线 …]',
    '🤖 (生成中) 好的，这是架构图： | [🗺 架构图 3 个元素 · 0 条连线 …]',
    '🤖 (生成中) 好的，这是架构图： | ' + CARD_DONE,
  ];
  for (const [i, line] of stages.entries()) {
    if (i > 0) await suite.env.provider.release();
    await waitLines(page, ['👤 画一个三层架构', line], `piece ${i + 1} in the page`);
    // The provider is still holding the rest of the reply.
    const st = await suite.env.provider.state();
    assert.deepEqual([st.open, (await suite.env.provider.requests())[0].pieceTimes.length], [1, i + 1]);
    assert.deepEqual(await buttons(page), { send: false, stop: true });
    // Until an element is complete there is nothing to draw; from then on a draft may show.
    const shown = await preview(page);
    assert.ok(shown.generating || (i > 0 && shown.draft === '草稿 · 正在生成'), `the preview waits for the drawing: ${JSON.stringify(shown)}`);
  }
  // The code of a document still being written is the part that has arrived.
  await page.click('#chatBody .doc-toggle');
  assert.equal(await page.$eval('#chatBody .doc-code', (c) => c.textContent), DOC_TEXT);
  assert.equal(await page.$eval('#chatBody .doc-toggle', (b) => b.getAttribute('aria-expanded')), 'true');

  await suite.env.provider.release();
  await waitFor(async () => (await text(page, 'statusText')) === '✅ 完成', 'the drawing', 60000);
  await waitLines(page, ['👤 画一个三层架构', '🤖 好的，这是架构图： | ' + CARD_DONE + ' | 包含三个组件。'], 'the finished reply');
  assert.deepEqual(await buttons(page), { send: true, stop: false });
  assert.ok((await preview(page)).frame, 'the drawing is on show');
  assert.equal(await page.$eval('#chatBody .doc-code', (c) => c.textContent), DOC_TEXT, 'the open code box stays open');
  await page.click('#chatBody .doc-toggle');
  assert.equal(await page.isVisible('#chatBody .doc-code'), false);
  assert.deepEqual(await stored(diagram.id), ['user: 画一个三层架构', 'assistant: ' + PIECES.join('')]);
  assert.equal((await suite.env.provider.state()).gateTimeouts, 0);
});

// A 12-element architecture written one element at a time: each draft holds the elements written
// so far, and the final drawing takes the last draft's place.
test('a document written slowly grows as drafts in the preview, then the drawing replaces them', async () => {
  const doc = JSON.parse(fs.readFileSync(new URL('../../renderer/test/fixtures/realistic/arch-ho-k8s-platform.json', import.meta.url), 'utf8'));
  const docText = JSON.stringify(doc, null, 2);
  const cuts = doc.components.map((c) => docText.indexOf(`"id": ${JSON.stringify(c.id)}`));
  const pieces = ['好的：\n```json\n' + docText.slice(0, cuts[1])];
  for (let i = 1; i < cuts.length; i++) pieces.push(docText.slice(cuts[i], cuts[i + 1] ?? docText.length));
  pieces.push('\n```\n');
  await activeConfig(suite.env.provider, { protocol: 'openai' });
  await api('POST', '/diagrams', { name: '生长', type: 'architecture' });
  page = await openPage(suite.browser);
  await selectDiagram(page, '生长', api);
  await suite.env.provider.script([{ pieces, gateEach: true, gateTimeoutMs: 60000 }]);
  await send(page, '画一个平台架构');
  const nodesInDraft = async () => {
    const shown = await preview(page);
    if (!shown.draft) return -1;
    const frame = await (await page.$('#previewBody iframe')).contentFrame();
    return frame ? frame.$$eval('g.node', (n) => n.length).catch(() => -1) : -1;
  };
  const seen = [];
  // The first piece comes at once and completes the first element; each piece let through then
  // completes one more.
  for (let k = 0; k < pieces.length; k++) {
    if (k > 0) await suite.env.provider.release();
    if (k < 3) {
      await waitFor(async () => (await nodesInDraft()) === k + 1, `a draft of ${k + 1} elements`, 30000);
      seen.push(k + 1);
    }
  }
  assert.deepEqual(seen, [1, 2, 3]);
  await waitFor(async () => (await text(page, 'statusText')) === '✅ 完成', 'the drawing', 60000);
  assert.ok((await preview(page)).frame, 'the final drawing is on show, no longer a draft');
  assert.equal(await page.$('#previewBody .draft-badge'), null);
});

test('past replies in the history show the same cards, and the model\'s text never becomes markup', async () => {
  await activeConfig(suite.env.provider, { protocol: 'claude' });
  const { diagram } = await api('POST', '/diagrams', { name: '历史' });
  const hostile = '<img src=x onerror="window.__owned=1">';
  const doc = DOC_TEXT.replace('"label": "API Server"', '"label": "' + hostile.replace(/"/g, '\\"') + '"');
  await suite.env.provider.script([
    { pieces: ['先看 ' + hostile + '：\n```json\n', doc, '\n```\n<b>粗</b>'] },
    { pieces: ['只有文字，', '没有图。'] },
  ]);
  assert.ok((await api('POST', '/chat', { text: '第一次', diagram_id: diagram.id })).diagram_id);
  await api('POST', '/chat', { text: '第二次', diagram_id: diagram.id });

  page = await openPage(suite.browser);
  await selectDiagram(page, '历史', api);
  await page.click('#chatToggle');
  assert.deepEqual(await chatLines(page), [
    '👤 第一次', '🤖 先看 ' + hostile + '： | ' + CARD_DONE + ' | <b>粗</b>', '👤 第二次', '🤖 只有文字，没有图。',
  ]);
  await page.click('#chatBody .doc-toggle');
  assert.equal(await page.$eval('#chatBody .doc-code', (c) => c.textContent), doc);
  assert.equal(await page.$('#chatBody img, #chatBody b'), null);
  assert.equal(await page.evaluate(() => window.__owned), undefined);
});

// Each way of stopping, and whether the page is still there to show it. (Opening another diagram
// does not stop a chat: its reply stays with its own diagram.)
const STOPS = [
  ['the stop button', (p) => p.click('#stopBtn'), true],
  ['Esc', (p) => p.keyboard.press('Escape'), true],
  ['closing the tab', (p) => p.close({ runBeforeUnload: true }), false],
];

test('stopping ends the provider exchange, keeps no reply and draws nothing; a stopped chat can be sent again', async () => {
  for (const [how, stop, onPage] of STOPS) {
    await clearLibrary();
    await suite.env.provider.reset();
    await activeConfig(suite.env.provider, { protocol: 'claude' });
    const { diagram } = await api('POST', '/diagrams', { name: '当前' });
    await api('POST', '/diagrams', { name: '别的' });
    page = await openPage(suite.browser);
    await selectDiagram(page, '当前', api);
    await suite.env.provider.script([HELD]);
    await send(page, '画到一半');
    await waitLines(page, ['👤 画到一半', '🤖 (生成中) 好的，这是架构图：\n'], `${how}: the first piece`);

    await stop(page);
    await waitFor(async () => (await suite.env.provider.state()).open === 0, `${how}: the provider exchange to end`);
    assert.equal((await suite.env.provider.state()).gateTimeouts, 0, `${how}: the exchange ended before any gate ran out`);
    await new Promise((r) => setTimeout(r, 300)); // anything the studio would still store lands here
    assert.deepEqual(await stored(diagram.id), ['user: 画到一半'], how);
    assert.equal((await api('GET', '/diagrams/' + diagram.id)).diagram.html_content, '', `${how}: nothing drawn`);
    assert.equal((await suite.env.provider.requests()).length, 1, how);

    if (onPage) {
      await waitLines(page, ['👤 画到一半', '🤖 好的，这是架构图：\n | ⏹ 已停止：这次回复没有保存', '[↻ 重试]'], `${how}: the stopped reply`);
      assert.equal(await text(page, 'statusText'), '⏹ 已停止');
      assert.equal((await preview(page)).placeholder[1], '已停止');
      assert.deepEqual(await buttons(page), { send: true, stop: false });
      assert.equal(await page.isDisabled('#inputBox'), false);
    } else if (!page.isClosed()) {
      assert.deepEqual(await chatLines(page), [], `${how}: the other diagram's chat is empty`);
      assert.deepEqual(await buttons(page), { send: true, stop: false });
    }
    if (how !== 'the stop button') {
      if (!page.isClosed()) assert.deepEqual(page.errors, [], how);
      await page.context().close();
      page = null;
      continue;
    }
    // The retry sends the same request again, marked as a retry, in place of the stopped reply.
    await suite.env.provider.script([{ pieces: PIECES }]);
    const sent = recordRequests(page);
    await page.click('#chatBody .retry-btn');
    await waitFor(async () => (await text(page, 'statusText')) === '✅ 完成', 'the retried chat', 60000);
    await waitLines(page, ['👤 画到一半', '🤖 好的，这是架构图： | ' + CARD_DONE + ' | 包含三个组件。'], 'the retried reply');
    assert.deepEqual(sent.filter((r) => r.path === '/api/chat').map((r) => r.body), [{ text: '画到一半', diagram_id: diagram.id, retry: true }]);
    // The retry took the stopped turn's place: the request is stored once.
    assert.deepEqual(await stored(diagram.id), ['user: 画到一半', 'assistant: ' + PIECES.join('')]);
    const [, again] = await suite.env.provider.requests();
    assert.deepEqual(JSON.parse(again.body).messages.at(-1), { role: 'user', content: '画到一半' });
    const errors = page.errors;
    await page.context().close();
    page = null;
    assert.deepEqual(errors, [], how);
  }
});

test('thinking shows while the model reasons and is never shown as text or kept', async () => {
  for (const protocol of ['claude', 'openai']) {
    await clearLibrary();
    await suite.env.provider.reset();
    await activeConfig(suite.env.provider, { protocol });
    const { diagram } = await api('POST', '/diagrams', { name: '推理' });
    page = await openPage(suite.browser);
    await selectDiagram(page, '推理', api);
    await suite.env.provider.script([{ gateTimeoutMs: 60000, steps: [
      { thinking: 'THOUGHT-ALPHA ' }, { waitRelease: true }, { thinking: 'THOUGHT-BETA ' }, { waitRelease: true },
      ...PIECES.map((piece) => ({ piece })), { end: true },
    ] }]);
    await send(page, '想一想再画');
    await waitLines(page, ['👤 想一想再画', '🤖 (思考中…) '], `${protocol}: the thinking state`);
    assert.match(await page.$eval('#chatBody .live-tag', (t) => t.textContent), /^思考中… \d+s$/);
    await suite.env.provider.release(2);
    await waitFor(async () => (await text(page, 'statusText')) === '✅ 完成', `${protocol}: the drawing`, 60000);
    await waitLines(page, ['👤 想一想再画', '🤖 好的，这是架构图： | ' + CARD_DONE + ' | 包含三个组件。'], `${protocol}: the reply`);
    assert.equal((await page.textContent('body')).includes('THOUGHT'), false, protocol);
    assert.deepEqual(await stored(diagram.id), ['user: 想一想再画', 'assistant: ' + PIECES.join('')], protocol);
    const errors = page.errors;
    await page.context().close();
    page = null;
    assert.deepEqual(errors, [], protocol);
  }
});

// A failure before the reply and one in the middle of it; each offers a retry that works.
// The bubble says what went wrong in plain words; the service's own text waits behind 详情.
const FAILURES = [
  ['the provider refuses', { status: 500, body: '{"error":{"message":"overloaded"}}' }, 'API error 500: {"error":{"message":"overloaded"}}', '服务商暂时出现故障，请稍后再试。'],
  ['the provider fails mid-reply', { pieces: PIECES.slice(0, 2), error: 'overloaded' }, 'Claude error: overloaded', 'Claude 在生成过程中报告了错误，请稍后重试。'],
];

test('a failed chat says why and offers a retry that sends the same request again', async () => {
  for (const [how, failure, raw, hint] of FAILURES) {
    await clearLibrary();
    await suite.env.provider.reset();
    await activeConfig(suite.env.provider, { protocol: 'claude' });
    const { diagram } = await api('POST', '/diagrams', { name: '失败' });
    page = await openPage(suite.browser);
    await selectDiagram(page, '失败', api);
    await suite.env.provider.script([failure, { pieces: PIECES }]);
    await send(page, '画一个');
    await waitLines(page, ['👤 画一个', `🤖 ❌ 生成失败 | ${hint} | 详情${raw}`, '[↻ 重试 打开设置]'], `${how}: the failure`);
    assert.equal(await text(page, 'statusText'), '❌ 失败');
    assert.deepEqual((await preview(page)).placeholder, ['❌', '生成失败', hint], how);

    const sent = recordRequests(page);
    await page.click('#chatBody .retry-btn');
    await waitFor(async () => (await text(page, 'statusText')) === '✅ 完成', `${how}: the retried chat`, 60000);
    await waitLines(page, ['👤 画一个', '🤖 好的，这是架构图： | ' + CARD_DONE + ' | 包含三个组件。'], `${how}: the retried reply`);
    assert.ok((await preview(page)).frame, how);
    assert.deepEqual(sent.filter((r) => r.path === '/api/chat').map((r) => r.body), [{ text: '画一个', diagram_id: diagram.id, retry: true }], how);
    assert.deepEqual(await stored(diagram.id), ['user: 画一个', 'assistant: ' + PIECES.join('')], how);
    const errors = page.errors;
    await page.context().close();
    page = null;
    assert.deepEqual(errors, [], how);
  }
});

// A reply with no text (the model only thought) and a request left without a reply (stopped,
// failed, or sent while the page was closed): each says so in words and can be sent again, live
// and after the page is opened again. The retry takes the unanswered turn's place.
test('an empty reply and an unanswered request say so and offer a retry, live and after a reload', async () => {
  await activeConfig(suite.env.provider, { protocol: 'openai' });
  const { diagram } = await api('POST', '/diagrams', { name: '空回复' });
  page = await openPage(suite.browser);
  await selectDiagram(page, '空回复', api);
  await suite.env.provider.script([{ steps: [{ thinking: 'only thinking' }, { end: true }] }]);
  await send(page, '画个图');
  const EMPTY = '🤖 ⚠️ 模型没有返回任何文字 | 模型可能只进行了思考，或者在写出内容前就停止了（例如达到了 Max Tokens 上限）。';
  await waitLines(page, ['👤 画个图', EMPTY, '[↻ 重试]'], 'the empty reply, live');
  assert.equal(await text(page, 'statusText'), '⚠️ 没有回复');
  assert.deepEqual(await stored(diagram.id), ['user: 画个图', 'assistant: ']);

  await page.reload();
  await waitLines(page, ['👤 画个图', EMPTY, '[↻ 重试]'], 'the empty reply, after a reload');

  // A request whose chat never ended: after a reload it shows without a reply, with a retry.
  const unanswered = { diagram_id: diagram.id, text: '再画' };
  await suite.env.provider.script([{ status: 500, body: '{"error":{"message":"down"}}' }]);
  await api('POST', '/chat', unanswered);
  await page.reload();
  const NONE = '🤖 ⚠️ 这条需求没有得到回复 | 生成被停止或失败了，回复没有保存。';
  await waitLines(page, ['👤 画个图', EMPTY, '👤 再画', NONE, '[↻ 重试]'], 'the unanswered request');
  assert.equal(await page.$eval('#chatSection', (s) => s.classList.contains('collapsed')), false, 'the retry is in sight');

  await suite.env.provider.script([{ pieces: PIECES }]);
  const sent = recordRequests(page);
  await page.click('#chatBody .retry-btn');
  await waitFor(async () => (await text(page, 'statusText')) === '✅ 完成', 'the retried chat', 60000);
  await waitLines(page, ['👤 画个图', EMPTY, '👤 再画', '🤖 好的，这是架构图： | ' + CARD_DONE + ' | 包含三个组件。'], 'the retried reply in place of the unanswered one');
  assert.deepEqual(sent.filter((r) => r.path === '/api/chat').map((r) => r.body), [{ ...unanswered, retry: true }]);
  assert.deepEqual(await stored(diagram.id), ['user: 画个图', 'assistant: ', 'user: 再画', 'assistant: ' + PIECES.join('')]);
});
