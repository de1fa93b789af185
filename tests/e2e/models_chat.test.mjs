// Model configurations and chats through the page, against the real studio, the fake provider and
// the real renderer tool.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { browserSuite, openPage } from '../harness/browser.mjs';
import { api, BASE } from '../harness/http.mjs';
import {
  waitListShape, status, preview, isShown, bubbles, diagramRow, recordRequests, text, waitFor, selectDiagram,
} from './pagekit.mjs';

let page;
const suite = browserSuite(() => page, () => { page = null; });

const DOCUMENT = JSON.parse(fs.readFileSync(new URL('../fixtures/examples/architecture.json', import.meta.url), 'utf8'));
const DRAWN_REPLY = ['好的，这是架构图：\n', '```json\n', JSON.stringify(DOCUMENT, null, 2), '\n```\n', '包含三个组件。'];

/** An active OpenAI-compatible configuration that talks to the fake provider. */
async function activeConfig(name = '本地模型') {
  const { id } = await api('POST', '/configs', {
    name, provider: 'openai_compatible', base_url: suite.env.provider.url + '/v1', model_name: 'fake-model',
    api_key: 'sk-local', temperature: 0.3, max_tokens: 4096,
  });
  await api('POST', '/configs/' + id + '/active');
  return id;
}

/** A diagram that already has a drawing, made through the chat endpoint itself. */
async function drawnDiagram(name) {
  const { diagram } = await api('POST', '/diagrams', { name });
  await suite.env.provider.script([{ pieces: DRAWN_REPLY }]);
  const r = await api('POST', '/chat', { text: '画出来', diagram_id: diagram.id });
  assert.ok(r.html, 'the studio made no drawing: ' + JSON.stringify(r).slice(0, 300));
  return (await api('GET', '/diagrams/' + diagram.id)).diagram;
}

const settingsRows = (p) => p.$$eval('#settingsBody .config-item', (rows) => rows.map((r) => ({
  name: r.querySelector('.cfg-name').textContent,
  model: r.querySelector('.cfg-model').textContent,
  badge: r.querySelector('.cfg-badge') ? r.querySelector('.cfg-badge').textContent : null,
  buttons: [...r.querySelectorAll('button')].map((b) => b.textContent),
  active: r.classList.contains('active'),
})));
/** The last reply's parts as shown: prose as its text, a document card as "icon type stats". */
const replyParts = (p) => p.$$eval('#chatBody .msg.ai', (msgs) => [...msgs.at(-1).querySelector('.msg-body').children]
  .map((c) => (c.dataset.kind === 'doc' ? [...c.querySelector('.doc-head').children].slice(0, 3).map((e) => e.textContent).join(' ') : c.textContent)));
const selectorOptions = (p) => p.$eval('#modelSelect', (s) => ({
  disabled: s.disabled, options: [...s.options].map((o) => o.text), selected: s.options[s.selectedIndex]?.text,
}));
async function openSettings(p) {
  // The dialog keeps its last body while hidden; empty it so that only a fresh drawing counts.
  await p.$eval('#settingsBody', (b) => b.replaceChildren());
  await p.click('.sb-actions >> text=设置');
  await p.waitForSelector('#cfgPreset');
}
async function setSlider(p, value) {
  await p.$eval('#cfgTemp', (s, v) => { s.value = v; s.dispatchEvent(new Event('input', { bubbles: true })); }, value);
}

const PRESET_TABLE = [
  // key, option text, protocol, path the base URL ends with, model
  ['claude', 'Claude (Anthropic)', 'claude', '', 'claude-sonnet-4-20250514'],
  ['deepseek', 'DeepSeek', 'openai_compatible', '/v1', 'deepseek-chat'],
  ['glm', '智谱 GLM', 'openai_compatible', '/api/paas/v4', 'glm-4-flash'],
  ['qwen', '通义千问', 'openai_compatible', '/compatible-mode/v1', 'qwen-plus'],
  ['doubao', '豆包', 'openai_compatible', '/api/v3', 'doubao-pro-32k'],
  ['moonshot', 'Moonshot', 'openai_compatible', '/v1', 'moonshot-v1-auto'],
  ['minimax', 'MiniMax', 'openai_compatible', '/v1', 'abab6.5s-chat'],
  ['ernie', '百度文心', 'openai_compatible', '/rpc/2.0/ai_custom/v1/wenxinworkshop/chat', 'com_pro'],
  ['hunyuan', '腾讯混元', 'openai_compatible', '/v1', 'hunyuan-pro'],
  ['longcat', 'LongCat', 'openai_compatible', '/openai', 'LongCat-2.0'],
  // Servers on the user's own machine: plain http on localhost, a model to fill in for LM Studio.
  ['ollama', 'Ollama（本地）', 'openai_compatible', '/v1', 'qwen2.5:7b', 'localhost:11434'],
  ['lmstudio', 'LM Studio（本地）', 'openai_compatible', '/v1', '', 'localhost:1234'],
  ['custom', '自定义', 'openai_compatible', null, null],
];

test('the settings form: presets, the custom choice, and the checks before and after saving', async () => {
  page = await openPage(suite.browser);
  const sent = recordRequests(page);
  await openSettings(page);
  assert.equal(await isShown(page, 'settingsModal'), true);
  assert.deepEqual(await settingsRows(page), [], 'no list without configurations');
  assert.deepEqual(await page.$$eval('#cfgPreset option', (os) => os.map((o) => [o.value, o.text])),
    PRESET_TABLE.map(([k, t]) => [k, t]));
  const form = () => page.evaluate(() => ['cfgType', 'cfgURL', 'cfgModel', 'cfgName', 'cfgKey']
    .map((id) => document.getElementById(id).value));
  assert.deepEqual(await form(), ['claude', 'https://api.anthropic.com', 'claude-sonnet-4-20250514', '', '']);
  assert.equal(await page.getAttribute('#cfgKey', 'type'), 'password');
  assert.deepEqual([await text(page, 'cfgTempVal'), await page.inputValue('#cfgTokens')], ['0.3', '8192']);

  await page.fill('#cfgName', '我的配置');
  await page.fill('#cfgKey', 'sk-secret');
  for (const [key, , protocol, urlPath, model, localHost] of PRESET_TABLE) {
    const prev = await form();
    await page.selectOption('#cfgPreset', key);
    const [type, url, m, name, apiKey] = await form();
    assert.equal(type, protocol, key);
    if (urlPath === null) {
      // "自定义" keeps what the previous choice filled in, for editing.
      assert.deepEqual([url, m], [prev[1], prev[2]]);
    } else {
      const u = new URL(url);
      assert.equal(u.protocol, localHost ? 'http:' : 'https:', key);
      if (localHost) assert.equal(u.host, localHost, key);
      assert.equal(u.pathname.replace(/^\/$/, ''), urlPath, key);
      assert.ok(url.endsWith(urlPath === '' ? u.host : urlPath), `${key}: ${url} has no trailing slash`);
      assert.equal(m, model, key);
    }
    assert.deepEqual([name, apiKey], ['我的配置', 'sk-secret'], 'name and key are never touched');
    // A local server takes any text as its key, and the form says so.
    const hint = await text(page, 'cfgKeyHint');
    if (localHost) assert.match(hint, /任意文字/, key);
    else assert.equal(hint, '', key);
  }

  // The slider shows its value at once.
  await setSlider(page, '0.7');
  assert.equal(await text(page, 'cfgTempVal'), '0.7');

  // No name: said under the field, no native dialog, nothing sent.
  await page.fill('#cfgName', '   ');
  await page.click('#cfgSaveBtn');
  await waitFor(async () => (await text(page, 'cfgNameErr')) === '请填写名称', 'the mark on the name');
  assert.equal(await page.getAttribute('#cfgName', 'aria-invalid'), 'true');
  assert.deepEqual(page.dialogs, []);
  assert.equal(sent.filter((r) => r.path === '/api/configs' && r.method === 'POST').length, 0);

  // No key for a new configuration: said under the key field; what was typed stays.
  await page.fill('#cfgName', '没有密钥');
  await page.fill('#cfgKey', '');
  await page.click('#cfgSaveBtn');
  await waitFor(async () => (await text(page, 'cfgKeyErr')) === '请填写 API Key', 'the mark on the key');
  assert.equal(await text(page, 'cfgNameErr'), '');
  assert.equal(await page.inputValue('#cfgName'), '没有密钥');
  assert.deepEqual((await api('GET', '/configs')).configs, []);

  // A connection test without a key names the problem and how to fix it.
  await page.click('#settingsBody >> text=测试连接');
  await waitFor(async () => (await text(page, 'testResult')) === '❌ no API key', 'the test result');
  assert.equal(await page.getAttribute('#testResult', 'class'), 'test-result err');
  assert.match(await text(page, 'testHint'), /API Key/);

  // Reopening starts again from the claude preset.
  await page.selectOption('#cfgPreset', 'glm');
  await page.click('#settingsModal .modal-close');
  assert.equal(await isShown(page, 'settingsModal'), false);
  await openSettings(page);
  await waitFor(async () => (await form())[0] === 'claude', 'the claude preset');
  assert.deepEqual((await form()).slice(0, 4), ['claude', 'https://api.anthropic.com', 'claude-sonnet-4-20250514', '']);
});

test('add a configuration from a preset, test it against the provider, save, and switch models', async () => {
  page = await openPage(suite.browser);
  const sent = recordRequests(page);
  await openSettings(page);
  await page.selectOption('#cfgPreset', 'deepseek');
  await page.fill('#cfgName', '  本地 DeepSeek ');
  await page.fill('#cfgURL', suite.env.provider.url + '/v1');
  await page.fill('#cfgKey', 'sk-e2e-key');
  await setSlider(page, '0.7');
  await page.fill('#cfgTokens', '12.7');

  // The provider holds its answer until released, so the running state can be seen.
  await suite.env.provider.script([{ steps: [{ waitRelease: true }, { piece: 'ok' }, { end: true }] }]);
  await page.click('#settingsBody >> text=测试连接');
  assert.equal(await text(page, 'testResult'), '测试中...');
  assert.equal(await page.getAttribute('#testResult', 'class'), 'test-result');
  await waitFor(async () => (await suite.env.provider.requests()).length === 1, 'the probe to reach the provider', 20000);
  await suite.env.provider.release();
  await waitFor(async () => (await text(page, 'testResult')) === '✅ 成功', 'a successful test', 20000);
  assert.equal(await page.getAttribute('#testResult', 'class'), 'test-result ok');
  const [probe] = await suite.env.provider.requests();
  assert.equal(probe.path, '/v1/chat/completions');
  assert.equal(probe.headers.authorization, 'Bearer sk-e2e-key');
  assert.equal(JSON.parse(probe.body).model, 'deepseek-chat');
  assert.deepEqual(sent.find((r) => r.path === '/api/configs/test').body,
    { provider: 'openai_compatible', base_url: suite.env.provider.url + '/v1', model_name: 'deepseek-chat', api_key: 'sk-e2e-key' });
  assert.equal(await page.inputValue('#cfgName'), '  本地 DeepSeek ', 'a test keeps the form');

  await page.click('#cfgSaveBtn');
  await waitFor(async () => (await settingsRows(page)).length === 1, 'the new row');
  assert.deepEqual(await settingsRows(page), [{ name: '○ 本地 DeepSeek', model: 'deepseek-chat', badge: null, buttons: ['启用', '编辑', '删除'], active: false }]);
  // The form keeps the saved configuration, now to edit it; the key stays where it is stored.
  assert.deepEqual([await page.inputValue('#cfgName'), await page.inputValue('#cfgKey'), await text(page, 'cfgHeading')],
    ['本地 DeepSeek', '', '编辑「本地 DeepSeek」']);
  assert.equal(await text(page, 'testResult'), '✅ 已保存');
  assert.deepEqual(sent.find((r) => r.path === '/api/configs' && r.method === 'POST').body, {
    name: '本地 DeepSeek', provider: 'openai_compatible', base_url: suite.env.provider.url + '/v1',
    model_name: 'deepseek-chat', api_key: 'sk-e2e-key', temperature: 0.7, max_tokens: 12,
  });
  const [stored] = (await api('GET', '/configs')).configs;
  assert.equal(JSON.stringify(stored).includes('sk-e2e-key'), false);
  assert.deepEqual([stored.temperature, stored.max_tokens, stored.is_active], [0.7, 12, false]);

  // The selector learns about it at once, with the dialog still open.
  await waitFor(async () => !(await selectorOptions(page)).disabled, 'the selector to fill');
  assert.equal(await isShown(page, 'settingsModal'), true);
  await page.click('#settingsModal .modal-close');
  const spare = (await api('POST', '/configs', { name: '备用', provider: 'claude', base_url: 'https://example.invalid',
    model_name: 'm', api_key: 'k' })).id;
  await openSettings(page);
  await page.click('#settingsModal .modal-close');
  await waitFor(async () => (await selectorOptions(page)).options.length === 2, 'both options');
  assert.deepEqual(await selectorOptions(page), { disabled: false, options: ['○ 本地 DeepSeek', '○ 备用'], selected: '○ 本地 DeepSeek' });

  // Switching activates at once on the service; the marks catch up at the next close of the dialog.
  await page.selectOption('#modelSelect', spare);
  await waitFor(async () => (await api('GET', '/configs')).configs.find((c) => c.id === spare).is_active, 'the switch');
  await page.selectOption('#modelSelect', stored.id);
  await waitFor(async () => (await api('GET', '/configs')).configs.find((c) => c.id === stored.id).is_active, 'the switch back');
  assert.deepEqual((await selectorOptions(page)).options, ['○ 本地 DeepSeek', '○ 备用']);
  await openSettings(page);
  await waitFor(async () => (await settingsRows(page)).length === 2, 'the list');
  assert.deepEqual(await settingsRows(page), [
    { name: '● 本地 DeepSeek', model: 'deepseek-chat', badge: '当前', buttons: ['编辑', '删除'], active: true },
    { name: '○ 备用', model: 'm', badge: null, buttons: ['启用', '编辑', '删除'], active: false },
  ]);
  await page.click('#settingsModal .modal-close');
  await waitFor(async () => (await selectorOptions(page)).options[0] === '● 本地 DeepSeek', 'the marks');
  assert.equal((await selectorOptions(page)).selected, '● 本地 DeepSeek');

  // "启用" in the dialog; "删除" asks first, and cancelling sends nothing.
  await openSettings(page);
  await page.click('#settingsBody .config-item:nth-child(2) >> text=启用');
  await waitFor(async () => (await settingsRows(page))[1]?.badge === '当前', 'the activation');
  const deletes = () => sent.filter((r) => r.method === 'DELETE').length;
  await page.click('#settingsBody .config-item:nth-child(2) >> text=删除');
  assert.equal(await text(page, 'confirmMsg'), '删除配置「备用」？');
  await page.click('#confirmModal button:text-is("取消")');
  await page.waitForTimeout(200);
  assert.equal(deletes(), 0);
  await page.click('#settingsBody .config-item:nth-child(2) >> text=删除');
  await page.click('#confirmModal button:text-is("删除")');
  await waitFor(async () => (await settingsRows(page)).length === 1, 'the deletion');
  assert.deepEqual((await api('GET', '/configs')).configs.map((c) => [c.name, c.is_active]), [['本地 DeepSeek', false]]);
});

test('max tokens and temperature are sent as read from the form', async () => {
  page = await openPage(suite.browser);
  const sent = recordRequests(page);
  await openSettings(page);
  const cases = [['', 8192], ['0', 8192], ['-5', -5], ['12.7', 12], ['4096', 4096]];
  for (const [field] of cases) {
    await page.fill('#cfgName', 'tokens ' + field);
    await page.fill('#cfgKey', 'k');
    await page.fill('#cfgTokens', field);
    const n = (await settingsRows(page)).length;
    await page.click('#cfgSaveBtn');
    await waitFor(async () => (await settingsRows(page)).length === n + 1, 'the save of ' + field);
    // A save keeps the configuration in the form; the next one is a new configuration again.
    await page.click('#cfgCancelEditBtn');
  }
  const bodies = sent.filter((r) => r.path === '/api/configs' && r.method === 'POST').map((r) => r.body);
  assert.deepEqual(bodies.map((b) => b.max_tokens), cases.map(([, want]) => want));
  assert.deepEqual([...new Set(bodies.map((b) => b.temperature))], [0.3], 'an untouched slider sends 0.3');
});

test('a failed connection test shows the provider\'s answer and what it means', async () => {
  page = await openPage(suite.browser);
  await suite.env.provider.script([{ status: 401, body: '{"error":{"message":"invalid api key"}}' }]);
  await openSettings(page);
  await page.selectOption('#cfgPreset', 'moonshot');
  await page.fill('#cfgURL', suite.env.provider.url + '/v1');
  await page.fill('#cfgKey', 'sk-wrong');
  await page.click('#settingsBody >> text=测试连接');
  await waitFor(async () => (await text(page, 'testResult')).startsWith('❌'), 'the test result', 20000);
  assert.equal(await text(page, 'testResult'), '❌ API error 401: {"error":{"message":"invalid api key"}}');
  assert.equal(await page.getAttribute('#testResult', 'class'), 'test-result err');
  assert.match(await text(page, 'testHint'), /API Key/);
});

test('a chat sent with Enter shows the waiting states, then the drawing in a sandboxed frame', async () => {
  await activeConfig();
  page = await openPage(suite.browser);
  const sent = recordRequests(page);
  await suite.env.provider.script([{ steps: [{ waitRelease: true }, ...DRAWN_REPLY.map((piece) => ({ piece })), { end: true }] }]);

  await page.fill('#inputBox', '画一个三层架构');
  await page.keyboard.press('Enter');
  await waitFor(() => page.isVisible('#stopBtn'), 'the waiting state');
  assert.equal(await page.isVisible('#sendBtn'), false, 'the stop button takes the send button\'s place');
  assert.equal(await page.isDisabled('#sendBtn'), true);
  assert.equal(await page.isDisabled('#inputBox'), true);
  assert.equal(await page.$eval('#inputBox', (b) => b.style.opacity), '0.5');
  assert.equal(await page.inputValue('#inputBox'), '');
  assert.equal(await text(page, 'statusText'), '⏳ AI 正在生成...');
  assert.deepEqual(await preview(page), { generating: '⏳\nAI 正在生成架构图...' });
  assert.equal(await page.$eval('#previewBody .gen-icon', (e) => [e.textContent, getComputedStyle(e).animationName].join(' ')), '⏳ pulse');
  await waitListShape(page, ['画一个三层架构']);
  assert.deepEqual(await bubbles(page), [
    { role: 'user', text: '画一个三层架构', id: undefined },
    { role: 'ai', text: '', id: 'loadingMsg' },
  ]);
  assert.match(await page.$eval('#loadingMsg .live-tag', (t) => t.textContent), /^等待回复 \d+s$/);

  // While the reply is awaited neither Enter nor the button sends again, even with text in the
  // box. The box is disabled, so the Enter is dispatched to it; the count shows that it did reach
  // the box's listeners.
  const delivered = await page.$eval('#inputBox', (box) => {
    let n = 0;
    box.addEventListener('keydown', () => { n++; });
    box.value = '再发一次';
    box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    box.value = '';
    return n;
  });
  assert.equal(delivered, 1);
  await page.$eval('#sendBtn', (b) => b.click());
  await page.waitForTimeout(300);
  assert.equal(sent.filter((r) => r.path === '/api/chat').length, 1);

  await suite.env.provider.release();
  await waitFor(async () => (await text(page, 'statusText')) === '✅ 完成', 'the drawing', 60000);
  assert.deepEqual(await status(page), { text: '✅ 完成', info: '架构图已更新' });
  assert.equal(await text(page, 'sendBtn'), '发送 ➤');
  assert.equal(await page.isVisible('#sendBtn'), true);
  assert.equal(await page.isVisible('#stopBtn'), false);
  assert.equal(await page.isDisabled('#inputBox'), false);
  const shownMsgs = await bubbles(page);
  assert.deepEqual(shownMsgs.map((b) => [b.role, b.id]), [['user', undefined], ['ai', undefined]]);
  assert.equal(shownMsgs[0].text, '画一个三层架构');
  // The reply's prose as text, its document as a card.
  assert.deepEqual(await replyParts(page), ['好的，这是架构图：', '🗺 架构图 3 个元素 · 2 条连线', '包含三个组件。']);

  const shown = await preview(page);
  assert.equal(shown.frame.sandbox, 'allow-scripts');
  assert.match(shown.frame.src, /^blob:http:\/\/127\.0\.0\.1:18888\//);
  const [made] = (await api('GET', '/diagrams')).diagrams;
  assert.ok(made.html_content.length > 0);
  // The frame shows exactly the stored drawing.
  assert.equal(await page.evaluate((src) => fetch(src).then((r) => r.text()), shown.frame.src), made.html_content);
  const frame = page.frames().find((f) => f.url() === shown.frame.src);
  assert.ok(frame, 'the drawing frame is loaded');
  await frame.waitForLoadState();
  const inside = await frame.evaluate(() => document.documentElement.textContent);
  for (const label of ['API Server', 'PostgreSQL']) assert.ok(inside.includes(label), `the drawing shows ${label}`);
  // The drawing runs in an origin of its own: it can neither reach the page nor call the API as it.
  assert.equal(await frame.evaluate(() => self.origin), 'null');
  assert.equal(await frame.evaluate(() => { try { return parent.document.title; } catch { return 'blocked'; } }), 'blocked');

  // What reached the provider: the whole history, the user's text last.
  const [req] = await suite.env.provider.requests();
  const messages = JSON.parse(req.body).messages;
  assert.deepEqual(messages.at(-1), { role: 'user', content: '画一个三层架构' });
});

test('copy, export and open in the browser with a drawing', async () => {
  await activeConfig();
  const d = await drawnDiagram('已画好');
  page = await openPage(suite.browser);
  await selectDiagram(page, '已画好', api);
  await page.waitForSelector('#previewBody iframe');

  await page.click('.bar-actions >> text=复制');
  await waitFor(async () => (await text(page, 'statusText')) === '已复制', 'the copy');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), d.html_content);

  const [download] = await Promise.all([page.waitForEvent('download'), page.click('.bar-actions >> text=导出')]);
  assert.equal(download.suggestedFilename(), 'corvane.html');
  assert.equal(fs.readFileSync(await download.path(), 'utf8'), d.html_content);
  assert.equal(page.url().split('#')[0], BASE + '/', 'the workspace stays in the window');

  const [tab] = await Promise.all([page.context().waitForEvent('page'), page.click('.bar-actions >> text=浏览器')]);
  await tab.waitForLoadState();
  assert.match(tab.url(), /^blob:http:\/\/127\.0\.0\.1:18888\//);
  assert.equal(await tab.evaluate(() => window.opener), null);
  // The drawing renders in a frame of its own origin, not with the studio's.
  const drawing = tab.frames().find((f) => f !== tab.mainFrame());
  await drawing.waitForLoadState();
  assert.ok((await drawing.evaluate(() => document.documentElement.textContent)).includes('API Server'));
  assert.equal(await drawing.evaluate(() => self.origin), 'null');
  await tab.close();
});

// A drawing with a script of its own that reaches for the studio: the API by relative and full
// address, the window around it and the one that opened it. It records what it got in its text.
const GRABBY = `<!DOCTYPE html><html><body><svg class="diagram" width="200" height="60"><text x="5" y="30">抓取者</text></svg>
<pre id="out"></pre><script>
const out = document.getElementById('out');
const note = (what, v) => { out.textContent += what + '=' + v + '\\n'; };
const tryIt = (what, f) => { try { note(what, String(f())); } catch (e) { note(what, 'refused'); } };
tryIt('parent', () => parent.document.title);
tryIt('top', () => top.location.href);
tryIt('opener', () => (opener ? opener.document.title : 'none'));
tryIt('cookie', () => document.cookie);
for (const [what, url] of [['relative', '/api/configs'], ['full', '${BASE}/api/configs']]) {
  fetch(url).then((r) => r.text()).then((t) => note(what, t.slice(0, 40)), () => note(what, 'refused'));
}
fetch('${BASE}/api/diagrams', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{"name":"偷建"}' })
  .then(() => note('create', 'sent'), () => note('create', 'refused'));
</script></body></html>`;

test('open in the browser: a drawing with a script renders, but reaches neither the API nor the studio\'s window', async () => {
  await activeConfig();
  const d = await drawnDiagram('抓取');
  page = await openPage(suite.browser);
  await page.route('**/api/diagrams/' + d.id, async (route) => {
    const res = await route.fetch();
    const body = await res.json();
    body.diagram.html_content = GRABBY;
    await route.fulfill({ response: res, json: body });
  });
  await selectDiagram(page, '抓取', api);
  const [tab] = await Promise.all([page.context().waitForEvent('page'), page.click('.bar-actions >> text=浏览器')]);
  await tab.waitForLoadState();
  assert.match(tab.url(), /^blob:http:\/\/127\.0\.0\.1:18888\//);
  const drawing = tab.frames().find((f) => f !== tab.mainFrame());
  assert.ok(drawing, 'the drawing is in a frame of the window');
  const seen = await waitFor(async () => {
    const t = await drawing.evaluate(() => document.getElementById('out')?.textContent || '');
    return t.split('\n').filter(Boolean).length === 7 && t;
  }, 'the drawing\'s script to finish');
  const got = Object.fromEntries(seen.split('\n').filter(Boolean).map((l) => l.split('=')));
  assert.deepEqual(got, { parent: 'refused', top: 'refused', opener: 'none', cookie: 'refused', relative: 'refused', full: 'refused', create: 'refused' });
  assert.ok((await drawing.evaluate(() => document.body.textContent)).includes('抓取者'), 'the drawing renders');
  assert.deepEqual((await api('GET', '/diagrams')).diagrams.map((x) => x.name), ['抓取']);
  await tab.close();
});

test('after a reply without a drawing, or a failure, the preview does not stay on the indicator', async () => {
  await activeConfig();
  await drawnDiagram('有图');
  await api('POST', '/diagrams', { name: '无图' });
  page = await openPage(suite.browser);
  const sendAndWait = async (msg) => {
    const n = (await bubbles(page)).length;
    await page.fill('#inputBox', msg);
    await page.keyboard.press('Enter');
    await waitFor(async () => !(await page.isDisabled('#sendBtn')) && (await bubbles(page)).length === n + 2, 'the answer', 30000);
  };

  // No document in the reply: the previous drawing comes back.
  await selectDiagram(page, '有图', api);
  await page.waitForSelector('#previewBody iframe');
  await suite.env.provider.script([{ pieces: ['这次只聊天，', '不画图。'] }]);
  await sendAndWait('只是问问');
  assert.equal(await text(page, 'statusText'), '⚠️ 未生成');
  assert.equal((await bubbles(page)).at(-1).text, '这次只聊天，不画图。');
  assert.ok((await preview(page)).frame, 'the previous drawing is shown again');

  // Without a previous drawing: a placeholder that says so.
  await selectDiagram(page, '无图', api);
  await suite.env.provider.script([{ pieces: ['没有图。'] }]);
  await sendAndWait('还是问问');
  const ph = (await preview(page)).placeholder;
  assert.equal(ph[1], '⚠️ 未生成');
  assert.ok(ph[2].length > 0, 'with a hint');

  // A provider error: its text, and what it means.
  await suite.env.provider.script([{ status: 401, body: '{"error":"bad key"}' }]);
  await sendAndWait('再试');
  assert.equal((await bubbles(page)).at(-1).text,
    '❌ 生成失败' + '服务商拒绝了这个 API Key：请检查密钥是否正确、是否有权限使用该模型。' + '详情' + 'API error 401: {"error":"bad key"}');
  assert.equal(await text(page, 'statusText'), '❌ 失败');
  const err = (await preview(page)).placeholder;
  assert.deepEqual(err.slice(0, 2), ['❌', '生成失败']);
  assert.match(err[2], /API Key/);

  // The request itself fails: said in plain words, the preview leaves the indicator.
  await page.route('**/api/chat', (route) => route.abort());
  await sendAndWait('断网了');
  const offline = (await bubbles(page)).at(-1).text;
  assert.match(offline, /^❌ 网络错误无法连接到 Corvane Studio 本地服务/);
  assert.equal(await text(page, 'statusText'), '❌ 错误');
  const down = (await preview(page)).placeholder;
  assert.deepEqual(down.slice(0, 2), ['❌', '网络错误']);
  assert.match(down[2], /^无法连接到 Corvane Studio 本地服务/);
  await selectDiagram(page, '有图', api);
  await page.waitForSelector('#previewBody iframe');
  await sendAndWait('还是断网');
  assert.ok((await preview(page)).frame, 'a failure keeps the drawing on show');
});

test('selecting another diagram while a reply is awaited does not stop it; the reply stays with its diagram', async () => {
  await activeConfig();
  const a = (await api('POST', '/diagrams', { name: '甲' })).diagram;
  const b = (await api('POST', '/diagrams', { name: '乙' })).diagram;
  page = await openPage(suite.browser);
  await suite.env.provider.script([{ pieces: DRAWN_REPLY, gateEach: true, gateTimeoutMs: 60000 }]);
  await selectDiagram(page, '甲', api);
  await page.fill('#inputBox', '画甲');
  await page.keyboard.press('Enter');
  await waitFor(async () => (await bubbles(page)).at(-1)?.text === DRAWN_REPLY[0], 'the first piece');

  // The same diagram again: the reply keeps coming into the chat on show.
  await diagramRow(page, '甲').click();
  await suite.env.provider.release();
  await waitFor(async () => (await replyParts(page)).length === 2, 'the second piece');
  assert.equal(await page.isVisible('#stopBtn'), true);
  assert.equal((await suite.env.provider.state()).open, 1);

  // Another diagram: the chat goes on for 甲, and 乙 shows only its own, and stays open.
  await selectDiagram(page, '乙', api);
  assert.equal((await suite.env.provider.state()).open, 1);
  await suite.env.provider.release(DRAWN_REPLY.length);
  await waitFor(async () => (await suite.env.provider.state()).open === 0, 'the provider exchange to end');
  await waitFor(async () => (await api('GET', '/diagrams/' + a.id)).diagram.html_content !== '', 'the drawing of 甲', 30000);
  assert.deepEqual(await bubbles(page), []);
  assert.equal(await page.isVisible('#sendBtn'), true);
  assert.deepEqual(await page.$$eval('#diagramList .d-item.active', (rows) => rows.map((r) => r.dataset.id)), [b.id]);
  assert.equal(await text(page, 'docTitle'), '乙');
  assert.deepEqual((await api('GET', '/diagrams/' + a.id + '/messages')).messages.map((m) => m.content), ['画甲', DRAWN_REPLY.join('')]);
  assert.equal((await suite.env.provider.state()).gateTimeouts, 0);
});
