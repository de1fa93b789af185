// The model selector below the chat and the settings dialog that manages model configurations.
import { api } from './api.mjs';
import { confirmModal } from './dialogs.mjs';
import { explain } from './errors.mjs';
import { defineModal, openModal, closeModal, isOpen } from './modal.mjs';
import { $, bdi, el, notifyError } from './ui.mjs';

const PRESETS = {
  claude:   { name: 'Claude (Anthropic)', provider: 'claude',            url: 'https://api.anthropic.com',                                          model: 'claude-sonnet-4-20250514' },
  deepseek: { name: 'DeepSeek',           provider: 'openai_compatible', url: 'https://api.deepseek.com/v1',                                        model: 'deepseek-chat' },
  glm:      { name: '智谱 GLM',           provider: 'openai_compatible', url: 'https://open.bigmodel.cn/api/paas/v4',                               model: 'glm-4-flash' },
  qwen:     { name: '通义千问',           provider: 'openai_compatible', url: 'https://dashscope.aliyuncs.com/compatible-mode/v1',                  model: 'qwen-plus' },
  doubao:   { name: '豆包',               provider: 'openai_compatible', url: 'https://ark.cn-beijing.volces.com/api/v3',                           model: 'doubao-pro-32k' },
  moonshot: { name: 'Moonshot',           provider: 'openai_compatible', url: 'https://api.moonshot.cn/v1',                                         model: 'moonshot-v1-auto' },
  minimax:  { name: 'MiniMax',            provider: 'openai_compatible', url: 'https://api.minimax.chat/v1',                                        model: 'abab6.5s-chat' },
  ernie:    { name: '百度文心',           provider: 'openai_compatible', url: 'https://aip.baidubce.com/rpc/2.0/ai_custom/v1/wenxinworkshop/chat', model: 'com_pro' },
  hunyuan:  { name: '腾讯混元',           provider: 'openai_compatible', url: 'https://api.hunyuan.cloud.tencent.com/v1',                           model: 'hunyuan-pro' },
  longcat:  { name: 'LongCat',            provider: 'openai_compatible', url: 'https://api.longcat.chat/openai',                                    model: 'LongCat-2.0' },
  // Servers on this machine that speak the OpenAI-compatible protocol.
  ollama:   { name: 'Ollama（本地）',     provider: 'openai_compatible', url: 'http://localhost:11434/v1',                                          model: 'qwen2.5:7b', local: true },
  lmstudio: { name: 'LM Studio（本地）',  provider: 'openai_compatible', url: 'http://localhost:1234/v1',                                           model: '', local: true },
  custom:   { name: '自定义',             provider: 'openai_compatible', url: '',                                                                   model: '' },
};

export async function loadModels() {
  let r;
  try { r = await api('/configs'); } catch (e) { notifyError('无法读取模型配置', e); return; }
  const configs = Array.isArray(r && r.configs) ? r.configs : [];
  const sel = $('modelSelect');
  if (!configs.length) {
    sel.replaceChildren(new Option('未配置', ''));
    sel.disabled = true;
  } else {
    sel.disabled = false;
    sel.replaceChildren(...configs.map((c) => new Option((c.is_active ? '●' : '○') + ' ' + c.name, c.id, false, !!c.is_active)));
  }
  // Whoever shows something about the models (the chat's first-run card) follows from here.
  document.dispatchEvent(new CustomEvent('models-changed', { detail: { configs } }));
}

async function switchModel() {
  const id = $('modelSelect').value;
  if (!id) return;
  try { await api('/configs/' + encodeURIComponent(id) + '/active', { method: 'POST' }); }
  catch (e) { notifyError('切换模型失败', e); }
}

// ---------- the settings dialog ----------

const KEEP_KEY = '留空则保留原来的 Key';
const LOCAL_KEY_HINT = '本地服务器不校验 API Key：填写任意文字即可，例如 local。';

let configs = [];    // as last read from the service
let editing = null;  // the configuration in the form, or null for a new one

/** Opens the settings: the saved configurations and an empty form for a new one. */
export function openSettings() {
  if (!isOpen('settingsModal')) {
    $('settingsBody').replaceChildren(configForm());
    editing = null;
    showMode();
    applyPreset();
  }
  openModal('settingsModal', { focus: 'cfgName' });
  refreshList();
}

function configRow(c) {
  const row = el('div', 'config-item' + (c.is_active ? ' active' : '') + (editing && editing.id === c.id ? ' editing' : ''));
  row.setAttribute('role', 'listitem');
  row.dataset.id = c.id;
  const name = el('span', 'cfg-name', (c.is_active ? '●' : '○') + ' ');
  name.append(bdi(c.name));
  row.append(name, el('span', 'cfg-model', c.model_name));
  if (c.is_active) row.append(el('span', 'cfg-badge active', '当前'));
  const btns = el('span', 'cfg-btns');
  const button = (act, label) => {
    const b = el('button', 'btn btn-sm', label);
    b.dataset.act = act;
    b.setAttribute('aria-label', label + '「' + c.name + '」');
    btns.append(b);
  };
  if (!c.is_active) button('activate', '启用');
  button('edit', '编辑');
  button('delete', '删除');
  row.append(btns);
  return row;
}

// The form is drawn from its template each time the dialog opens, so it starts from the first preset.
function configForm() {
  const frag = $('cfgFormTemplate').content.cloneNode(true);
  const preset = frag.querySelector('#cfgPreset');
  for (const [key, p] of Object.entries(PRESETS)) preset.append(new Option(p.name, key));
  preset.addEventListener('change', applyPreset);
  const temp = frag.querySelector('#cfgTemp');
  temp.addEventListener('input', () => { $('cfgTempVal').textContent = temp.value; });
  for (const id of ['cfgName', 'cfgKey']) frag.querySelector('#' + id).addEventListener('input', () => markField(id, ''));
  frag.querySelector('#cfgCancelEditBtn').addEventListener('click', () => { newForm(); $('cfgName').focus(); });
  frag.querySelector('#cfgTestBtn').addEventListener('click', testConn);
  frag.querySelector('#cfgSaveBtn').addEventListener('click', () => saveCfg(false));
  frag.querySelector('#cfgSaveOnBtn').addEventListener('click', () => saveCfg(true));
  frag.querySelector('#cfgList').addEventListener('click', onConfigButton);
  // "已保存" or "成功" speaks of the form as it was; a change makes it stale.
  const fields = frag.querySelector('.cfg-form');
  const stale = () => { if ($('testResult').classList.contains('ok')) clearResult(); };
  fields.addEventListener('input', stale);
  fields.addEventListener('change', stale);
  return frag;
}

// Redraws the list of configurations; a button that had the focus hands it to its counterpart in
// the new row, or to the name field when its row is gone.
async function refreshList() {
  let r;
  try { r = await api('/configs'); } catch (e) { notifyError('无法读取模型配置', e); return; }
  configs = Array.isArray(r && r.configs) ? r.configs : [];
  const list = $('cfgList');
  if (!list) return;
  const had = document.activeElement && list.contains(document.activeElement) ? document.activeElement : null;
  const was = had && { id: had.closest('.config-item').dataset.id, act: had.dataset.act };
  list.replaceChildren(...configs.map(configRow));
  if (was) {
    const row = [...list.children].find((x) => x.dataset.id === was.id);
    const btn = row && (row.querySelector(`button[data-act="${was.act}"]`) || row.querySelector('button'));
    (btn || $('cfgName')).focus();
  }
}

function presetFor(c) {
  for (const [key, p] of Object.entries(PRESETS)) {
    if (key !== 'custom' && p.provider === c.provider && p.url === c.base_url) return key;
  }
  return 'custom';
}

function showMode() {
  if (editing) $('cfgHeading').replaceChildren('编辑「', bdi(editing.name), '」');
  else $('cfgHeading').textContent = '新建配置';
  $('cfgCancelEditBtn').hidden = !editing;
  presetHints();
  for (const row of $('cfgList').children) row.classList.toggle('editing', !!editing && row.dataset.id === editing.id);
}

function clearResult() {
  $('testResult').className = 'test-result';
  $('testResult').textContent = '';
  $('testHint').textContent = '';
}

function setTemp(v) {
  $('cfgTemp').value = String(v);
  $('cfgTempVal').textContent = $('cfgTemp').value;
}

/** Back to an empty form for a new configuration, from the first preset. */
function newForm() {
  editing = null;
  $('cfgName').value = '';
  $('cfgKey').value = '';
  $('cfgPreset').selectedIndex = 0;
  setTemp(0.3);
  $('cfgTokens').value = '8192';
  markField('cfgName', '');
  markField('cfgKey', '');
  clearResult();
  applyPreset();
  showMode();
}

/** Puts a saved configuration in the form; its key stays where it is kept and the field is empty. */
function editForm(c) {
  editing = { id: c.id, name: c.name };
  $('cfgName').value = c.name;
  $('cfgPreset').value = presetFor(c);
  $('cfgType').value = c.provider;
  $('cfgURL').value = c.base_url;
  $('cfgModel').value = c.model_name;
  $('cfgKey').value = '';
  setTemp(c.temperature);
  $('cfgTokens').value = String(c.max_tokens);
  markField('cfgName', '');
  markField('cfgKey', '');
  clearResult();
  showMode();
}

function applyPreset() {
  const p = PRESETS[$('cfgPreset').value];
  if (!p) return;
  $('cfgType').value = p.provider;
  if (p.url) $('cfgURL').value = p.url;
  // A local server's model is whatever it has loaded: its field is emptied rather than left
  // with another provider's name.
  if (p.model || p.local) $('cfgModel').value = p.model;
  presetHints();
}

// What the model and key fields say for the chosen preset and the form's mode.
function presetHints() {
  const p = PRESETS[$('cfgPreset').value] || {};
  $('cfgModel').placeholder = p.local && !p.model ? '服务器上已加载的模型名称' : '';
  $('cfgKey').placeholder = editing ? KEEP_KEY : (p.local ? 'local' : '');
  $('cfgKeyHint').textContent = p.local ? LOCAL_KEY_HINT : '';
}

// A field's own complaint, under it; '' clears it.
function markField(id, msg) {
  const field = $(id);
  if (msg) field.setAttribute('aria-invalid', 'true');
  else field.removeAttribute('aria-invalid');
  $(id + 'Err').textContent = msg;
}

function formValues() {
  return {
    provider: $('cfgType').value,
    base_url: $('cfgURL').value,
    model_name: $('cfgModel').value,
    api_key: $('cfgKey').value,
  };
}

// A failure the service explained in its own text gets a hint below it; others stand alone.
function showTestResult(ok, text, hinted) {
  const line = $('testResult');
  line.className = 'test-result ' + (ok ? 'ok' : 'err');
  line.textContent = text;
  $('testHint').textContent = hinted && !ok ? explain(text.replace(/^❌ /, '')) : '';
}

// What is missing is said at the field itself, and the first such field takes the focus. A saved
// configuration keeps its key when the field is left empty.
function validate() {
  const nameMissing = !$('cfgName').value.trim();
  const keyMissing = !editing && !$('cfgKey').value;
  markField('cfgName', nameMissing ? '请填写名称' : '');
  markField('cfgKey', keyMissing ? '请填写 API Key' : '');
  if (nameMissing) $('cfgName').focus();
  else if (keyMissing) $('cfgKey').focus();
  return !nameMissing && !keyMissing;
}

let saving = false;

async function saveCfg(enable) {
  if (saving || !validate()) return;
  const v = formValues();
  let tokens = parseInt($('cfgTokens').value, 10);
  if (!tokens) tokens = 8192;
  const body = {
    name: $('cfgName').value.trim(),
    provider: v.provider,
    base_url: v.base_url,
    model_name: v.model_name,
    api_key: v.api_key,
    temperature: parseFloat($('cfgTemp').value),
    max_tokens: tokens,
  };
  const buttons = [$('cfgSaveBtn'), $('cfgSaveOnBtn')];
  // A pressed button that is disabled while saving loses the focus; it gets it back afterwards.
  const pressed = buttons.includes(document.activeElement) ? document.activeElement : null;
  saving = true;
  for (const b of buttons) b.disabled = true;
  let id = editing ? editing.id : '';
  let stored = false, failed = null;
  try {
    if (id) await api('/configs/' + encodeURIComponent(id), { method: 'PUT', body: body });
    else id = (await api('/configs', { body: body })).id;
    stored = true;
    if (enable) await api('/configs/' + encodeURIComponent(id) + '/active', { method: 'POST' });
  } catch (e) {
    failed = e;
  } finally {
    saving = false;
    for (const b of buttons) b.disabled = false;
    if (pressed && pressed.isConnected && document.activeElement === document.body) pressed.focus();
  }
  // Once stored, the form holds the saved configuration, so saving again edits it instead of
  // adding a second one, also when only the activation failed.
  if (stored) {
    editing = { id: id, name: body.name };
    $('cfgName').value = body.name;
    $('cfgKey').value = '';
    markField('cfgKey', '');
    showMode();
  }
  if (failed) {
    // What was typed stays, so the user can fix the one wrong field.
    const what = stored ? '启用失败：' : '保存失败：';
    if (failed.fromService) showTestResult(false, '❌ ' + failed.message, true);
    else showTestResult(false, '❌ ' + what + failed.message, false);
  } else {
    showTestResult(true, enable ? '✅ 已保存并启用' : '✅ 已保存', false);
  }
  await refreshList();
  loadModels();
}

async function testConn() {
  const line = $('testResult'), btn = $('cfgTestBtn');
  line.className = 'test-result';
  line.textContent = '测试中...';
  $('testHint').textContent = '';
  btn.disabled = true;
  try {
    // A saved configuration is tested with its own key unless a new one is typed.
    const body = formValues();
    if (editing && !body.api_key) body.id = editing.id;
    const r = await api('/configs/test', { body: body });
    if (r && r.ok === true) showTestResult(true, '✅ 成功', true);
    else showTestResult(false, '❌ 未知错误', true);
  } catch (e) {
    showTestResult(false, '❌ ' + e.message, e.fromService);
  } finally {
    btn.disabled = false;
  }
}

async function activateCfg(id) {
  try { await api('/configs/' + encodeURIComponent(id) + '/active', { method: 'POST' }); }
  catch (e) { notifyError('启用失败', e); return; }
  await refreshList();
  loadModels();
}

async function deleteCfg(id) {
  const c = configs.find((x) => x.id === id);
  if (!(await confirmModal(['删除配置「', bdi(c ? c.name : ''), '」？'], { yes: '删除', danger: true }))) return;
  try { await api('/configs/' + encodeURIComponent(id), { method: 'DELETE' }); }
  catch (e) { notifyError('删除配置失败', e); return; }
  if (editing && editing.id === id) newForm();
  await refreshList();
  loadModels();
}

function onConfigButton(e) {
  const btn = e.target.closest('.config-item button');
  if (!btn) return;
  const id = btn.closest('.config-item').dataset.id;
  if (btn.dataset.act === 'activate') activateCfg(id);
  else if (btn.dataset.act === 'delete') deleteCfg(id);
  else if (btn.dataset.act === 'edit') {
    const c = configs.find((x) => x.id === id);
    if (c) { editForm(c); $('cfgName').focus(); }
  }
}

export function initSettings() {
  defineModal('settingsModal', { submit: () => saveCfg(true), onClose: loadModels });
  $('settingsBtn').addEventListener('click', openSettings);
  $('settingsCloseBtn').addEventListener('click', () => closeModal('settingsModal'));
  $('modelSelect').addEventListener('change', switchModel);
}
