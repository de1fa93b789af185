// The chat's messages: bubbles; a model's reply as prose with a card for its diagram document
// (drawn again as more of the reply arrives); the reply in progress with its state and elapsed
// time; the retry offered under a failed message. The model's text is only ever put into text
// nodes, never read as markup.
import { docSummary, splitReply, typeName } from './reply.mjs';
import { $, el } from './ui.mjs';

const TYPE_ICONS = { architecture: '🗺', workflow: '🔀', sequence: '↔', dataflow: '➡', lifecycle: '🔄' };
const CODE_SHOW = '</> 代码', CODE_HIDE = '收起代码';

function atBottom(box) {
  return box.scrollTop + box.clientHeight >= box.scrollHeight - 24;
}

function docCard() {
  const card = el('div', 'doc-card');
  const head = el('div', 'doc-head');
  const toggle = el('button', 'btn btn-sm doc-toggle', CODE_SHOW);
  toggle.type = 'button';
  toggle.setAttribute('aria-expanded', 'false');
  head.append(el('span', 'doc-icon'), el('span', 'doc-type'), el('span', 'doc-stats'), toggle);
  const code = el('pre', 'doc-code');
  code.hidden = true;
  card.append(head, code);
  toggle.addEventListener('click', () => {
    code.hidden = !code.hidden;
    // The code box is filled only while open: a long document costs nothing while it streams.
    code.textContent = code.hidden ? '' : card.docText;
    toggle.textContent = code.hidden ? CODE_SHOW : CODE_HIDE;
    toggle.setAttribute('aria-expanded', String(!code.hidden));
  });
  return card;
}

function updateCard(card, seg) {
  if (card.docText === seg.text && card.classList.contains('writing') === seg.open) return;
  card.docText = seg.text;
  const s = docSummary(seg.text);
  const [icon, type, stats] = card.firstChild.children;
  icon.textContent = TYPE_ICONS[s.type] || '📊';
  type.textContent = typeName(s.type);
  stats.textContent = s.elements + ' 个元素 · ' + s.links + ' 条连线';
  card.classList.toggle('writing', seg.open);
  const code = card.lastChild;
  if (!code.hidden) code.textContent = seg.text;
}

const MAKERS = {
  text: () => el('span', 'msg-text'),
  code: () => el('pre'),
  doc: docCard,
};

/** Shows `content` (a reply, whole or in part) in a message body, reusing what is already there. */
export function fillReply(body, content) {
  const segs = splitReply(content);
  segs.forEach((seg, i) => {
    let node = body.children[i];
    if (!node || node.dataset.kind !== seg.kind) {
      while (body.children.length > i) body.lastChild.remove();
      node = MAKERS[seg.kind]();
      node.dataset.kind = seg.kind;
      body.append(node);
    }
    if (seg.kind === 'doc') updateCard(node, seg);
    else if (node.textContent !== seg.text) node.textContent = seg.text;
  });
  while (body.children.length > segs.length) body.lastChild.remove();
}

/** Adds a bubble; a model's reply is read for its document unless `plain` (errors, notes). */
export function addMsg(role, content, { plain = false } = {}) {
  const box = $('chatBody');
  const follow = atBottom(box);
  const b = el('div', 'msg ' + (role === 'user' ? 'user' : 'ai'));
  const body = el('div', 'msg-body');
  b.append(el('span', 'msg-prefix', role === 'user' ? '👤' : '🤖'), body);
  const text = content == null ? '' : String(content);
  if (role === 'user' || plain) body.textContent = text;
  else fillReply(body, text);
  box.append(b);
  if (follow || role === 'user') box.scrollTop = box.scrollHeight;
  return b;
}

/** A retry button under a message; pressing it calls onRetry. */
export function addRetry(bubble, onRetry) {
  const row = el('div', 'msg-actions');
  const btn = el('button', 'btn btn-sm retry-btn', '↻ 重试');
  btn.type = 'button';
  btn.title = '再发送一次同样的需求';
  btn.addEventListener('click', () => onRetry(row));
  row.append(btn);
  bubble.after(row);
  const box = $('chatBody');
  box.scrollTop = box.scrollHeight;
  return row;
}

const PHASES = { wait: '等待回复', think: '思考中…', write: '生成中' };

/**
 * The reply in progress: an empty bubble whose header tells what the model is doing and for how
 * long. append(text) adds a piece of the reply, thinking() marks the model as reasoning.
 */
export function liveMsg() {
  const bubble = addMsg('ai', '');
  bubble.id = 'loadingMsg';
  bubble.classList.add('live');
  const tag = el('span', 'live-tag');
  bubble.firstChild.append(tag);
  const body = bubble.lastChild;
  const box = $('chatBody');
  const t0 = Date.now();
  let phase = 'wait', text = '';
  const tick = () => {
    tag.dataset.phase = phase;
    tag.textContent = PHASES[phase] + ' ' + Math.floor((Date.now() - t0) / 1000) + 's';
  };
  tick();
  const timer = setInterval(tick, 1000);
  return {
    bubble,
    text: () => text,
    append(piece) {
      const follow = atBottom(box);
      text += piece;
      fillReply(body, text);
      if (phase !== 'write') { phase = 'write'; tick(); }
      if (follow) box.scrollTop = box.scrollHeight;
    },
    thinking() {
      if (phase === 'wait') { phase = 'think'; tick(); }
    },
    /** Ends the live state; gives the seconds it lasted. */
    end() {
      clearInterval(timer);
      tag.remove();
      bubble.classList.remove('live');
      bubble.removeAttribute('id');
      return Math.floor((Date.now() - t0) / 1000);
    },
  };
}
