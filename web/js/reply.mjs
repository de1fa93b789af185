// How a model's reply is read for display: the prose around the diagram document, the document
// itself, and what the document holds so far. The reply is read as it streams in: a reader keeps
// what it has found and looks only at each new piece, so a reply of megabytes costs no more per
// piece than a short one. Nothing here touches the page, and no regular expression runs over the
// model's text (a backtracking pattern can take minutes on a long run of blanks).

export const TYPE_NAMES = {
  architecture: '架构图', workflow: '工作流', sequence: '时序图', dataflow: '数据流', lifecycle: '生命周期',
};

/** White space as JavaScript's \s and trim() know it. */
export function isSpace(c) {
  return c === 32 || (c >= 9 && c <= 13) || c === 0xa0 || c === 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
    c === 0x2028 || c === 0x2029 || c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff;
}

const BLANK = (c) => c === 32 || c === 9;
const TICK = 96, NL = 10;

/**
 * What a document holds so far, read tolerantly from text that may stop anywhere: its diagram
 * type, its elements (members named "id") and its links (members named "from"). Fed piece by
 * piece; copy() gives a scanner that can read ahead without moving this one.
 */
class Summary {
  constructor() {
    this.type = ''; this.elements = 0; this.links = 0;
    this.inStr = false; this.esc = false;
    this.str = ''; this.strLen = 0; // the string being read (kept only while it may matter)
    this.key = null;                // the string just read, while it may still turn out to be a member name
    this.wantType = false;          // the next string is the value of "diagram_type"
  }

  copy() { return Object.assign(new Summary(), this); }

  feed(text) {
    let from = this.inStr ? 0 : -1;
    for (let i = 0; i < text.length; i++) {
      const c = text.charCodeAt(i);
      if (this.inStr) {
        if (this.esc || c !== 34) { this.esc = !this.esc && c === 92; continue; }
        this.keep(text, from, i);
        this.inStr = false;
        if (this.wantType) { this.type = this.str; this.wantType = false; this.key = null; }
        else this.key = this.strLen <= 12 ? this.str : '';
        continue;
      }
      if (c === 34) { this.inStr = true; this.str = ''; this.strLen = 0; from = i + 1; continue; }
      if (c === 32 || c === 9 || c === 10 || c === 13) continue;
      if (c === 58 && this.key !== null) {
        if (this.key === 'id') this.elements++;
        else if (this.key === 'from') this.links++;
        else if (this.key === 'diagram_type') this.wantType = true;
      }
      this.key = null;
    }
    if (this.inStr) this.keep(text, from, text.length);
    return this;
  }

  // Adds text[from, to) to the string being read: all of a type, enough of a name to compare.
  keep(text, from, to) {
    const room = this.wantType ? to - from : Math.max(0, Math.min(to - from, 13 - this.strLen));
    if (room > 0) this.str += text.slice(from, from + room);
    this.strLen += to - from;
  }

  result() { return { type: this.type, elements: this.elements, links: this.links }; }
}

/** The summary of a whole document (or of its start). */
export function docSummary(text) {
  return new Summary().feed(text).result();
}

// A part of the reply in display order. Its shown text is chunks.join('') + pending: chunks only
// grow, except that the chunks from tailFrom on (line breaks and blanks at the end of prose) are
// dropped once a block follows; pending is a short stretch that may still turn out otherwise.
class Seg {
  constructor(kind, afterBlock, lang) {
    this.block = kind !== 'text';
    this.lang = lang;            // a block's language, as its fence names it
    this.afterBlock = afterBlock;
    this.chunks = [];
    this.tailFrom = 0;
    this.pending = '';
    this.open = this.block;      // a block whose end has not arrived
    this.closed = false;         // prose that a block follows
    this.lead = '';              // prose: leading white space, until something else arrives
    this.seen = false;           // prose: anything but white space has arrived
    this.nl = false;             // prose: the white space at its end holds a line break
    this.first = -1;             // a block: the first character that is not white space
    this.sum = lang === 'json' || lang === '' ? new Summary() : null;
  }

  get kind() {
    if (!this.block) return 'text';
    if (!this.sum) return 'code';
    let c = this.first;
    for (let i = 0; c < 0 && i < this.pending.length; i++) if (!isSpace(this.pending.charCodeAt(i))) c = this.pending.charCodeAt(i);
    return c < 0 || c === 123 ? 'doc' : 'code'; // an empty block may still become a document
  }

  /** Prose with nothing but white space is not shown at all. */
  get shown() { return this.block || this.seen; }

  get text() { return this.chunks.join('') + this.pending; }

  summary() {
    return (this.pending ? this.sum.copy().feed(this.pending) : this.sum).result();
  }
}

/**
 * A reader of a reply that arrives in pieces. push(piece) reads one more piece; segments() gives
 * the reply so far as splitReply does; parts() gives the reader's own parts (see Seg), which a
 * view can follow without reading them whole again. `work` counts the characters looked at.
 */
export function replyReader() {
  const segs = [];
  let mode = '';       // '' until the first character that is not white space; then 'json' or 'fences'
  let waiting = '';    // the white space before that character
  let work = 0;
  // 'json': the reply is only a document, from its first brace to the one that closes it.
  let depth = 0, inStr = false, esc = false;
  // 'fences': the line being read, while it may still be a fence: up to three blanks, up to
  // three backticks, then (prose) the info text or (a block) blanks.
  let line = '';       // its blanks and backticks
  let ticks = 0;
  let rest = '';       // what follows the backticks
  let plain = false;   // the line is known not to be a fence
  let held = false;    // a block: the line break before this line, which a closing fence would take

  const cur = () => segs[segs.length - 1];

  function addProse(seg, s, from, to) {
    if (from >= to) return;
    work += to - from;
    let i = from;
    if (!seg.seen) {
      while (i < to && isSpace(s.charCodeAt(i))) i++;
      if (i === to) { seg.lead += s.slice(from, to); return; }
      let lead = seg.lead + s.slice(from, i);
      seg.lead = '';
      seg.seen = true;
      if (seg.afterBlock) {
        // The line break that only ends the block's closing line is not shown.
        let j = 0;
        while (j < lead.length && BLANK(lead.charCodeAt(j))) j++;
        if (lead.charCodeAt(j) === NL) lead = lead.slice(j + 1);
      }
      if (lead) seg.chunks.push(lead);
      seg.tailFrom = seg.chunks.length;
    }
    let start = i, toTail = false;
    for (; i < to; i++) {
      const c = s.charCodeAt(i);
      if (!isSpace(c)) {
        if (toTail) { if (i > start) seg.chunks.push(s.slice(start, i)); start = i; toTail = false; }
        seg.tailFrom = seg.chunks.length; // the white space before this stays
        seg.nl = false;
      } else if (!toTail && (seg.nl || c === NL)) {
        if (i > start) seg.chunks.push(s.slice(start, i));
        start = i;
        if (!seg.nl) seg.tailFrom = seg.chunks.length;
        seg.nl = true;
        toTail = true;
      }
    }
    if (i > start) seg.chunks.push(s.slice(start, i));
    if (!seg.nl) seg.tailFrom = seg.chunks.length;
  }

  function addBlock(seg, s, from, to) {
    if (from >= to) return;
    work += to - from;
    const part = from === 0 && to === s.length ? s : s.slice(from, to);
    seg.chunks.push(part);
    if (seg.sum) seg.sum.feed(part);
    for (let i = 0; seg.first < 0 && i < part.length; i++) if (!isSpace(part.charCodeAt(i))) seg.first = part.charCodeAt(i);
  }

  const add = (s, from, to) => (cur().block ? addBlock : addProse)(cur(), s, from, to);

  function startSeg(kind, lang) {
    const prev = cur();
    if (prev && !prev.block) { prev.closed = true; prev.chunks.length = prev.tailFrom; prev.pending = ''; }
    segs.push(new Seg(kind, segs.length > 0, lang));
  }

  // The line turned out to be ordinary text: what was held back is part of the reply after all.
  function resolvePlain() {
    plain = true;
    const seg = cur();
    seg.pending = '';
    if (seg.block) { seg.open = true; if (held) addBlock(seg, '\n', 0, 1); held = false; }
    const s = line + rest;
    line = ''; rest = '';
    add(s, 0, s.length);
  }

  function newLine(inBlock) {
    line = ''; rest = ''; ticks = 0; plain = false; held = inBlock;
  }

  // The end of the line being read, while it may still be a fence.
  function endLine() {
    const seg = cur();
    seg.pending = '';
    if (ticks === 3) {
      if (seg.block) { seg.open = false; startSeg('text'); }
      else startSeg('block', rest.trim().toLowerCase());
      work += rest.length;
      newLine(false);
      return;
    }
    resolvePlain();
    if (!seg.block) add('\n', 0, 1);
    newLine(seg.block);
  }

  // What the line being read shows while it is not known yet (see splitReply's cases).
  function showLine() {
    const seg = cur();
    seg.pending = '';
    if (seg.block) {
      seg.open = ticks < 3; // a closing fence at the very end closes the block
      if (ticks === 3) return;
      const blanks = line.length - ticks;
      if (held && blanks === 0) return; // a line break, maybe with backticks: the closing fence may be coming
      seg.pending = (held ? '\n' : '') + line;
    } else if (ticks === 0 && seg.seen) {
      seg.pending = line; // blanks (ticks, or a fence's first line, stay hidden until known)
    }
  }

  function pushFences(s) {
    let i = 0;
    while (i < s.length) {
      if (plain) {
        let nl = s.indexOf('\n', i);
        const end = nl < 0 ? s.length : nl;
        add(s, i, end);
        i = end;
        if (nl < 0) break;
        const inBlock = cur().block;
        if (!inBlock) add('\n', 0, 1);
        newLine(inBlock);
        i++;
        continue;
      }
      const c = s.charCodeAt(i);
      if (c === NL && line === '') {
        // Empty lines are never fences: a run of them is read at once.
        let j = i + 1;
        while (j < s.length && s.charCodeAt(j) === NL) j++;
        work += j - i;
        const seg = cur();
        seg.pending = '';
        if (seg.block) {
          seg.open = true;
          if (held) addBlock(seg, '\n', 0, 1);
          addBlock(seg, s, i, j - 1); // the last line break is held, as any line's is
        } else add(s, i, j);
        newLine(seg.block);
        i = j;
        continue;
      }
      work++;
      if (c === NL) { endLine(); i++; continue; }
      const inBlock = cur().block;
      if (ticks === 3) {
        // Prose: the info text may hold anything but a backtick; a block: only blanks may follow.
        if (inBlock ? BLANK(c) : c !== TICK) {
          let j = i + 1;
          while (j < s.length && (inBlock ? BLANK(s.charCodeAt(j)) : s.charCodeAt(j) !== TICK && s.charCodeAt(j) !== NL)) j++;
          work += j - i;
          rest += s.slice(i, j);
          i = j;
          continue;
        }
      } else if (c === TICK) { line += '`'; ticks++; i++; continue; }
      else if (BLANK(c) && ticks === 0 && line.length < 3) { line += s[i]; i++; continue; }
      resolvePlain();
    }
    if (!plain) showLine();
  }

  function pushJSON(s) {
    const seg = cur();
    if (!seg.block) { addProse(seg, s, 0, s.length); return; }
    for (let i = 0; i < s.length; i++) {
      const c = s.charCodeAt(i);
      if (inStr) {
        if (esc) esc = false;
        else if (c === 92) esc = true;
        else if (c === 34) inStr = false;
      } else if (c === 34) inStr = true;
      else if (c === 123) depth++;
      else if (c === 125 && --depth === 0) {
        addBlock(seg, s, 0, i + 1);
        seg.open = false;
        startSeg('text');
        addProse(cur(), s, i + 1, s.length);
        return;
      }
    }
    addBlock(seg, s, 0, s.length);
  }

  function push(piece) {
    let s = String(piece);
    if (!mode) {
      let i = 0;
      while (i < s.length && isSpace(s.charCodeAt(i))) i++;
      work += i;
      if (i === s.length) { waiting += s; return; }
      if (s.charCodeAt(i) === 123) {
        mode = 'json';
        segs.push(new Seg('block', false, 'json'));
        s = s.slice(i);
      } else {
        mode = 'fences';
        segs.push(new Seg('text', false));
        s = waiting + s;
      }
      waiting = '';
    }
    if (mode === 'json') pushJSON(s);
    else pushFences(s);
  }

  return {
    push,
    parts: () => segs,
    get work() { return work; },
    /** The reply so far: {kind: 'text'|'doc'|'code', text, open?} as splitReply gives it. */
    segments: () => segs.filter((g) => g.shown).map((g) => (g.block
      ? { kind: g.kind, text: g.text, open: g.open }
      : { kind: 'text', text: g.text })),
  };
}

/**
 * The reply in display order: {kind: 'text', text}, {kind: 'doc', text, open} for a diagram
 * document (a ```json fence, or the outermost braces of a reply that is only JSON; open while its
 * end has not arrived) and {kind: 'code', text, open} for any other fenced block.
 */
export function splitReply(content) {
  const r = replyReader();
  r.push(content);
  return r.segments();
}

/** The type's name for people: the page's own name for the known types, else as written. */
export function typeName(type) {
  return TYPE_NAMES[type] || type || '图表';
}
