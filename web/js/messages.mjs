// The chat's messages: bubbles; a model's reply as prose with a card for its diagram document
// (drawn again as more of the reply arrives); the reply in progress with its state and elapsed
// time; the retry offered under a failed message. The model's text is only ever put into text
// nodes, never read as markup.
import { replyReader, typeName } from './reply.mjs';
import { $, el } from './ui.mjs';

const TYPE_ICONS = { architecture: '🗺', workflow: '🔀', sequence: '↔', dataflow: '➡', lifecycle: '🔄' };
const CODE_SHOW = '</> 代码', CODE_HIDE = '收起代码';
const NODE_SIZE = 2048, BLOCK_SIZE = 8192, LONG = 4096;

function atBottom(box) {
  return box.scrollTop + box.clientHeight >= box.scrollHeight - 24;
}

/**
 * Keeps an element's text equal to a reader's part (chunks, then pending) by appending to it:
 * the text goes into text nodes of a bounded size, so that a long part is never copied whole
 * again, and a dropped end removes only its own nodes. The nodes sit in blocks that start after a
 * line break, so the browser lays out again only the last block as the text grows, not all of it.
 */
class Sink {
  constructor(box) {
    this.box = box;
    this.nodes = [];  // { start, end, node }: the chunks each text node holds
    this.count = 0;   // chunks written
    this.pend = document.createTextNode('');
    this.newBlock();
  }

  newBlock() {
    this.block = this.box.appendChild(el('span', 'text-block'));
    this.block.append(this.pend);
    this.size = 0;
  }

  sync(seg) {
    const { chunks } = seg;
    if (this.count > chunks.length) {
      while (this.nodes.length && this.nodes.at(-1).start >= chunks.length) this.nodes.pop().node.remove();
      const last = this.nodes.at(-1);
      if (last && last.end > chunks.length) {
        last.end = chunks.length;
        last.node.data = chunks.slice(last.start, last.end).join('');
      }
      this.count = chunks.length;
    }
    // The new chunks in runs that are all kept or all droppable; a run goes into the last node
    // while that stays small, else into a node of its own.
    while (this.count < chunks.length) {
      const start = this.count, tail = start >= seg.tailFrom;
      const end = tail ? chunks.length : Math.min(seg.tailFrom, chunks.length);
      const text = end - start === 1 ? chunks[start] : chunks.slice(start, end).join('');
      const last = this.nodes.at(-1);
      if (this.size >= 8 * BLOCK_SIZE || (this.size >= BLOCK_SIZE && this.endsLine)) this.newBlock();
      if (last && last.node.parentNode === this.block && (last.start >= seg.tailFrom) === tail &&
          last.node.length + text.length <= NODE_SIZE) {
        last.node.appendData(text);
        last.end = end;
      } else {
        const node = document.createTextNode(text);
        this.block.insertBefore(node, this.pend);
        this.nodes.push({ start, end, node });
      }
      this.size += text.length;
      this.endsLine = text.endsWith('\n');
      this.count = end;
    }
    if (this.pend.data !== seg.pending) this.pend.data = seg.pending;
  }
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
    code.replaceChildren();
    card.sink = code.hidden ? null : new Sink(code);
    if (card.sink) card.sink.sync(card.seg);
    toggle.textContent = code.hidden ? CODE_SHOW : CODE_HIDE;
    toggle.setAttribute('aria-expanded', String(!code.hidden));
  });
  return card;
}

function updateCard(card, seg) {
  card.seg = seg;
  const s = seg.summary();
  const [icon, type, stats] = card.firstChild.children;
  const set = (e, t) => { if (e.textContent !== t) e.textContent = t; };
  set(icon, TYPE_ICONS[s.type] || '📊');
  set(type, typeName(s.type));
  set(stats, s.elements + ' 个元素 · ' + s.links + ' 条连线');
  card.classList.toggle('writing', seg.open);
  if (card.sink) card.sink.sync(seg);
}

const MAKERS = {
  text: () => el('span', 'msg-text'),
  code: () => el('pre'),
  doc: docCard,
};

/**
 * A reply shown in a message body as it arrives: read(piece) takes one more piece, draw() brings
 * the body up to date; each costs in proportion to what is new, not to the reply's length.
 * push(piece) does both. text() gives the reply so far.
 */
export function replyView(body) {
  const reader = replyReader();
  const parts = reader.parts();
  const shown = new Map(); // a reader's part -> its element
  const pieces = [];
  let length = 0;
  let from = 0;            // parts before this one are drawn and never change again
  const view = {
    text: () => pieces.join(''),
    read(piece) {
      pieces.push(piece);
      length += piece.length;
      reader.push(piece);
    },
    draw() {
      // A bubble sized to its content would have the browser measure all of its text on every
      // piece: a long reply gets the full width at once.
      if (length > LONG) body.parentNode?.classList.add('long');
      for (let i = from; i < parts.length; i++) {
        const seg = parts[i];
        if (!seg.shown) continue;
        const kind = seg.kind;
        let node = shown.get(seg);
        if (!node || node.dataset.kind !== kind) {
          const made = MAKERS[kind]();
          made.dataset.kind = kind;
          if (kind !== 'doc') made.sink = new Sink(made);
          if (node) node.replaceWith(made); else body.append(made);
          shown.set(seg, node = made);
        }
        if (kind === 'doc') updateCard(node, seg);
        else node.sink.sync(seg);
      }
      from = Math.max(0, parts.length - 1);
    },
    push(piece) {
      view.read(piece);
      view.draw();
    },
  };
  return view;
}

/** Shows a whole reply in a message body, in place of what it held. */
export function fillReply(body, content) {
  body.replaceChildren();
  const view = replyView(body);
  view.push(content);
  return view;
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

const NO_REPLY = {
  empty: ['模型没有返回任何文字', '模型可能只进行了思考，或者在写出内容前就停止了（例如达到了 Max Tokens 上限）。'],
  none: ['这条需求没有得到回复', '生成被停止或失败了，回复没有保存。'],
};

/** A bubble in place of a reply that has no text: `empty` (the model gave none) or `none` (no reply stored). */
export function noReplyMsg(kind) {
  const b = addMsg('ai', '', { plain: true });
  b.classList.add('no-reply', kind);
  const [title, hint] = NO_REPLY[kind];
  b.lastChild.append(el('div', 'fail-title', '⚠️ ' + title), el('div', 'fail-hint', hint));
  return b;
}

const PHASES = { wait: '等待回复', think: '思考中…', write: '生成中' };

/**
 * The reply in progress: an empty bubble whose header tells what the model is doing and for how
 * long. append(text) adds a piece of the reply, thinking() marks the model as reasoning.
 */
export function liveMsg(onDraw = () => {}) {
  const bubble = addMsg('ai', '');
  bubble.id = 'loadingMsg';
  bubble.classList.add('live');
  const tag = el('span', 'live-tag');
  bubble.firstChild.append(tag);
  const body = bubble.lastChild;
  const box = $('chatBody');
  const t0 = Date.now();
  let phase = 'wait', view = replyView(body);
  const tick = () => {
    tag.dataset.phase = phase;
    tag.textContent = PHASES[phase] + ' ' + Math.floor((Date.now() - t0) / 1000) + 's';
  };
  tick();
  const timer = setInterval(tick, 1000);
  let frame = 0;
  const draw = () => {
    if (frame) cancelAnimationFrame(frame);
    frame = 0;
    const follow = atBottom(box);
    view.draw();
    if (follow) box.scrollTop = box.scrollHeight;
    onDraw();
  };
  return {
    bubble,
    text: () => view.text(),
    /** Shows the finished reply: what has been shown already stays as it is (an open code box too). */
    finish(full) {
      draw();
      if (view.text() !== full) view = fillReply(body, full);
    },
    // Pieces are read as they come and drawn once a frame: the page lays the reply out at most
    // once per frame, however fast its pieces arrive.
    append(piece) {
      view.read(piece);
      if (!frame) frame = requestAnimationFrame(draw);
      if (phase !== 'write') { phase = 'write'; tick(); }
    },
    thinking() {
      if (phase === 'wait') { phase = 'think'; tick(); }
    },
    /** Ends the live state; gives the seconds it lasted. */
    end() {
      draw();
      clearInterval(timer);
      tag.remove();
      bubble.classList.remove('live');
      bubble.removeAttribute('id');
      return Math.floor((Date.now() - t0) / 1000);
    },
  };
}
