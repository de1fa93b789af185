// The model selector below the chat and the settings dialog that manages model configurations.
import { api } from './api.mjs';
import { confirmModal } from './dialogs.mjs';
import { explain } from './errors.mjs';
import { $, el, toast, notifyError } from './ui.mjs';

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
    return;
  }
  sel.disabled = false;
  sel.replaceChildren(...configs.map((c) => new Option((c.is_active ? '●' : '○') + ' ' + c.name, c.id, false, !!c.is_active)));
}

async function switchModel() {
  const id = $('modelSelect').value;
  if (!id) return;
  try { await api('/configs/' + encodeURIComponent(id) + '/active', { method: 'POST' }); }
  catch (e) { notifyError('切换模型失败', e); }
}

function openSettings() {
  $('settingsModal').classList.add('show');
  renderSettings();
}

function closeSettings() {
  $('settingsModal').classList.remove('show');
  loadModels();
}

function configRow(c) {
  const row = el('div', 'config-item' + (c.is_active ? ' active' : ''));
  row.dataset.id = c.id;
  row.append(el('span', 'cfg-name', (c.is_active ? '●' : '○') + ' ' + c.name), el('span', 'cfg-model', c.model_name));
  if (c.is_active) row.append(el('span', 'cfg-badge active', '当前'));
  const btns = el('span', 'cfg-btns');
  if (!c.is_active) {
    const on = el('button', 'btn btn-sm', '启用');
    on.dataset.act = 'activate';
    btns.append(on);
  }
  const del = el('button', 'btn btn-sm', '删除');
  del.dataset.act = 'delete';
  btns.append(del);
  row.append(btns);
  return row;
}

// The form is drawn afresh from its template each time, so it always starts from the first preset.
function configForm() {
  const form = el('div', 'cfg-form');
  form.append($('cfgFormTemplate').content.cloneNode(true));
  const preset = form.querySelector('#cfgPreset');
  for (const [key, p] of Object.entries(PRESETS)) preset.append(new Option(p.name, key));
  preset.addEventListener('change', applyPreset);
  const temp = form.querySelector('#cfgTemp');
  temp.addEventListener('input', () => { form.querySelector('#cfgTempVal').textContent = temp.value; });
  form.querySelector('#cfgTestBtn').addEventListener('click', testConn);
  form.querySelector('#cfgSaveBtn').addEventListener('click', saveCfg);
  return form;
}

async function renderSettings() {
  let r;
  try { r = await api('/configs'); } catch (e) { notifyError('无法读取模型配置', e); return; }
  const configs = Array.isArray(r && r.configs) ? r.configs : [];
  const frag = document.createDocumentFragment();
  if (configs.length) {
    const list = el('div', 'cfg-list');
    list.append(...configs.map(configRow));
    frag.append(list);
  }
  frag.append(configForm());
  $('settingsBody').replaceChildren(frag);
  applyPreset();
}

const LOCAL_KEY_HINT = '本地服务器不校验 API Key：填写任意文字即可，例如 local。';

function applyPreset() {
  const p = PRESETS[$('cfgPreset').value];
  if (!p) return;
  $('cfgType').value = p.provider;
  if (p.url) $('cfgURL').value = p.url;
  // A local server's model is whatever it has loaded: its field is emptied rather than left
  // with another provider's name.
  if (p.model || p.local) $('cfgModel').value = p.model;
  $('cfgModel').placeholder = p.local && !p.model ? '服务器上已加载的模型名称' : '';
  $('cfgKey').placeholder = p.local ? 'local' : '';
  $('cfgKeyHint').textContent = p.local ? LOCAL_KEY_HINT : '';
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
  if (hinted) $('testHint').textContent = ok ? '' : explain(text.replace(/^❌ /, ''));
}

async function saveCfg() {
  const name = $('cfgName').value.trim();
  if (!name) { alert('请填写名称'); return; }
  const v = formValues();
  let tokens = parseInt($('cfgTokens').value, 10);
  if (!tokens) tokens = 8192;
  const body = {
    name: name,
    provider: v.provider,
    base_url: v.base_url,
    model_name: v.model_name,
    api_key: v.api_key,
    temperature: parseFloat($('cfgTempVal').textContent),
    max_tokens: tokens,
  };
  const btn = $('cfgSaveBtn');
  btn.disabled = true;
  try {
    await api('/configs', { body: body });
  } catch (e) {
    // Keep what was typed, so the user can fix the one missing field.
    btn.disabled = false;
    if (e.fromService) showTestResult(false, '❌ ' + e.message, true);
    else showTestResult(false, '❌ 保存失败：' + e.message, false);
    return;
  }
  await renderSettings();
  toast('已保存「' + name + '」。点「启用」后，对话就会使用它。');
}

async function testConn() {
  const line = $('testResult'), btn = $('cfgTestBtn');
  line.className = 'test-result';
  line.textContent = '测试中...';
  $('testHint').textContent = '';
  btn.disabled = true;
  try {
    const r = await api('/configs/test', { body: formValues() });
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
  renderSettings();
}

async function deleteCfg(id) {
  if (!(await confirmModal('删除这个配置？'))) return;
  try { await api('/configs/' + encodeURIComponent(id), { method: 'DELETE' }); }
  catch (e) { notifyError('删除配置失败', e); return; }
  renderSettings();
}

function onConfigButton(e) {
  const btn = e.target.closest('.config-item button');
  if (!btn) return;
  const id = btn.closest('.config-item').dataset.id;
  if (btn.dataset.act === 'activate') activateCfg(id);
  else if (btn.dataset.act === 'delete') deleteCfg(id);
}

export function initSettings() {
  $('settingsBtn').addEventListener('click', openSettings);
  $('settingsCloseBtn').addEventListener('click', closeSettings);
  $('settingsBody').addEventListener('click', onConfigButton);
  $('modelSelect').addEventListener('change', switchModel);
}
