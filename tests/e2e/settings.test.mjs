// The settings dialog edits configurations in place, saves and enables in one step, checks its
// fields at the fields, keeps its buttons in view on small windows, and tells the chat's model
// selector about every change.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, openPage } from '../harness/browser.mjs';
import { api } from '../harness/http.mjs';
import { isShown, recordRequests, text, waitFor, focusedAt, axeProblems } from './pagekit.mjs';

let page;
const suite = browserSuite(() => page, () => { page = null; });

const KEEP_KEY = '留空则保留原来的 Key';

async function addConfig(fields) {
  const body = { provider: 'openai_compatible', model_name: 'fake-model', api_key: 'sk-original', temperature: 0.2, max_tokens: 2048, ...fields };
  return (await api('POST', '/configs', body)).id;
}
const localConfig = (name, extra = {}) => addConfig({ name, base_url: suite.env.provider.url + '/v1', ...extra });

async function openSettings(p) {
  await p.click('#settingsBtn');
  await waitFor(() => isShown(p, 'settingsModal'), 'the settings dialog');
}
const rowNames = (p) => p.$$eval('#cfgList .config-item .cfg-name', (ns) => ns.map((n) => n.textContent));
const row = (p, name) => p.locator('#cfgList .config-item', { has: p.locator('.cfg-name', { hasText: name }) });
async function waitRows(p, names) {
  await waitFor(async () => JSON.stringify(await rowNames(p)) === JSON.stringify(names), 'the rows ' + names.join(', '));
}
/** The form as the user sees it. */
const form = (p) => p.evaluate(() => {
  const v = (id) => document.getElementById(id).value;
  return {
    heading: document.getElementById('cfgHeading').textContent,
    cancel: !document.getElementById('cfgCancelEditBtn').hidden,
    name: v('cfgName'), preset: v('cfgPreset'), type: v('cfgType'), url: v('cfgURL'), model: v('cfgModel'),
    key: v('cfgKey'), keyHolder: document.getElementById('cfgKey').placeholder,
    temp: document.getElementById('cfgTempVal').textContent, tokens: v('cfgTokens'),
  };
});
/** Sends a chat through the active configuration and gives what the provider received. */
async function chatReachesProvider() {
  const { diagram } = await api('POST', '/diagrams', { name: 'probe' });
  await suite.env.provider.reset();
  await suite.env.provider.script([{ pieces: ['好的'] }]);
  await api('POST', '/chat', { text: '你好', diagram_id: diagram.id });
  const [req] = await suite.env.provider.requests();
  return { auth: req.headers.authorization, model: JSON.parse(req.body).model };
}

test('编辑 fills the form with a saved configuration; 保存 sends PUT and keeps the key when the field is empty', async () => {
  const localId = await localConfig('本地模型');
  await api('POST', '/configs/' + localId + '/active');
  await addConfig({ name: 'DeepSeek', base_url: 'https://api.deepseek.com/v1', model_name: 'deepseek-chat', temperature: 0.5, max_tokens: 4096 });
  page = await openPage(suite.browser);
  const sent = recordRequests(page);
  await openSettings(page);
  await waitRows(page, ['● 本地模型', '○ DeepSeek']);

  // A configuration on a preset's address shows that preset; any other shows "自定义".
  const cases = [
    ['DeepSeek', { preset: 'deepseek', url: 'https://api.deepseek.com/v1', model: 'deepseek-chat', temp: '0.5', tokens: '4096' }],
    ['本地模型', { preset: 'custom', url: suite.env.provider.url + '/v1', model: 'fake-model', temp: '0.2', tokens: '2048' }],
  ];
  for (const [name, want] of cases) {
    await row(page, name).getByRole('button', { name: '编辑「' + name + '」' }).click();
    assert.deepEqual(await form(page), {
      heading: '编辑「' + name + '」', cancel: true, name, type: 'openai_compatible', key: '', keyHolder: KEEP_KEY, ...want,
    });
    assert.equal(await focusedAt(page), '#cfgName');
    assert.deepEqual(await page.$$eval('#cfgList .config-item.editing .cfg-name', (ns) => ns.map((n) => n.textContent)),
      [(name === '本地模型' ? '● ' : '○ ') + name]);
  }

  await page.fill('#cfgName', '本地模型（改）');
  await page.fill('#cfgModel', 'fake-model-2');
  await page.click('#cfgSaveBtn');
  await waitFor(async () => (await text(page, 'testResult')) === '✅ 已保存', 'the save');
  assert.deepEqual(sent.filter((r) => r.method === 'PUT').map((r) => [r.path, r.body]), [['/api/configs/' + localId, {
    name: '本地模型（改）', provider: 'openai_compatible', base_url: suite.env.provider.url + '/v1', model_name: 'fake-model-2',
    api_key: '', temperature: 0.2, max_tokens: 2048,
  }]]);
  assert.equal(sent.filter((r) => r.method === 'POST' && r.path === '/api/configs').length, 0, 'no second configuration');
  await waitRows(page, ['● 本地模型（改）', '○ DeepSeek']);
  assert.equal((await form(page)).heading, '编辑「本地模型（改）」', 'the form stays on the saved configuration');
  // The key left empty is the one stored before.
  assert.deepEqual(await chatReachesProvider(), { auth: 'Bearer sk-original', model: 'fake-model-2' });

  // A key typed in replaces it.
  await page.fill('#cfgKey', 'sk-replaced');
  await page.click('#cfgSaveBtn');
  await waitFor(async () => sent.filter((r) => r.method === 'PUT').length === 2, 'the second save');
  await waitFor(async () => (await page.inputValue('#cfgKey')) === '', 'the key field to empty after the save');
  assert.deepEqual(await chatReachesProvider(), { auth: 'Bearer sk-replaced', model: 'fake-model-2' });

  // 测试连接 with the key field empty tests the saved configuration with its own key.
  await suite.env.provider.reset();
  await suite.env.provider.script([{ pieces: ['ok'] }]);
  await page.click('#cfgTestBtn');
  await waitFor(async () => (await text(page, 'testResult')) === '✅ 成功', 'the connection test');
  const [probe] = await suite.env.provider.requests();
  assert.equal(probe.headers.authorization, 'Bearer sk-replaced');
  assert.equal(JSON.stringify((await api('GET', '/configs')).configs).includes('sk-replaced'), false);

  // 取消编辑: back to a new configuration from the first preset.
  await page.click('#cfgCancelEditBtn');
  const fresh = await form(page);
  assert.deepEqual([fresh.heading, fresh.cancel, fresh.name, fresh.preset, fresh.key, fresh.keyHolder],
    ['新建配置', false, '', 'claude', '', '']);
  assert.equal(await page.$('#cfgList .config-item.editing'), null);
  assert.deepEqual(page.dialogs, []);
});

test('保存并启用 makes a new configuration active at once: the list, the chat\'s selector and its listeners follow', async () => {
  page = await openPage(suite.browser);
  const sent = recordRequests(page);
  await page.evaluate(() => {
    window.__models = [];
    document.addEventListener('models-changed', (e) => window.__models.push(e.detail.configs.map((c) => (c.is_active ? '●' : '○') + c.name)));
  });
  await openSettings(page);
  await page.fill('#cfgName', '新模型');
  await page.selectOption('#cfgPreset', 'custom');
  await page.fill('#cfgURL', suite.env.provider.url + '/v1');
  await page.fill('#cfgModel', 'fake-model');
  await page.fill('#cfgKey', 'sk-new');
  await page.click('#cfgSaveOnBtn');
  await waitFor(async () => (await text(page, 'testResult')) === '✅ 已保存并启用', 'the save');
  const [cfg] = (await api('GET', '/configs')).configs;
  assert.deepEqual([cfg.name, cfg.is_active], ['新模型', true]);
  await waitRows(page, ['● 新模型']);
  assert.equal(await row(page, '新模型').locator('.cfg-badge').textContent(), '当前');
  // The dialog is still open, and the selector below the chat already shows the new model.
  assert.equal(await isShown(page, 'settingsModal'), true);
  await waitFor(async () => (await page.$eval('#modelSelect', (s) => !s.disabled && s.options[s.selectedIndex].text)) === '● 新模型', 'the selector');
  await waitFor(async () => JSON.stringify((await page.evaluate(() => window.__models)).at(-1)) === '["●新模型"]', 'the event');
  // The form holds what was saved, in edit mode, with the key kept where it is stored.
  const f = await form(page);
  assert.deepEqual([f.heading, f.name, f.key, f.keyHolder], ['编辑「新模型」', '新模型', '', KEEP_KEY]);

  // Enter in a field saves again: the same configuration, not a second one.
  await page.fill('#cfgModel', 'fake-model-3');
  assert.equal(await text(page, 'testResult'), '', '"已保存" goes once the form changes');
  await page.focus('#cfgModel');
  await page.keyboard.press('Enter');
  await waitFor(async () => sent.some((r) => r.method === 'PUT'), 'the PUT');
  assert.equal(sent.filter((r) => r.method === 'POST' && r.path === '/api/configs').length, 1);
  await waitFor(async () => (await api('GET', '/configs')).configs[0].model_name === 'fake-model-3', 'the edit');
  assert.equal((await api('GET', '/configs')).configs.length, 1);
  assert.deepEqual(await chatReachesProvider(), { auth: 'Bearer sk-new', model: 'fake-model-3' });
});

test('missing fields are marked at the field, without a native dialog, and nothing is sent', async () => {
  page = await openPage(suite.browser);
  const sent = recordRequests(page);
  await openSettings(page);
  const cases = [
    // preset, name, key, button, the messages under name and key, where the focus goes
    ['claude', '', 'sk', '#cfgSaveBtn', ['请填写名称', ''], '#cfgName'],
    ['claude', '有名字', '', '#cfgSaveOnBtn', ['', '请填写 API Key'], '#cfgKey'],
    ['deepseek', '   ', '', '#cfgSaveBtn', ['请填写名称', '请填写 API Key'], '#cfgName'],
    ['ollama', '本地', '', '#cfgSaveOnBtn', ['', '请填写 API Key'], '#cfgKey'],
  ];
  const marks = () => page.evaluate(() => ['cfgName', 'cfgKey'].map((id) => {
    const f = document.getElementById(id);
    const probe = document.createElement('div');
    probe.style.color = 'var(--red)';
    document.body.append(probe);
    const red = getComputedStyle(probe).color;
    probe.remove();
    return { invalid: f.getAttribute('aria-invalid'), msg: document.getElementById(id + 'Err').textContent,
      redEdge: getComputedStyle(f).borderTopColor === red, described: f.getAttribute('aria-describedby').includes(id + 'Err') };
  }));
  for (const [preset, name, key, button, msgs, focusTo] of cases) {
    const label = `${preset} "${name}" "${key}"`;
    await page.selectOption('#cfgPreset', preset);
    await page.fill('#cfgName', name);
    await page.fill('#cfgKey', key);
    await page.click(button);
    // The edge colour may still be in its short transition.
    let got;
    await waitFor(async () => JSON.stringify((got = await marks()).map((m) => m.redEdge)) === JSON.stringify(msgs.map((m) => !!m)),
      'the red edges of ' + label).catch(() => {});
    assert.deepEqual(got.map((m) => m.msg), msgs, label);
    assert.deepEqual(got.map((m) => m.invalid), msgs.map((m) => (m ? 'true' : null)), label);
    assert.deepEqual(got.map((m) => m.redEdge), msgs.map((m) => !!m), label);
    assert.deepEqual(got.map((m) => m.described), [true, true], label);
    assert.equal(await focusedAt(page), focusTo, label);
    // A local server says that any text will do.
    if (preset === 'ollama') assert.match(await text(page, 'cfgKeyHint'), /任意文字/);
  }
  // Typing into a marked field clears its mark.
  await page.fill('#cfgName', '');
  await page.click('#cfgSaveBtn');
  await page.type('#cfgName', 'x');
  assert.deepEqual((await marks()).map((m) => [m.invalid, m.msg]), [[null, ''], ['true', '请填写 API Key']]);
  await page.waitForTimeout(200);
  assert.deepEqual(sent.filter((r) => r.method !== 'GET'), []);
  assert.deepEqual(page.dialogs, [], 'no native dialog');
});

test('a refusal of the service shows in the result line with its explanation', async () => {
  const id = await localConfig('将被删除');
  page = await openPage(suite.browser);
  await openSettings(page);
  await waitRows(page, ['○ 将被删除']);
  await row(page, '将被删除').getByRole('button', { name: '编辑「将被删除」' }).click();
  await api('DELETE', '/configs/' + id);
  await page.click('#cfgSaveBtn');
  await waitFor(async () => (await text(page, 'testResult')) !== '', 'the refusal');
  assert.equal(await text(page, 'testResult'), '❌ not found');
  assert.equal(await page.getAttribute('#testResult', 'class'), 'test-result err');
  assert.match(await text(page, 'testHint'), /不存在/);
  assert.equal(await page.inputValue('#cfgName'), '将被删除', 'what was typed stays');
  await waitRows(page, []);
});

test('deleting a configuration asks by name with a red 删除; Esc closes only the question', async () => {
  await localConfig('留下');
  await localConfig('删掉');
  page = await openPage(suite.browser);
  await openSettings(page);
  await waitRows(page, ['○ 留下', '○ 删掉']);
  await row(page, '删掉').getByRole('button', { name: '编辑「删掉」' }).click();
  const del = row(page, '删掉').getByRole('button', { name: '删除「删掉」' });
  await del.click();
  await waitFor(() => isShown(page, 'confirmModal'), 'the question');
  assert.equal(await text(page, 'confirmMsg'), '删除配置「删掉」？');
  assert.deepEqual(await page.$eval('#confirmYesBtn', (b) => [b.textContent, b.classList.contains('btn-danger')]), ['删除', true]);
  assert.equal(await focusedAt(page), '#confirmNoBtn');

  await page.keyboard.press('Escape');
  assert.equal(await isShown(page, 'confirmModal'), false);
  assert.equal(await isShown(page, 'settingsModal'), true, 'the settings stay open under the question');
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), '删除「删掉」');
  assert.equal((await api('GET', '/configs')).configs.length, 2);

  await del.click();
  await page.click('#confirmModal button:text-is("删除")');
  await waitRows(page, ['○ 留下']);
  assert.deepEqual((await api('GET', '/configs')).configs.map((c) => c.name), ['留下']);
  // The form no longer edits what is gone, and the focus is still in the dialog.
  assert.equal((await form(page)).heading, '新建配置');
  assert.equal(await page.evaluate(() => document.getElementById('settingsModal').contains(document.activeElement)), true);
  await waitFor(async () => (await page.$$eval('#modelSelect option', (os) => os.map((o) => o.text))).join() === '○ 留下', 'the selector');
});

for (const viewport of [{ width: 800, height: 600 }, { width: 1024, height: 768 }]) {
  test(`at ${viewport.width}×${viewport.height} the dialog fits and its buttons stay in view`, async () => {
    for (let i = 1; i <= 6; i++) await localConfig('配置 ' + i);
    page = await openPage(suite.browser, { viewport });
    const pageHeight = () => page.evaluate(() => document.scrollingElement.scrollHeight);
    const before = await pageHeight();
    await openSettings(page);
    await waitFor(async () => (await rowNames(page)).length === 6, 'the rows');
    // Editing a configuration with a failed test: the longest form there is.
    await row(page, '配置 6').getByRole('button', { name: '编辑「配置 6」' }).click();
    await suite.env.provider.reset();
    await suite.env.provider.script([{ status: 401, body: '{"error":{"message":"invalid api key"}}' }]);
    await page.click('#cfgTestBtn');
    await waitFor(async () => (await text(page, 'testResult')).startsWith('❌'), 'the test result');
    const inWindow = async (sel) => {
      const b = await page.locator(sel).boundingBox();
      return b && b.x >= 0 && b.y >= 0 && b.x + b.width <= viewport.width && b.y + b.height <= viewport.height;
    };
    for (const sel of ['#settingsModal .modal', '#settingsCloseBtn', '#cfgTestBtn', '#cfgSaveBtn', '#cfgSaveOnBtn']) {
      assert.equal(await inWindow(sel), true, sel);
    }
    // The dialog adds nothing to the page's height, and the page has not moved.
    assert.deepEqual([await pageHeight(), await page.evaluate(() => scrollY)], [before, 0], 'the page does not scroll');
    // The last field can be scrolled to and then is not under the footer.
    await page.locator('#cfgTokens').scrollIntoViewIfNeeded();
    const field = await page.locator('#cfgTokens').boundingBox();
    const footer = await page.locator('.cfg-footer').boundingBox();
    assert.ok(field.y + field.height <= footer.y, `the field (bottom ${field.y + field.height}) clears the footer (top ${footer.y})`);
    assert.equal(await inWindow('#cfgSaveOnBtn'), true);
  });
}

for (const theme of ['dark', 'light']) {
  test(`axe-core finds no serious problem in the settings and confirm dialogs (${theme} theme)`, async () => {
    await localConfig('甲');
    page = await openPage(suite.browser, { theme });
    await openSettings(page);
    await waitRows(page, ['○ 甲']);
    await page.click('#cfgSaveBtn'); // empty name and key: the marked state
    assert.deepEqual(await axeProblems(page, '#settingsModal'), [], 'settings');
    await row(page, '甲').getByRole('button', { name: '删除「甲」' }).click();
    await waitFor(() => isShown(page, 'confirmModal'), 'the question');
    assert.deepEqual(await axeProblems(page, '#confirmModal'), [], 'confirm');
  });
}
