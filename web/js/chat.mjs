// Opening a diagram with its history, the chat area, and sending a request to the model.
import { api, badReplyMessage } from './api.mjs';
import { explain } from './errors.mjs';
import { loadList, markCurrentRow } from './list.mjs';
import { showFrame, showPlaceholder, showGenerating, leaveGenerating } from './preview.mjs';
import { state } from './state.mjs';
import { $, el, setStatus, notifyError } from './ui.mjs';

let generating = false; // a chat request is in flight
let creating = false;   // the automatic creation of a send is under way

export async function select(id) {
  state.curId = id;
  markCurrentRow(); // the highlight follows at once; the list is redrawn below
  let r;
  try { r = await api('/diagrams/' + encodeURIComponent(id)); } catch (e) { notifyError('无法打开架构图', e); return; }
  if (state.curId !== id) return; // another diagram was chosen meanwhile
  if (!r || !r.diagram) return;
  // The list's requests go out before the frame is made: parsing a drawing of hundreds of
  // kilobytes would otherwise hold up the redraw that moves the highlight.
  loadList();
  const d = r.diagram;
  state.html = d.html_content || '';
  setStatus(d.name, d.type_name);
  if (state.html) showFrame(state.html);
  else showPlaceholder('📊', '暂无预览，输入需求生成');
  loadChat(id);
}

async function loadChat(id) {
  let r;
  try { r = await api('/diagrams/' + encodeURIComponent(id) + '/messages'); } catch (e) { notifyError('无法读取对话历史', e); return; }
  if (state.curId !== id) return;
  const msgs = Array.isArray(r && r.messages) ? r.messages : [];
  $('chatBody').replaceChildren();
  for (const m of msgs) addMsg(m.role === 'user' ? 'user' : 'ai', m.content);
  if (msgs.length) {
    $('chatSection').classList.add('collapsed');
    $('chatToggle').textContent = '📝 历史 (' + msgs.length + ')';
  } else {
    $('chatSection').classList.remove('collapsed');
    $('chatToggle').textContent = '📝 历史';
  }
}

// Puts text into a bubble; fenced blocks (the diagram document) go into a scrolling code box.
// Only text nodes are made, so the bubble's text is exactly the content.
function fillText(box, content) {
  const re = /```[^\n]*(?:\n[\s\S]*?(?:```[^\S\n]*\n?|$)|$)/g;
  let last = 0, m;
  while ((m = re.exec(content)) && m[0].length) {
    if (m.index > last) box.append(content.slice(last, m.index));
    box.append(el('pre', '', m[0]));
    last = m.index + m[0].length;
  }
  if (last < content.length) box.append(content.slice(last));
}

function addMsg(role, content) {
  const b = el('div', 'msg ' + (role === 'user' ? 'user' : 'ai'));
  b.append(el('span', 'msg-prefix', role === 'user' ? '👤' : '🤖'));
  fillText(b, content == null ? '' : String(content));
  const body = $('chatBody');
  body.append(b);
  body.scrollTop = body.scrollHeight;
  return b;
}

function autoName(text) {
  if (text.length <= 20) return text;
  let n = 20;
  const c = text.charCodeAt(n - 1);
  if (c >= 0xd800 && c <= 0xdbff) n--; // never cut a character in half
  return text.slice(0, n) + '...';
}

function setGenerating(on) {
  generating = on;
  document.body.classList.toggle('busy', on);
  const btn = $('sendBtn'), box = $('inputBox');
  btn.disabled = on;
  btn.textContent = on ? '⏳ 生成中...' : '发送 ➤';
  box.disabled = on;
  box.style.opacity = on ? '0.5' : '1';
}

function removeLoading() {
  const l = $('loadingMsg');
  if (l) l.remove();
}

function showFailure(err) {
  addMsg('ai', '❌ ' + err);
  setStatus('❌ 失败');
  showPlaceholder('❌', err, explain(err));
}

function showReply(r) {
  if (!r || typeof r !== 'object') throw new Error(badReplyMessage(200));
  addMsg('ai', r.response || '');
  if (r.html) {
    state.html = r.html;
    showFrame(state.html);
    state.curId = r.diagram_id;
    markCurrentRow();
    setStatus('✅ 完成', '架构图已更新');
  } else {
    setStatus('⚠️ 未生成');
    leaveGenerating('📊', '⚠️ 未生成', '模型的回复里没有可以绘制的图表数据，或者绘制没有成功。可以补充说明后再发送一次。');
  }
}

async function send() {
  if (generating || creating) return;
  const box = $('inputBox');
  const text = box.value.trim();
  if (!text) return;

  if (!state.curId) {
    creating = true;
    let r = null, failure = null;
    try { r = await api('/diagrams', { body: { name: autoName(text), type: 'architecture' } }); } catch (e) { failure = e; }
    creating = false;
    if (!r || !r.diagram) {
      alert('创建失败');
      if (failure) notifyError('创建架构图失败', failure);
      return;
    }
    state.curId = r.diagram.id;
    loadList();
  }

  addMsg('user', text);
  box.value = '';
  setGenerating(true);
  setStatus('⏳ AI 正在生成...');
  showGenerating();
  addMsg('ai', '⏳ 正在思考...').id = 'loadingMsg';

  try {
    let r;
    try {
      r = await api('/chat', { body: { text: text, diagram_id: state.curId } });
    } catch (e) {
      if (!e.fromService) throw e;
      removeLoading();
      showFailure(e.message);
      return;
    }
    removeLoading();
    showReply(r);
  } catch (e) {
    removeLoading();
    addMsg('ai', '❌ 网络错误: ' + e.message);
    setStatus('❌ 错误');
    leaveGenerating('❌', '网络错误: ' + e.message);
  } finally {
    setGenerating(false);
    if (!document.activeElement || document.activeElement === document.body) box.focus();
  }
}

function clearChat() { $('chatBody').replaceChildren(); }

function toggleChat() {
  const folded = $('chatSection').classList.toggle('collapsed');
  $('chatToggle').textContent = folded ? '📝 历史' : '📝 收起';
}

function isTextField(t) {
  if (!t || !t.tagName) return false;
  if (t.isContentEditable || t.tagName === 'TEXTAREA') return true;
  if (t.tagName !== 'INPUT') return false;
  return ['text', 'search', 'password', 'email', 'url', 'tel', 'number', ''].includes((t.getAttribute('type') || '').toLowerCase());
}

async function pasteIntoInput(e) {
  if (isTextField(document.activeElement) || generating) return;
  e.preventDefault();
  let text = e.clipboardData ? e.clipboardData.getData('text/plain') : '';
  if (!text && navigator.clipboard && navigator.clipboard.readText) {
    try { text = await navigator.clipboard.readText(); } catch (err) { text = ''; }
  }
  const box = $('inputBox');
  box.value += text;
  box.focus();
}

export function initChat() {
  $('sendBtn').addEventListener('click', send);
  $('clearChatBtn').addEventListener('click', clearChat);
  $('chatToggle').addEventListener('click', toggleChat);
  $('inputBox').addEventListener('keydown', (e) => {
    // An Enter that confirms an input-method composition (pinyin) is not a send.
    if (e.key === 'Enter' && !e.shiftKey && !e.isComposing && e.keyCode !== 229) {
      e.preventDefault();
      send();
    }
  });
  document.addEventListener('keydown', (e) => {
    if ((e.metaKey || e.ctrlKey) && e.key === 'l') {
      e.preventDefault();
      $('inputBox').focus();
    }
  });
  document.addEventListener('paste', pasteIntoInput);
}
