// Opening a diagram with its history, the chat area, and sending a request to the model. The
// reply is read as it is written and shown at once; the chat can be stopped until it ends.
import { api, badReplyMessage, streamChat } from './api.mjs';
import { explain } from './errors.mjs';
import { loadList, markCurrentRow } from './list.mjs';
import { addMsg, addRetry, fillReply, liveMsg } from './messages.mjs';
import { showFrame, showPlaceholder, showGenerating, leaveGenerating, noteGenerating } from './preview.mjs';
import { state } from './state.mjs';
import { resetVersions } from './versions.mjs';
import { $, el, setStatus, notifyError } from './ui.mjs';

let live = null;      // the chat in flight: { ctl, diagramId, stopped: '' | 'user' | 'left' }
let creating = false; // the automatic creation of a send is under way

/** Stops the chat in flight: closing its stream makes the service drop it and store nothing. */
function stopChat(reason = 'user') {
  if (!live || live.stopped) return;
  live.stopped = reason;
  live.ctl.abort();
}

/** A chat for this diagram stops when the diagram goes away. */
export function stopChatFor(id) {
  if (live && live.diagramId === id) stopChat('left');
}

export async function select(id) {
  // Leaving a diagram stops its chat; coming back to the same one keeps the reply coming.
  const staying = live && !live.stopped && live.diagramId === id;
  if (live && !staying) stopChat('left');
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
  resetVersions();
  if (staying) return; // the preview and the chat show the reply in progress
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

function autoName(text) {
  if (text.length <= 20) return text;
  let n = 20;
  const c = text.charCodeAt(n - 1);
  if (c >= 0xd800 && c <= 0xdbff) n--; // never cut a character in half
  return text.slice(0, n) + '...';
}

function setGenerating(on) {
  document.body.classList.toggle('busy', on);
  const send = $('sendBtn'), stop = $('stopBtn'), box = $('inputBox');
  send.disabled = on;
  send.hidden = on;
  if (!on) send.textContent = '发送 ➤';
  stop.hidden = !on;
  box.disabled = on;
  box.style.opacity = on ? '0.5' : '1';
}

function showReply(r, bubble) {
  if (!r || typeof r !== 'object') throw new Error(badReplyMessage(200));
  fillReply(bubble.lastChild, r.response || '');
  if (r.html) {
    state.html = r.html;
    showFrame(state.html);
    state.curId = r.diagram_id;
    markCurrentRow();
    resetVersions();
    setStatus('✅ 完成', '架构图已更新');
  } else {
    setStatus('⚠️ 未生成');
    leaveGenerating('📊', '⚠️ 未生成', '模型的回复里没有可以绘制的图表数据，或者绘制没有成功。可以补充说明后再发送一次。');
  }
}

function showStopped(chat, bubble, retry) {
  bubble.classList.add('stopped');
  bubble.append(el('div', 'msg-note', '⏹ 已停止：这次回复没有保存'));
  if (chat.stopped !== 'user') return; // the page has moved on to another diagram
  addRetry(bubble, retry);
  setStatus('⏹ 已停止', '');
  leaveGenerating('⏹', '已停止', '生成在完成前被停止，没有保存回复，也没有生成新的图稿。可以点「重试」再发送一次。');
}

function showFailure(e, bubble, retry) {
  let failed;
  if (e && e.fromService) {
    failed = addMsg('ai', '❌ ' + e.message, { plain: true });
    setStatus('❌ 失败', '');
    showPlaceholder('❌', e.message, explain(e.message));
  } else {
    const msg = e && e.message ? e.message : String(e);
    failed = addMsg('ai', '❌ 网络错误: ' + msg, { plain: true });
    setStatus('❌ 错误', '');
    leaveGenerating('❌', '网络错误: ' + msg);
  }
  bubble.replaceWith(failed);
  addRetry(failed, retry);
}

/** Asks the model for `text` on a diagram and shows the reply as it is written. */
async function runChat(text, diagramId) {
  const chat = { ctl: new AbortController(), diagramId, stopped: '' };
  live = chat;
  // Only the latest failure can be sent again.
  for (const row of $('chatBody').querySelectorAll('.msg-actions')) row.remove();
  setGenerating(true);
  setStatus('⏳ AI 正在生成...');
  showGenerating();
  // The reply is written into the chat, so a folded history opens to show it.
  if ($('chatSection').classList.contains('collapsed')) toggleChat();
  const view = liveMsg();
  const onDelta = (piece) => {
    view.append(piece);
    const stats = view.bubble.querySelector('.doc-stats');
    if (stats) noteGenerating('已写出 ' + stats.textContent);
  };
  let reply = null, failure = null;
  try {
    reply = await streamChat({ text: text, diagram_id: diagramId },
      { signal: chat.ctl.signal, onDelta, onThinking: view.thinking });
  } catch (e) {
    failure = e;
  }
  view.end();
  live = null;
  setGenerating(false);
  // A failed or stopped chat can be sent again as it was, while its diagram is on show.
  const retry = (row) => {
    if (live || creating || state.curId !== diagramId) return;
    row.previousElementSibling.remove();
    row.remove();
    runChat(text, diagramId);
  };
  try {
    if (chat.stopped) showStopped(chat, view.bubble, retry);
    else if (failure) showFailure(failure, view.bubble, retry);
    else showReply(reply, view.bubble);
  } catch (e) {
    showFailure(e, view.bubble, retry);
  }
  if (!document.activeElement || document.activeElement === document.body) $('inputBox').focus();
}

async function send() {
  if (live || creating) return;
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
  await runChat(text, state.curId);
}

// Empties the chat on show; a reply still being written stays, so it has somewhere to land.
function clearChat() {
  for (const n of [...$('chatBody').children]) if (n.id !== 'loadingMsg') n.remove();
}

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
  if (isTextField(document.activeElement) || live) return;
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
  $('stopBtn').addEventListener('click', () => stopChat());
  // Closing or reloading the tab ends the chat with it.
  window.addEventListener('pagehide', () => stopChat('left'));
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
    // Esc stops a chat, unless it is closing a dialog.
    if (e.key === 'Escape' && live && !document.querySelector('.modal-overlay.show')) {
      e.preventDefault();
      stopChat();
      return;
    }
    if ((e.metaKey || e.ctrlKey) && e.key === 'l') {
      e.preventDefault();
      $('inputBox').focus();
    }
  });
  document.addEventListener('paste', pasteIntoInput);
}
