// Opening a diagram with its history, the chat area, and sending a request to the model. The
// reply is read as it is written and shown at once; the chat can be stopped until it ends.
// Each diagram has its own chat: one that is generating goes on while the user looks at another
// diagram, and its reply stays with its own diagram.
import { api, badReplyMessage, streamChat } from './api.mjs';
import { hasAttachments, initAttach, messageChips, storedChips, takeAttachments } from './attach.mjs';
import { explain } from './errors.mjs';
import { checkListRow, loadList, markCurrentRow } from './list.mjs';
import { addMsg, addRetry, liveMsg, noReplyMsg } from './messages.mjs';
import { showFrame, showPlaceholder, showGenerating, leaveGenerating, noteGenerating, showDraft, showingDraft } from './preview.mjs';
import { setRoute } from './route.mjs';
import { state } from './state.mjs';
import { resetVersions } from './versions.mjs';
import { $, el, setStatus, setHeading, notifyError, announce, showNotice, isolate } from './ui.mjs';

// The chats in flight by diagram: { ctl, diagramId, name, view, stopped: '' | 'user' | 'left' }.
const chats = new Map();
let creating = false;    // the automatic creation of a send is under way
let modelReady = null;   // whether a model is active; null until the settings have been read
let opening = 0;         // counts the openings: only the latest may draw

/** Stops a chat: closing its stream makes the service drop it and store nothing. */
function stopChat(chat, reason = 'user') {
  if (!chat || chat.stopped) return;
  chat.stopped = reason;
  chat.ctl.abort();
}

/** A chat for this diagram stops when the diagram goes away. */
export function stopChatFor(id) {
  stopChat(chats.get(id), 'left');
}

const here = (chat) => state.curId === chat.diagramId;

/** Opens a diagram: its drawing, its history, and its chat if one is under way. */
export async function select(id, { fromRoute = false } = {}) {
  const turn = ++opening;
  state.curId = id;
  if (!fromRoute) setRoute(id);
  markCurrentRow(); // the highlight follows at once, in place
  syncInput();
  const path = '/diagrams/' + encodeURIComponent(id);
  // The history is asked for at once, but shown only together with the diagram: the heading,
  // the drawing and the conversation change in one step, never one diagram's name over
  // another's chat.
  const history = api(path + '/messages').catch((e) => ({ failed: e }));
  let r;
  try {
    r = await api(path);
  } catch (e) {
    if (turn !== opening) return;
    if (e.fromService && e.message === 'not found') showMissing();
    else notifyError('无法打开架构图', e);
    return;
  }
  if (turn !== opening) return; // another diagram was chosen meanwhile
  if (!r || !r.diagram) { showMissing(); return; }
  const h = await history;
  if (turn !== opening) return;
  const d = r.diagram;
  checkListRow(d);
  state.html = d.html_content || '';
  state.curName = d.name;
  setStatus(d.name, d.type_name);
  setHeading(d.name, d.type_name);
  resetVersions();
  const chat = chats.get(id);
  if (chat) showGenerating();
  else if (state.html) showFrame(state.html);
  else showPlaceholder('📊', '暂无预览，输入需求生成');
  showChat(id, h);
}

// No diagram open: the page's start state, with `icon` and `text` (and a hint) in the preview.
function showNone(icon, text, hint) {
  state.curId = null;
  state.curName = '';
  state.html = '';
  markCurrentRow();
  resetVersions();
  setHeading('', '');
  setStatus('就绪', '');
  showPlaceholder(icon, text, hint);
  syncInput();
}

// The address named a diagram that does not exist (deleted, or a link from elsewhere). Its
// address stays, so the user sees what was asked for.
function showMissing() {
  $('chatBody').replaceChildren();
  showNone('🔍', '找不到这个架构图', '地址中的架构图不存在，可能已被删除。请从左侧列表中选择一个，或新建一个。');
  announce('找不到这个架构图');
}

/** Closes the open diagram (after a delete, or an address that names none). */
export function closeDiagram() {
  opening++;
  setRoute('', true);
  showNone('📊', '选择架构图或输入需求生成');
}

// A reply with no text in it: what the model gave when it only thought, or stopped first.
const isEmpty = (content) => content == null || !String(content).trim();

function showChat(id, r) {
  if (r && r.failed) notifyError('无法读取对话历史', r.failed);
  const msgs = Array.isArray(r && r.messages) ? r.messages : [];
  const chat = chats.get(id);
  $('chatBody').replaceChildren();
  let unanswered = false; // the last request got no reply, and can be sent again
  msgs.forEach((m, i) => {
    if (m.role === 'user') return withChips(addMsg('user', m.content), Array.isArray(m.attachments) && m.attachments.length ? storedChips(id, m.attachments) : null);
    if (!isEmpty(m.content)) return addMsg('ai', m.content);
    const b = noReplyMsg('empty');
    // Only the last request can be sent again, and only while no chat for it runs.
    const asked = msgs[i - 1];
    if (i === msgs.length - 1 && !chat && asked && asked.role === 'user') {
      offerRetry(b, asked.content, id);
      unanswered = true;
    }
  });
  // A request whose chat was stopped or failed (or ran while the page was closed) has no reply.
  const last = msgs.at(-1);
  if (last && last.role === 'user' && !chat) {
    offerRetry(noReplyMsg('none'), last.content, id);
    unanswered = true;
  }
  if (chat) {
    // The reply being written comes back where it was, below the history.
    $('chatBody').append(chat.view.bubble);
    $('chatBody').scrollTop = $('chatBody').scrollHeight;
  }
  if (msgs.length && !chat && !unanswered) {
    $('chatSection').classList.add('collapsed');
    $('chatToggle').textContent = '📝 历史 (' + msgs.length + ')';
  } else {
    $('chatSection').classList.remove('collapsed');
    $('chatToggle').textContent = msgs.length ? '📝 收起' : '📝 历史';
  }
}

// A user's bubble with the chips of its attachments under the text.
function withChips(bubble, chips) {
  if (chips) bubble.querySelector('.msg-body').append(chips);
  return bubble;
}

// What is sent when the user attached files and wrote nothing.
const ATTACHED_ONLY = '请根据附件画出架构图';

function autoName(text) {
  if (text.length <= 20) return text;
  let n = 20;
  const c = text.charCodeAt(n - 1);
  if (c >= 0xd800 && c <= 0xdbff) n--; // never cut a character in half
  return text.slice(0, n) + '...';
}

/** The input shows the state of the diagram on show: stop while its chat runs, send otherwise. */
function syncInput() {
  const on = !!chats.get(state.curId);
  document.body.classList.toggle('busy', chats.size > 0);
  const send = $('sendBtn'), stop = $('stopBtn'), box = $('inputBox');
  send.disabled = on;
  send.hidden = on;
  stop.hidden = !on;
  box.disabled = on;
  $('attachBtn').disabled = on;
  box.style.opacity = on ? '0.5' : '1';
  box.placeholder = modelReady === false
    ? '先在「设置」中启用一个模型，再描述你的架构需求'
    : '描述你的架构需求... (Enter 发送, Shift+Enter 换行)';
}

function showReply(chat, r, bubble, retry) {
  if (!r || typeof r !== 'object') throw new Error(badReplyMessage(200));
  const response = typeof r.response === 'string' ? r.response : '';
  chat.view.finish(response);
  if (isEmpty(response)) {
    showEmpty(chat, bubble, retry);
    return;
  }
  if (!here(chat)) {
    // The user is looking at another diagram: nothing there moves; a notice leads back.
    const what = r.html ? '的新图稿已生成' : '的回复已完成';
    showNotice('「' + isolate(chat.name) + '」' + what, { action: '打开', onAction: () => select(chat.diagramId) });
    announce('「' + isolate(chat.name) + '」' + what);
    return;
  }
  if (r.html) {
    state.html = r.html;
    // The final drawing takes the draft's place at its scale: no blank in between.
    const draft = showingDraft();
    showFrame(state.html, draft, draft);
    markCurrentRow();
    resetVersions();
    setStatus('✅ 完成', '架构图已更新');
    announce('回复完成，架构图已更新');
  } else {
    setStatus('⚠️ 未生成');
    leaveGenerating('📊', '⚠️ 未生成', '模型的回复里没有可以绘制的图表数据，或者绘制没有成功。可以补充说明后再发送一次。');
    announce('回复完成，但没有生成新的图稿');
  }
}

// The model answered, but with no text: said in words, with the retry a failure has.
function showEmpty(chat, bubble, retry) {
  const empty = noReplyMsg('empty');
  bubble.replaceWith(empty);
  if (!here(chat)) {
    showNotice('「' + isolate(chat.name) + '」' + EMPTY_NOTE, { action: '打开', onAction: () => select(chat.diagramId), err: true });
    announce('「' + isolate(chat.name) + '」' + EMPTY_NOTE);
    return;
  }
  retry(empty);
  setStatus('⚠️ 没有回复', '');
  leaveGenerating('⚠️', EMPTY_NOTE, '没有生成新的图稿。可以点「重试」再发送一次。');
  announce(EMPTY_NOTE);
}

const EMPTY_NOTE = '模型没有返回任何文字';

function showStopped(chat, bubble, retry) {
  bubble.classList.add('stopped');
  bubble.append(el('div', 'msg-note', '⏹ 已停止：这次回复没有保存'));
  if (chat.stopped !== 'user' || !here(chat)) return; // the diagram went away
  retry(bubble);
  setStatus('⏹ 已停止', '');
  leaveGenerating('⏹', '已停止', '生成在完成前被停止，没有保存回复，也没有生成新的图稿。可以点「重试」再发送一次。');
  announce('已停止生成');
}

// A failure in plain words: a title, what to do, and the raw text behind "详情".
function failureMessage(e) {
  const raw = e && e.message ? e.message : String(e);
  const b = addMsg('ai', '', { plain: true });
  b.classList.add('failed');
  const body = b.lastChild;
  let title, hint;
  if (e && e.fromService) {
    title = '生成失败';
    hint = explain(raw) || '模型服务返回了错误，可以稍后重试；如果一直失败，请检查「设置」中的模型配置。';
  } else {
    title = '网络错误';
    hint = raw;
  }
  body.append(el('div', 'fail-title', '❌ ' + title), el('div', 'fail-hint', hint));
  if (e && e.fromService) {
    const d = el('details', 'fail-detail');
    d.append(el('summary', '', '详情'), el('code', '', raw));
    body.append(d);
  }
  return { bubble: b, title, hint };
}

function showFailure(chat, e, bubble, retry) {
  const { bubble: failed, title, hint } = failureMessage(e);
  bubble.replaceWith(failed);
  if (!here(chat)) {
    showNotice('「' + isolate(chat.name) + '」' + title + '：' + hint, { action: '打开', onAction: () => select(chat.diagramId), err: true });
    announce('「' + isolate(chat.name) + '」' + title);
    return;
  }
  const row = retry(failed);
  const settings = el('button', 'btn btn-sm', '打开设置');
  settings.type = 'button';
  settings.addEventListener('click', openSettings);
  settings.setAttribute('aria-haspopup', 'dialog');
  row.append(settings);
  setStatus(e && e.fromService ? '❌ 失败' : '❌ 错误', '');
  // The drawing on file stays on show; only a diagram without one says what went wrong.
  leaveGenerating('❌', title, hint);
  announce(title + '：' + hint);
}

/**
 * Offers to send `text` again under a failed, stopped or empty turn. The retry takes that turn's
 * place, on the page and in the stored history (the service is told it is a retry).
 */
function offerRetry(bubble, text, diagramId) {
  return addRetry(bubble, (row) => {
    if (chats.has(diagramId) || creating || state.curId !== diagramId) return;
    bubble.remove();
    row.remove();
    runChat(text, diagramId, true);
  });
}

/** Asks the model for `text` on a diagram and shows the reply as it is written. */
async function runChat(text, diagramId, again = false, attachments = []) {
  const chat = { ctl: new AbortController(), diagramId, name: state.curName || '', stopped: '', view: null };
  // Only the latest failure can be sent again.
  for (const row of $('chatBody').querySelectorAll('.msg-actions')) row.remove();
  chats.set(diagramId, chat);
  syncInput();
  setStatus('⏳ AI 正在生成...');
  showGenerating();
  // The reply is written into the chat, so a folded history opens to show it.
  if ($('chatSection').classList.contains('collapsed')) toggleChat();
  const view = liveMsg(() => {
    if (!here(chat)) return;
    const stats = view.bubble.querySelector('.doc-stats');
    if (stats) noteGenerating('已写出 ' + stats.textContent);
  });
  chat.view = view;
  const onDelta = (piece) => view.append(piece);
  let reply = null, failure = null;
  try {
    const body = { text: text, diagram_id: diagramId };
    if (again) body.retry = true;
    if (attachments.length) body.attachments = attachments.map((a) => ({ name: a.name, data: a.data }));
    reply = await streamChat(body,
      { signal: chat.ctl.signal, onDelta, onThinking: view.thinking, onPreview: (html) => { if (here(chat)) showDraft(html); } });
  } catch (e) {
    failure = e;
  }
  view.end();
  chats.delete(diagramId);
  $('sendBtn').textContent = '发送 ➤';
  syncInput();
  // A failed, stopped or empty chat can be sent again as it was, while its diagram is on show.
  const retry = (bubble) => offerRetry(bubble, text, diagramId);
  try {
    if (chat.stopped) showStopped(chat, view.bubble, retry);
    else if (failure) showFailure(chat, failure, view.bubble, retry);
    else showReply(chat, reply, view.bubble, retry);
  } catch (e) {
    showFailure(chat, e, view.bubble, retry);
  }
  if (here(chat) && (!document.activeElement || document.activeElement === document.body)) $('inputBox').focus();
}

async function send() {
  if (chats.has(state.curId) || creating) return;
  const box = $('inputBox');
  const text = box.value.trim() || (hasAttachments() ? ATTACHED_ONLY : '');
  if (!text) return;
  // Nothing can be sent without a model: no diagram is made for a request that cannot go out.
  if (modelReady === false) {
    showSetup(true);
    announce('还没有启用的模型：请先打开设置添加并启用一个模型');
    $('setupOpenBtn').focus();
    return;
  }

  if (!state.curId) {
    creating = true;
    let r = null, failure = null;
    try { r = await api('/diagrams', { body: { name: autoName(text), type: 'architecture' } }); } catch (e) { failure = e; }
    creating = false;
    if (!r || !r.diagram) {
      notifyError('创建失败', failure || new Error('本地服务没有返回新的架构图'));
      return;
    }
    state.curId = r.diagram.id;
    state.curName = r.diagram.name;
    setRoute(r.diagram.id);
    setHeading(r.diagram.name, r.diagram.type_name);
    loadList();
  }

  const attachments = takeAttachments();
  withChips(addMsg('user', text), attachments.length ? messageChips(attachments, (a) => a.url) : null);
  box.value = '';
  await runChat(text, state.curId, false, attachments);
}

// The settings dialog is opened through its button, so it opens exactly as from the sidebar.
function openSettings() { $('settingsBtn').click(); }

// ---------- the first run: no model yet ----------

const EXAMPLES = [
  '电商平台的微服务架构：网关、订单、库存、支付和消息队列',
  '用户下单到支付成功的时序图',
  '代码提交到上线的 CI/CD 流程',
];

function showSetup(on) {
  $('setupCard').hidden = !on;
  if (on && $('chatSection').classList.contains('collapsed')) toggleChat();
}

function onModels(e) {
  const configs = e.detail && Array.isArray(e.detail.configs) ? e.detail.configs : [];
  modelReady = configs.some((c) => c.is_active);
  showSetup(!modelReady);
  syncInput();
}

function initSetup() {
  const box = $('setupExamples');
  for (const text of EXAMPLES) {
    const b = el('button', 'btn btn-sm example-btn', text);
    b.type = 'button';
    b.title = '填入输入框';
    b.addEventListener('click', () => { $('inputBox').value = text; $('inputBox').focus(); });
    box.append(b);
  }
  $('setupOpenBtn').addEventListener('click', openSettings);
  $('setupOpenBtn').setAttribute('aria-haspopup', 'dialog');
  document.addEventListener('models-changed', onModels);
}

// ---------- the chat area's controls ----------

// Empties the chat on show; a reply still being written stays, so it has somewhere to land.
function clearChat() {
  for (const n of [...$('chatBody').children]) if (n.id !== 'loadingMsg') n.remove();
}

function toggleChat() {
  const folded = $('chatSection').classList.toggle('collapsed');
  $('chatToggle').textContent = folded ? '📝 历史' : '📝 收起';
  $('chatToggle').setAttribute('aria-expanded', String(!folded));
}

function isTextField(t) {
  if (!t || !t.tagName) return false;
  if (t.isContentEditable || t.tagName === 'TEXTAREA') return true;
  if (t.tagName !== 'INPUT') return false;
  return ['text', 'search', 'password', 'email', 'url', 'tel', 'number', ''].includes((t.getAttribute('type') || '').toLowerCase());
}

async function pasteIntoInput(e) {
  if (isTextField(document.activeElement) || chats.has(state.curId)) return;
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
  $('stopBtn').addEventListener('click', () => stopChat(chats.get(state.curId)));
  // Closing or reloading the tab ends every chat with it.
  window.addEventListener('pagehide', () => { for (const c of chats.values()) stopChat(c, 'left'); });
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
    // Esc stops the chat on show, unless it is closing a dialog or a menu.
    const chat = chats.get(state.curId);
    if (e.key === 'Escape' && chat && !e.defaultPrevented && !document.querySelector('.modal-overlay.show')) {
      e.preventDefault();
      stopChat(chat);
      return;
    }
    if ((e.metaKey || e.ctrlKey) && e.key === 'l') {
      e.preventDefault();
      $('inputBox').focus();
    }
  });
  initAttach(() => !chats.has(state.curId) && !creating);
  document.addEventListener('paste', pasteIntoInput);
  initSetup();
  syncInput();
}
