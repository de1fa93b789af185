// Generated from lib/*.mjs by tools/bundle.mjs; do not edit. Hash: e2ad8194
(function () {
// ---- lib/format.mjs
const __format = (() => {
'use strict';
// The shape of a diagram document, per type: its list of elements and its list of links, the
// element types, the link variants, and the members that place an element. The renderer reads
// documents with it; the studio page inlines this module to edit documents by hand, so the two
// never disagree about what a document holds.

const DIAGRAM_TYPES = ['architecture', 'workflow', 'sequence', 'dataflow', 'lifecycle'];
const ELEMENT_TYPES = ['frontend', 'backend', 'database', 'cloud', 'security', 'messagebus', 'external'];
const STATE_TYPES = ['start', 'active', 'waiting', 'success', 'failure'];
const LINK_VARIANTS = ['default', 'emphasis', 'security', 'dashed', 'return'];

// The list of elements and the list of links, per diagram type.
const LISTS = {
  architecture: ['components', 'connections'],
  workflow: ['nodes', 'edges'],
  sequence: ['participants', 'messages'],
  dataflow: ['nodes', 'flows'],
  lifecycle: ['states', 'transitions'],
};

// How an element is placed. `pos`: an [x, y] pair; `across`/`down`: the numbered column and the
// row (a number) or lane (an id of the `lanes` list) it sits in; `order`: its place in the list.
// `groups` names the list an element can be put into (architecture boundaries wrap components).
const PLACES = {
  architecture: { pos: 'pos', groups: 'boundaries' },
  workflow: { across: 'col', down: 'lane', lanes: 'lanes' },
  lifecycle: { across: 'col', down: 'lane', lanes: 'lanes' },
  dataflow: { across: 'stage', down: 'row', stages: 'stages' },
  sequence: { order: true, linksInOrder: true },
};

/** The types an element of a diagram of this type may have. */
function elementTypes(type) {
  return type === 'lifecycle' ? STATE_TYPES : ELEMENT_TYPES;
}

return { DIAGRAM_TYPES, ELEMENT_TYPES, STATE_TYPES, LINK_VARIANTS, LISTS, PLACES, elementTypes };
})();
// ---- lib/document.mjs
const __document = (() => {
'use strict';
// Reading a diagram document into plain, well-typed records. A document is refused only when
// nothing sensible can be drawn from it; one bad item costs only that item. What is left out or
// replaced by a default is recorded in `model.omitted` (short lines for warnings) and
// `model.omissions` (the same, grouped, for the note under the drawing). Members this tool does
// not know are ignored.

const { DIAGRAM_TYPES, ELEMENT_TYPES, STATE_TYPES, LISTS } = __format;

class RefusalError extends Error {}

const SIDES = ['left', 'right', 'top', 'bottom'];
const ONE = {
  components: 'component', nodes: 'node', participants: 'participant', states: 'state',
  connections: 'connection', edges: 'edge', messages: 'message', flows: 'flow', transitions: 'transition',
};

const LIMIT = 20000; // keeps hostile coordinates from producing absurd drawings

function refuse(msg) { throw new RefusalError(msg); }

function text(v) {
  if (typeof v === 'string') return v;
  if (typeof v === 'number' && Number.isFinite(v)) return String(v);
  return '';
}

function number(v) {
  return typeof v === 'number' && Number.isFinite(v) ? Math.max(-LIMIT, Math.min(LIMIT, v)) : null;
}

function isObject(v) { return v !== null && typeof v === 'object' && !Array.isArray(v); }

function given(v) { return v !== undefined && v !== null; }

function pair(v) {
  if (!Array.isArray(v) || v.length < 2) return null;
  const a = number(v[0]), b = number(v[1]);
  return a === null || b === null ? null : [a, b];
}

function oneOf(v, allowed, fallback) { return allowed.includes(v) ? v : fallback; }

function cut(s, max) { return s.length > max ? Array.from(s).slice(0, max).join('') + '…' : s; }

function quote(s) { return JSON.stringify(cut(s, 60)); }

// An id as it appears in running text: on one line and short.
function name(s) { return cut(s.replace(/[\s\u0000-\u001f\u007f]+/g, ' ').trim(), 40) || '?'; }

// Any JSON value as it appears in running text.
function shown(v) {
  if (typeof v === 'string' || typeof v === 'number') return quote(text(v));
  return cut(JSON.stringify(v) ?? 'nothing', 40);
}

/**
 * Parses the document text. `fallbackType` is the type given on the command line, used only when
 * the document has no `diagram_type` of its own. Throws RefusalError with a one-line reason.
 */
function readDocument(source, fallbackType) {
  let doc;
  try {
    doc = JSON.parse(source.charCodeAt(0) === 0xfeff ? source.slice(1) : source);
  } catch (e) {
    refuse(`input is not valid JSON (${String(e.message).split('\n')[0]})`);
  }
  if (!isObject(doc)) refuse(`the diagram document must be a JSON object, not ${doc === null ? 'null' : Array.isArray(doc) ? 'an array' : typeof doc}`);
  return normalise(doc, fallbackType);
}

function normalise(doc, fallbackType) {
  const declared = doc.diagram_type;
  const type = declared === undefined || declared === null || declared === '' ? fallbackType : declared;
  if (typeof type !== 'string' || !DIAGRAM_TYPES.includes(type)) {
    const what = typeof type === 'string' ? quote(type) : JSON.stringify(type) ?? 'nothing';
    refuse(`unknown diagram_type ${what}; expected one of ${DIAGRAM_TYPES.join(', ')}`);
  }
  const [elemKey, linkKey] = LISTS[type];
  if (!Array.isArray(doc[elemKey])) refuse(`a ${type} diagram needs a "${elemKey}" list`);

  const omissions = [];
  // group: which line of the note it joins; item and why: how it reads there; line: the warning.
  const omit = (group, item, why, line = `${item}: ${why}`) => {
    omissions.push({ group, item, why, line: line.replace(/[\r\n\u2028\u2029]+/g, ' ') });
  };
  // The objects of an optional list, each with its position; anything else in it is noted.
  const objects = (key) => {
    const v = doc[key];
    if (!given(v)) return [];
    if (!Array.isArray(v)) {
      omit('entry', key, 'not a list', `${key} is not a list`);
      return [];
    }
    const out = [];
    v.forEach((x, i) => {
      if (isObject(x)) out.push([x, i]);
      else omit('entry', `${key}[${i}]`, 'not an object', `${key}[${i}] is not an object`);
    });
    return out;
  };
  // A value of the wrong type where a default serves: noted when the user gave one.
  const defaulted = (owner, key, value, ok, problem, instead) => {
    if (given(value) && !ok) omit('default', owner, `${key} ${problem}; ${instead}`);
  };

  const meta = isObject(doc.meta) ? doc.meta : {};
  const model = {
    type,
    title: text(meta.title).trim(),
    subtitle: text(meta.subtitle).trim(),
    cards: [],
    elements: [],
    links: [],
    omitted: [],
    omissions,
  };

  doc[elemKey].forEach((e, i) => {
    if (!isObject(e)) {
      omit('entry', `${elemKey}[${i}]`, 'not an object', `${elemKey}[${i}] is not an object`);
      return;
    }
    const owner = text(e.id) ? `${ONE[elemKey]} ${quote(text(e.id))}` : `${elemKey}[${i}]`;
    model.elements.push(element(type, e, i, (...a) => defaulted(owner, ...a)));
  });
  if (!model.elements.length) {
    refuse(doc[elemKey].length ? `nothing to draw: no entry of "${elemKey}" is an object`
      : `nothing to draw: the "${elemKey}" list is empty`);
  }

  // Links and boundaries name elements by id; the first element with an id is the one they mean.
  const byId = new Map();
  model.elements.forEach((e, k) => {
    if (e.id === '') return;
    if (!byId.has(e.id)) byId.set(e.id, k);
    else omit('duplicate', `${elemKey}[${e.index}]`, `${quote(e.id)}; links go to the first`,
      `${elemKey}[${e.index}] repeats id ${quote(e.id)}; links go to the first`);
  });

  for (const [l, i] of objects(linkKey)) {
    const from = text(l.from), to = text(l.to);
    const item = `${name(from)} → ${name(to)}`;
    if (from === '' || to === '') {
      omit('link', `${linkKey}[${i}]`, `no "${from === '' ? 'from' : 'to'}" element`);
      continue;
    }
    const unknown = [...new Set([from, to])].filter((id) => !byId.has(id));
    if (unknown.length) {
      const why = unknown.length === 1 ? `no element ${quote(unknown[0])}` : `no elements ${unknown.map(quote).join(', ')}`;
      omit('link', item, why, `${ONE[linkKey]} ${item}: ${why}`);
      continue;
    }
    const y = number(l.y);
    if (type === 'sequence') defaulted(`${ONE[linkKey]} ${item}`, 'y', l.y, y !== null, 'is not a number', 'placed after the one before');
    model.links.push({
      index: i,
      from: byId.get(from),
      to: byId.get(to),
      label: text(l.label).replace(/\s+/g, ' ').trim(),
      labelDx: number(l.labelDx),
      labelDy: number(l.labelDy),
      fromSide: oneOf(l.fromSide, SIDES, null),
      toSide: oneOf(l.toSide, SIDES, null),
      variant: text(l.variant).toLowerCase(),
      y,
    });
  }

  if (type === 'architecture') {
    model.boundaries = [];
    for (const [b, i] of objects('boundaries')) {
      const label = text(b.label).trim();
      const item = label ? quote(label) : `boundaries[${i}]`;
      const owner = label ? `boundary ${item}` : item;
      const wraps = [], missing = [];
      for (const w of Array.isArray(b.wraps) ? b.wraps : []) {
        if (byId.has(text(w))) wraps.push(byId.get(text(w)));
        else missing.push(shown(w));
      }
      const why = missing.length === 0 ? 'it wraps no component'
        : `no component${missing.length > 1 ? 's' : ''} ${missing.slice(0, 5).join(', ')}${missing.length > 5 ? ', …' : ''}`;
      if (!wraps.length) {
        omit('boundary-out', item, why, `${owner} left out: ${why}`);
        continue;
      }
      if (missing.length) omit('boundary-part', item, why, `${owner}: ${why}`);
      model.boundaries.push({
        kind: text(b.kind) === 'security-group' ? 'security-group' : 'region',
        label,
        wraps: [...new Set(wraps)],
      });
    }
  }
  if (type === 'workflow' || type === 'lifecycle') {
    model.lanes = objects('lanes').map(([l]) => ({ id: text(l.id), label: text(l.label).trim() }));
  }
  if (type === 'workflow') {
    model.phases = objects('phases').map(([p, i]) => {
      const label = text(p.label).trim();
      const owner = label ? `phase ${quote(label)}` : `phases[${i}]`;
      const fromCol = number(p.fromCol), toCol = number(p.toCol);
      defaulted(owner, 'fromCol', p.fromCol, fromCol !== null, 'is not a number', 'column 0 used');
      defaulted(owner, 'toCol', p.toCol, toCol !== null, 'is not a number', 'it ends at its first column');
      return { label, fromCol, toCol };
    });
  }
  if (type === 'dataflow') {
    // Stages are named by position, so a bad entry keeps its place, unnamed.
    if (given(doc.stages) && !Array.isArray(doc.stages)) omit('entry', 'stages', 'not a list', 'stages is not a list');
    model.stages = (Array.isArray(doc.stages) ? doc.stages : []).map((s, i) => {
      const plain = typeof s === 'string' || typeof s === 'number';
      if (!isObject(s) && !plain) omit('default', `stages[${i}]`, 'not an object; left unnamed', `stages[${i}] is not an object; left unnamed`);
      return (isObject(s) ? text(s.label) : text(s)).trim();
    });
  }
  model.cards = objects('cards').map(([c]) => ({
    dot: text(c.dot).toLowerCase().trim(),
    title: text(c.title).trim(),
    items: (Array.isArray(c.items) ? c.items : []).map(text).filter((s) => s.trim() !== ''),
  }));

  model.omitted = omissions.map((o) => o.line);
  return model;
}

// One element of the element list; `defaulted(key, value, ok, problem, instead)` notes a value
// of the wrong type that a default replaces.
function element(type, e, i, defaulted) {
  const out = {
    index: i,
    id: text(e.id),
    label: text(e.label).replace(/\s+/g, ' ').trim(),
    type: oneOf(e.type, type === 'lifecycle' ? STATE_TYPES : ELEMENT_TYPES, type === 'lifecycle' ? 'active' : 'backend'),
  };
  if (!out.label) out.label = out.id;
  const count = (key, instead) => {
    const v = number(e[key]);
    defaulted(key, e[key], v !== null, 'is not a number', instead);
    return v;
  };
  const lane = () => {
    defaulted('lane', e.lane, text(e.lane) !== '', 'is not a lane id', 'drawn in an unnamed lane');
    return text(e.lane);
  };
  if (type === 'architecture') {
    out.pos = pair(e.pos);
    defaulted('pos', e.pos, out.pos !== null, 'is not [x, y]', 'placed below the others');
    const size = pair(e.size);
    out.size = size && size[0] > 0 && size[1] > 0 ? size : null;
    defaulted('size', e.size, out.size !== null, 'is not [width, height]', 'default size used');
  } else if (type === 'workflow') {
    out.lane = lane();
    out.col = count('col', 'column 0 used');
  } else if (type === 'dataflow') {
    out.stage = count('stage', 'first stage used');
    out.row = count('row', 'row 0 used');
  } else if (type === 'lifecycle') {
    out.lane = lane();
    out.col = count('col', 'column 0 used');
    const step = text(e.step).trim();
    defaulted('step', e.step, typeof e.step === 'string' || typeof e.step === 'number', 'is not text', 'no step badge');
    out.step = step.length > 4 ? Array.from(step).slice(0, 4).join('') : step;
  }
  return out;
}

return { RefusalError, text, readDocument, normalise };
})();
// ---- lib/text.mjs
const __text = (() => {
'use strict';
// Text helpers: width estimates for layout, line wrapping, escaping and number output.
//
// There is no browser at render time, so text is measured with per-character advance tables.
// The tables hold DejaVu Sans advances (per mille of the font size). DejaVu is the widest of the
// usual system UI fonts, so boxes sized with it hold the same text in SF, Segoe or Roboto too.

const REGULAR = [
  318, 400, 460, 838, 636, 950, 780, 275, 390, 390, 500, 838, 318, 361, 318, 337,
  636, 636, 636, 636, 636, 636, 636, 636, 636, 636, 337, 337, 838, 838, 838, 531,
  1000, 684, 686, 698, 770, 632, 575, 775, 752, 295, 295, 656, 557, 863, 748, 787,
  603, 787, 695, 635, 611, 732, 684, 989, 685, 611, 685, 390, 337, 390, 838, 500,
  500, 613, 635, 550, 635, 615, 352, 635, 634, 278, 278, 579, 278, 974, 634, 612,
  635, 635, 411, 521, 392, 634, 592, 818, 592, 592, 525, 636, 337, 636, 838,
];
const BOLD = [
  348, 456, 521, 838, 696, 1002, 872, 306, 457, 457, 523, 838, 380, 415, 380, 365,
  696, 696, 696, 696, 696, 696, 696, 696, 696, 696, 400, 400, 838, 838, 838, 580,
  1000, 774, 762, 734, 830, 683, 683, 821, 837, 372, 372, 775, 637, 995, 837, 850,
  733, 850, 770, 720, 682, 812, 774, 1103, 771, 724, 725, 457, 365, 457, 838, 500,
  500, 675, 716, 593, 716, 678, 435, 716, 712, 343, 343, 665, 343, 1042, 712, 687,
  716, 716, 493, 595, 478, 712, 652, 924, 652, 652, 582, 712, 365, 712, 838,
];

function isWide(cp) {
  return (cp >= 0x1100 && cp <= 0x115f) || (cp >= 0x2e80 && cp <= 0xa4cf) ||
    (cp >= 0xac00 && cp <= 0xd7a3) || (cp >= 0xf900 && cp <= 0xfaff) ||
    (cp >= 0xfe30 && cp <= 0xfe4f) || (cp >= 0xff00 && cp <= 0xff60) ||
    (cp >= 0xffe0 && cp <= 0xffe6) || (cp >= 0x1f300 && cp <= 0x1faff) ||
    (cp >= 0x20000 && cp <= 0x3fffd);
}

/** Estimated advance width of `text` in px at `size` px; `bold` for weights 600 and up. */
function measure(text, size, bold = false) {
  const table = bold ? BOLD : REGULAR;
  let units = 0;
  for (const ch of text) {
    const cp = ch.codePointAt(0);
    if (cp >= 32 && cp < 127) units += table[cp - 32];
    else if (isWide(cp)) units += 1000; // CJK ideographs, kana, hangul, full-width forms, emoji
    else if (cp < 32 || (cp >= 0x300 && cp < 0x370) || cp === 0x200b) units += 0;
    else units += bold ? 720 : 660;
  }
  return (units * size) / 1000;
}

// Break opportunities inside a word. Chinese has no spaces, and a line break in the middle of a
// word ("商家与菜 / 单服务") reads as two words, so breaks are chosen as a typesetter would:
// before an opening bracket, after closing punctuation ("，" "、" "）"), where CJK meets Latin
// ("MySQL分库" -> "MySQL" "分库"), never between a number and the unit after it ("72小时",
// "15 分钟"), never after an opening bracket or before closing punctuation. A run of CJK
// characters with none of those points inside it stays whole up to `whole` characters (the box
// widens instead); a longer one may break inside, but never so that a line keeps fewer than
// `least` of its characters. Hyphens and slashes are break points only for a word wider than its
// line (see wrap).
const WHOLE_RUN = 10;       // CJK characters a name keeps on one line
const WHOLE_LABEL_RUN = 6;  // and a link label, whose pill sits in a gap between boxes
// What a layout short of width may bring a name down to: runs of six and more break, leaving at
// least three characters on each line.
const TIGHT_RUN = 5;
const OPENING = new Set(Array.from('（【「『《〈〔［｛“‘(['));
const CLOSING = new Set(Array.from('）】」』》〉〕］｝”’，。、；：！？…·)]},.;:!?'));
const DIGIT = /\p{Nd}/u;
const QUANTITY = /(^|[^\p{Nd}.,:])\p{Nd}+([.,]\p{Nd}+)?$/u; // a number at the end ("（180", not "00:30")
const wideChar = (ch) => isWide(ch.codePointAt(0));

// How the line may break between the characters a and b of one word: 'good', 'run' (inside a run
// of CJK characters) or '' (never).
function breakBetween(a, b) {
  if (OPENING.has(a) || CLOSING.has(b)) return '';
  if (OPENING.has(b)) return wideChar(a) || wideChar(b) ? 'good' : '';
  if (CLOSING.has(a) && wideChar(a)) return 'good';
  if (DIGIT.test(a) && wideChar(b)) return '';
  if (wideChar(a) !== wideChar(b)) return 'good';
  return wideChar(a) ? 'run' : '';
}

const isMark = (c) => OPENING.has(c) || CLOSING.has(c);
const wideCount = (p) => Array.from(p).filter((c) => wideChar(c) && !isMark(c)).length;

function pieces(word, least, whole) {
  const chars = Array.from(word);
  const out = [];
  let seg = [chars[0]];  // pieces of the current segment (between good break points)
  const close = () => out.push(...keepRunsWhole(seg, least, whole));
  for (let i = 1; i < chars.length; i++) {
    const kind = breakBetween(chars[i - 1], chars[i]);
    if (kind === 'good') { close(); seg = [chars[i]]; }
    else if (kind === 'run') seg.push(chars[i]);
    else seg[seg.length - 1] += chars[i];
  }
  close();
  return out;
}

// A segment's pieces (split inside its run of CJK characters) joined back into one, when the run
// is at most `whole` characters; a longer run breaks only after its first `least` and before its
// last `least` characters.
function keepRunsWhole(run, least, whole) {
  const total = run.reduce((s, p) => s + wideCount(p), 0);
  if (run.length < 2 || total <= whole || total < 2 * least) return [run.join('')];
  let a = 0, head = '';
  while (a < run.length && wideCount(head) < least) head += run[a++];
  let b = run.length, tail = '';
  while (b > a && wideCount(tail) < least) tail = run[--b] + tail;
  return [head, ...run.slice(a, b), tail].filter(Boolean);
}

// A word split after its hyphens and slashes ("Thank-", "you"), where it is too wide for a line.
function hyphenPieces(word) {
  const out = [];
  let cur = '';
  for (const ch of word) {
    cur += ch;
    if ((ch === '-' || ch === '/') && /[^-/]/.test(cur)) { out.push(cur); cur = ''; }
  }
  if (cur) out.push(cur);
  return out;
}

// Greedy filling of lines from units; `sep[i]` is what joins unit i to the one before it.
// Greedy filling of lines from units; `sep[i]` is what joins unit i to the one before it. Each
// line is the range [first, end) of its units.
function fill(units, sep, max, size, bold) {
  const lines = [];
  let cur = '', first = 0;
  units.forEach((u, i) => {
    const next = cur ? cur + sep[i] + u : u;
    if (!cur || measure(next, size, bold) <= max) cur = next;
    else { lines.push([first, i]); cur = u; first = i; }
  });
  if (cur) lines.push([first, units.length]);
  return lines;
}

// A line of fewer than `least` CJK characters cut from a longer run joins its neighbour in that
// run (the shorter one): "财务审 / 批中 / 心处 / 理结果" reads as "财务审批中 / 心处理结果". (A
// short word the author set apart with spaces may keep a line of its own.)
function joinShortRuns(lines, units, sep, size, bold, least) {
  const text = ([a, b]) => units.slice(a, b).map((u, i) => (i ? sep[a + i] : '') + u).join('');
  // Only CJK (and its punctuation) on the line, and fewer than `least` characters of it.
  const short = (line) => Array.from(text(line)).every((c) => c === ' ' || wideChar(c) || isMark(c)) && wideCount(text(line)) < least;
  for (let k = 0; k < lines.length && lines.length > 1;) {
    if (!short(lines[k])) { k++; continue; }
    const before = k > 0 && sep[lines[k][0]] === '' ? k - 1 : -1;
    const after = k < lines.length - 1 && sep[lines[k + 1][0]] === '' ? k + 1 : -1;
    if (before < 0 && after < 0) { k++; continue; }
    const into = after < 0 || (before >= 0 && measure(text(lines[before]), size, bold) <= measure(text(lines[after]), size, bold)) ? before : after;
    const [lo, hi] = [Math.min(k, into), Math.max(k, into)];
    lines.splice(lo, 2, [lines[lo][0], lines[hi][1]]);
    k = lo;
  }
  return lines.map(text);
}

function splitChars(unit, max, size, bold) {
  const out = [];
  let cur = '';
  for (const ch of unit) {
    if (cur && measure(cur + ch, size, bold) > max) { out.push(cur); cur = ''; }
    cur += ch;
  }
  if (cur) out.push(cur);
  return out;
}

// Where a code identifier may break when it is too wide for its line, as documentation wraps
// them: after "_", ".", ":", "/" or "-" (after the last of a run of them, and not when nothing but
// such marks comes before: "__init__", ".env") and between a lower-case and an upper-case
// letter. Never anywhere else inside a run of letters.
const CODE_MARK = new Set(Array.from('_.:/-'));
const LOWER = /\p{Ll}/u, UPPER = /\p{Lu}/u;

function codePieces(unit) {
  const chars = Array.from(unit);
  const out = [];
  let cur = '';
  chars.forEach((ch, i) => {
    cur += ch;
    const next = chars[i + 1];
    if (next === undefined) return;
    const afterMarks = CODE_MARK.has(ch) && !CODE_MARK.has(next) && Array.from(cur).some((c) => !CODE_MARK.has(c));
    if (afterMarks || (LOWER.test(ch) && UPPER.test(next))) { out.push(cur); cur = ''; }
  });
  if (cur) out.push(cur);
  return out;
}

function splitEach(units, sep, parts) {
  const out = { units: [], sep: [] };
  units.forEach((u, i) => parts(u).forEach((p, j) => { out.units.push(p); out.sep.push(j === 0 ? sep[i] : ''); }));
  return out;
}

/**
 * Pieces of `text` that a line may break between: words, and the parts of a word of CJK text
 * between its break points (see pieces); `sep[i]` is what joins piece i to the one before it. A
 * run of CJK characters stays whole up to `wholeRun` characters (10 in names, 6 in link labels);
 * every line keeps three characters of a longer one (two with `code`: link labels, whose pills
 * sit in narrow gaps). With a `room` (px, with `size` and `bold`), a piece
 * wider than that room also breaks after its hyphens and slashes, and with `code` at code break
 * points (codePieces); for those the room first grows to the widest such sub-piece, so a piece
 * is broken only when it is wider than every line the broken pieces make.
 */
function breakUnits(text, room = Infinity, size = 0, bold = false, code = false, wholeRun = code ? WHOLE_LABEL_RUN : WHOLE_RUN) {
  const units = [], sep = [];
  let lone = false; // the last unit is a word of one CJK character
  text.replace(/\s+/g, ' ').trim().split(' ').forEach((w, i) => {
    if (!w) return;
    const parts = pieces(w, code ? 2 : 3, wholeRun);
    parts.forEach((p, j) => {
      // A number keeps the unit after it ("15 分钟"), a lone slash the word before it, and a
      // lone CJK character the word after it ("每 5 秒").
      const prev = units.length ? Array.from(units[units.length - 1]) : [];
      const first = Array.from(p)[0];
      const glue = (QUANTITY.test(prev.join('')) && wideChar(first) && !isMark(first)) || p === '/' || lone;
      if (j === 0 && i > 0 && glue) units[units.length - 1] += ' ' + p;
      else { units.push(p); sep.push(j === 0 && i > 0 ? ' ' : ''); }
    });
    lone = parts.length === 1 && Array.from(w).length === 1 && wideChar(w) && !isMark(w);
  });
  if (room === Infinity) return { units, sep };
  const width = (u) => measure(u, size, bold);
  let split = splitEach(units, sep, (u) => (width(u) > room ? hyphenPieces(u) : [u]));
  if (!code) return split;
  // A label's CJK word wider than its room breaks inside (keeping two characters on a line).
  if (wholeRun > 0 && split.units.some((u) => width(u) > room)) {
    const out = { units: [], sep: [] };
    split.units.forEach((u, i) => {
      const parts = width(u) > room ? breakUnits(u, Infinity, size, bold, code, 0) : { units: [u], sep: [''] };
      parts.units.forEach((p, j) => { out.units.push(p); out.sep.push(j === 0 ? split.sep[i] : parts.sep[j]); });
    });
    split = out;
  }
  let codeRoom = room;
  for (const u of split.units) if (width(u) > room) codeRoom = Math.max(codeRoom, ...codePieces(u).map(width));
  return splitEach(split.units, split.sep, (u) => (width(u) > codeRoom ? codePieces(u) : [u]));
}

/**
 * Width of the widest piece of `text` that must not be broken (see breakUnits): a word with a
 * hyphen or a slash counts whole up to `cap` px (16 ems unless given), beyond which it may break
 * there. In a `label`, a CJK word counts as its pieces: it stays whole where its room allows.
 */
function widestUnit(text, size, bold = false, cap = 16 * size, label = false, wholeRun = label ? 0 : undefined) {
  const width = (u) => measure(u, size, bold);
  return Math.max(0, ...breakUnits(text, Infinity, size, bold, label, wholeRun).units.map((u) => (width(u) <= cap ? width(u) : Math.max(cap, ...hyphenPieces(u).map(width)))));
}

/**
 * Wraps `text` into lines no wider than `max` px, breaking between words and at the break points
 * of CJK text (see breakUnits; never leaving a line one or two characters of a run of them, a
 * run of up to `wholeRun` characters whole), and inside a word wider than `max`
 * after its hyphens and slashes. With `codeBreaks` (link labels), a word
 * wider than `max` also breaks at code break points (after "_", ".", ":", "/", at camelCase), and
 * a CJK run may leave two characters on a line.
 * Anywhere else inside a word it breaks only when `breakWords` allows it (pasted tokens); names
 * never break inside a word, their boxes grow instead, so a line may then be wider than `max`.
 * Lines are balanced, so a name never ends in a lone orphan. At most `maxLines` lines; the rest
 * is cut with an ellipsis.
 */
function wrap(text, max, size, bold = false, maxLines = 3, breakWords = true, codeBreaks = false, wholeRun = undefined) {
  const clean = text.replace(/\s+/g, ' ').trim();
  if (!clean) return [];
  if (measure(clean, size, bold) <= max) return [clean];
  // A layout short of width lets CJK words break inside only where breaking at the good points
  // (brackets, punctuation, spaces) would take more lines, or lines wider than `max` by more than
  // a character: "定级定薪 / （对照薪酬带宽）" rather than "定级定薪（对照薪 / 酬带宽）".
  if (!codeBreaks && wholeRun !== undefined && wholeRun < WHOLE_RUN) {
    const loose = setLines(clean, max, size, bold, maxLines, breakWords, false);
    const tight = setLines(clean, max, size, bold, maxLines, breakWords, false, wholeRun);
    const widest = (lines) => Math.max(...lines.map((l) => measure(l, size, bold)));
    return loose.length <= tight.length && widest(loose) <= Math.max(max, widest(tight)) + size ? loose : tight;
  }
  return setLines(clean, max, size, bold, maxLines, breakWords, codeBreaks, wholeRun);
}

function setLines(clean, max, size, bold, maxLines, breakWords, codeBreaks, wholeRun) {
  let { units, sep } = breakUnits(clean, max, size, bold, codeBreaks, wholeRun);
  if (breakWords && units.some((u) => measure(u, size, bold) > max)) {
    ({ units, sep } = splitEach(units, sep, (u) => (measure(u, size, bold) > max ? splitChars(u, max, size, bold) : [u])));
  }
  // A piece that may not break makes its lines that wide anyway: the others fill them too.
  const widest = Math.max(...units.map((u) => measure(u, size, bold)));
  const count = fill(units, sep, Math.max(max, widest), size, bold).length;
  // Balance: the narrowest width that still needs no more lines.
  let lo = Math.max(max / 2, Math.min(widest, max)), hi = Math.max(max, widest);
  for (let k = 0; k < 8; k++) {
    const mid = (lo + hi) / 2;
    const trial = fill(units, sep, mid, size, bold);
    if (trial.length <= count) hi = mid;
    else lo = mid;
  }
  const lines = joinShortRuns(fill(units, sep, hi, size, bold), units, sep, size, bold, codeBreaks ? 2 : 3);
  if (lines.length <= maxLines) return lines;
  const kept = lines.slice(0, maxLines);
  let last = kept[maxLines - 1];
  while (last && measure(last + '…', size, bold) > max) last = Array.from(last).slice(0, -1).join('');
  kept[maxLines - 1] = last.trimEnd() + '…';
  return kept;
}

const ESC = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

/**
 * Escapes text for HTML and SVG content and attribute values. Control characters (which XML
 * forbids and which draw as nothing useful) become blanks.
 */
function esc(value) {
  return String(value)
    .replace(/[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f\ufffe\uffff]/g, ' ')
    .replace(/[&<>"']/g, (c) => ESC[c]);
}

/** A coordinate as short, stable text: at most one decimal, never "-0". */
function num(n) {
  const r = Math.round(n * 10) / 10;
  return Object.is(r, -0) ? '0' : String(r);
}

return { measure, TIGHT_RUN, codePieces, breakUnits, widestUnit, wrap, esc, num };
})();
// ---- lib/nodes.mjs
const __nodes = (() => {
'use strict';
// Elements as boxes: the shape's size around its wrapped name, and the sides links attach to.
// Shared by the layouts of every diagram type.

const { measure, wrap, widestUnit } = __text;

// Types that carry a small mark beside their name; databases and buses show it in their shape.
const ICON_TYPES = new Set(['frontend', 'backend', 'cloud', 'security', 'external']);

// Horizontal room a shape leaves its name: clear of a cylinder's walls by more than of a box's
// border (a name near a curved edge reads as touching it), and for a pipe (a message bus lying
// on its side) clear of both its ends: the left end's curve and the right end's face, which the
// name is centred between (see draw.mjs).
const BOX_INSET = 11;
const WALL_INSET = 14;
const PIPE_INSET = 8;
/** Width of a pipe's end (the ellipse's horizontal radius), as drawn. */
function pipeEnd(node) { return Math.min(12, node.w * 0.09); }
const isPipe = (node) => node.type === 'messagebus' && node.kind !== 'state';
const isCylinder = (node) => node.type === 'database' && node.kind !== 'state';

/** The width a shape `w` px wide takes away from its name (both sides together), in px. */
function nameInset(node, k, w = node.w) {
  if (isPipe(node)) return 3 * pipeEnd({ w }) + 2 * PIPE_INSET * k;
  return 2 * (isCylinder(node) ? WALL_INSET : BOX_INSET) * k;
}

function nameRoom(node, T, icon) {
  return node.w - nameInset(node, T.k) - (icon ? T.iconSpace : 0);
}

// Names longer than this are cut with an ellipsis (the full name stays in the shape's tooltip);
// shorter ones are always shown whole, wrapped, as a name cut in its middle ("Third-party
// identity verification (Onfi…") loses what the box is.
const NAME_LIMIT = 80;
const NAME_LINES = 3;
// A word with a hyphen or a slash ("order-created", "CI/CD") up to this wide (units) widens its
// box rather than break.
const KEEP_WHOLE = 150;

/**
 * Wraps the element's name into its shape at word boundaries (between characters for CJK). The
 * shape grows, around its centre when `grow` is set, rather than breaking a word or needing more
 * than three lines. A word with a hyphen or a slash counts whole up to the shape's room or
 * `keepWhole` px, whichever is more; a longer one may break after them. The mark beside the name
 * is left out when it would cost the name a line. A name longer than `limit` characters is cut.
 * Returns the height the shape needs.
 */
function fitName(node, T, grow = true, preferLines = NAME_LINES, keepWhole = KEEP_WHOLE * T.k, limit = NAME_LIMIT) {
  const size = T.name;
  const chars = Array.from(node.label);
  node.cut = chars.length > limit;
  const shown = node.cut ? chars.slice(0, limit - 1).join('').trimEnd() + '…' : node.label;
  // (A layout short of width may let long CJK words break: `node.wholeRun`, see text.mjs.)
  const lines = (room) => wrap(shown, room, size, true, 99, false, false, node.wholeRun);
  let w = node.w;
  const room = () => nameRoom({ ...node, w }, T, false);
  // A cylinder's name wraps as a box's of the same width would: the cylinder then widens by what
  // its lines need to keep clear of its walls, rather than take a line more.
  const wrapRoom = () => room() + (isCylinder(node) ? 2 * (WALL_INSET - BOX_INSET) * T.k : 0);
  const widest = widestUnit(shown, size, true, Math.max(wrapRoom(), keepWhole), false, node.wholeRun);
  // (A pipe's ends grow with it: a second step makes up for that.)
  for (let k = 0; k < 3 && widest > wrapRoom(); k++) w += widest - wrapRoom() + 2;
  // At most three lines (four where a layout is short of width), whatever the width it takes.
  while (lines(wrapRoom()).length > Math.max(NAME_LINES, preferLines)) w += 10 * T.k;
  // Fewer lines where a little more width gives them (a box at most 210 units wide).
  while (lines(wrapRoom()).length > preferLines && w + 10 * T.k <= 210 * T.k) w += 10 * T.k;
  // The shape holds its lines: a line may be wider than the room where a short CJK line joined
  // it, and a cylinder's lines are as wide as a box's.
  let at = wrapRoom();
  for (let k = 0; k < 3; k++) {
    const over = Math.max(...lines(at).map((l) => measure(l, size, true))) - room();
    if (over <= 0) break;
    w += over + 2;
    at = Math.max(at, room());
  }
  if (grow) node.x -= (w - node.w) / 2;
  node.w = w;
  node.lines = lines(at);
  node.icon = false;
  if (node.kind === 'state' || ICON_TYPES.has(node.type)) {
    const markRoom = nameRoom(node, T, true);
    const marked = lines(markRoom);
    if (markRoom >= 40 && marked.length <= node.lines.length &&
        marked.every((l) => measure(l, size, true) <= markRoom)) {
      node.lines = marked;
      node.icon = true;
    }
  }
  // A cylinder's name keeps clear of its top cap as of its other edges: room for the cap and a
  // little more (the name sits a little low, see draw.mjs).
  const capTop = isCylinder(node) ? cylinderCap(node) * 2 + 8 * T.k : 0;
  const need = node.lines.length * T.nameLine + 18 * T.k + capTop;
  if (grow && need > node.h) {
    node.y -= (need - node.h) / 2;
    node.h = need;
  }
  return need;
}

function cylinderCap(node) { return Math.min(9, node.h * 0.16); }

function makeNode(el, kind, x, y, w, h) {
  return { i: el.index, id: el.id, kind, type: el.type, label: el.label, step: el.step || '', x, y, w, h, lines: [], icon: false };
}

// Which sides a link uses when the document names none: the pair of facing sides, chosen by
// whether the two boxes overlap horizontally or vertically, or else by the larger gap.
function autoSides(a, b) {
  const gapX = Math.max(b.x - (a.x + a.w), a.x - (b.x + b.w));
  const gapY = Math.max(b.y - (a.y + a.h), a.y - (b.y + b.h));
  const horizontal = gapX >= 0 && (gapY < 0 || gapX >= gapY);
  if (horizontal || (gapX < 0 && gapY < 0 && Math.abs(b.x - a.x) >= Math.abs(b.y - a.y))) {
    return b.x + b.w / 2 >= a.x + a.w / 2 ? ['right', 'left'] : ['left', 'right'];
  }
  return b.y + b.h / 2 >= a.y + a.h / 2 ? ['bottom', 'top'] : ['top', 'bottom'];
}

function withSides(model, nodes) {
  return model.links.map((l) => {
    const [fs, ts] = autoSides(nodes[l.from], nodes[l.to]);
    return { ...l, fromSide: l.fromSide || fs, toSide: l.toSide || ts };
  });
}


return { pipeEnd, nameInset, NAME_LIMIT, fitName, cylinderCap, makeNode, autoSides, withSides };
})();
// ---- lib/route.mjs
const __route = (() => {
'use strict';
// Connector geometry: where links attach to their elements, and orthogonal paths between them
// that go around the other elements and keep apart from the links drawn before them.

const { cylinderCap } = __nodes;

const DIR = { left: [-1, 0], right: [1, 0], top: [0, -1], bottom: [0, 1] };
const STUB = 20; // straight run out of and into a side before a searched path may bend
const MIN_RUN = 14;  // shortest straight run at either end: the arrowhead sits on it
const PAD = 12;      // clearance kept around elements
const BEND = 28;     // cost of one bend, in px of length
const SHARE = 4;     // extra cost per px run on top of, or within a few px of, another link
const NEAR = 1;      // extra cost per px run closer than SEP beside another link
const SEP = 14; // distance kept between parallel runs of different links
const CROSS = 14;    // cost of crossing another link
const SOFT = 1.5;    // extra cost per px run along a line to keep off (a frame's border)
const SOFT_D = 9;    // how close to such a line a run counts as along it
const CENTRE = 0.2;  // cost per px a bend's new run lies off the middle between the ends
const PORT_GAP = 24; // widest spacing of the links on one side of an element
const MIN_PORT_GAP = 12; // closest two links may attach side by side
const LOOP = 24; // how far a link from an element back to itself stands off its side
const SELF_W = 36;    // and how wide its loop is, where the side has room

/** The point where a side of `n` is met at `t` (px along the side from its start). */
function sidePoint(n, side, t) {
  if (side === 'left' || side === 'right') {
    const y = n.y + t;
    let x = side === 'left' ? n.x : n.x + n.w;
    if (n.type === 'messagebus' && n.kind !== 'state') {
      // The pipe's ends are half ellipses.
      const rx = pipeEnd(n), ry = n.h / 2;
      const dy = (y - (n.y + ry)) / ry;
      const dx = rx * (1 - Math.sqrt(Math.max(0, 1 - dy * dy)));
      x += side === 'left' ? dx : -dx;
    }
    return [x, y];
  }
  const x = n.x + t;
  let y = side === 'top' ? n.y : n.y + n.h;
  if (n.type === 'database' && n.kind !== 'state' && side === 'top') {
    const cap = cylinderCap(n), rx = n.w / 2;
    const dx = (x - (n.x + rx)) / rx;
    y += cap * (1 - Math.sqrt(Math.max(0, 1 - dx * dx)));
  }
  return [x, y];
}

function pipeEnd(n) { return Math.min(12, n.w * 0.09); }

const across = (side) => side === 'left' || side === 'right';
const sideLength = (n, side) => (across(side) ? n.h : n.w);
const portInset = (len) => Math.min(len * 0.2, 14);

/** Distance between neighbouring attachment points when `m` links share a side `len` px long. */
function portSpacing(len, m) {
  return m <= 1 ? 0 : Math.min(PORT_GAP, (len - 2 * portInset(len)) / (m - 1));
}

// The range of a side where links attach, as coordinates along it.
function sideRange(n, side) {
  const base = across(side) ? n.y : n.x, len = sideLength(n, side), inset = portInset(len);
  return [base + inset, base + len - inset];
}

const facing = (a, b) => OPPOSITE[a] === b;
const OPPOSITE = { left: 'right', right: 'left', top: 'bottom', bottom: 'top' };

/**
 * Places points along a line: each as near as it can to where it wants to be, in the given
 * order, at least `sp` apart and within lo..hi. Heavier points move less. (Neighbours that
 * would come too close are moved as one block, to the weighted mean of where they want to be.)
 */
function spreadPoints(want, weight, sp, lo, hi) {
  const blocks = [];
  want.forEach((d, i) => {
    blocks.push({ start: i, n: 1, sum: weight[i] * d, w: weight[i] });
    for (;;) {
      const c = blocks[blocks.length - 1];
      c.pos = Math.min(Math.max(c.sum / c.w, lo), Math.max(lo, hi - (c.n - 1) * sp));
      const p = blocks[blocks.length - 2];
      if (!p || p.pos + p.n * sp <= c.pos + 1e-9) break;
      // The block's members sit sp apart from its first one: each wants its own place minus its offset.
      for (let j = c.start; j < c.start + c.n; j++) p.sum += weight[j] * (want[j] - (j - p.start) * sp);
      p.w += c.w;
      p.n += c.n;
      blocks.pop();
    }
  });
  const out = [];
  for (const b of blocks) for (let j = 0; j < b.n; j++) out.push(b.pos + j * sp);
  return out;
}

// Where a link leaving side `side` of `n` for `o` goes: the order key of its place on the side.
// Links that turn towards the side's start come first, the ones that go out less first (so
// they turn off without crossing the others); then those that go straight out; then those that
// turn towards the side's end, the ones that go out most first. A bracket (a link back to an
// element beside it, out and in by the same side) goes out a little more the farther it spans.
function portOrder(n, side, o, oside) {
  const [ox, oy] = DIR[side], ax = Math.abs(oy), ay = Math.abs(ox);
  const dx = o.x + o.w / 2 - (n.x + n.w / 2), dy = o.y + o.h / 2 - (n.y + n.h / 2);
  const reach = sideLength(n, side) / 2;
  let along = dx * ax + dy * ay;
  // An element straight ahead but met by its side is reached by going round on that side.
  if (Math.abs(along) <= reach && across(oside) !== across(side)) along = (DIR[oside][0] * ax + DIR[oside][1] * ay) * (reach + 1);
  const out = Math.max(0, dx * ox + dy * oy) + Math.abs(along) * 0.001;
  if (along < -reach) return [0, out];
  if (along > reach) return [2, -out];
  return [1, along];
}

/**
 * Spreads the links on each side of each element, in an order that keeps them from crossing
 * on the way out (portOrder), around the side's middle. A link between facing sides that
 * overlap wants the middle of the overlap at both ends, so that it can be drawn straight. A link
 * from an element to itself takes two neighbouring places.
 */
function assignPorts(nodes, links) {
  const groups = new Map();
  const add = (ni, side, link, end, order, want, weight) => {
    const key = `${ni}|${side}`;
    if (!groups.has(key)) groups.set(key, []);
    groups.get(key).push({ link, end, order, want, weight });
  };
  const centreOf = (n, side) => (across(side) ? n.y + n.h / 2 : n.x + n.w / 2);
  for (const l of links) {
    const a = nodes[l.from], b = nodes[l.to];
    if (l.from === l.to) {
      const c = centreOf(a, l.fromSide);
      add(l.from, l.fromSide, l, 'from', [1, 0.01], c, 1);
      add(l.to, l.toSide, l, 'to', [1, -0.01], c, 1);
      continue;
    }
    let straight = null;
    if (facing(l.fromSide, l.toSide) && across(l.fromSide) === across(l.toSide)) {
      const [a0, a1] = sideRange(a, l.fromSide), [b0, b1] = sideRange(b, l.toSide);
      if (Math.max(a0, b0) <= Math.min(a1, b1)) straight = (Math.max(a0, b0) + Math.min(a1, b1)) / 2;
    }
    for (const [ni, side, end, other, oside] of [[l.from, l.fromSide, 'from', b, l.toSide], [l.to, l.toSide, 'to', a, l.fromSide]]) {
      const n = nodes[ni];
      const order = portOrder(n, side, other, oside);
      if (straight !== null) add(ni, side, l, end, order, straight, 100);
      else add(ni, side, l, end, order, centreOf(n, side), 1);
    }
  }
  for (const [key, members] of groups) {
    const [ni, side] = key.split('|');
    const n = nodes[Number(ni)];
    const len = sideLength(n, side), base = across(side) ? n.y : n.x;
    const [lo, hi] = sideRange(n, side);
    // Ties break the other way round among links turning towards the side's start, so that two
    // brackets between the same elements nest rather than cross.
    members.sort((a, b) => a.order[0] - b.order[0] || a.order[1] - b.order[1] ||
      (a.order[0] === 0 ? b.link.index - a.link.index : a.link.index - b.link.index) || (a.end === 'from' ? -1 : 1));
    const selfOnly = members.length === 2 && members[0].link === members[1].link;
    const sp = selfOnly ? Math.min(SELF_W, hi - lo) : members.length > 1 ? portSpacing(len, members.length) : 0;
    const at = spreadPoints(members.map((m) => m.want), members.map((m) => m.weight), sp, lo, hi);
    members.forEach((m, k) => {
      m.link[m.end + 'T'] = at[k] - base;
      m.link[m.end + 'Group'] = members;
    });
  }
  // Links that ended up nearly straight are made straight where the neighbours on the side
  // leave room.
  const room = (m, t) => m.link[m.end + 'Group'].every((o) => o === m || Math.abs(o.link[o.end + 'T'] - t) >= MIN_PORT_GAP);
  for (const l of links) {
    if (l.from === l.to || !facing(l.fromSide, l.toSide) || across(l.fromSide) !== across(l.toSide)) continue;
    const a = nodes[l.from], b = nodes[l.to];
    const base = (n) => (across(l.fromSide) ? n.y : n.x);
    const pa = base(a) + l.fromT, pb = base(b) + l.toT;
    if (Math.abs(pa - pb) < 0.01) continue;
    const [a0, a1] = sideRange(a, l.fromSide), [b0, b1] = sideRange(b, l.toSide);
    const fromM = l.fromGroup.find((m) => m.link === l && m.end === 'from');
    const toM = l.toGroup.find((m) => m.link === l && m.end === 'to');
    if (pb >= a0 && pb <= a1 && room(fromM, pb - base(a))) l.fromT = pb - base(a);
    else if (pa >= b0 && pa <= b1 && room(toM, pa - base(b))) l.toT = pa - base(b);
  }
  for (const l of links) { delete l.fromGroup; delete l.toGroup; }
}

// ---------------------------------------------------------------- what a path costs

/** The runs of the links drawn so far, and the lines to keep off, priced for a new path. */
/** The straight runs of an orthogonal path: {h (horizontal), c (its line), lo, hi}. */
function runsOf(pts) {
  const out = [];
  for (let k = 1; k < pts.length; k++) {
    const [x1, y1] = pts[k - 1], [x2, y2] = pts[k];
    const h = Math.abs(y1 - y2) < 0.01;
    out.push(h ? { h, c: y1, lo: Math.min(x1, x2), hi: Math.max(x1, x2) } : { h, c: x1, lo: Math.min(y1, y2), hi: Math.max(y1, y2) });
  }
  return out;
}

class Drawn {
  constructor(soft, sep = SEP) { this.runs = []; this.soft = soft; this.sep = sep; }
  addPath(pts) { this.runs.push(...runsOf(pts)); }
  /** Extra cost of a run on line `c` from `lo` to `hi` (horizontal when `h`). */
  price(h, c, lo, hi) {
    let p = 0;
    for (const r of this.runs) {
      if (r.h === h) {
        const o = Math.min(hi, r.hi) - Math.max(lo, r.lo);
        const d = Math.abs(r.c - c);
        // Runs on one line that nearly meet read as one link.
        if (o <= 0) { if (d < SEP / 2 && o > -SEP) p += CROSS; continue; }
        if (d < SEP / 2) p += SHARE * o;
        else if (d < this.sep) p += NEAR * o;
      } else if (r.c >= lo && r.c < hi && c > r.lo && c < r.hi) p += CROSS;
    }
    for (const s of this.soft) {
      if (s.h !== h || Math.abs(s.c - c) >= SOFT_D) continue;
      const o = Math.min(hi, s.hi) - Math.max(lo, s.lo);
      if (o > 0) p += SOFT * o;
    }
    return p;
  }
  /** The part of a path's price for running along other links or soft lines (crossings left out). */
  nearPrice(pts) {
    let p = 0;
    for (let k = 1; k < pts.length; k++) {
      const [x1, y1] = pts[k - 1], [x2, y2] = pts[k];
      const h = Math.abs(y1 - y2) < 0.01;
      const c = h ? y1 : x1, lo = h ? Math.min(x1, x2) : Math.min(y1, y2), hi = h ? Math.max(x1, x2) : Math.max(y1, y2);
      for (const r of this.runs) {
        if (r.h !== h) continue;
        const o = Math.min(hi, r.hi) - Math.max(lo, r.lo);
        if (o > 0 && Math.abs(r.c - c) < this.sep) p += o;
      }
      for (const s of this.soft) {
        if (s.h === h && Math.abs(s.c - c) < SOFT_D && Math.min(hi, s.hi) - Math.max(lo, s.lo) > 0) p += 1;
      }
    }
    return p;
  }
  pathPrice(pts) {
    let p = 0;
    for (let k = 1; k < pts.length; k++) {
      const [x1, y1] = pts[k - 1], [x2, y2] = pts[k];
      const h = Math.abs(y1 - y2) < 0.01;
      p += h ? this.price(true, y1, Math.min(x1, x2), Math.max(x1, x2)) : this.price(false, x1, Math.min(y1, y2), Math.max(y1, y2));
    }
    return p;
  }
}

function pathLength(pts) {
  let s = 0;
  for (let k = 1; k < pts.length; k++) s += Math.abs(pts[k][0] - pts[k - 1][0]) + Math.abs(pts[k][1] - pts[k - 1][1]);
  return s;
}

const pathCost = (pts, drawn) => pathLength(pts) + BEND * (pts.length - 2) + drawn.pathPrice(pts);

// ---------------------------------------------------------------- search

class Heap {
  constructor() { this.k = []; this.v = []; }
  push(key, val) {
    const k = this.k, v = this.v;
    let i = k.length;
    k.push(key); v.push(val);
    while (i > 0) {
      const p = (i - 1) >> 1;
      if (k[p] < key || (k[p] === key && v[p] <= val)) break;
      k[i] = k[p]; v[i] = v[p]; i = p;
    }
    k[i] = key; v[i] = val;
  }
  pop() {
    const k = this.k, v = this.v;
    const top = v[0];
    const lk = k.pop(), lv = v.pop();
    if (k.length) {
      let i = 0;
      for (;;) {
        let c = 2 * i + 1;
        if (c >= k.length) break;
        if (c + 1 < k.length && (k[c + 1] < k[c] || (k[c + 1] === k[c] && v[c + 1] < v[c]))) c++;
        if (lk < k[c] || (lk === k[c] && lv <= v[c])) break;
        k[i] = k[c]; v[i] = v[c]; i = c;
      }
      k[i] = lk; v[i] = lv;
    }
    return top;
  }
  get size() { return this.k.length; }
}

const half = (v) => Math.round(v * 2) / 2;

function gridLines(values) {
  const s = [...new Set(values.map(half))].sort((a, b) => a - b);
  const out = [];
  for (let i = 0; i < s.length; i++) {
    out.push(s[i]);
    if (i + 1 < s.length && s[i + 1] - s[i] > 24) out.push(half((s[i] + s[i + 1]) / 2));
  }
  return out;
}

const inside = (r, x, y) => x > r.x0 + 0.01 && x < r.x1 - 0.01 && y > r.y0 + 0.01 && y < r.y1 - 0.01;

function segBlocked(rects, x1, y1, x2, y2) {
  const lx = Math.min(x1, x2), hx = Math.max(x1, x2), ly = Math.min(y1, y2), hy = Math.max(y1, y2);
  for (const r of rects) {
    if (lx === hx) {
      if (lx > r.x0 + 0.01 && lx < r.x1 - 0.01 && hy > r.y0 + 0.01 && ly < r.y1 - 0.01) return true;
    } else if (ly > r.y0 + 0.01 && ly < r.y1 - 0.01 && hx > r.x0 + 0.01 && lx < r.x1 - 0.01) return true;
  }
  return false;
}

const pathBlocked = (pts, rects) => pts.some((p, k) => k > 0 && segBlocked(rects, pts[k - 1][0], pts[k - 1][1], p[0], p[1]));

/**
 * Cheapest orthogonal path from point `s` leaving in direction `sd` to point `e` entered in
 * direction `ind`, around `rects`, on the grid of lines through the obstacles' edges, the channels
 * between them and the places beside the links already drawn. Cost: length, bends, and what
 * `drawn` charges for running along or across other links. Returns the corner points from s to e,
 * or null when the obstacles leave no way.
 */
function search(s, sd, e, ind, rects, drawn) {
  // First within a window around the two ends (most routes keep to it), then over everything.
  const W = 260;
  const win = { x0: Math.min(s[0], e[0]) - W, x1: Math.max(s[0], e[0]) + W, y0: Math.min(s[1], e[1]) - W, y1: Math.max(s[1], e[1]) + W };
  return searchIn(s, sd, e, ind, rects, drawn, win) || searchIn(s, sd, e, ind, rects, drawn, null);
}

function searchIn(s, sd, e, ind, rects, drawn, win) {
  const besideX = [], besideY = [];
  for (const r of drawn.runs) (r.h ? besideY : besideX).push(r.c, r.c - drawn.sep, r.c + drawn.sep);
  const inX = (v) => !win || (v >= win.x0 && v <= win.x1), inY = (v) => !win || (v >= win.y0 && v <= win.y1);
  const xs = gridLines([s[0], e[0], ...[...rects.flatMap((r) => [r.x0, r.x1]), ...besideX].filter(inX)]);
  const ys = gridLines([s[1], e[1], ...[...rects.flatMap((r) => [r.y0, r.y1]), ...besideY].filter(inY)]);
  xs.unshift(Math.min(xs[0], s[0], e[0]) - 40); xs.push(Math.max(xs[xs.length - 1], s[0], e[0]) + 40);
  ys.unshift(Math.min(ys[0], s[1], e[1]) - 40); ys.push(Math.max(ys[ys.length - 1], s[1], e[1]) + 40);
  const nx = xs.length, ny = ys.length;
  const si = xs.indexOf(half(s[0])), sj = ys.indexOf(half(s[1]));
  const ei = xs.indexOf(half(e[0])), ej = ys.indexOf(half(e[1]));
  if (si < 0 || sj < 0 || ei < 0 || ej < 0) return null;

  // Which grid points are free, and which steps between neighbours cross no obstacle: worked out
  // when the search first reaches them (0 unknown, 1 free, 2 blocked).
  const open = new Uint8Array(nx * ny);
  const stepX = new Uint8Array(nx * ny); // from (i, j) to (i + 1, j)
  const stepY = new Uint8Array(nx * ny); // from (i, j) to (i, j + 1)
  const priceX = new Float64Array(nx * ny), priceY = new Float64Array(nx * ny);
  const isOpen = (i, j, c) => {
    if (!open[c]) open[c] = (i === ei && j === ej) || !rects.some((r) => inside(r, xs[i], ys[j])) ? 1 : 2;
    return open[c] === 1;
  };
  const canStepX = (i, j, c) => {
    if (!stepX[c]) {
      stepX[c] = segBlocked(rects, xs[i], ys[j], xs[i + 1], ys[j]) ? 2 : 1;
      if (stepX[c] === 1) priceX[c] = drawn.price(true, ys[j], xs[i], xs[i + 1]);
    }
    return stepX[c] === 1;
  };
  const canStepY = (i, j, c) => {
    if (!stepY[c]) {
      stepY[c] = segBlocked(rects, xs[i], ys[j], xs[i], ys[j + 1]) ? 2 : 1;
      if (stepY[c] === 1) priceY[c] = drawn.price(false, xs[i], ys[j], ys[j + 1]);
    }
    return stepY[c] === 1;
  };

  const DX = [1, -1, 0, 0], DY = [0, 0, 1, -1];
  const dirIndex = (d) => (d[0] === 1 ? 0 : d[0] === -1 ? 1 : d[1] === 1 ? 2 : 3);
  const startDir = dirIndex(sd), endDir = dirIndex(ind);
  const mx = (s[0] + e[0]) / 2, my = (s[1] + e[1]) / 2;
  const ex = xs[ei], ey = ys[ej];
  const N = nx * ny * 4;
  const dist = new Float64Array(N).fill(Infinity);
  const prev = new Int32Array(N).fill(-1);
  const heap = new Heap();
  const start = ((sj * nx + si) << 2) | startDir;
  dist[start] = 0;
  // A*: the remaining length is a lower bound of the remaining cost.
  heap.push(Math.abs(s[0] - ex) + Math.abs(s[1] - ey), start);
  let goal = -1, best = Infinity;
  while (heap.size) {
    const f = heap.k[0];
    const cur = heap.pop();
    if (f >= best) break;
    const here = dist[cur];
    const d = cur & 3, cell = cur >> 2, i = cell % nx, j = (cell - i) / nx;
    if (f > here + Math.abs(xs[i] - ex) + Math.abs(ys[j] - ey) + 1e-9) continue; // stale entry
    if (i === ei && j === ej) {
      const final = here + (d === endDir ? 0 : BEND);
      if (final < best) { best = final; goal = cur; }
      continue;
    }
    for (let nd = 0; nd < 4; nd++) {
      if (nd === (d ^ 1)) continue; // no U-turn on the spot
      const ni = i + DX[nd], nj = j + DY[nd];
      if (ni < 0 || nj < 0 || ni >= nx || nj >= ny) continue;
      const ncell = nj * nx + ni;
      if (!isOpen(ni, nj, ncell)) continue;
      let len, price;
      if (nd < 2) {
        const c = nd === 0 ? cell : ncell, ci = nd === 0 ? i : ni;
        if (!canStepX(ci, j, c)) continue;
        len = Math.abs(xs[ni] - xs[i]);
        price = priceX[c];
      } else {
        const c = nd === 2 ? cell : ncell, cj = nd === 2 ? j : nj;
        if (!canStepY(i, cj, c)) continue;
        len = Math.abs(ys[nj] - ys[j]);
        price = priceY[c];
      }
      // A turn costs a bend, plus a little for every px its new run lies off the middle between
      // the two ends, so that equal routes pick the centred channel.
      const turn = nd === d ? 0 : BEND + CENTRE * (nd >= 2 ? Math.abs(xs[i] - mx) : Math.abs(ys[j] - my));
      const cost = here + len + turn + price;
      const next = (ncell << 2) | nd;
      if (cost < dist[next] - 1e-9) {
        dist[next] = cost;
        prev[next] = cur;
        heap.push(cost + Math.abs(xs[ni] - ex) + Math.abs(ys[nj] - ey), next);
      }
    }
  }
  if (goal < 0) return null;
  const pts = [];
  for (let c = goal; c >= 0; c = prev[c]) {
    const cell = c >> 2, i = cell % nx, j = (cell - i) / nx;
    pts.push([xs[i], ys[j]]);
  }
  return pts.reverse();
}

function simplify(points) {
  const out = [];
  for (const p of points) {
    const last = out[out.length - 1];
    if (last && Math.abs(last[0] - p[0]) < 0.01 && Math.abs(last[1] - p[1]) < 0.01) continue;
    if (out.length >= 2) {
      const a = out[out.length - 2], b = out[out.length - 1];
      if ((Math.abs(a[0] - b[0]) < 0.01 && Math.abs(b[0] - p[0]) < 0.01) || (Math.abs(a[1] - b[1]) < 0.01 && Math.abs(b[1] - p[1]) < 0.01)) {
        out[out.length - 1] = p;
        continue;
      }
    }
    out.push(p);
  }
  return out;
}

const JOG = 6; // a step across shorter than this reads as a kink, not a turn

/**
 * Takes the kinks out of a path: a step of a few px between two runs in one direction (the
 * search keeps a run a step away from another link's) is removed by moving the run after it
 * (or, at the path's end, the run before it) onto the line of the other; the ends stay.
 */
function unjog(points) {
  let pts = points.map((p) => [p[0], p[1]]);
  for (let guard = 0; guard < 8; guard++) {
    let done = true;
    for (let k = 1; k + 2 < pts.length; k++) {
      const [a, b, c, d] = [pts[k - 1], pts[k], pts[k + 1], pts[k + 2]];
      const vertical = Math.abs(b[0] - c[0]) < 0.01;
      const step = vertical ? Math.abs(b[1] - c[1]) : Math.abs(b[0] - c[0]);
      if (step < 0.01 || step >= JOG) continue;
      // a-b and c-d run the same way across the step: a Z with a tiny middle.
      const alongAB = vertical ? Math.abs(a[1] - b[1]) < 0.01 : Math.abs(a[0] - b[0]) < 0.01;
      const alongCD = vertical ? Math.abs(c[1] - d[1]) < 0.01 : Math.abs(c[0] - d[0]) < 0.01;
      if (!alongAB || !alongCD) continue;
      const axis = vertical ? 1 : 0;
      if (k + 2 < pts.length - 1) {
        // The run c-d moves onto b's line; the corner after d follows.
        c[axis] = b[axis]; d[axis] = b[axis];
      } else if (k - 1 > 0) {
        a[axis] = c[axis]; b[axis] = c[axis];
      } else continue;
      pts = simplify(pts);
      done = false;
      break;
    }
    if (done) break;
  }
  return pts;
}

const ahead = (from, d, to) => (to[0] - from[0]) * d[0] + (to[1] - from[1]) * d[1];

// The plain shapes a link takes when nothing is in their way: straight, one bend, two bends
// through the middle between the ends, or a bracket for two ends facing the same way.
function plainRoutes(p0, sd, p3, ed) {
  const ind = [-ed[0], -ed[1]];
  const out = [];
  if (sd[0] === ind[0] && sd[1] === ind[1]) {
    const gap = ahead(p0, sd, p3);
    const aligned = sd[0] !== 0 ? Math.abs(p0[1] - p3[1]) < 0.01 : Math.abs(p0[0] - p3[0]) < 0.01;
    if (aligned && gap > 0) out.push([p0, p3]);
    else if (gap >= 2 * MIN_RUN) {
      out.push(sd[0] !== 0
        ? [p0, [(p0[0] + p3[0]) / 2, p0[1]], [(p0[0] + p3[0]) / 2, p3[1]], p3]
        : [p0, [p0[0], (p0[1] + p3[1]) / 2], [p3[0], (p0[1] + p3[1]) / 2], p3]);
    }
  } else if (sd[0] * ind[0] + sd[1] * ind[1] === 0) {
    const corner = sd[0] !== 0 ? [p3[0], p0[1]] : [p0[0], p3[1]];
    if (ahead(p0, sd, corner) >= MIN_RUN && ahead(corner, ind, p3) >= MIN_RUN) out.push([p0, corner, p3]);
  } else if (sd[0] === ed[0] && sd[1] === ed[1]) {
    const proj = (p) => p[0] * sd[0] + p[1] * sd[1];
    const level = Math.max(proj(p0), proj(p3)) + STUB;
    const q0 = [p0[0] + sd[0] * (level - proj(p0)), p0[1] + sd[1] * (level - proj(p0))];
    const q3 = [p3[0] + sd[0] * (level - proj(p3)), p3[1] + sd[1] * (level - proj(p3))];
    out.push([p0, q0, q3, p3]);
  }
  return out;
}

/** A small loop off one side, for a link from an element to itself. */
function selfLoop(p0, p3, d) {
  return [p0, [p0[0] + d[0] * LOOP, p0[1] + d[1] * LOOP], [p3[0] + d[0] * LOOP, p3[1] + d[1] * LOOP], p3];
}

// Obstacles for one link: the other elements with clearance; its own two ends without, shrunk,
// so that a path cannot cut through them. An obstacle that the link's end runs reach into gives
// up its clearance (elements placed close together), or is left out when even that is too much.
function obstaclesFor(l, boxes, ends, extra, s, e) {
  const out = [];
  boxes.forEach((b, k) => {
    if (k === l.from || k === l.to) {
      const n = ends[k];
      out.push({ x0: n.x + 6, y0: n.y + 6, x1: n.x + n.w - 6, y1: n.y + n.h - 6, own: true });
      return;
    }
    if (!inside(b.padded, s[0], s[1]) && !inside(b.padded, e[0], e[1])) out.push(b.padded);
    else if (!inside(b.bare, s[0], s[1]) && !inside(b.bare, e[0], e[1])) out.push(b.bare);
  });
  for (const r of extra) if (!inside(r, s[0], s[1]) && !inside(r, e[0], e[1])) out.push(r);
  return out;
}

/**
 * Gives every link its `points` (an orthogonal polyline from its start side to its end side).
 * `extraObstacles` ({x, y, w, h}) are areas no link may cross (band headings); `soft` lines
 * ({h, c, lo, hi}: horizontal when h, at c, from lo to hi) are borders links keep off where they
 * can; `sep` is how far apart parallel runs of different links are kept (SEP unless given).
 * Links are routed shortest first, each keeping apart from those drawn before it.
 */
function routeLinks(nodes, links, extraObstacles = [], { soft = [], sep = SEP } = {}) {
  for (const l of links) if (l.from === l.to && l.toSide !== l.fromSide) l.toSide = l.fromSide;
  assignPorts(nodes, links);
  const drawn = new Drawn(soft, sep);
  const boxes = nodes.map((n) => ({
    padded: { x0: n.x - PAD, y0: n.y - PAD, x1: n.x + n.w + PAD, y1: n.y + n.h + PAD },
    bare: { x0: n.x, y0: n.y, x1: n.x + n.w, y1: n.y + n.h },
  }));
  const extra = extraObstacles.map((r) => ({ x0: r.x, y0: r.y, x1: r.x + r.w, y1: r.y + r.h }));
  const plan = links.map((l) => {
    const a = nodes[l.from], b = nodes[l.to];
    const p0 = sidePoint(a, l.fromSide, l.fromT).map(half), p3 = sidePoint(b, l.toSide, l.toT).map(half);
    return { l, p0, p3, far: Math.abs(p0[0] - p3[0]) + Math.abs(p0[1] - p3[1]) };
  });
  plan.sort((p, q) => (p.l.from === p.l.to ? 0 : 1) - (q.l.from === q.l.to ? 0 : 1) || p.far - q.far || p.l.index - q.l.index);
  for (const { l, p0, p3 } of plan) {
    const sd = DIR[l.fromSide], ed = DIR[l.toSide];
    if (l.from === l.to) {
      l.points = selfLoop(p0, p3, sd);
      drawn.addPath(l.points);
      continue;
    }
    const s = [p0[0] + sd[0] * STUB, p0[1] + sd[1] * STUB];
    const e = [p3[0] + ed[0] * STUB, p3[1] + ed[1] * STUB];
    const rects = obstaclesFor(l, boxes, nodes, extra, s, e);
    let best = null, bestCost = Infinity;
    for (const r of plainRoutes(p0, sd, p3, ed)) {
      if (pathBlocked(r, rects)) continue;
      const c = pathCost(r, drawn);
      if (c < bestCost) { best = r; bestCost = c; }
    }
    // A plain shape that costs no more than its length and bends is as good as it gets; one that
    // only crosses one other link, running along none, is as good as a search would find.
    const plain = best ? pathLength(best) + BEND * (best.length - 2) : 0;
    const settled = best && (bestCost <= plain + 0.01 || (bestCost <= plain + CROSS + 0.01 && drawn.nearPrice(best) === 0));
    if (!settled) {
      const searchRects = rects.map((r) => (r.own ? { x0: r.x0 - 6 - STUB + 0.5, y0: r.y0 - 6 - STUB + 0.5, x1: r.x1 + 6 + STUB - 0.5, y1: r.y1 + 6 + STUB - 0.5 } : r))
        .filter((r) => !inside(r, s[0], s[1]) && !inside(r, e[0], e[1]));
      const mid = search(s, sd, e, [-ed[0], -ed[1]], searchRects, drawn);
      if (mid) {
        const r = simplify([p0, ...mid, p3]);
        const c = pathCost(r, drawn);
        if (c < bestCost) { best = r; bestCost = c; }
      }
    }
    l.points = unjog(simplify(best || [p0, s, sd[0] !== 0 ? [s[0], e[1]] : [e[0], s[1]], e, p3]));
    drawn.addPath(l.points);
  }
}

return { STUB, SEP, LOOP, pipeEnd, portSpacing, spreadPoints, assignPorts, runsOf, pathLength, unjog, routeLinks };
})();
// ---- lib/reroute.mjs
const __reroute = (() => {
'use strict';
// Repairs of routed links: a link that makes a detour of several times the way between its ends,
// runs on top of another or through a name tag is routed again, alone, by other sides.

const { autoSides } = __nodes;
const { routeLinks, runsOf } = __route;

const length = (pts) => pts.reduce((s, p, k) => (k ? s + Math.abs(p[0] - pts[k - 1][0]) + Math.abs(p[1] - pts[k - 1][1]) : 0), 0);

// Two links that run side by side closer than this, over more than RUN, read as one line.
const APART = 7, RUN = 18;
const SIDES = ['top', 'right', 'bottom', 'left'];

// Whether a route crosses an element other than its own two ends (the router's fallback may).
function throughElement(pts, nodes, l) {
  return nodes.some((n, i) => i !== l.from && i !== l.to && runsOf(pts).some((r) => (r.h
    ? r.c > n.y + 2 && r.c < n.y + n.h - 2 && r.hi > n.x + 2 && r.lo < n.x + n.w - 2
    : r.c > n.x + 2 && r.c < n.x + n.w - 2 && r.hi > n.y + 2 && r.lo < n.y + n.h - 2)));
}

function crowds(runs, others) {
  return runs.some((r) => others.some((o) => o.h === r.h && Math.abs(o.c - r.c) < APART &&
    Math.min(r.hi, o.hi) - Math.max(r.lo, o.lo) > RUN));
}

/**
 * The engine takes a link that runs against the flow and leaves a boundary around the whole
 * drawing (out at the bottom, back up the far side), and lets such links share one run. A link
 * that makes a detour of several times the way between its ends, or that runs on top of another,
 * is routed again around the elements and keeping off the other lines; the new route is kept
 * when it is better.
 */
function repairRoutes(nodes, links, frames = [], tags = []) {
  const borders = frames.flatMap((f) => runsOf([[f.x, f.y], [f.x + f.w, f.y], [f.x + f.w, f.y + f.h], [f.x, f.y + f.h], [f.x, f.y]]));
  const keepOut = tags.map((t) => ({ x: t.x - 4, y: t.y - 4, w: t.w + 8, h: t.h + 8 }));
  const throughTag = (pts) => keepOut.some((t) => runsOf(pts).some((r) => (r.h
    ? r.c > t.y && r.c < t.y + t.h && r.hi > t.x && r.lo < t.x + t.w
    : r.c > t.x && r.c < t.x + t.w && r.hi > t.y && r.lo < t.y + t.h)));
  links.forEach((l, k) => {
    if (!l.points || l.from === l.to) return;
    const a = l.points[0], b = l.points[l.points.length - 1];
    const others = links.filter((o, j) => j !== k && o.points).flatMap((o) => runsOf(o.points));
    const detour = length(l.points) > 2 * Math.hypot(b[0] - a[0], b[1] - a[1]) + 60;
    if (!detour && !crowds(runsOf(l.points), others) && !throughTag(l.points)) return;
    // The facing sides first, then the other pairs of sides that do not turn their back on the
    // other end, then the rest; the shortest good route wins, and one about as short as can be
    // ends the search.
    const [na, nb] = [nodes[l.from], nodes[l.to]];
    const auto = autoSides(na, nb);
    const away = (side, n, o) => ({ right: o.x + o.w <= n.x, left: o.x >= n.x + n.w, bottom: o.y + o.h <= n.y, top: o.y >= n.y + n.h })[side];
    const all = SIDES.flatMap((f) => SIDES.map((t) => [f, t]));
    const facing = ([f, t]) => !away(f, na, nb) && !away(t, nb, na);
    const pairs = [auto, ...all.filter(facing), ...all.filter((p) => !facing(p))];
    let best = null;
    for (const [fromSide, toSide] of pairs) {
      if (best && length(best) <= 1.15 * (Math.abs(b[0] - a[0]) + Math.abs(b[1] - a[1])) + 30) break;
      const copy = { ...l, fromSide, toSide, points: null, index: 0 };
      routeLinks(nodes, [copy], keepOut, { soft: [...others, ...borders] });
      if (!copy.points || crowds(runsOf(copy.points), others) || throughTag(copy.points)) continue;
      if (throughElement(copy.points, nodes, l)) continue;
      const c0 = copy.points[0], c1 = copy.points[copy.points.length - 1];
      if (length(copy.points) > 3 * Math.hypot(c1[0] - c0[0], c1[1] - c0[1]) + 80) continue;
      if (!best || length(copy.points) < length(best) - 40) best = copy.points;
    }
    if (!best) return;
    l.points = best;
    delete l.labelAt;
  });
}

return { repairRoutes };
})();
// ---- lib/labels.mjs
const __labels = (() => {
'use strict';
// Label placement: every link label sits on its own line (or touches it, beside it), at the
// nearest place to where it is wanted that covers nothing else.

const { measure, wrap, widestUnit } = __text;

const LABEL_GAP = 4;   // free space kept between two labels
const ELEMENT_GAP = 6; // free space kept between a label and an element
const LONGEST_WORD = 260;     // units; wider single words are broken

// Joins the labels of links drawn as one line. A document's link label never holds a line break
// (its white space is made single spaces), so a label that itself contains " · " stays one label.
const MERGED = '\n';

/**
 * Size and lines of a link label's pill at type scale T: at most 3 lines of at most `max` units
 * (about 130; narrower where a layout is short of width). A word wider than that keeps the pill
 * wider, up to `wordMax` units (the room the layout has for the label); a wider word breaks where
 * a code identifier may (payment_intent. / succeeded, Conditional / CheckFailed).
 */
function linkLabelBox(text, T, max = 130, wordMax = LONGEST_WORD) {
  // Labels of merged links each start a line of their own, marked with a bullet.
  const parts = text.split(MERGED);
  const mark = parts.length > 1 ? '• ' : '';
  const lines = parts.flatMap((part) => {
    // A word longer than any real one (a pasted token) is broken anywhere rather than widen the pill.
    const widest = widestUnit(mark + part, T.link, false, undefined, true);
    const cap = Math.min(wordMax, LONGEST_WORD) * T.k;
    const room = Math.max(max * T.k, Math.min(widest, cap));
    const whole = widest <= LONGEST_WORD * T.k;
    return wrap(part, room - measure(mark, T.link), T.link, false, whole ? 99 : 6, !whole, true).map((l, k) => (k === 0 ? mark + l : mark ? '  ' + l : l));
  });
  const w = Math.max(...lines.map((l) => measure(l, T.link))) + 16 * T.k;
  return { lines, w: Math.ceil(w), h: Math.ceil(lines.length * T.linkLine + 7 * T.k) };
}

function overlaps(a, b, gap = 0) {
  return a.x < b.x + b.w + gap && b.x < a.x + a.w + gap && a.y < b.y + b.h + gap && b.y < a.y + a.h + gap;
}

/** Whether the segment runs through the box, or within `margin` of it. */
function crossesBox(box, [[x1, y1], [x2, y2]], margin = -1) {
  const lx = Math.min(x1, x2), hx = Math.max(x1, x2), ly = Math.min(y1, y2), hy = Math.max(y1, y2);
  return lx < box.x + box.w + margin && hx > box.x - margin && ly < box.y + box.h + margin && hy > box.y - margin;
}

const crosses = (box, seg) => crossesBox(box, seg);

// A label may lie inside a frame (lane, stage, boundary) or outside it, never across its border.
function straddles(box, f) {
  const inside = box.x >= f.x + 2 && box.y >= f.y + 2 && box.x + box.w <= f.x + f.w - 2 && box.y + box.h <= f.y + f.h - 2;
  const outside = box.x + box.w <= f.x - 2 || box.x >= f.x + f.w + 2 || box.y + box.h <= f.y - 2 || box.y >= f.y + f.h + 2;
  return !inside && !outside;
}

const near = (u, v) => Math.abs(u - v) < 0.5;
const meet = (f, g) => near(f.x + f.w, g.x) || near(g.x + g.w, f.x) || near(f.y + f.h, g.y) || near(g.y + g.h, f.y);

function segmentsOf(points) {
  const out = [];
  for (let k = 1; k < points.length; k++) out.push([points[k - 1], points[k]]);
  return out;
}

const STEP = 3;    // spacing of candidate places along a line, px
const TOUCH = 2;   // gap between a line and a label set beside it
const CROSS = 80;  // cost of a place where another link's line runs under the label
const BESIDE = 70; // cost of a place beside the line instead of on it (more than another line near)
const DIST = 0.5;  // cost per px of a place away from where the label is wanted
const OFFSET = 3;  // cost of a pill that its line crosses off its middle
const NEAR = 8;    // px: another line or label this close makes a label's owner unclear
const NEAR_LINE = 60;  // cost of another link's line passing that close to the label
const NEAR_LABEL = 14; // cost of another label that close

/**
 * Candidate places of a label on its own line: pills centred on the line along every segment,
 * then pills touching the line on either side; or only on the side the layout asked for
 * (`labelSide`: sequence messages sit above or below their arrow). Each is [cx, cy, cost]; the
 * cost grows with the distance from the preferred point (the layout engine's place, else the
 * middle of the longest straight run), so that among free places the nearest is taken.
 */
function candidates(link, box) {
  const pts = link.points;
  const out = [];
  let longest = -1, prefer = pts[0];
  for (let k = 1; k < pts.length; k++) {
    const len = Math.abs(pts[k][0] - pts[k - 1][0]) + Math.abs(pts[k][1] - pts[k - 1][1]);
    if (len > longest + 0.5) { longest = len; prefer = [(pts[k][0] + pts[k - 1][0]) / 2, (pts[k][1] + pts[k - 1][1]) / 2]; }
  }
  if (link.labelAt) prefer = link.labelAt;
  const side = link.labelSide;
  for (let k = 1; k < pts.length; k++) {
    const [x1, y1] = pts[k - 1], [x2, y2] = pts[k];
    const horizontal = Math.abs(y1 - y2) < 0.01;
    const steps = Math.max(1, Math.floor((Math.abs(x2 - x1) + Math.abs(y2 - y1)) / STEP));
    for (let s = 0; s <= steps; s++) {
      const x = x1 + ((x2 - x1) * s) / steps, y = y1 + ((y2 - y1) * s) / steps;
      const d = DIST * Math.hypot(x - prefer[0], y - prefer[1]);
      // The fourth member marks a place beside the line rather than on it.
      if (side === 'above' || side === 'below') {
        if (horizontal) out.push([x, y + (side === 'above' ? -1 : 1) * (TOUCH + box.h / 2), d, true]);
      } else if (side === 'right') {
        if (!horizontal) out.push([x + TOUCH + box.w / 2, y, d, true]);
      } else {
        out.push([x, y, d, false]);
        // Across an upright line a pill may also stand off its middle, the line still under it:
        // room to keep clear of a frame's border or a neighbouring line.
        if (!horizontal) {
          const off = Math.max(0, box.w / 2 - 12);
          for (const dx of [off / 2, off]) if (dx > 1) out.push([x - dx, y, d + OFFSET, false], [x + dx, y, d + OFFSET, false]);
        }
        if (horizontal) out.push([x, y - TOUCH - box.h / 2, d + BESIDE, true], [x, y + TOUCH + box.h / 2, d + BESIDE, true]);
        else out.push([x - TOUCH - box.w / 2, y, d + BESIDE, true], [x + TOUCH + box.w / 2, y, d + BESIDE, true]);
      }
    }
  }
  if (!out.length) out.push([prefer[0], prefer[1], 0, false]);
  return out.sort((p, q) => p[2] - q[2] || p[1] - q[1] || p[0] - q[0]);
}

const FEWER_LINES = 40; // worth of each line a label saves where a long straight run holds it wider
const ON_BEND = 20;     // cost of a label over a bend of its own line: it reads as two links' label

/** The best place of `box` on its link's line: { b, bad, cost } (see placeLinkLabels). */
function bestPlace(link, box, otherLines, { blocked, frames, placed }) {
  const others = otherLines.flat();
  const bends = link.points.slice(1, -1);
  let best = null, bestBad = Infinity, bestCost = Infinity;
  for (const [cx, cy, d, beside] of candidates(link, box)) {
    if (bestBad === 0 && d >= bestCost) break;
    const b = { x: cx - box.w / 2, y: cy - box.h / 2, w: box.w, h: box.h };
    let bad = 0;
    for (const e of blocked) if (overlaps(b, e, ELEMENT_GAP)) bad++;
    for (const p of placed) if (overlaps(b, p, LABEL_GAP)) bad++;
    // (Two frames that meet show one border: a label across it counts once.)
    const across = frames.filter((f) => straddles(b, f));
    bad += across.filter((f, k) => !across.slice(0, k).some((g) => meet(f, g))).length;
    // Beside its line, a label that another line runs under would read as that line's.
    if (beside) for (const s of others) if (crossesBox(b, s, TOUCH)) { bad++; break; }
    if (bad > bestBad) continue;
    let cost = d;
    // Each other line counts once: under the label, or passing close by.
    for (const segs of otherLines) {
      if (segs.some((s) => crosses(b, s))) cost += CROSS;
      else if (segs.some((s) => crossesBox(b, s, NEAR))) cost += NEAR_LINE;
    }
    for (const p of placed) if (overlaps(b, p, NEAR)) cost += NEAR_LABEL;
    if (bends.some(([x, y]) => x > b.x && x < b.x + b.w && y > b.y && y < b.y + b.h)) cost += ON_BEND;
    if (bad < bestBad || cost < bestCost) { best = b; bestBad = bad; bestCost = cost; }
  }
  return { b: best, bad: bestBad, cost: bestCost };
}

/**
 * Places each link's label on its own line: the nearest place (to where it is wanted) where it
 * covers no element, no label placed before it, no arrowhead and no frame border, preferring
 * places no other link's line runs under or passes close to. When no place is free, the one with
 * the fewest conflicts is taken, still on the line. `links` carry `tag` ({w, h, lines}) and
 * `points`, and may carry `tagWide`: the same label on fewer, longer lines, taken where a long
 * run holds it as well. Sets tag.x and tag.y (top-left). `blocked` are boxes no label may cover
 * (elements, arrowheads, fixed labels); `frames` are rectangles whose border no label may sit
 * on; `placed` are labels already there (and receives these).
 */
function placeLinkLabels(links, { blocked = [], frames = [], placed = [] } = {}) {
  const lines = links.map((l) => segmentsOf(l.points));
  links.forEach((link, i) => {
    const box = link.tag;
    if (!box) return;
    const otherLines = lines.filter((_, j) => j !== i);
    let { b, bad, cost } = bestPlace(link, box, otherLines, { blocked, frames, placed });
    const wide = link.tagWide;
    if (wide && wide.lines.length < box.lines.length) {
      const alt = bestPlace(link, wide, otherLines, { blocked, frames, placed });
      const saved = (box.lines.length - wide.lines.length) * FEWER_LINES;
      if (alt.b && (alt.bad < bad || (alt.bad === 0 && bad === 0 && alt.cost - saved < cost))) {
        ({ b, bad, cost } = alt);
        Object.assign(box, { lines: wide.lines, w: wide.w, h: wide.h });
      }
    }
    box.x = b.x;
    box.y = b.y;
    placed.push(box);
  });
  return links;
}

return { LABEL_GAP, ELEMENT_GAP, MERGED, linkLabelBox, overlaps, crossesBox, straddles, segmentsOf, placeLinkLabels };
})();
// ---- lib/graphlinks.mjs
const __graphlinks = (() => {
'use strict';
// The links of graph drawings on the author's grid (graphgrid.mjs): which sides they leave and
// enter by, the room their labels need in the gaps between columns and rows, and where labels
// that share a gap want to stand once the links are routed.

const { linkLabelBox, MERGED } = __labels;

const UPRIGHT_LABEL = 150; // longest line of the label of a link that runs up or down

/** The rectangle of cells its members take. */
function rectOf(cell, members) {
  const cs = members.map((i) => cell[i].c), rs = members.map((i) => cell[i].r);
  return { c0: Math.min(...cs), c1: Math.max(...cs), r0: Math.min(...rs), r1: Math.max(...rs) };
}

/**
 * The cells a boundary's name sits over: in the frame's top row, the leftmost element that no
 * link reaches straight from above (unless a corner cell of that row is empty: the name goes
 * there, see placeArchitecture; or the frame has one row and one element).
 */
function namedCells(cell, frames, links = []) {
  const out = new Set();
  const taken = new Set(cell.map((p) => `${p.c},${p.r}`));
  const fromAbove = new Set();
  for (const l of links) {
    const a = cell[l.from], b = cell[l.to];
    if (a.c === b.c && a.r !== b.r) fromAbove.add(a.r > b.r ? l.from : l.to);
  }
  for (const f of frames) {
    if (!f.label) continue;
    const box = rectOf(cell, f.members);
    const free = box.r1 > box.r0 && box.c1 > box.c0 && (!taken.has(`${box.c0},${box.r0}`) || !taken.has(`${box.c1},${box.r0}`));
    if (free) continue;
    const top = cell.map((p, i) => i).filter((i) => cell[i].r === box.r0 && cell[i].c >= box.c0 && cell[i].c <= box.c1).sort((p, q) => cell[p].c - cell[q].c);
    const quiet = top.find((i) => !fromAbove.has(i));
    if (quiet !== undefined) out.add(`${cell[quiet].c},${box.r0}`);
    else if (top.length) out.add(`${cell[top[0]].c},${box.r0}`);
  }
  return out;
}

// ---------------------------------------------------------------- sides

const OPP = { left: 'right', right: 'left', top: 'bottom', bottom: 'top' };
const HORIZ = (s) => s === 'left' || s === 'right';

// Does `side` of an element at cell a point towards cell b?
function towards(side, a, b) {
  return { right: b.c > a.c, left: b.c < a.c, bottom: b.r > a.r, top: b.r < a.r }[side];
}

/**
 * Which sides each link leaves and enters by. Elements in one row are joined side to side,
 * in one column top to bottom; others leave by the side that faces along the reading direction
 * (left to right), unless the author named sides that make sense here. Then the links on a
 * crowded side that could as well leave by the neighbouring side facing their other end move
 * there, so that the links at a busy box spread around its edges.
 */
function chooseSides(links, cell, nodes, headed = new Set(), named = new Set()) {
  // Two rows lie in one row of bands when no headed row lies after the first, up to the second.
  const sameTier = (a, b) => ![...headed].some((r) => r > Math.min(a.r, b.r) && r <= Math.max(a.r, b.r));
  // Under a heading: a row of a dataflow's bands, or a cell under a boundary's name.
  const under = (p) => headed.has(p.r) || named.has(`${p.c},${p.r}`);
  const counts = new Map();
  const taken = new Set(cell.map((p) => `${p.c},${p.r}`));
  // Is a cell strictly between a and b on their common row (column) taken?
  const blocked = (a, b) => {
    if (a.r === b.r) { for (let c = Math.min(a.c, b.c) + 1; c < Math.max(a.c, b.c); c++) if (taken.has(`${c},${a.r}`)) return true; }
    else if (a.c === b.c) { for (let r = Math.min(a.r, b.r) + 1; r < Math.max(a.r, b.r); r++) if (taken.has(`${a.c},${r}`)) return true; }
    return false;
  };
  const C = Math.max(...cell.map((p) => p.c));
  const add = (i, s, d) => counts.set(`${i}|${s}`, (counts.get(`${i}|${s}`) || 0) + d);
  for (const l of links) {
    const a = cell[l.from], b = cell[l.to];
    if (!l.given) l.given = { fromSide: l.fromSide, toSide: l.toSide };
    const given = l.given;
    let fs, ts;
    if (l.from === l.to) { fs = given.fromSide || 'right'; ts = fs; }
    // In one row or column with an element between: a bracket round it, on the outer side.
    else if (blocked(a, b)) { fs = a.r === b.r ? (a.r === 0 ? 'top' : 'bottom') : (a.c === C ? 'right' : 'left'); ts = fs; }
    else if (a.r === b.r) { fs = b.c > a.c ? 'right' : 'left'; ts = OPP[fs]; }
    else if (a.c === b.c) { fs = b.r > a.r ? 'bottom' : 'top'; ts = OPP[fs]; }
    // Forwards (to the right) a link leaves sideways; backwards to another row it goes up or
    // down first and runs back between the rows, as a line wrapped to the next row does.
    else if (b.c > a.c) { fs = 'right'; ts = 'left'; }
    else { fs = b.r > a.r ? 'bottom' : 'top'; ts = OPP[fs]; }
    if (l.from !== l.to && given.fromSide && given.toSide && !blocked(a, b)) {
      const gf = given.fromSide, gt = given.toSide;
      const ok = towards(gf, a, b) && towards(gt, b, a);
      // Two ends that face the same way: a bracket around what lies between, across the way between them.
      const bracket = gf === gt && (HORIZ(gf) ? a.c === b.c || (a.r !== b.r && false) : a.r === b.r || (a.c !== b.c && Math.abs(b.r - a.r) <= 1));
      if (ok || bracket) { fs = gf; ts = gt; }
    }
    // Elements under a band's heading are not met from above but from the left, as a wrapped
    // line of text continues at the left (or, within one row of bands, from the side facing the other end).
    if (fs === 'top' && under(a)) fs = b.r < a.r && headed.has(a.r) ? 'left' : b.c >= a.c ? 'right' : 'left';
    if (ts === 'top' && under(b)) {
      ts = a.r < b.r && headed.has(b.r) && !sameTier(a, b) ? 'left' : a.c > b.c ? 'right' : 'left';
      // Met from the side, it is left from the side too where it lies in another column: a Z, not a hook.
      if (!HORIZ(fs) && a.c !== b.c && !headed.has(b.r)) fs = b.c > a.c ? 'right' : 'left';
    }
    l.fromSide = fs;
    l.toSide = ts;
    add(l.from, fs, 1);
    add(l.to, ts, 1);
  }
  // Spread: a side holding more links than it has room for gives the diagonal ones to the side
  // that faces their other end.
  const room = (n, s) => Math.max(1, Math.floor((HORIZ(s) ? n.h : n.w) / 20));
  for (let pass = 0; pass < 2; pass++) {
    for (const l of links) {
      if (l.from === l.to) continue;
      const a = cell[l.from], b = cell[l.to];
      if (a.r === b.r || a.c === b.c) continue;
      for (const end of ['from', 'to']) {
        const i = end === 'from' ? l.from : l.to, me = end === 'from' ? a : b, other = end === 'from' ? b : a;
        const side = l[end + 'Side'];
        if ((counts.get(`${i}|${side}`) || 0) <= room(nodes[i], side)) continue;
        const alt = HORIZ(side) ? (other.r > me.r ? 'bottom' : 'top') : (other.c > me.c ? 'right' : 'left');
        if ((counts.get(`${i}|${alt}`) || 0) + 1 > room(nodes[i], alt)) continue;
        // The other end must still be met from a side that faces this one: an L, not a hook.
        const otherSide = l[(end === 'from' ? 'to' : 'from') + 'Side'];
        if (HORIZ(alt) === HORIZ(otherSide)) continue;
        add(i, side, -1);
        add(i, alt, 1);
        l[end + 'Side'] = alt;
      }
    }
  }
}

// ---------------------------------------------------------------- room for labels

/**
 * Room for the labels of the links that cross each gap between columns sideways (between rows up
 * or down): { w: room, lo, hi: whether an arrowhead meets the element before (after) the gap }.
 * Labels of links that run side by side through one gap between columns stand one after the
 * other along their lines (their lines are too close together to stack them), so their widths
 * add up; between rows they stand beside their lines, side by side, where the column is wide
 * enough for them all.
 */
function labelRooms(links, cell, C, R, T, labelMax, cw, spare = 0) {
  const gaps = (n) => Array.from({ length: Math.max(0, n - 1) }, () => ({ w: 0, lo: false, hi: false }));
  const x = gaps(C), y = gaps(R);
  const buckets = new Map();
  const taken = new Set(cell.map((p) => `${p.c},${p.r}`));
  // A link that passes an empty cell on its way has room there for its label.
  const emptyOnWay = (a, b, across) => {
    for (const [p, q] of [[a, b], [b, a]]) {
      const lo = Math.min(p[across ? 'c' : 'r'], q[across ? 'c' : 'r']) + 1, hi = Math.max(p[across ? 'c' : 'r'], q[across ? 'c' : 'r']);
      for (let v = lo; v < hi; v++) if (!taken.has(across ? `${v},${p.r}` : `${p.c},${v}`)) return true;
    }
    return false;
  };
  const boxOf = (l, max) => {
    const memo = `${max}|${T.k}`;
    if (!l.boxes) l.boxes = new Map();
    if (!l.boxes.has(memo)) l.boxes.set(memo, linkLabelBox(l.label, T, max));
    return l.boxes.get(memo);
  };
  // Links between the same two elements, either way: their labels share whatever room there is.
  const pairs = new Map();
  const pair = (l) => [l.from, l.to].sort((p, q) => p - q).join('-');
  for (const l of links) if (l.label) pairs.set(pair(l), (pairs.get(pair(l)) || 0) + 1);
  for (const l of links) {
    // The labels of links drawn as one keep each of theirs on a line of its own where they can.
    l.labelMax = l.label && l.label.includes(MERGED) ? Math.max(labelMax, 130) : labelMax;
    if (!l.label || l.from === l.to) continue;
    const a = cell[l.from], b = cell[l.to];
    const alone = pairs.get(pair(l)) === 1;
    let key, box, gap, back, keys = null;
    l.turns = false;
    if (HORIZ(l.fromSide) && HORIZ(l.toSide) && a.c !== b.c) {
      if (alone && Math.abs(a.c - b.c) > 1 && emptyOnWay(a, b, true)) continue;
      const g = Math.floor((Math.min(a.c, b.c) + Math.max(a.c, b.c) - 1) / 2);
      // Links straight across from one side of one element run close together out of it: their
      // labels stand one after another. (Those of links that turn on the way stand on the turn.)
      const [left, right] = a.c < b.c ? [l.from, l.to] : [l.to, l.from];
      key = `x|${g}|${cell[left].r}|${cell[right].r}`;
      if (a.r === b.r) keys = [`x|${g}|L${left}`, `x|${g}|R${right}`];
      else l.turns = true;
      box = boxOf(l, l.labelMax);
      gap = x[g]; back = b.c < a.c;
    } else if (!HORIZ(l.fromSide) && !HORIZ(l.toSide) && a.r !== b.r) {
      if (alone && Math.abs(a.r - b.r) > 1 && emptyOnWay(a, b, false)) continue;
      const g = Math.floor((Math.min(a.r, b.r) + Math.max(a.r, b.r) - 1) / 2);
      key = `y|${g}|${Math.min(a.c, b.c)}|${Math.max(a.c, b.c)}`;
      // Up and down, a label takes the height of a gap between rows: it keeps to fewer, longer lines.
      l.labelMax = Math.max(l.labelMax, UPRIGHT_LABEL);
      box = boxOf(l, l.labelMax);
      gap = y[g]; back = b.r < a.r;
    } else continue;
    if (back) gap.lo = true; else gap.hi = true;
    for (const kk of keys || [key]) {
      if (!buckets.has(kk)) buckets.set(kk, []);
      buckets.get(kk).push(box);
      (gap.links || (gap.links = [])).push({ l, box, key: kk });
    }
  }
  const SLACK = 5 * T.k;
  for (const [key, boxes] of buckets) {
    const [axis, gs, lo] = key.split('|');
    const g = Number(gs);
    if (axis === 'x') {
      x[g].w = Math.max(x[g].w, boxes.reduce((s, b) => s + b.w + 6, -6) + SLACK);
      if (boxes.length > 1) (x[g].along || (x[g].along = [])).push(key);
    } else {
      // Side by side only where no other line leaves these columns through the gap between them.
      const c0 = Number(lo), c1 = Number(key.split('|')[3]);
      const crowd = boxes.length > 1 && links.some((l) => !boxes.includes(l.boxes && l.boxes.get(`${l.labelMax}|${T.k}`)) && [[l.from, l.fromSide], [l.to, l.toSide]]
        .some(([i, side]) => cell[i].c >= c0 && cell[i].c <= c1 && ((side === 'bottom' && cell[i].r === g) || (side === 'top' && cell[i].r === g + 1))));
      const across = boxes.reduce((s, b) => s + b.w + 6, 0), room = crowd ? 0 : cw[c0] + spare * T.k;
      const need = across <= room ? Math.max(...boxes.map((b) => b.h)) : boxes.reduce((s, b) => s + b.h + 6, -6);
      y[g].w = Math.max(y[g].w, need + SLACK / 4);
      if (across > room) (y[g].along || (y[g].along = [])).push(key);
    }
  }
  return { x, y };
}

/** The label of a link that turns in a gap between columns wants the middle of its turn. */
function labelsOnTurns(links) {
  for (const l of links) {
    if (!l.turns || !l.points || l.planned) continue;
    let best = null;
    for (let k = 1; k < l.points.length; k++) {
      const [p, q] = [l.points[k - 1], l.points[k]];
      if (Math.abs(p[0] - q[0]) > 0.5) continue;
      const len = Math.abs(p[1] - q[1]);
      if (!best || len > best.len) best = { len, at: [p[0], (p[1] + q[1]) / 2] };
    }
    const box = l.boxes && l.boxes.get(`${l.labelMax}|1`);
    if (best && box && best.len >= box.h + 24) l.labelAt = best.at;
  }
}

/**
 * Where each label of links that stand one after the other in a gap wants to be: in turn along
 * the gap's free span [lo, hi], in the order their lines cross it. `gaps` are labelRooms' gaps
 * with their spans; called after routing, it sets each such link's labelAt.
 */
function spreadLabels(gaps, horizontal) {
  for (const gap of gaps) {
    if (!gap.along || gap.span === undefined) continue;
    const mid = (gap.span[0] + gap.span[1]) / 2;
    // Where a link's line crosses the middle of the gap (its run across it).
    const cross = (l) => {
      for (let k = 1; k < l.points.length; k++) {
        const [p, q] = [l.points[k - 1], l.points[k]];
        const a = horizontal ? p[0] : p[1], b = horizontal ? q[0] : q[1];
        if (Math.min(a, b) <= mid && Math.max(a, b) >= mid) return horizontal ? p[1] : p[0];
      }
      return null;
    };
    const size = (m) => (horizontal ? m.box.w : m.box.h);
    const lay = (members) => {
      const seen = new Set();
      const placed = members.filter((m) => m.l.points && !seen.has(m.l) && seen.add(m.l))
        .map((m) => ({ m, at: cross(m.l) })).filter((e) => e.at !== null).sort((p, q) => p.at - q.at);
      let pos = mid - placed.reduce((s, e) => s + size(e.m) + 6, -6) / 2;
      for (const e of placed) {
        e.m.l.labelAt = horizontal ? [pos + size(e.m) / 2, e.at] : [e.at, pos + size(e.m) / 2];
        e.m.l.planned = true;
        pos += size(e.m) + 6;
      }
    };
    // All of the gap's crowded labels one after another where the gap holds them all; else each
    // crowd of them on its own.
    const all = gap.links.filter((m) => gap.along.includes(m.key));
    const distinct = [...new Map(all.map((m) => [m.l, m])).values()];
    if (distinct.reduce((s, m) => s + size(m) + 6, -6) <= gap.span[1] - gap.span[0]) lay(distinct);
    else for (const key of gap.along) lay(gap.links.filter((m) => m.key === key));
  }
}

return { UPRIGHT_LABEL, rectOf, namedCells, chooseSides, labelRooms, labelsOnTurns, spreadLabels };
})();
// ---- lib/graphgrid.mjs
const __graphgrid = (() => {
'use strict';
// Graph drawings on the author's grid: the document's positions (an architecture's `pos`, a
// dataflow's stage and row) say which element is left of and above which; they become columns
// and rows, sized by what they hold: the elements, the frames of boundaries around them and the
// labels of the links that pass between them. Boxes in one row share a centre line, boxes in
// one column a centre, so links between aligned boxes are straight.
//
// A grid is { cell: [{c, r}] per element }; frames are { members (element indexes), parent }.

const { fitName } = __nodes;
const { routeLinks, STUB } = __route;
const { repairRoutes } = __reroute;
const { labelRooms, rectOf, UPRIGHT_LABEL } = __graphlinks;
const { linkLabelBox } = __labels;
const { wrap, measure, TIGHT_RUN } = __text;

const PAD = 12;       // inside a boundary's frame, around what it holds
const TOP = 38;       // at the top of a boundary's frame: room for its name
const MIN_GAP = 32;   // between columns or rows with no label between them
const NEAR_FRAME = 20; // between a frame's border and what is outside it, at least
const NEAR_FRAME_ROWS = 16; // the same above and below a frame
const BAND_PAD = 16;  // inside a stage band, around its elements
const BAND_GAP = 10;  // between two stage bands
const BAND_HEAD = 34; // a stage band's heading
const EMPTY_STAGE = 120; // width of a stage with no elements
const LONG_TAG = 190; // how much of a boundary's name a frame shows at least, when it may cut it
const LONG_NAME = 40;  // characters of a boundary's name beyond which it may be cut

// ---------------------------------------------------------------- the grid

/**
 * Positions become ordered ranks: a new rank starts where a value lies more than `step` past the
 * one before it, or more than `span` past the first of its rank (so that a staircase of small
 * steps does not make one rank of everything).
 */
function ranks(values, step, span = Infinity) {
  const order = values.map((v, i) => [v, i]).sort((p, q) => p[0] - q[0] || p[1] - q[1]);
  const out = new Array(values.length);
  let rank = -1, start = -Infinity, prev = -Infinity;
  for (const [v, i] of order) {
    if (v - prev > step || v - start > span) { rank++; start = v; }
    prev = v;
    out[i] = rank;
  }
  return out;
}

function insertRow(cell, at) { for (const p of cell) if (p.r >= at) p.r++; }
function insertCol(cell, at) { for (const p of cell) if (p.c >= at) p.c++; }

/** Drops empty rows and columns (a column listed in `keepCols` stays, as an empty stage's). */
function compact(cell, keepCols = new Set()) {
  const cs = [...new Set([...cell.map((p) => p.c), ...keepCols])].sort((a, b) => a - b);
  const rs = [...new Set(cell.map((p) => p.r))].sort((a, b) => a - b);
  for (const p of cell) { p.c = cs.indexOf(p.c); p.r = rs.indexOf(p.r); }
  return { C: cs.length, R: Math.max(1, rs.length), cols: cs };
}

/**
 * Elements that share a cell get cells of their own: one under the other when the author put
 * them more apart up and down than across (`along(i)` is their [x, y]), else side by side.
 */
function separate(cell, along) {
  for (let guard = 0; guard < 200; guard++) {
    const seen = new Map();
    let clash = null;
    cell.forEach((p, i) => {
      const key = `${p.c},${p.r}`;
      if (seen.has(key) && !clash) clash = [seen.get(key), i];
      else seen.set(key, i);
    });
    if (!clash) return;
    const group = cell.map((p, i) => i).filter((i) => cell[i].c === cell[clash[0]].c && cell[i].r === cell[clash[0]].r);
    const xs = group.map((i) => along(i)[0]), ys = group.map((i) => along(i)[1]);
    const down = Math.max(...ys) - Math.min(...ys) >= Math.max(...xs) - Math.min(...xs);
    group.sort((p, q) => (down ? along(p)[1] - along(q)[1] : along(p)[0] - along(q)[0]) || p - q);
    const { c, r } = cell[group[0]];
    group.slice(1).forEach((i, k) => {
      if (down) { insertRow(cell, r + k + 1); cell[i].r = r + k + 1; cell[i].c = c; }
      else { insertCol(cell, c + k + 1); cell[i].c = c + k + 1; cell[i].r = r; }
    });
  }
}

/**
 * A boundary's frame holds exactly its members: an element that sits inside the rectangle of a
 * boundary it is not part of moves out of it, above or below (or beside, when that is much
 * nearer), into a row or column of its own; it keeps its column (or row).
 */
function clearFrames(cell, frames, sideways = 1.6) {
  for (let guard = 0; guard < 60; guard++) {
    let moved = false;
    for (const f of frames) {
      const box = rectOf(cell, f.members);
      const inside = new Set(f.members);
      const intruder = cell.findIndex((p, i) => !inside.has(i) && p.c >= box.c0 && p.c <= box.c1 && p.r >= box.r0 && p.r <= box.r1);
      if (intruder < 0) continue;
      const p = cell[intruder];
      const ways = [
        ['up', p.r - box.r0 + 1], ['down', box.r1 - p.r + 1],
        ['left', (p.c - box.c0 + 1) * sideways], ['right', (box.c1 - p.c + 1) * sideways],
      ].sort((a, b) => a[1] - b[1]);
      const way = ways[0][0];
      if (way === 'up') { insertRow(cell, box.r0); p.r = box.r0; }
      else if (way === 'down') { insertRow(cell, box.r1 + 1); p.r = box.r1 + 1; }
      else if (way === 'left') { insertCol(cell, box.c0); p.c = box.c0; }
      else { insertCol(cell, box.c1 + 1); p.c = box.c1 + 1; }
      moved = true;
      break;
    }
    if (!moved) return true;
  }
  return false;
}

/**
 * The grid with neighbouring rows (then columns) merged where no column (row) has elements in
 * both (for columns: and no link joins the two) and no boundary's frame would then hold an
 * element it does not wrap: the sparse grid of a loosely placed document closes up, every
 * element keeping what lies left of it. Returns null when nothing merges.
 */
function mergeLines(cell, frames, links) {
  let out = cell.map((p) => ({ ...p }));
  let merged = false;
  const intruded = (grid) => frames.some((f) => {
    const box = rectOf(grid, f.members);
    const inside = new Set(f.members);
    return grid.some((p, i) => !inside.has(i) && p.c >= box.c0 && p.c <= box.c1 && p.r >= box.r0 && p.r <= box.r1);
  });
  for (const [along, across] of [['r', 'c'], ['c', 'r']]) {
    for (let v = 0; ; v++) {
      const n = Math.max(...out.map((p) => p[along])) + 1;
      if (v >= n - 1) break;
      const here = new Set(out.filter((p) => p[along] === v).map((p) => p[across]));
      if (out.some((p) => p[along] === v + 1 && here.has(p[across]))) continue;
      // Columns whose elements are joined stay apart: the link says which lies left of which.
      if (along === 'c' && links.some((l) => new Set([out[l.from][along], out[l.to][along]]).size === 2 && [v, v + 1].includes(out[l.from][along]) && [v, v + 1].includes(out[l.to][along]))) continue;
      const trial = out.map((p) => ({ ...p, [along]: p[along] > v ? p[along] - 1 : p[along] }));
      if (intruded(trial)) continue;
      out = trial;
      merged = true;
      v--;
    }
  }
  return merged ? out : null;
}

/**
 * The grid wrapped into two rows of columns, as a long line of text is: the columns from `split`
 * on go under the others, starting at column `offset` (the first column of a boundary the wrap
 * goes through, so that the boundary holds both parts).
 */
function wrapGrid(cell, split, offset) {
  const R = Math.max(...cell.map((p) => p.r)) + 1;
  return cell.map((p) => (p.c >= split ? { c: p.c - split + offset, r: p.r + R } : { ...p }));
}

// ---------------------------------------------------------------- geometry

function sizes(nodes, cell, C, R) {
  const cw = new Array(C).fill(0), rh = new Array(R).fill(0);
  nodes.forEach((n, i) => {
    cw[cell[i].c] = Math.max(cw[cell[i].c], n.w);
    rh[cell[i].r] = Math.max(rh[cell[i].r], n.h);
  });
  return { cw, rh };
}

function positions(sizesList, gaps) {
  const at = [0];
  for (let k = 1; k < sizesList.length; k++) at.push(at[k - 1] + sizesList[k - 1] + gaps[k - 1]);
  return at;
}

/**
 * Lays out an architecture on its grid: `frames` ({members, parent, label, kind}) are boundaries
 * whose cell rectangles hold exactly their members and nest. Sets the nodes' places; returns the
 * zones, each with its name tag at the top, and the gaps' label rooms (with their free spans).
 */
function placeArchitecture({ nodes, cell, frames, links, T, labelMax }) {
  const { C, R } = compact(cell);
  const { cw, rh } = sizes(nodes, cell, C, R);
  // (Beside their lines, labels may reach into the gaps beside the column.)
  const rooms = labelRooms(links, cell, C, R, T, labelMax, cw, 40);
  const k = T.k;
  for (const f of frames) Object.assign(f, rectOf(cell, f.members));
  // Insets: a frame's own padding plus that of the frames nested in it on the same side; on the
  // right, what a frame needs beyond its content to be as wide as its name.
  const kids = (f) => frames.filter((g) => g.parent === f);
  const extra = new Map(frames.map((f) => [f, 0]));
  const inset = (f, side) => {
    const edge = { left: 'c0', right: 'c1', bottom: 'r1' }[side];
    return PAD * k + (side === 'right' ? extra.get(f) : 0) +
      Math.max(0, ...kids(f).filter((g) => g[edge] === f[edge]).map((g) => inset(g, side)));
  };
  for (const f of frames) f.tagW = f.label ? Math.ceil(measure(f.label, T.band, true) + 34 * k) : 0;
  const gap = (count, rs, endKey, startKey, endSide, startSide) => {
    const out = [];
    for (let g = 0; g < count - 1; g++) {
      const end = Math.max(0, ...frames.filter((f) => f[endKey] === g).map((f) => f.ins[endSide]));
      const start = Math.max(0, ...frames.filter((f) => f[startKey] === g + 1).map((f) => f.ins[startSide]));
      const least = end || start ? (endKey === 'r1' ? NEAR_FRAME_ROWS : NEAR_FRAME) * k : MIN_GAP * k;
      // A label keeps clear of an element, and of an arrowhead, where no frame's padding does it.
      const clear = (frame, head) => (frame ? 2 : head ? 18 : 7) * k;
      const r = rs[g];
      const label = r.w ? r.w + clear(end, r.lo) + clear(start, r.hi) : 0;
      out.push(end + start + Math.max(least, label));
    }
    return out;
  };
  let gx, X;
  for (let pass = 0; pass < 3; pass++) {
    for (const f of frames) f.ins = { left: inset(f, 'left'), right: inset(f, 'right'), bottom: inset(f, 'bottom') };
    gx = gap(C, rooms.x, 'c1', 'c0', 'right', 'left');
    X = positions(cw, gx);
    let short = false;
    for (const f of frames) {
      // (A name longer than any element's may be cut: the frame need only show a good part of it.)
      const shown = Array.from(f.label || '').length > LONG_NAME ? Math.min(f.tagW, LONG_TAG * k) : f.tagW;
      const need = shown + 24 * k - (X[f.c1] + cw[f.c1] + f.ins.right - (X[f.c0] - f.ins.left));
      if (need > 0.5) { extra.set(f, extra.get(f) + need); short = true; }
    }
    if (!short) break;
  }
  for (const f of frames) {
    f.x0 = X[f.c0] - f.ins.left; f.x1 = X[f.c1] + cw[f.c1] + f.ins.right;
    if (f.label) f.tagW = Math.min(f.tagW, Math.max(120 * k, f.x1 - f.x0 - 24 * k));
  }
  // Each name sits at the top of its frame, leftmost where no link leaves an element of the
  // frame's first row upwards (it would run through the name), and where it can, clear of the
  // frames nested at the same top: then theirs need not stack under it.
  const upward = new Set();
  for (const l of links) {
    if (l.fromSide === 'top') upward.add(l.from);
    if (l.toSide === 'top') upward.add(l.to);
  }
  const takenCell = new Set(cell.map((p) => `${p.c},${p.r}`));
  const within = (g, f) => { for (let p = g; p; p = p.parent) if (p === f) return true; return false; };
  // A cell of the frame's top row with nothing in it: no element, no frame nested in this one.
  const emptyCell = (f, c) => !takenCell.has(`${c},${f.r0}`) &&
    !frames.some((g) => g !== f && within(g, f) && c >= g.c0 && c <= g.c1 && f.r0 >= g.r0 && f.r0 <= g.r1);
  for (const f of frames) {
    if (!f.label) continue;
    // Where a corner cell of the frame's top row is empty, the name sits there, in the top-left
    // corner (else the top-right one), and the frame needs no band of its own for it.
    f.tagCell = null;
    if (f.r1 > f.r0) {
      const left = emptyCell(f, f.c0) && f.c1 > f.c0 ? X[f.c0 + 1] - 8 * k - (f.x0 + 10) : 0;
      const right = emptyCell(f, f.c1) && f.c1 > f.c0 ? f.x1 - 10 - (X[f.c1 - 1] + cw[f.c1 - 1] + 8 * k) : 0;
      if (left >= f.tagW) f.tagCell = f.x0 + 10;
      else if (right >= f.tagW) f.tagCell = f.x1 - 10 - f.tagW;
    }
    if (f.tagCell !== null) { f.tagX = f.tagCell; f.tagOver = false; f.keepOff = []; continue; }
    const busy = nodes.map((n, i) => ({ n, i })).filter(({ i }) => upward.has(i) && cell[i].r === f.r0 && cell[i].c >= f.c0 && cell[i].c <= f.c1)
      .map(({ i }) => { const x = X[cell[i].c] + (cw[cell[i].c] - nodes[i].w) / 2; return [x - 6 * k, x + nodes[i].w + 6 * k]; });
    const inner = kids(f).filter((g) => g.r0 === f.r0).map((g) => [g.x0 - 8 * k, g.x1 + 8 * k]);
    // The gaps between columns where links come into the frame from above (or leave it upwards):
    // the name keeps off them where it can.
    const ways = [];
    for (let c = f.c0; c < f.c1; c++) {
      const used = links.some((l) => {
        const a = cell[l.from], b = cell[l.to];
        return Math.min(a.r, b.r) < f.r0 && Math.max(a.r, b.r) >= f.r0 && Math.min(a.c, b.c) <= c && Math.max(a.c, b.c) > c;
      });
      if (used) ways.push([X[c] + cw[c], X[c + 1]]);
    }
    const starts = [f.x0 + 10, ...busy.map((b) => b[1]), ...inner.map((b) => b[1])];
    for (let c = f.c0; c <= f.c1; c++) starts.push(X[c], X[c] + cw[c] - f.tagW);
    const over = (x, spans) => spans.reduce((sum, [a, b]) => sum + Math.max(0, Math.min(b, x + f.tagW) - Math.max(a, x)), 0);
    let bestX = f.x0 + 10, bestCost = Infinity;
    for (const x of starts) {
      if (x < f.x0 + 10 || x + f.tagW > f.x1 - 10) continue;
      const cost = 1000 * over(x, busy) + 10 * over(x, inner) + 5 * over(x, ways) + 0.01 * (x - f.x0);
      if (cost < bestCost) { bestCost = cost; bestX = x; }
    }
    f.tagX = bestX;
    f.tagOver = inner.some(([a, b]) => f.tagX + f.tagW > a && f.tagX < b);
    // Where the name may not go later: over the nested frames whose tops it does not clear.
    f.keepOff = f.tagOver ? [] : inner;
  }
  // A link between two elements of a frame's top row that goes round over the row (past an
  // element between them) runs a stub's length above it, inside the frame: its label stands over
  // that run, so the frame's top leaves room for it there, or the label would sit on the border.
  const holds = (f, i) => f.members.includes(i);
  const over = (f) => Math.max(0, ...links.filter((l) => l.label && l.from !== l.to && cell[l.from].r === f.r0 && cell[l.to].r === f.r0 &&
    (l.fromSide === 'top' || l.toSide === 'top') && holds(f, l.from) && holds(f, l.to) && !kids(f).some((g) => holds(g, l.from) && holds(g, l.to)))
    .map((l) => STUB + linkLabelBox(l.label, T, l.labelMax).h + 10 * k));
  const top = (f) => {
    const under = Math.max(0, ...kids(f).filter((g) => g.r0 === f.r0).map(top));
    const own = !f.label || f.tagCell !== null ? PAD * k + under : f.tagOver ? TOP * k + under : Math.max(TOP * k, PAD * k + under);
    return Math.max(own, under + over(f));
  };
  for (const f of frames) f.ins.top = top(f);
  const gy = gap(R, rooms.y, 'r1', 'r0', 'bottom', 'top');
  const Y = positions(rh, gy);
  // The free span of each gap: between the frames' borders (or the elements) on either side.
  const spans = (rs, at, size, endKey, startKey, endSide, startSide) => rs.forEach((r, g) => {
    const end = Math.max(0, ...frames.filter((f) => f[endKey] === g).map((f) => f.ins[endSide]));
    const start = Math.max(0, ...frames.filter((f) => f[startKey] === g + 1).map((f) => f.ins[startSide]));
    r.span = [at[g] + size[g] + end, at[g + 1] - start];
  });
  spans(rooms.x, X, cw, 'c1', 'c0', 'right', 'left');
  spans(rooms.y, Y, rh, 'r1', 'r0', 'bottom', 'top');
  nodes.forEach((n, i) => {
    n.x = X[cell[i].c] + (cw[cell[i].c] - n.w) / 2;
    n.y = Y[cell[i].r] + (rh[cell[i].r] - n.h) / 2;
  });
  const zones = frames.map((f) => {
    const z = {
      kind: f.kind, label: f.label,
      x: X[f.c0] - f.ins.left, y: Y[f.r0] - f.ins.top,
      w: X[f.c1] + cw[f.c1] + f.ins.right - (X[f.c0] - f.ins.left),
      h: Y[f.r1] + rh[f.r1] + f.ins.bottom - (Y[f.r0] - f.ins.top),
      depth: 0,
    };
    if (z.label) {
      const lines = wrap(z.label, f.tagW - 34 * k + 1, T.band, true, 1);
      z.tag = { lines, w: Math.ceil(measure(lines[0], T.band, true) + 34 * k), h: 22 * k, x: f.tagX, y: z.y + 9, zone: true, kind: z.kind };
      z.keepOff = f.keepOff;
    }
    return z;
  });
  for (const z of zones) {
    z.depth = zones.filter((o) => o !== z && o.x <= z.x && o.y <= z.y && o.x + o.w >= z.x + z.w && o.y + o.h >= z.y + z.h).length;
  }
  return { zones, rooms };
}

/**
 * Lays out a dataflow on its grid (each node knows its `stage`): each stage is one column
 * (`stageCol[s]`) inside a band with its heading on top; stages wrapped into a further row of
 * bands (`stageTier[s]`) sit under the others, in rows of their own. The labels of links between
 * two stages sit inside the band they leave, so no label lies across a band's border.
 */
function placeDataflow({ nodes, cell, stageCol, stageTier, stageLabels, links, T, labelMax }) {
  const k = T.k;
  const C = Math.max(0, ...cell.map((p) => p.c), ...stageCol) + 1;
  const R = Math.max(0, ...cell.map((p) => p.r)) + 1;
  const { cw, rh } = sizes(nodes, cell, C, R);
  stageCol.forEach((c) => { if (!cw[c]) cw[c] = EMPTY_STAGE * k; });
  // (A stage's band leaves its labels little room beside its column.)
  const rooms = labelRooms(links, cell, C, R, T, labelMax, cw, -10);
  const tiers = Math.max(...stageTier) + 1;
  // The rows of each tier, and the tier of each row.
  const tierOfRow = new Array(R).fill(0);
  cell.forEach((p, i) => { tierOfRow[p.r] = stageTier[nodes[i].stage]; });
  const lastCol = Array.from({ length: tiers }, (_, t) => Math.max(...stageCol.filter((c, s) => stageTier[s] === t)));
  const gx = [];
  for (let g = 0; g < C - 1; g++) {
    const { w, lo } = rooms.x[g];
    // The band's padding on each side and the gap between bands; the labels sit in the band they
    // leave, clear of the element and of an arrowhead coming back to it.
    gx.push(Math.max(BAND_PAD * k, w ? w + (lo ? 18 : 7) * k + 2 * k : 0) + BAND_GAP * k + BAND_PAD * k);
  }
  const head = BAND_HEAD * k;
  // The labels of links that wrap to a later row of bands run in the channel between the rows.
  const wrapping = new Array(R).fill(0);
  for (const l of links) {
    const ta = tierOfRow[cell[l.from].r], tb = tierOfRow[cell[l.to].r];
    if (!l.label || ta === tb) continue;
    l.labelMax = Math.max(l.labelMax, UPRIGHT_LABEL);
    const h = linkLabelBox(l.label, T, l.labelMax).h;
    const g = Math.max(...tierOfRow.map((t, r) => (t === Math.min(ta, tb) ? r : -1)));
    wrapping[g] = Math.max(wrapping[g], h);
  }
  const gy = rooms.y.map(({ w, lo, hi }, g) => {
    const room = Math.max(MIN_GAP * k, w ? w + (lo ? 18 : 7) * k + (hi ? 18 : 7) * k : 0);
    // Between two rows of bands: the bands' padding, their gap, the headings below, and a channel
    // for the links that wrap from one row of bands to the next.
    return tierOfRow[g] === tierOfRow[g + 1] ? room : 2 * BAND_PAD * k + head + Math.max(2 * BAND_GAP * k + 14 * k, w ? w + 16 * k : 0, wrapping[g] ? wrapping[g] + 14 * k : 0);
  });
  const X = positions(cw, gx), Y = positions(rh, gy);
  nodes.forEach((n, i) => {
    n.x = X[cell[i].c] + (cw[cell[i].c] - n.w) / 2;
    n.y = Y[cell[i].r] + (rh[cell[i].r] - n.h) / 2;
  });
  rooms.x.forEach((r, g) => { r.span = [X[g] + cw[g], X[g + 1] - BAND_PAD * k - BAND_GAP * k]; });
  rooms.y.forEach((r, g) => { r.span = tierOfRow[g] === tierOfRow[g + 1] ? [Y[g] + rh[g], Y[g + 1]] : [Y[g] + rh[g] + BAND_PAD * k, Y[g + 1] - BAND_PAD * k - head]; });
  const rowsOf = (t) => tierOfRow.map((x, r) => (x === t ? r : -1)).filter((r) => r >= 0);
  const bands = stageCol.map((c, s) => {
    const t = stageTier[s], rows = rowsOf(t);
    const r0 = rows.length ? rows[0] : 0, r1 = rows.length ? rows[rows.length - 1] : 0;
    const x0 = X[c] - BAND_PAD * k;
    // The band reaches to the next band of its row, less the gap between them.
    const x1 = c < lastCol[t] ? X[c + 1] - BAND_PAD * k - BAND_GAP * k : X[c] + cw[c] + BAND_PAD * k;
    const y0 = Y[r0] - BAND_PAD * k - head, y1 = Y[r1] + rh[r1] + BAND_PAD * k;
    return { kind: 'stage', across: false, headLeft: false, label: stageLabels[s] || '', x: x0, y: y0, w: x1 - x0, h: y1 - y0, head, alt: s % 2 === 1 };
  });
  return { bands, rooms };
}

// ---------------------------------------------------------------- links

/**
 * Routes the links of a laid-out grid drawing around its elements and off frame borders; `blocks`
 * are areas no link crosses (band headings). Then each boundary's name moves along the top of its
 * frame to the leftmost place no line crosses, and links that still cross a name are routed again.
 */
function routeGrid(nodes, links, frames, blocks) {
  const borders = frames.flatMap((f) => [
    { h: true, c: f.y, lo: f.x, hi: f.x + f.w }, { h: true, c: f.y + f.h, lo: f.x, hi: f.x + f.w },
    { h: false, c: f.x, lo: f.y, hi: f.y + f.h }, { h: false, c: f.x + f.w, lo: f.y, hi: f.y + f.h },
  ]);
  const tags = frames.filter((f) => f.tag).map((f) => f.tag);
  const keep = tags.map((t) => ({ x: t.x - 4, y: t.y - 4, w: t.w + 8, h: t.h + 8 }));
  routeLinks(nodes, links, [...blocks, ...keep], { soft: borders });
  placeTags(frames, links, tags);
  repairRoutes(nodes, links, frames, [...blocks, ...tags]);
}

// Does a line's run cross the box (grown by `m`)?
const runCrosses = (pts, b, m) => {
  for (let k = 1; k < pts.length; k++) {
    const [x1, y1] = pts[k - 1], [x2, y2] = pts[k];
    if (Math.max(x1, x2) > b.x - m && Math.min(x1, x2) < b.x + b.w + m && Math.max(y1, y2) > b.y - m && Math.min(y1, y2) < b.y + b.h + m) return true;
  }
  return false;
};

function placeTags(frames, links, tags) {
  for (const f of frames) {
    const t = f.tag;
    if (!t) continue;
    const others = tags.filter((o) => o !== t);
    const free = (x) => {
      const b = { x, y: t.y, w: t.w, h: t.h };
      if ((f.keepOff || []).some(([a, z]) => x + t.w > a && x < z)) return false;
      if (others.some((o) => x + t.w + 6 > o.x && x < o.x + o.w + 6 && t.y + t.h + 6 > o.y && t.y < o.y + o.h + 6)) return false;
      return !links.some((l) => l.points && runCrosses(l.points, b, 4));
    };
    if (free(t.x)) continue;
    for (let x = f.x + 10; x + t.w <= f.x + f.w - 10; x += 4) {
      if (free(x)) { t.x = x; break; }
    }
  }
}

/** Sizes the elements for a candidate: box width and how many lines a name may take. */
function sizeNodes(nodes, T, cand) {
  const { boxW, nameLines, boxH, tight } = cand;
  // The same sizing is asked for once per arrangement: kept on the candidate.
  const memo = (cand.sized ||= new WeakMap());
  const known = memo.get(nodes);
  if (known) {
    nodes.forEach((n, i) => Object.assign(n, known[i], { x: 0, y: 0 }));
    return;
  }
  for (const n of nodes) {
    n.x = 0; n.y = 0;
    n.w = (n.type === 'messagebus' ? boxW + 20 : boxW) * T.k;
    n.h = boxH * T.k;
    n.wholeRun = tight ? TIGHT_RUN : undefined;
    n.h = Math.max(n.h, fitName(n, T, false, nameLines));
  }
  memo.set(nodes, nodes.map((n) => ({ w: n.w, h: n.h, lines: n.lines, icon: n.icon, cut: n.cut })));
}

return { ranks, compact, separate, clearFrames, mergeLines, wrapGrid, placeArchitecture, placeDataflow, routeGrid, sizeNodes };
})();
// ---- lib/theme.mjs
const __theme = (() => {
'use strict';
// The look of a drawing: canvas, one hue per element type, link variants and type sizes.

const CANVAS = '#f6f7f9';
const INK = '#1d2433';
const MUTED = '#5b6475';

const FONT_STACK = '-apple-system, BlinkMacSystemFont, "Segoe UI", system-ui, Roboto, ' +
  '"Helvetica Neue", Arial, "PingFang SC", "Hiragino Sans GB", "Microsoft YaHei", ' +
  '"Noto Sans CJK SC", "Source Han Sans SC", "WenQuanYi Micro Hei", sans-serif';

// Type sizes in drawing units. `k` grows them for drawings wider than a preview frame: such a
// drawing is shown scaled down, and its text must still read at about 12 px. The smallest size
// is 12 k; the page never shows the drawing smaller than 11 px for it.
function typeScale(k = 1) {
  return {
    k,
    name: 13.5 * k, nameLine: 17 * k,
    link: 12 * k, linkLine: 15 * k,
    band: 12 * k, badge: 12 * k,
    iconSpace: 22 * k,
  };
}
const SMALLEST = 12;

/** Arrowhead length for a stroke width: heavier lines get larger heads. */
function arrowLength(width) { return 6 + 2.2 * width; }

// stroke: border and icon; fill: tint; ink: name text.
const HUES = {
  frontend: { stroke: '#3b7ddd', fill: '#eaf2fe', ink: '#173a6e', name: 'Frontend' },
  backend: { stroke: '#7159d4', fill: '#f1eefd', ink: '#33256e', name: 'Backend' },
  database: { stroke: '#1c9a6c', fill: '#e5f5ee', ink: '#0f4d37', name: 'Database' },
  cloud: { stroke: '#1b9bbd', fill: '#e4f5fa', ink: '#0f4a5b', name: 'Cloud' },
  security: { stroke: '#d64545', fill: '#fdeded', ink: '#7d1f1f', name: 'Security' },
  messagebus: { stroke: '#d48306', fill: '#fdf3e1', ink: '#6b4103', name: 'Message bus' },
  external: { stroke: '#8b95a7', fill: '#ffffff', ink: '#3a4252', name: 'External' },
  // lifecycle states
  start: { stroke: '#5b6578', fill: '#eef0f4', ink: '#262d3a', name: 'Start' },
  active: { stroke: '#3b7ddd', fill: '#eaf2fe', ink: '#173a6e', name: 'Active' },
  waiting: { stroke: '#d48306', fill: '#fdf3e1', ink: '#6b4103', name: 'Waiting' },
  success: { stroke: '#1c9a6c', fill: '#e5f5ee', ink: '#0f4d37', name: 'Success' },
  failure: { stroke: '#d64545', fill: '#fdeded', ink: '#7d1f1f', name: 'Failure' },
};

// Link looks. `dash` is an SVG dash array or ''; `open` draws a line arrowhead (replies).
const VARIANTS = {
  default: { stroke: '#6c7689', width: 1.6, dash: '', ink: '#3a4252' },
  emphasis: { stroke: '#4f46e5', width: 2.6, dash: '', ink: '#3730a3' },
  security: { stroke: '#d64545', width: 1.9, dash: '', ink: '#8f2323' },
  dashed: { stroke: '#7a8497', width: 1.6, dash: '6 5', ink: '#3a4252' },
  return: { stroke: '#7a8497', width: 1.5, dash: '5 4', ink: '#3a4252', open: true },
};

function variantOf(name) {
  return Object.prototype.hasOwnProperty.call(VARIANTS, name) ? VARIANTS[name] : VARIANTS.default;
}

// Card dot colours by name; an unknown name gets a neutral dot (never copied into the CSS).
const DOTS = {
  cyan: '#06b6d4', teal: '#14b8a6', blue: '#3b82f6', indigo: '#6366f1', violet: '#8b5cf6',
  purple: '#a855f7', pink: '#ec4899', red: '#ef4444', rose: '#f43f5e', orange: '#f97316',
  amber: '#f59e0b', yellow: '#eab308', lime: '#84cc16', green: '#22c55e', emerald: '#10b981',
  sky: '#0ea5e9', gray: '#94a3b8', grey: '#94a3b8', slate: '#64748b', black: '#334155',
};

return { CANVAS, INK, MUTED, FONT_STACK, typeScale, SMALLEST, arrowLength, HUES, VARIANTS, variantOf, DOTS };
})();
// ---- lib/page.mjs
const __page = (() => {
'use strict';
// How large the studio's preview shows a drawing: an estimate of the drawing page's natural size
// (the page that draw.mjs writes: title, legend, the picture, the cards) and of the smallest text
// on screen once the preview has fitted that page into its box. Layouts compare their candidates
// by it; the page's plan (how much the picture grows, where the cards go) comes from it too.
//
// The preview (web/js/viewport.mjs) reads the page's width in a frame 4000 px wide, then its
// height at that width, and scales it to its box less 16 px on each side, never above 100 %.

const { measure, wrap } = __text;
const { SMALLEST, HUES } = __theme;

// Preview boxes in CSS px: the studio at 1440x900 with the default split, and at 1280x720.
const PREVIEWS = [{ w: 1190, h: 620, want: 11 }, { w: 1030, h: 440, want: 8 }];
const PREVIEW_PAD = 16;
const WINDOW = 1200; // a common browser window's width, where the drawing must not scroll

// The page's fixed parts, as draw.mjs styles them (px).
const BODY_Y = 30;
const BODY_X = 32;                // body padding, down and across
const HEAD_GAP = 12, HEAD_COL_GAP = 24, HEAD_ROW_GAP = 10;
const CARD_COLUMN = 230, BODY_GAP = 16;  // cards beside the picture: their column and the gap
const CARDS_BESIDE = CARD_COLUMN + BODY_GAP;
const CARD_MIN = 210, CARD_GAP = 12;
// The legend's smallest type is the page's smallest HTML text.
const HTML_SMALLEST = 12;

function linesOf(text, width, size, bold) {
  if (!text) return 0;
  return wrap(text, width, size, bold, 99, true).length;
}

const headMemo = new WeakMap();
/** Height of the heading: title and subtitle on the left, legend on the right or under them. */
function headHeight(model, legend, width) {
  let m = headMemo.get(model);
  if (!m) headMemo.set(model, (m = new Map()));
  const key = `${Math.round(width)}|${legend.join(',')}`;
  if (!m.has(key)) m.set(key, headHeightAt(model, legend, width));
  return m.get(key);
}

function headHeightAt(model, legend, width) {
  const titleW = Math.min(width, Math.max(measure(model.title, 20, true), measure(model.subtitle, 13.5)));
  let h = 0;
  if (model.title) h += linesOf(model.title, width, 20, true) * 26;
  if (model.subtitle) h += 4 + linesOf(model.subtitle, width, 13.5) * 19.6;
  if (!legend.length) return h;
  const items = legend.map((name) => 14 + 6 + measure(name, 12));
  const legendW = items.reduce((s, w) => s + w, 0) + 14 * (items.length - 1);
  if (!h) return legendW <= width ? 16 : 16 * Math.ceil(legendW / width) + 6;
  if (titleW + HEAD_COL_GAP + legendW <= width) return Math.max(h, 16);
  return h + HEAD_ROW_GAP + 16 * Math.ceil(legendW / width) + 6 * (Math.ceil(legendW / width) - 1);
}

// Heights of a card at a width, kept: layouts ask for the same few many times.
const cardMemo = new WeakMap();
function cardHeight(card, width) {
  let m = cardMemo.get(card);
  if (!m) cardMemo.set(card, (m = new Map()));
  if (!m.has(width)) m.set(width, cardHeightAt(card, width));
  return m.get(width);
}

function cardHeightAt(card, width) {
  const text = width - 2 - 28;
  let h = 2 + 25 + linesOf(card.title, text - 17, 13, true) * 17.55;
  if (card.items.length) h += 7 + card.items.reduce((s, item) => s + linesOf(item, text - 17, 12.5) * 19.4, 0);
  return h;
}

/** Height of the cards laid out in rows under the picture, across `width`. */
function cardsBelowHeight(cards, width) {
  const perRow = Math.max(1, Math.min(cards.length, Math.floor((width + CARD_GAP) / (CARD_MIN + CARD_GAP))));
  const cw = (width - CARD_GAP * (perRow - 1)) / perRow;
  let h = 0;
  for (let i = 0; i < cards.length; i += perRow) {
    h += Math.max(...cards.slice(i, i + perRow).map((c) => cardHeight(c, cw))) + (i ? CARD_GAP : 0);
  }
  return h;
}

/** The page's natural size for a picture of `view` ({w, h}) grown by `grow`, cards beside or below. */
function naturalPage(model, view, legend, grow, cardsBelow) {
  const pw = Math.round(view.w * grow), ph = view.h * grow;
  const cards = model.cards || [];
  const beside = cards.length && !cardsBelow;
  const sheet = pw + (beside ? CARDS_BESIDE : 0);
  let body = ph;
  if (cards.length) {
    body = beside ? Math.max(ph, cards.reduce((s, c, i) => s + cardHeight(c, CARD_COLUMN) + (i ? CARD_GAP : 0), 0))
      : ph + BODY_GAP + cardsBelowHeight(cards, pw);
  }
  const head = headHeight(model, legend, sheet);
  const note = (model.omissions || []).length ? 10 + 18 * (model.omissions.length + 1) : 0;
  return { w: sheet + BODY_X, h: BODY_Y + head + HEAD_GAP + body + note, text: Math.min(HTML_SMALLEST, SMALLEST * (view.k || 1) * grow) };
}

/** Smallest text on screen (px) for a page of natural size `page` in each preview box. */
function previewText(page) {
  return PREVIEWS.map((b) => Math.min((b.w - 2 * PREVIEW_PAD) / page.w, (b.h - 2 * PREVIEW_PAD) / page.h, 1) * page.text);
}

/**
 * One figure for comparing layouts: mostly the least of the preview texts, each against what it
 * wants; partly their mean, so that of two layouts equally limited by one box the one the other
 * box shows larger wins.
 */
function previewScore(texts) {
  const r = texts.map((t, i) => t / PREVIEWS[i].want);
  return 0.8 * Math.min(...r) + 0.2 * r.reduce((s, v) => s + v, 0) / r.length;
}

/**
 * The page's plan for a picture of `view`: how much the picture grows beyond its drawn size (up
 * to 1.3, so that a small drawing fills the preview, never so much that it shows smaller) and
 * whether the cards go beside or under it: the plan whose smallest text in the previews is largest.
 */
function planPage(model, view, legend) {
  const grows = [1, Math.min(1.3, Math.max(1, 760 / view.h))];
  const below = (model.cards || []).length ? [false, true] : [false];
  let best = null;
  for (const grow of grows) {
    for (const cardsBelow of below) {
      const page = naturalPage(model, view, legend, grow, cardsBelow);
      const texts = previewText(page);
      const score = previewScore(texts);
      if (!best || score > best.score + 1e-6) best = { grow, cardsBelow, page, texts, score };
    }
  }
  // The page keeps the picture's text at 11 px or more in any window: a picture wider than a
  // 1200 px window then holds scrolls sideways in it.
  best.scrolls = Math.min(view.w, Math.ceil((view.w * 11) / (SMALLEST * (view.k || 1)))) > WINDOW - BODY_X;
  return best;
}

/** The names the drawing's legend lists: the element types, when there are more than three. */
function legendOf(nodes) {
  const types = [...new Set(nodes.map((n) => n.type))];
  return types.length > 3 ? types.map((t) => (HUES[t] ? HUES[t].name : t)) : [];
}

return { PREVIEWS, BODY_X, CARDS_BESIDE, naturalPage, previewText, previewScore, planPage, legendOf };
})();
// ---- lib/graph.mjs
const __graph = (() => {
'use strict';
// Graph-shaped drawings: architecture and dataflow. The document's positions (an architecture's
// `pos`, a dataflow's stage and row) are the author's grid: which element is left of, above or
// beside which. graphgrid.mjs lays the drawing out on that grid; here several candidates
// (element and label sizes; the grid as written, closed up, or wrapped into rows) are measured by
// how large the studio's preview would show the drawing (page.mjs), and the best is routed. An
// architecture without positions has no grid: the layout engine (elkjs, the layered algorithm
// with orthogonal routing) lays it out, left to right while that stays legible, else top to
// bottom.

const { makeNode, fitName, withSides } = __nodes;
const { repairRoutes } = __reroute;
const { linkLabelBox, MERGED } = __labels;
const { wrap, measure } = __text;
const { ranks, separate, compact, clearFrames, wrapGrid, mergeLines, placeArchitecture, placeDataflow, routeGrid, sizeNodes } = __graphgrid;
const { chooseSides, namedCells, spreadLabels, labelsOnTurns } = __graphlinks;
const { planPage, legendOf } = __page;

// Widest left-to-right drawing (in units of the base type scale) that a 900 px preview still
// shows with its smallest text at 11 px. Wider ones are laid out top to bottom, which holds the
// links' labels in far less width.
const WIDE = 885;

const BASE = {
  'elk.algorithm': 'layered',
  'elk.hierarchyHandling': 'INCLUDE_CHILDREN',
  'elk.edgeRouting': 'ORTHOGONAL',
  'elk.json.edgeCoords': 'ROOT',
  'elk.json.shapeCoords': 'ROOT',
  'elk.layered.nodePlacement.strategy': 'NETWORK_SIMPLEX',
  'elk.layered.mergeEdges': 'false',
  // Links leaving a boundary each get their own way out, instead of sharing one run.
  'elk.layered.mergeHierarchyEdges': 'false',
  'elk.edgeLabels.placement': 'CENTER',
  'elk.layered.thoroughness': '3',
};

// Ways to lay a graph out, tried in order until one is narrow enough: left to right as the
// document reads; top to bottom; top to bottom with narrower labels and closer elements.
const ATTEMPTS = [
  { across: false, labelMax: 130, nodeNode: 34, nameLines: 2 },
  { across: true, labelMax: 130, nodeNode: 40, nameLines: 2 },
  { across: true, labelMax: 76, nodeNode: 22, nameLines: 3 },
  { across: true, labelMax: 60, nodeNode: 16, nameLines: 3, narrow: 124 },
  { across: true, labelMax: 56, nodeNode: 14, nameLines: 4, narrow: 108, placement: 'LINEAR_SEGMENTS' },
];

function spacing(T, { across, nodeNode }) {
  const u = (v) => String(Math.round(v * T.k));
  return {
    'elk.spacing.nodeNode': u(nodeNode),
    'elk.layered.spacing.nodeNodeBetweenLayers': u(across ? 52 : 30),
    'elk.spacing.edgeNode': u(16),
    'elk.spacing.edgeEdge': u(14),
    'elk.layered.spacing.edgeEdgeBetweenLayers': u(14),
    'elk.layered.spacing.edgeNodeBetweenLayers': u(16),
    'elk.spacing.edgeLabel': u(4),
    'elk.spacing.labelNode': u(6),
    'elk.spacing.componentComponent': u(40),
  };
}

/**
 * The engine's routes are orthogonal but for an end that can sit a few units off the run it
 * starts (an end on a boundary's port): such an end slides along its side onto the run; any other
 * oblique step gets a corner.
 */
function orthogonal(pts) {
  const out = pts.map((p) => [p[0], p[1]]);
  const snap = (end, next) => {
    const dx = Math.abs(end[0] - next[0]), dy = Math.abs(end[1] - next[1]);
    if (dx > 0.01 && dy > 0.01) {
      if (dx < 10 && dy > dx) end[0] = next[0];
      else if (dy < 10 && dx > dy) end[1] = next[1];
    }
  };
  if (out.length >= 2) { snap(out[0], out[1]); snap(out[out.length - 1], out[out.length - 2]); }
  const fixed = [out[0]];
  for (let k = 1; k < out.length; k++) {
    const [x1, y1] = fixed[fixed.length - 1], [x2, y2] = out[k];
    if (Math.abs(x1 - x2) > 0.01 && Math.abs(y1 - y2) > 0.01) fixed.push([x1, y2]);
    fixed.push(out[k]);
  }
  return fixed;
}

/**
 * Runs the engine on `nodes` and `links`: `groups` are compound frames ({id, parent, padTop}),
 * `home(i)` the group an element sits in, `partition(i)` its ordered partition (or null) and
 * `order` the reading order of the elements. Tries left to right, then top to bottom when
 * that is too wide. Sets the nodes' positions and the links' points and label places; returns
 * the groups' boxes by id and the direction used.
 */
function runEngine({ nodes, links, groups = [], home = () => null, partition = null, order, T, layout, extra = () => 0, fit = () => {} }) {
  // Room for the boundary's name at the top, and at the bottom where lines cross the top.
  const pad = (top) => `[top=${Math.round(top)},left=${Math.round(30 * T.k)},bottom=${Math.round(top - 4 * T.k)},right=${Math.round(30 * T.k)}]`;
  const graph = (attempt) => {
    fit(attempt);
    const root = { id: 'root', children: [], edges: [] };
    const byId = new Map([['root', root]]);
    for (const g of groups) byId.set(g.id, { id: g.id, children: [], layoutOptions: { 'elk.padding': pad(g.padTop) } });
    for (const g of groups) byId.get(g.parent ?? 'root').children.push(byId.get(g.id));
    for (const i of order) {
      const child = { id: `n${i}`, width: nodes[i].w, height: nodes[i].h };
      if (partition) child.layoutOptions = { 'elk.partitioning.partition': String(partition(i)) };
      byId.get(home(i) ?? 'root').children.push(child);
    }
    links.forEach((l, k) => {
      const edge = { id: `e${k}`, sources: [`n${l.from}`], targets: [`n${l.to}`] };
      // Labels take room of their own between layers, on their line.
      if (l.label) {
        const box = linkLabelBox(l.label, T, attempt.labelMax);
        edge.labels = [{ id: `l${k}`, text: l.label, width: box.w, height: box.h, layoutOptions: { 'elk.edgeLabels.inline': 'true' } }];
      }
      root.edges.push(edge);
    });
    return root;
  };
  const options = (attempt) => ({
    ...BASE, ...spacing(T, attempt),
    'elk.direction': attempt.across ? 'DOWN' : 'RIGHT',
    ...(attempt.placement ? { 'elk.layered.nodePlacement.strategy': attempt.placement } : {}),
    'elk.partitioning.activate': partition ? 'true' : 'false',
    // Keep the document's order among siblings (clients left to right as written). The engine
    // fails on it when there are nested groups, so only drawings without boundaries use it.
    ...(groups.length ? {} : { 'elk.layered.considerModelOrder.strategy': 'NODES_AND_EDGES' }),
  });
  let out = null, used = null;
  // Left to right is not even tried when the longest chain of elements alone is too wide for it.
  fit(ATTEMPTS[0]);
  const attempts = chainWidth(nodes, links, T) > WIDE * T.k ? ATTEMPTS.filter((a) => a.across) : ATTEMPTS;
  for (const attempt of attempts) {
    const trial = layout(graph(attempt), options(attempt));
    trial.width += extra(attempt);
    if (!out || trial.width < out.width) { out = trial; used = attempt; }
    if (trial.width <= WIDE * T.k) break;
  }
  fit(used);
  const across = used.across;
  for (const l of links) l.labelMax = used.labelMax;
  const found = new Map();
  const edges = new Map();
  const walk = (g) => {
    for (const e of g.edges || []) edges.set(e.id, e);
    for (const c of g.children || []) { found.set(c.id, c); walk(c); }
  };
  walk(out);
  nodes.forEach((n, i) => { const c = found.get(`n${i}`); n.x = c.x; n.y = c.y; });
  links.forEach((l, k) => {
    const e = edges.get(`e${k}`);
    const sec = e && e.sections && e.sections[0];
    if (!sec) return;
    l.points = orthogonal([[sec.startPoint.x, sec.startPoint.y], ...(sec.bendPoints || []).map((p) => [p.x, p.y]), [sec.endPoint.x, sec.endPoint.y]]);
    const lb = e.labels && e.labels[0];
    if (lb && lb.x !== undefined) l.labelAt = [lb.x + lb.width / 2, lb.y + lb.height / 2];
  });
  return { boxes: found, across };
}

/**
 * Links from one element to the same other element, in the same direction, drawn as one line
 * whose label lists theirs: side-by-side copies of one arrow say nothing more, and each extra
 * label would cost the drawing a column of width.
 */
function mergeRepeats(links) {
  const out = [];
  const seen = new Map();
  for (const l of links) {
    const key = `${l.from}>${l.to}`;
    const first = seen.get(key);
    if (first === undefined) {
      seen.set(key, out.length);
      out.push({ ...l });
      continue;
    }
    const m = out[first];
    if (l.label && !m.label.split(MERGED).includes(l.label)) m.label = m.label ? `${m.label}${MERGED}${l.label}` : l.label;
    if (l.variant === 'emphasis' || l.variant === 'security') m.variant = m.variant || l.variant;
    m.merged = [...(m.merged || []), l.index];
  }
  return out;
}

/**
 * Least width of a left-to-right layout: the longest chain of links (each element once, cycles
 * broken where they close) as boxes side by side, with the labels of its links between them.
 */
function chainWidth(nodes, links, T) {
  const out = nodes.map(() => []);
  for (const l of links) if (l.from !== l.to) out[l.from].push(l);
  const best = new Array(nodes.length).fill(null);
  const visiting = new Set();
  const walk = (i) => {
    if (best[i] !== null) return best[i];
    visiting.add(i);
    let far = 0;
    for (const l of out[i]) {
      if (visiting.has(l.to)) continue;
      const gap = 30 * T.k + (l.label ? linkLabelBox(l.label, T).w + 30 * T.k : 0);
      far = Math.max(far, gap + walk(l.to));
    }
    visiting.delete(i);
    best[i] = nodes[i].w + far;
    return best[i];
  };
  return Math.max(0, ...nodes.map((n, i) => walk(i)));
}

function elementNodes(model, T, kind) {
  return model.elements.map((e) => makeNode(e, kind, 0, 0, 0, 0));
}

/** Sizes the elements for a way of laying out: wider boxes with fewer lines, or narrow ones. */
function fitter(nodes, T) {
  return (attempt) => {
    for (const n of nodes) {
      n.w = (attempt.narrow || (n.type === 'messagebus' ? 170 : 150)) * T.k;
      n.h = 58 * T.k;
      n.h = Math.max(n.h, fitName(n, T, false, attempt.nameLines));
    }
  };
}

// ---------------------------------------------------------------- architecture

/** The boundaries as a tree: each one inside the smallest other boundary that wraps all of it. */
function boundaryTree(boundaries) {
  const order = boundaries.map((b, k) => k).filter((k) => boundaries[k].wraps.length)
    .sort((p, q) => boundaries[p].wraps.length - boundaries[q].wraps.length || p - q);
  const parent = new Map();
  order.forEach((k, at) => {
    const mine = boundaries[k].wraps;
    const outer = order.slice(at + 1).find((j) => mine.every((i) => boundaries[j].wraps.includes(i)));
    parent.set(k, outer ?? null);
  });
  // Each component goes into the smallest boundary that wraps it.
  const home = new Map();
  for (const k of order) for (const i of boundaries[k].wraps) if (!home.has(i)) home.set(i, k);
  return { order, parent, home };
}

function architectureByEngine(model, T, layout) {
  const nodes = elementNodes(model, T, 'component');
  // Elements without a position go after the others.
  const xs = model.elements.map((e, i) => (e.pos ? e.pos[0] + (e.size ? e.size[0] / 2 : 70) : 1e9 + i));
  const ys = model.elements.map((e) => (e.pos ? e.pos[1] + (e.size ? e.size[1] / 2 : 30) : 1e9));
  const col = ranks(xs, Infinity, 110);
  const row = ranks(ys, Infinity, 60);
  const tree = boundaryTree(model.boundaries);
  const zid = (k) => `z${k}`;
  // Outer boundaries first, so that each group's parent exists before it.
  const groups = [...tree.order].reverse().map((k) => ({
    id: zid(k), parent: tree.parent.get(k) === null ? null : zid(tree.parent.get(k)), padTop: 46 * T.k,
  }));
  const order = nodes.map((n, i) => i).sort((p, q) => col[p] - col[q] || row[p] - row[q] || p - q);
  const links = mergeRepeats(withSides(model, nodes));
  const { boxes } = runEngine({
    nodes, links, groups, order, T, layout, fit: fitter(nodes, T),
    home: (i) => (tree.home.has(i) ? zid(tree.home.get(i)) : null),
  });
  const zones = tree.order.map((k) => {
    const c = boxes.get(zid(k));
    return { kind: model.boundaries[k].kind, label: model.boundaries[k].label, x: c.x, y: c.y, w: c.width, h: c.height, depth: 0 };
  });
  // Boundary names sit in the top-left corner of their frame; lines are kept off them.
  for (const z of zones) {
    if (!z.label) continue;
    const lines = wrap(z.label, Math.max(120, z.w - 60), T.band, true, 1);
    z.tag = { lines, w: Math.ceil(measure(lines[0], T.band, true) + 34 * T.k), h: 22 * T.k, x: z.x + 10, y: z.y + 9, zone: true, kind: z.kind };
  }
  repairRoutes(nodes, links, zones, zones.filter((z) => z.tag).map((z) => z.tag));
  for (const z of zones) {
    z.depth = zones.filter((o) => o !== z && o.x <= z.x && o.y <= z.y && o.x + o.w >= z.x + z.w && o.y + o.h >= z.y + z.h).length;
  }
  // Outer boundaries first in drawing order, so inner ones paint on top.
  zones.sort((a, b) => a.depth - b.depth);
  return { nodes, zones, bands: [], lifelines: [], links };
}

// ---------------------------------------------------------------- on the author's grid

// Ways to size a drawing on its grid, from roomy to compact: element width, lines a name may
// take, widest line of a link label. The layout takes the one that shows its smallest text
// largest in the studio's preview; on a tie, the roomier one.
const CANDIDATES = [
  { boxW: 150, nameLines: 2, labelMax: 130, boxH: 58 },
  { boxW: 132, nameLines: 3, labelMax: 100, boxH: 54 },
  { boxW: 116, nameLines: 3, labelMax: 80, boxH: 46 },
  { boxW: 108, nameLines: 3, labelMax: 64, boxH: 46 },
  // Compact, and long CJK words in names may break (see text.mjs): only where that shows more.
  { boxW: 108, nameLines: 3, labelMax: 64, boxH: 46, tight: true },
];
const MARGIN = 10;
// The sizing arrangements are compared at (a compact one: what makes the differences between them).
const PROBE = 2;
const TIE = 0.02;
// How much larger another arrangement (moved or wrapped) must show a drawing than the author's own.
const KEEP = 0.12;
// How much larger the author's grid closed up must show a drawing than the grid as written.
const TIDY = 0.05;
// A drawing wider than this for its height is a long band: it may be wrapped into rows.
const LONG = 2.4;

function bounds(boxes) {
  let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
  for (const b of boxes) { x0 = Math.min(x0, b.x); y0 = Math.min(y0, b.y); x1 = Math.max(x1, b.x + b.w); y1 = Math.max(y1, b.y + b.h); }
  return { w: x1 - x0 + 2 * MARGIN, h: y1 - y0 + 2 * MARGIN };
}

/**
 * Lays out each arrangement (a grid of cells) with each sizing, by `place`, and keeps the pair the
 * preview shows best; on a tie the earlier one (the author's own arrangement comes first).
 */
function bestOf(model, T, nodes, arrangements, place) {
  const measure = (cell, cand) => {
    sizeNodes(nodes, T, cand);
    const shape = place(cell, cand);
    const view = { ...bounds([...nodes, ...shape.frames]), k: T.k };
    const plan = planPage(model, view, legendOf(nodes));
    // One that scrolls in a common window only where every one does.
    return { cell, cand, score: plan.score - (plan.scrolls ? 1 : 0), plan, view };
  };
  // Arrangements are compared at one sizing; the chosen one then gets every sizing, of which,
  // among those shown about as large, the roomier wins.
  // (An arrangement that scrolls at the probe's sizing is compared by the most compact sizing
  // too, where it may not scroll: every sizing is tried on the chosen arrangement.)
  const probe = (cell) => {
    const p = measure(cell, CANDIDATES[PROBE]);
    if (!p.plan.scrolls) return p;
    const compact = measure(cell, CANDIDATES[CANDIDATES.length - 1]);
    return compact.score > p.score ? compact : p;
  };
  const sized = (cell) => CANDIDATES.map((cand) => measure(cell, cand))
    .reduce((a, b) => (b.score > a.score + Math.abs(a.score) * TIE ? b : a));
  const better = (a, b, margin) => (b.score > a.score + Math.abs(a.score) * margin ? b : a);
  // The author's own arrangement: of those that only move elements out of boundaries they are not
  // part of, the first unless another shows clearly larger (closed up: larger still).
  const own = sized(arrangements.filter((c) => !c.wrapped).map(probe).reduce((a, b) => better(a, b, b.cell.tidied ? TIDY : TIE)).cell);
  // Wrapped into rows only where the author's is a long band, wider than the previews are, and
  // then only when that shows it much larger.
  const wraps = arrangements.filter((c) => c.wrapped);
  let chosen = own;
  if (wraps.length && (own.plan.score < 1 || own.plan.scrolls) && (own.view.w / own.view.h > LONG || own.plan.scrolls)) {
    chosen = better(own, sized(wraps.map(probe).reduce((a, b) => better(a, b, 0)).cell), KEEP);
  }
  sizeNodes(nodes, T, chosen.cand);
  return chosen;
}

const signature = (cell) => cell.map((p) => `${p.c},${p.r}`).join(' ');

/**
 * The grids to try for an architecture: the author's, with elements that sit inside a boundary
 * they are not part of moved out to the nearest side, or only above or below it; and each of
 * these wrapped into two rows at every column where that is possible.
 */
function arrangementsOf(author, frames, links) {
  const out = [], seen = new Set();
  const keep = (cell) => {
    if (!clearFrames(cell, frames)) return;
    compact(cell);
    const key = signature(cell);
    if (!seen.has(key)) { seen.add(key); out.push(cell); }
  };
  for (const sideways of [1.6, Infinity]) {
    const cell = author.map((p) => ({ ...p }));
    if (clearFrames(cell, frames, sideways)) keep(cell);
  }
  // Loosely placed documents: their rows and columns closed up where nothing lies in both.
  for (const base of [...out]) {
    const tidy = mergeLines(base, frames, links);
    if (tidy) keep(Object.assign(tidy, { tidied: true }));
  }
  for (const base of [...out]) {
    const C = Math.max(...base.map((p) => p.c)) + 1;
    for (let split = 1; split < C; split++) {
      // Where the wrap goes through boundaries, the second row starts under the innermost's start.
      const through = frames.filter((f) => {
        const cs = f.members.map((i) => base[i].c);
        return Math.min(...cs) < split && Math.max(...cs) >= split;
      }).map((f) => Math.min(...f.members.map((i) => base[i].c)));
      for (const offset of new Set([0, ...through])) keep(Object.assign(wrapGrid(base, split, offset), { wrapped: true }));
    }
  }
  return out;
}

function architecture(model, T, layout) {
  const placed = model.elements.filter((e) => e.pos).length;
  if (placed < Math.max(2, 0.6 * model.elements.length)) return architectureByEngine(model, T, layout);
  const nodes = elementNodes(model, T, 'component');
  const at = model.elements.map((e, i) => (e.pos ? [e.pos[0], e.pos[1] + (e.size ? e.size[1] / 2 : 30)] : null));
  // Elements without a position go in a column after the others.
  const far = Math.max(...at.filter(Boolean).map((p) => p[0])) + 400;
  at.forEach((p, i) => { if (!p) at[i] = [far, i * 100]; });
  // Columns by left edges, rows by centres: what the author lined up.
  const col = ranks(at.map((p) => p[0]), 80, 150), row = ranks(at.map((p) => p[1]), 40, 90);
  const author = nodes.map((n, i) => ({ c: col[i], r: row[i] }));
  separate(author, (i) => at[i]);
  const tree = boundaryTree(model.boundaries);
  const frames = tree.order.map((k) => ({ k, members: model.boundaries[k].wraps, kind: model.boundaries[k].kind, label: model.boundaries[k].label }));
  for (const f of frames) f.parent = tree.parent.get(f.k) === null ? null : frames.find((g) => g.k === tree.parent.get(f.k));
  const links = mergeRepeats(model.links.map((l) => ({ ...l })));
  const place = (cell, cand) => {
    chooseSides(links, cell, nodes, undefined, namedCells(cell, frames, links));
    const { zones, rooms } = placeArchitecture({ nodes, cell, frames, links, T, labelMax: cand.labelMax });
    return { frames: zones, zones, rooms };
  };
  const { cell, cand } = bestOf(model, T, nodes, arrangementsOf(author, frames, links), place);
  const { zones, rooms } = place(cell, cand);
  routeGrid(nodes, links, zones, []);
  spreadLabels(rooms.x, true);
  spreadLabels(rooms.y, false);
  labelsOnTurns(links);
  zones.sort((a, b) => a.depth - b.depth);
  return { nodes, zones, bands: [], lifelines: [], links };
}

/**
 * The grids to try for a dataflow: its stages in one row of bands, and wrapped into two or three
 * rows of bands (as a long line of text wraps), each row of bands left to right.
 */
function tiersOf(stages, stageOf) {
  const out = [new Array(stages).fill(0)];
  for (let parts = 2; parts <= 3; parts++) {
    for (let split = 1; split < stages; split++) {
      const tier = Array.from({ length: stages }, (_, s) => (parts === 2 ? (s < split ? 0 : 1) : Math.min(2, Math.floor(s / split))));
      // Every row of bands holds elements; three rows only as equal parts.
      if (parts === 3 && (split * 2 >= stages || split * 3 < stages)) continue;
      const used = new Set(stageOf.map((s) => tier[s]));
      if (used.size === Math.max(...tier) + 1) out.push(tier);
    }
  }
  return out;
}

function dataflow(model, T, layout) {
  const nodes = elementNodes(model, T, 'node');
  const stageOf = model.elements.map((e) => Math.max(0, Math.min(12, Math.floor(e.stage ?? 0))));
  nodes.forEach((n, i) => { n.stage = stageOf[i]; });
  const stages = Math.max(model.stages.length, ...stageOf.map((s) => s + 1));
  const rowOf = model.elements.map((e) => e.row ?? 0);
  const row = ranks(rowOf, 0.5);
  // Each stage is a column; elements sharing a cell go one under the other.
  const base = nodes.map((n, i) => ({ c: stageOf[i], r: row[i] }));
  separate(base, (i) => [0, rowOf[i] + i * 1e-3]);
  const R = Math.max(...base.map((p) => p.r)) + 1;
  const arrangements = tiersOf(stages, stageOf).map((tier) => {
    const first = tier.map((t, s) => tier.indexOf(t));
    const cell = base.map((p, i) => ({ c: stageOf[i] - first[stageOf[i]], r: p.r + tier[stageOf[i]] * R }));
    compact(cell, new Set([...Array(stages).keys()].map((s) => s - first[s])));
    // The first row of each row of bands lies under the bands' headings.
    const headed = new Set();
    for (let t = 0; t <= Math.max(...tier); t++) {
      const rows = cell.filter((p, i) => tier[stageOf[i]] === t).map((p) => p.r);
      if (rows.length) headed.add(Math.min(...rows));
    }
    return Object.assign(cell, { tier, first, headed, wrapped: Math.max(...tier) > 0 });
  });
  const links = mergeRepeats(model.links.map((l) => ({ ...l })));
  const place = (grid, cand) => {
    chooseSides(links, grid, nodes, grid.headed);
    const stageCol = [...Array(stages).keys()].map((s) => s - grid.first[s]);
    const { bands, rooms } = placeDataflow({ nodes, cell: grid, stageCol, stageTier: grid.tier, stageLabels: model.stages, links, T, labelMax: cand.labelMax });
    return { frames: bands, bands, rooms };
  };
  const { cell, cand } = bestOf(model, T, nodes, arrangements, place);
  const { bands, rooms } = place(cell, cand);
  routeGrid(nodes, links, bands, bands.map((b) => ({ x: b.x, y: b.y, w: b.w, h: b.head })));
  spreadLabels(rooms.x, true);
  spreadLabels(rooms.y, false);
  labelsOnTurns(links);
  return { nodes, zones: [], bands, lifelines: [], links };
}

return { architecture, dataflow };
})();
// ---- lib/gridlinks.mjs
const __gridlinks = (() => {
'use strict';
// Links of grid drawings (workflow, lifecycle): which sides they attach to, and where along
// their routed lines their labels are best placed.

const { linkLabelBox } = __labels;

/**
 * How far apart parallel runs of different links are kept in a grid: at least 16 px, and enough
 * that a one-line label centred on one run stays clear of the next (return lines stacked over a
 * lane read as separate lines, each with its own label).
 */
function runSep(T) {
  return Math.max(16, Math.ceil(linkLabelBox('x', T).h / 2 + 9));
}

/**
 * How far the innermost return line over or under a lane stands off its elements: its own
 * straight run out of the side, or, carrying a label `labelH` high, far enough that the label
 * centred on it keeps clear of the elements and their step badges.
 */
function firstTrack(T, labelH) {
  return labelH ? Math.max(20, 12 * T.k + 6 + labelH / 2 + 3) : 20;
}

/**
 * Stacks the return lines of each lane (links around it, over or under its elements: the
 * bracket-shaped ones) in tracks `sep` apart, the shortest innermost, firstTrack off the
 * elements, so that each runs on a line of its own with room for its label on it.
 */
function stackReturns(links, nodes, bands, T, sep) {
  const lanes = bands.filter((b) => b.kind === 'lane');
  const laneOf = (n) => lanes.findIndex((b) => n.x + n.w / 2 >= b.x && n.x + n.w / 2 <= b.x + b.w && n.y + n.h / 2 >= b.y && n.y + n.h / 2 <= b.y + b.h);
  const groups = new Map();
  for (const l of links) {
    const side = l.fromSide;
    if (l.from === l.to || side !== l.toSide || (side !== 'top' && side !== 'bottom') || l.points.length !== 4) continue;
    const [p0, a, b, p3] = l.points;
    if (Math.abs(a[1] - b[1]) > 0.01 || Math.abs(p0[0] - a[0]) > 0.01 || Math.abs(p3[0] - b[0]) > 0.01) continue;
    const lane = laneOf(nodes[l.from]);
    if (lane < 0 || lane !== laneOf(nodes[l.to])) continue;
    const key = `${lane}|${side}`;
    if (!groups.has(key)) groups.set(key, []);
    groups.get(key).push(l);
  }
  for (const [key, list] of groups) {
    const [lane, side] = [Number(key.split('|')[0]), key.split('|')[1]];
    const up = side === 'top' ? -1 : 1;
    const inLane = nodes.filter((n) => laneOf(n) === lane);
    const base = up < 0 ? Math.min(...inLane.map((n) => n.y)) : Math.max(...inLane.map((n) => n.y + n.h));
    const labelH = Math.max(0, ...list.map((l) => (l.label ? linkLabelBox(l.label, T, l.labelMax).h : 0)));
    const first = firstTrack(T, labelH);
    const span = (l) => [Math.min(l.points[1][0], l.points[2][0]) - 8, Math.max(l.points[1][0], l.points[2][0]) + 8];
    const levels = [];
    for (const l of [...list].sort((p, q) => (span(p)[1] - span(p)[0]) - (span(q)[1] - span(q)[0]))) {
      const [lo, hi] = span(l);
      let k = 0;
      while (levels[k] && levels[k].some(([a, b]) => a < hi && b > lo)) k++;
      (levels[k] = levels[k] || []).push([lo, hi]);
      const y = base + up * (first + k * sep);
      l.points[1][1] = y;
      l.points[2][1] = y;
    }
  }
}

// ---------------------------------------------------------------- sides

// May a link leave `a` by `side` towards `b` (both as {lane, col, stack})? Not when `b` lies
// wholly behind that side: the link would have to turn back around its own element.
function leaves(side, a, b) {
  const sameLane = a.lane === b.lane;
  switch (side) {
    case 'right': return b.col > a.col;
    case 'left': return b.col < a.col;
    case 'bottom': return b.lane > a.lane || (sameLane && (b.col !== a.col || b.stack > a.stack));
    default: return b.lane < a.lane || (sameLane && (b.col !== a.col || b.stack < a.stack));
  }
}

// May a link from `a` enter `b` by `side`? The same test seen from the other end.
const enters = (side, a, b) => leaves(side, b, a);

/**
 * The sides of every link. Sides the document names are kept unless they make the link turn
 * back on itself. Otherwise: straight between neighbours in a lane or a column; a bracket over
 * or under the lane for links going back (right to left) or jumping over elements in their lane;
 * one bend for links between different lanes and columns, leaving vertically where the corner
 * is free; a small loop for a link from an element to itself.
 */
function chooseSides(links, at, loopSide, occupied) {
  const between = (a, b) => {
    const lo = Math.min(a.col, b.col), hi = Math.max(a.col, b.col);
    for (let c = lo + 1; c < hi; c++) if (occupied.has(`${a.lane}|${c}`)) return true;
    return false;
  };
  for (const l of links) {
    const a = at[l.from], b = at[l.to];
    l.hinted = Boolean(l.fromSide || l.toSide);
    if (l.from === l.to) { l.fromSide = l.toSide = null; continue; }
    const fs = l.fromSide && leaves(l.fromSide, a, b) ? l.fromSide : null;
    const ts = l.toSide && enters(l.toSide, a, b) ? l.toSide : null;
    const auto = autoSides(a, b, fs, ts, loopSide, between, occupied);
    l.fromSide = fs || auto[0];
    l.toSide = ts || auto[1];
    l.autoSides = autoSides(a, b, null, null, loopSide, between, occupied);
  }
}

// Are the cells strictly between c0 and c1 in a lane (between lanes l0 and l1 in a column) empty?
const freeAcross = (occupied, lane, c0, c1) => {
  for (let c = Math.min(c0, c1) + 1; c < Math.max(c0, c1); c++) if (occupied.has(`${lane}|${c}`)) return false;
  return true;
};
const freeDown = (occupied, col, l0, l1) => {
  for (let r = Math.min(l0, l1) + 1; r < Math.max(l0, l1); r++) if (occupied.has(`${r}|${col}`)) return false;
  return true;
};

function autoSides(a, b, fs, ts, loopSide, between, occupied) {
  const down = b.lane > a.lane || (b.lane === a.lane && b.stack > a.stack);
  if (a.col === b.col) {
    // An end behind a stacked neighbour is met from the side: the left going down, the right
    // going up, so that a pair there and back does not share the way.
    const side = down ? 'left' : 'right';
    const aBehind = a.lane !== b.lane && (down ? a.stack < a.size - 1 : a.stack > 0);
    const bBehind = a.lane !== b.lane && (down ? b.stack > 0 : b.stack < b.size - 1);
    return [aBehind ? side : down ? 'bottom' : 'top', bBehind ? side : down ? 'top' : 'bottom'];
  }
  if (a.lane === b.lane) {
    const forward = b.col > a.col;
    if (forward && !between(a, b) && fs !== 'top' && fs !== 'bottom' && ts !== 'top' && ts !== 'bottom') {
      return ['right', 'left'];
    }
    const side = fs === 'top' || fs === 'bottom' ? fs : ts === 'top' || ts === 'bottom' ? ts : loopSide[a.lane];
    return [side, side];
  }
  const h = b.col > a.col ? ['right', 'left'] : ['left', 'right'];
  const v = down ? ['bottom', 'top'] : ['top', 'bottom'];
  if (fs && (fs === 'left' || fs === 'right')) return [fs, v[1]];
  if (ts && (ts === 'top' || ts === 'bottom')) return [h[0], ts];
  if (fs) return [fs, h[1]];
  if (ts) return [v[0], ts];
  // One bend: down or up out of `a`, then across into `b`, unless an element sits at that corner
  // or is stacked in the way.
  const outFree = down ? a.stack === a.size - 1 : a.stack === 0;
  const inFree = down ? b.stack === 0 : b.stack === b.size - 1;
  // An L's runs pass no element: its corner cell and the cells its two runs cross are free
  // (else the router hooks around them into a corner of the end's side).
  const downFirst = !occupied.has(`${b.lane}|${a.col}`) && freeDown(occupied, a.col, a.lane, b.lane) && freeAcross(occupied, b.lane, a.col, b.col);
  const acrossFirst = !occupied.has(`${a.lane}|${b.col}`) && freeAcross(occupied, a.lane, a.col, b.col) && freeDown(occupied, b.col, a.lane, b.lane);
  if (outFree && downFirst) return [v[0], h[1]];
  if (inFree && acrossFirst) return [h[0], v[1]];
  if (!outFree && inFree) return [h[0], v[1]];
  // Both corners taken: two bends, the middle run in the gap between neighbouring columns (where
  // the gap is sized for its label), else between the lanes.
  return Math.abs(a.col - b.col) === 1 ? h : v;
}

// Which side of a lane its brackets run on: away from where most of its links go.
function loopSides(lanes, links, at) {
  const up = lanes.map(() => 0), down = lanes.map(() => 0);
  for (const l of links) {
    const a = at[l.from].lane, b = at[l.to].lane;
    if (a === b) continue;
    (b < a ? up : down)[a]++;
    (a < b ? up : down)[b]++;
  }
  return lanes.map((_, k) => (down[k] > up[k] ? 'top' : 'bottom'));
}

// A link from an element to itself loops off its top or its bottom, whichever carries fewer links.
function placeSelfLoops(links) {
  const count = (i, side) => links.filter((l) => (l.from === i && l.fromSide === side) || (l.to === i && l.toSide === side)).length;
  for (const l of links) {
    if (l.from !== l.to) continue;
    l.fromSide = l.toSide = count(l.from, 'bottom') < count(l.from, 'top') ? 'bottom' : 'top';
    l.labelSide = l.fromSide === 'top' ? 'above' : 'below';
  }
}

/**
 * Where each label is best looked for: the middle of the longest stretch of its line that
 * crosses no other link and no frame border, clear of its ends, with room for the label centred
 * on it, and where the label lies across no other link's line running beside it (a label on a
 * bundle of return lines reads as any of them). Where no stretch is clear of the lines beside it,
 * those are let be. (The label placer starts there and takes the nearest free place.)
 */
function labelSpots(links, T, bands) {
  const runs = links.map((l) => l.points.slice(1).map((q, k) => [l.points[k], q]));
  // Frame borders: vertical ones cut horizontal runs, horizontal ones cut vertical runs.
  const edges = { h: [], v: [] };
  for (const b of bands) {
    edges.v.push([b.x, b.y, b.y + b.h], [b.x + b.w, b.y, b.y + b.h]);
    edges.h.push([b.y, b.x, b.x + b.w], [b.y + b.h, b.x, b.x + b.w]);
    if (b.kind === 'lane' && b.headLeft) edges.v.push([b.x + b.head, b.y, b.y + b.h]);
    else if (b.kind === 'lane') edges.h.push([b.y + b.head, b.x, b.x + b.w]);
  }
  links.forEach((l, i) => {
    if (!l.label) return;
    const box = linkLabelBox(l.label, T, l.labelMax);
    const spot = (beside) => {
      let best = null, bestLen = -1;
      runs[i].forEach(([p, q], k) => {
        const horizontal = Math.abs(p[1] - q[1]) < 0.01;
        const at = horizontal ? 0 : 1, c = p[1 - at];
        const lo = Math.min(p[at], q[at]), hi = Math.max(p[at], q[at]);
        const half = (horizontal ? box.w : box.h) / 2 + 4;
        const across = (horizontal ? box.h : box.w) / 2 + 3;
        const cuts = [];
        // Its own ends: the start, and the arrowhead.
        if (k === 0) cuts.push(p[at] < q[at] ? [lo - 1, lo + 6] : [hi - 6, hi + 1]);
        if (k === runs[i].length - 1) cuts.push(q[at] > p[at] ? [hi - 18, hi + 1] : [lo - 1, lo + 18]);
        runs.forEach((other, j) => {
          if (j === i) return;
          for (const [a, b] of other) {
            const oh = Math.abs(a[1] - b[1]) < 0.01;
            const olo = Math.min(a[1 - at], b[1 - at]), ohi = Math.max(a[1 - at], b[1 - at]);
            if (oh !== horizontal) {
              const x = a[at];
              if (x > lo && x < hi && c >= olo && c <= ohi) cuts.push([x - half, x + half]);
            } else if (beside && Math.abs(a[1 - at] - c) < across && Math.abs(a[1 - at] - c) > 0.5) {
              const plo = Math.min(a[at], b[at]), phi = Math.max(a[at], b[at]);
              if (phi > lo && plo < hi) cuts.push([plo - half, phi + half]);
            }
          }
        });
        for (const [x, elo, ehi] of horizontal ? edges.v : edges.h) {
          if (x > lo && x < hi && c >= elo && c <= ehi) cuts.push([x - half, x + half]);
        }
        cuts.sort((u, v) => u[0] - v[0]);
        let from = lo;
        for (const [a, b] of [...cuts, [hi, hi]]) {
          const len = Math.min(a, hi) - from;
          if (len > bestLen + 0.5) {
            bestLen = len;
            const mid = from + len / 2;
            best = horizontal ? [mid, c] : [c, mid];
          }
          from = Math.max(from, b);
        }
      });
      return best;
    };
    const best = spot(true) || spot(false);
    if (best) l.labelAt = best;
  });
}

return { runSep, firstTrack, stackReturns, chooseSides, loopSides, placeSelfLoops, labelSpots };
})();
// ---- lib/gridtall.mjs
const __gridtall = (() => {
'use strict';
// A grid drawn top to bottom: the lanes side by side as columns, the document's columns as rows.
// A grid whose columns need more width than a small window shows at a readable size trades
// that width for height, which the reader scrolls as usual. Links keep the sides chosen for the
// grid drawn across (lane to lane, column to column), turned a quarter.

const { wrap, widestUnit } = __text;
const { linkLabelBox } = __labels;
const { placeSelfLoops, runSep } = __gridlinks;

const LANE_GAP = 10;    // between two lane frames
const FRAME_M = 12;     // a phase frame's margin around the elements of its rows
const EDGE = 20;        // room under a lane's heading and after the last row
const STACK_GAP = 36;   // between elements side by side in one cell
const ROW_GAP = 40;     // narrowest gap between two rows
const LABEL_ROOM = 26;  // what a label across a gap needs beside its width: clearances, arrowhead
const LABEL_CLEAR = 16; // the same where the arrowhead is in the next lane
const END_RUN = 20;     // straight run of a bracket-shaped link before it turns
const LOOP_ROOM = 34;   // a self-loop's height above or below its element, and clearance
// How narrow elements, labels and the room beside them in a lane are, from comfortable to tight: names on more lines and
// labels wrapped narrower cost height, which is cheap here, rather than width.
const TALL_STEPS = [
  { node: 128, label: 76, lines: 3, pad: 18 },
  { node: 112, label: 60, lines: 3, pad: 18 },
  { node: 92, label: 40, lines: 3, pad: 12 },
  // (Names on four lines in narrow boxes read poorly: only where three lines would still scroll.)
  { node: 92, label: 40, lines: 4, pad: 12 },
];

// Which lane holds the labels across each border between lanes. A label reads best beside the
// element its link leaves; it moves into the lane the link enters only where that makes the
// drawing narrower (a lane widened by its heading holds a label for nothing) by more than the
// arrowhead clearance it costs, or keeps a lane from carrying labels on both sides (a broad
// column around narrow elements). A border that links cross both ways within one row keeps each
// label beside the element its link leaves. Sets `pads`.
function chooseBorderSides(borders, pads, inner, headW) {
  const both = (b) => [...b.own.rows.near].some((r) => b.own.rows.far.has(r));
  borders.forEach((b, j) => {
    if (!both(b)) return;
    pads[j].right = Math.max(pads[j].right, b.own.near);
    pads[j + 1].left = Math.max(pads[j + 1].left, b.own.far);
  });
  const used = borders.map((b, j) => j).filter((j) => (borders[j].near || borders[j].far) && !both(borders[j]));
  const moved = LABEL_ROOM - LABEL_CLEAR;
  let best = null;
  // (Few lanes: every choice is tried. Beyond a dozen borders with labels, the cheaper side each.)
  const all = used.length <= 12;
  for (let mask = 0; mask < (all ? 1 << used.length : 1); mask++) {
    const trial = pads.map((p) => ({ ...p, labels: 0 }));
    let cost = 0;
    used.forEach((j, i) => {
      const b = borders[j];
      const far = all ? (mask >> i) & 1 : b.far < b.near;
      const [lane, side, need, entering] = far ? [j + 1, 'left', b.far, b.farEnters] : [j, 'right', b.near, b.nearEnters];
      trial[lane][side] = Math.max(trial[lane][side], need);
      trial[lane].labels++;
      if (entering) cost += moved;
    });
    trial.forEach((p, k) => {
      cost += Math.max(p.left + inner[k] + p.right, headW[k]);
      if (p.labels > 1) cost += Math.min(p.left, p.right);
    });
    if (!best || cost < best.cost) best = { cost, trial };
  }
  best.trial.forEach((p, k) => { pads[k].left = p.left; pads[k].right = p.right; });
}

/**
 * Where each phase frame starts and ends along the columns (rows, drawn down): around its
 * columns, `lo(c)` and `hi(c)` being where column c starts and ends. A phase right after another
 * reaches back to meet it, so that no strip of lane shows between the two frames; the label of a
 * link across that gap sits in the later phase's part of it, which the gap is sized to hold.
 */
function phaseExtents(spans, lo, hi, [start, end, last] = []) {
  return spans.map(([a, b]) => {
    if (a === undefined) return null;
    const follows = spans.some(([p, q]) => p !== undefined && q === a - 1);
    // The first and the last phase reach the lanes' own edges, so that the frames line up.
    const from = follows ? hi(a - 1) + FRAME_M : a === 0 && start !== undefined ? start : lo(a) - FRAME_M;
    return [from, b === last && end !== undefined ? end : hi(b) + FRAME_M];
  });
}

// Sides of the grid drawn across, seen in the grid drawn down.
const TURN = { right: 'bottom', left: 'top', bottom: 'right', top: 'left' };
const isSide = (s) => s === 'left' || s === 'right';

/**
 * Lays out the grid `g` (see grid.mjs) top to bottom, with elements and labels as narrow as
 * `step` (one of TALL_STEPS) says; the last argument holds grid.mjs's sizing helpers. Positions
 * the elements, sets the links' sides and label widths, and returns the lane and phase bands
 * and the drawing's width.
 */
function tallGrid(g, step, { refit, headWidth, labelMaxFor, growForPorts }) {
  const { T, nodes, at, cells, links, lanes, cols, spans, phases, minH } = g;
  for (const l of links) {
    if (l.from !== l.to) [l.fromSide, l.toSide] = [TURN[l.fromSide], TURN[l.toSide]];
    if (l.autoSides) l.autoSides = l.autoSides.map((s) => TURN[s]);
    delete l.labelSide;
    l.labelMax = l.label ? labelMaxFor(l.label, T, step.label, step.lines) : 130;
  }
  placeSelfLoops(links);
  const box = links.map((l) => (l.label ? linkLabelBox(l.label, T, l.labelMax) : { w: 0, h: 0 }));

  // Widths: the elements of a lane share one, no wider than a name on three lines needs.
  const laneW = lanes.map(() => 0);
  const widen = () => nodes.forEach((n, i) => { laneW[at[i].lane] = Math.max(laneW[at[i].lane], n.w); });
  nodes.forEach((n, i) => { laneW[at[i].lane] = Math.max(laneW[at[i].lane], Math.min(n.w, step.node * T.k)); });
  nodes.forEach((n, i) => refit(n, T, laneW[at[i].lane], minH, step.lines));
  widen();
  nodes.forEach((n, i) => refit(n, T, laneW[at[i].lane], minH, step.lines));
  widen();
  growForPorts(nodes, links);
  // Heights: the elements of a row share one (a start state keeps its own: a tall pill reads as a blob).
  const rowH = cols.map(() => 0);
  nodes.forEach((n, i) => { rowH[at[i].col] = Math.max(rowH[at[i].col], n.h); });
  nodes.forEach((n, i) => { if (!(n.kind === 'state' && n.type === 'start')) n.h = rowH[at[i].col]; });

  // Elements of one cell stand side by side, apart by the label of a link between them.
  const stackGap = (i, j) => {
    let gap = STACK_GAP;
    links.forEach((l, k) => {
      if ((l.from === i && l.to === j) || (l.from === j && l.to === i)) gap = Math.max(gap, box[k].w + 2 * END_RUN);
    });
    return gap;
  };
  const cellW = (members) => members.reduce((s, i, k) => s + nodes[i].w + (k ? stackGap(members[k - 1], i) : 0), 0);
  const inner = laneW.slice();
  for (const [key, members] of cells) {
    const lane = Number(key.split('|')[0]);
    inner[lane] = Math.max(inner[lane], cellW(members));
  }

  // Room beside a lane's elements: for brackets and their labels, and for the labels of links
  // running straight across into the next lane. A link that turns down or up carries its label
  // between the rows instead.
  const pads = lanes.map(() => ({ left: step.pad, right: step.pad }));
  const tracks = lanes.map(() => ({ left: [], right: [] }));
  // A label across the border between lanes j and j+1 sits wholly in one of them (never on the
  // border): beside the element the link leaves, clear of arrowheads arriving there, or beside
  // the one it enters, clear of its own arrowhead. `near` is what lane j's right side needs to
  // hold the labels across border j, `far` what lane j+1's left side needs.
  const borders = lanes.slice(1).map(() => ({ near: 0, far: 0, nearEnters: false, farEnters: false, own: { near: 0, far: 0, rows: { near: new Set(), far: new Set() } } }));
  links.forEach((l, k) => {
    const a = at[l.from], b = at[l.to], w = box[k].w;
    if (l.from === l.to || !isSide(l.fromSide) || !isSide(l.toSide)) return;
    if (a.lane === b.lane) {
      if (l.fromSide === l.toSide) tracks[a.lane][l.fromSide].push([Math.min(a.col, b.col), Math.max(a.col, b.col), w]);
      return;
    }
    if (!w || Math.abs(a.lane - b.lane) !== 1) return;
    const busy = links.some((o) => o !== l && o.to === l.from && o.toSide === l.fromSide) ? 14 : 0;
    const inSource = w + LABEL_CLEAR + busy, inTarget = w + LABEL_ROOM;
    const j = Math.min(a.lane, b.lane), rightwards = b.lane > a.lane;
    borders[j].near = Math.max(borders[j].near, rightwards ? inSource : inTarget);
    borders[j].far = Math.max(borders[j].far, rightwards ? inTarget : inSource);
    if (rightwards) borders[j].farEnters = true; else borders[j].nearEnters = true;
    // Links both ways between the same row's elements: each label beside the element its link
    // leaves, so that the two do not crowd one side.
    const own = borders[j].own;
    own[rightwards ? 'near' : 'far'] = Math.max(own[rightwards ? 'near' : 'far'], inSource);
    if (a.col === b.col) own.rows[rightwards ? 'near' : 'far'].add(a.col);
  });
  tracks.forEach((t, lane) => {
    for (const side of ['left', 'right']) {
      const list = t[side];
      if (!list.length) continue;
      let depth = 0;
      for (const [lo, hi] of list) depth = Math.max(depth, list.filter(([a, b]) => a <= hi && b >= lo).length);
      const w = Math.max(...list.map((x) => x[2]));
      pads[lane][side] = Math.max(pads[lane][side], END_RUN + (depth - 1) * runSep(T) + w / 2 + 10);
    }
  });
  // A lane is at least as wide as its heading needs on two lines.
  const headLines = (k, w) => wrap(lanes[k].label, w - 20, T.band, true, 9).length;
  const headW = lanes.map((l, k) => {
    let w = widestUnit(l.label, T.band, true) + 28 * T.k;
    while (headLines(k, w) > 2) w += 8 * T.k;
    return w;
  });
  chooseBorderSides(borders, pads, inner, headW);
  lanes.forEach((l, k) => {
    const have = pads[k].left + inner[k] + pads[k].right;
    const w = Math.max(have, headW[k]);
    pads[k].left += (w - have) / 2;
    pads[k].right += (w - have) / 2;
  });
  const laneLines = Math.max(1, ...lanes.map((l, k) => headLines(k, pads[k].left + inner[k] + pads[k].right)));

  // Gaps between rows: the labels of links running down from one row to the next, self-loops,
  // and where two phases meet, their frames.
  const phaseEdge = (k) => spans.some(([p, q]) => q === k || p === k + 1);
  const gaps = cols.slice(1).map((_, k) => ROW_GAP);
  // A link with one bend into another lane runs across a row from the middle of its lane: its
  // label takes that run where the lane leaves room for it, and needs no room between the rows.
  const labelInRow = (l, k) => {
    const a = at[l.from], b = at[l.to];
    if (a.lane === b.lane || isSide(l.fromSide) === isSide(l.toSide)) return false;
    const [v, s] = isSide(l.fromSide) ? [b, a] : [a, b];
    const facing = s.lane > v.lane ? 'right' : 'left';
    return inner[v.lane] / 2 + pads[v.lane][facing] >= box[k].w + 4;
  };
  const ends = [EDGE, EDGE];
  links.forEach((l, k) => {
    const a = at[l.from], b = at[l.to];
    if (l.from === l.to) {
      const room = LOOP_ROOM + box[k].h;
      if (l.fromSide === 'bottom') { if (a.col < cols.length - 1) gaps[a.col] = Math.max(gaps[a.col], room + ROW_GAP / 2); else ends[1] = Math.max(ends[1], room); }
      else if (a.col > 0) gaps[a.col - 1] = Math.max(gaps[a.col - 1], room + ROW_GAP / 2);
      else ends[0] = Math.max(ends[0], room);
    } else if (l.label && Math.abs(a.col - b.col) === 1 && !labelInRow(l, k)) {
      const c = Math.min(a.col, b.col);
      gaps[c] = Math.max(gaps[c], box[k].h + LABEL_ROOM + 8);
    }
  });
  gaps.forEach((v, k) => { if (phaseEdge(k)) gaps[k] = v + 2 * FRAME_M; });

  // Positions: phase headings at the left, lane headings on top.
  const head = phases.length ? headWidth(phases, T) : 0;
  const x0 = phases.length ? head + 10 : 0;
  const laneHead = Math.round(laneLines * T.linkLine + 16 * T.k);
  const rowY = [];
  let y = laneHead + ends[0];
  cols.forEach((_, c) => { rowY.push(y); y += rowH[c] + (gaps[c] ?? 0); });
  const bottom = y + ends[1];
  const bands = [];
  let x = x0;
  lanes.forEach((l, k) => {
    const w = pads[k].left + inner[k] + pads[k].right;
    bands.push({ kind: 'lane', label: l.label, x, y: 0, w, h: bottom, head: laneHead, headLeft: false, alt: k % 2 === 1 });
    for (const [key, members] of cells) {
      const [lane, col] = key.split('|').map(Number);
      if (lane !== k) continue;
      let nx = x + pads[k].left + (inner[k] - cellW(members)) / 2;
      members.forEach((i, m) => {
        if (m) nx += stackGap(members[m - 1], i);
        nodes[i].x = nx;
        nodes[i].y = rowY[col] + (rowH[col] - nodes[i].h) / 2;
        nx += nodes[i].w;
      });
    }
    x += w + LANE_GAP;
  });
  const right = x - LANE_GAP;
  const phaseBands = [];
  const extents = phaseExtents(spans, (c) => rowY[c], (c) => rowY[c] + rowH[c], [laneHead, bottom, cols.length - 1]);
  phases.forEach((p, k) => {
    if (!extents[k]) return;
    const [y0, y1] = extents[k];
    phaseBands.push({ kind: 'phase', label: p.label, x: 0, y: y0, w: right, h: y1 - y0, head, headLeft: true, alt: k % 2 === 1 });
  });
  return { bands, phaseBands, width: right };
}

return { TALL_STEPS, phaseExtents, tallGrid };
})();
// ---- lib/grid.mjs
const __grid = (() => {
'use strict';
// Grid-shaped drawings: workflow and lifecycle. Lanes are rows, the document's columns are
// columns. Rows and columns are sized by what they hold (elements, and the labels of the links
// that pass between them), then the columns are spread to a comfortable width; the layout
// routes the links itself, as it knows where the channels between lanes and columns are.

const { makeNode, fitName, nameInset } = __nodes;
const { measure, wrap, widestUnit, TIGHT_RUN } = __text;
const { linkLabelBox } = __labels;
const { routeLinks, pathLength, portSpacing, LOOP } = __route;
const { chooseSides, loopSides, placeSelfLoops, labelSpots, runSep, firstTrack, stackReturns } = __gridlinks;
const { tallGrid, phaseExtents, TALL_STEPS } = __gridtall;
const { planPage, legendOf } = __page;

const LANE_GAP = 10;    // between two lane frames
const FRAME_M = 12;     // a phase frame's margin around the elements of its columns
const EDGE = 20;        // room between a lane's heading and its first column, and after the last
const BASE_PAD = 24;    // room above and below the elements of a lane
const STACK_GAP = 36;   // between elements stacked in one cell
const LABEL_ROOM = 26;  // what a label in a column gap needs beside its width: clearances, arrowhead
const MIN_GAP = 40;     // narrowest gap between two columns
// Widest drawing, in ems of link text: a 900 px window shows this much at 11 px or more, and a
// 1200 px window this much.
const MAX_EMS = 75;
const WIDE_EMS = 100;
const MARGINS = 48;
// (The page's own margins are 40 units: beyond 77.4 ems in all, a 900 px window scrolls.)
const scrollsWhenSmall = (content, T) => content > 77.4 * T.link - 40;     // what the drawing adds around the grid (margins, labels beyond the edge)
const END_RUN = 20;     // straight run of a bracket-shaped link before it turns
const ICON_TYPES = new Set(['frontend', 'backend', 'cloud', 'security', 'external']);

// Width the drawing is spread to: fewer columns draw narrower. Fixed in drawing units, so that a
// drawing spread this wide gets larger type rather than more room.
const spreadWidth = (cols) => Math.min(1150, 300 + 150 * cols);

function laneList(model, implicitLabel) {
  const lanes = [];
  const index = new Map();
  for (const l of model.lanes) {
    if (index.has(l.id)) continue;
    index.set(l.id, lanes.length);
    lanes.push({ id: l.id, label: l.label || implicitLabel(l.id) });
  }
  for (const e of model.elements) {
    if (!index.has(e.lane)) {
      index.set(e.lane, lanes.length);
      lanes.push({ id: e.lane, label: implicitLabel(e.lane) });
    }
  }
  return { lanes, index };
}

const colKey = (c) => Math.round(c ?? 0);

// The columns: the distinct column numbers of the elements, in order, plus one for every phase
// that covers none of them. `spans` gives each phase's first and last column index.
function columnList(model, phases) {
  const keys = new Set(model.elements.map((e) => colKey(e.col)));
  const range = (p) => {
    const a = colKey(p.fromCol), b = Math.max(a, colKey(p.toCol ?? p.fromCol));
    return [a, b];
  };
  for (const p of phases) {
    const [a, b] = range(p);
    if (![...keys].some((k) => k >= a && k <= b)) keys.add(a);
  }
  const cols = [...keys].sort((x, y) => x - y);
  const spans = phases.map((p) => {
    const [a, b] = range(p);
    const inside = cols.map((k, i) => (k >= a && k <= b ? i : -1)).filter((i) => i >= 0);
    return [inside[0], inside[inside.length - 1]];
  });
  return { cols, spans };
}

// ---------------------------------------------------------------- sizes

function nodeFor(e, kind, T, minW, minH) {
  const icon = kind === 'state' || ICON_TYPES.has(e.type) ? T.iconSpace : 0;
  const inset = nameInset({ type: e.type, kind }, T.k, Infinity);
  const one = measure(e.label, T.name, true) + inset + icon + 4 * T.k;
  const n = makeNode(e, kind, 0, 0, Math.min(Math.max(minW, one), 156 * T.k), minH);
  n.h = Math.max(minH, fitName(n, T, false, 3));
  return n;
}

/** Refits the name into a shape of the given width (never narrower than the name needs). */
function refit(n, T, w, minH, lines = 3) {
  n.w = w;
  n.h = Math.max(minH, fitName(n, T, true, lines));
  n.x = 0;
}

/** The narrowest shape that holds the element's name on at most `most` lines (or as few as it can). */
function narrowest(n, T, minH, most) {
  const fit = (w) => {
    const trial = { ...n, x: 0, w, h: minH };
    fitName(trial, T, true, Math.max(3, most));
    return trial;
  };
  let lo = 72 * T.k, hi = Math.max(n.w, lo);
  if (fit(lo).lines.length <= most || fit(hi).lines.length > most) return fit(lo).w;
  for (let k = 0; k < 8; k++) {
    const mid = (lo + hi) / 2;
    if (fit(mid).lines.length <= most) hi = mid; else lo = mid;
  }
  return fit(hi).w;
}

function laneHeadWidth(lanes, T) {
  let head = Math.max(72 * T.k, ...lanes.map((l) => widestUnit(l.label, T.band, true) + 30));
  const lines = () => Math.max(0, ...lanes.map((l) => wrap(l.label, head - 28, T.band, true, 9).length));
  while (lines() > 3 && head < 170 * T.k) head += 8 * T.k;
  // (A short CJK line joined to its neighbour may be wider than the room it was wrapped for.)
  const widest = Math.max(0, ...lanes.flatMap((l) => wrap(l.label, head - 28, T.band, true, 9).map((s) => measure(s, T.band, true))));
  return Math.ceil(Math.max(head, widest + 28));
}

// The longest line a link's label may take: `max` where its words allow, on at most `lines` lines
// (two across: a pill of three short lines reads as a blob, and the width it needs is cheap in a
// landscape frame).
function labelMaxFor(text, T, max, lines = 2) {
  const word = widestUnit(text, T.link, false, undefined, true) / T.k + 2;
  let m = Math.min(130, Math.max(max, word));
  while (m < 130 && linkLabelBox(text, T, m).lines.length > lines) m += 6;
  return Math.min(130, m);
}

const LABEL_STEPS = [130, 112, 96, 82, 70, 58, 46];

// Does the link run sideways across the gap between two neighbouring columns (and carry its
// label there)?
function crossesGap(l, a, b) {
  const sideways = (l.fromSide === 'left' || l.fromSide === 'right') && (l.toSide === 'left' || l.toSide === 'right');
  return sideways && Math.abs(a.col - b.col) === 1;
}

const isSide = (side) => side === 'left' || side === 'right';

// Does the link turn to run sideways inside a lane (where its label finds room beside the
// elements), rather than only up or down?
const crossesLane = (l) => l.toSide === 'left' || l.toSide === 'right' || l.fromSide === 'left' || l.fromSide === 'right';

// What a label in gap `k` needs beside its width: clearances and the arrowhead; where two phases
// meet, it sits between their frames.
const atPhaseEdge = (spans, k) => spans.some(([p, q]) => q === k || p === k + 1);
const gapRoom = (spans, k) => (atPhaseEdge(spans, k) ? 2 * FRAME_M + 16 : LABEL_ROOM);

/**
 * Column widths and the gaps between columns when labels wrap at `labelMax`: a gap holds the
 * label of a link running straight across it, and a phase is as wide as its heading.
 */
function widths(g, colW0, labelMax) {
  const { T, links, at, cols, spans, phases } = g;
  const colW = colW0.slice();
  const gaps = cols.slice(1).map(() => MIN_GAP);
  for (const l of links) {
    const a = at[l.from], b = at[l.to];
    if (!l.label || Math.abs(a.col - b.col) !== 1) continue;
    const k = Math.min(a.col, b.col);
    const w = linkLabelBox(l.label, T, labelMaxFor(l.label, T, labelMax)).w + gapRoom(spans, k);
    if (crossesGap(l, a, b)) gaps[k] = Math.max(gaps[k], w);
    // A link with one bend runs across from the middle of a column: its label may use half of it.
    else if (crossesLane(l)) gaps[k] = Math.max(gaps[k], w - colW[isSide(l.fromSide) ? b.col : a.col] / 2 - LABEL_ROOM);
  }
  phases.forEach((p, k) => {
    const [a, b] = spans[k];
    if (a === undefined) return;
    const need = measure(p.label, T.band, true) + 28 * T.k - 2 * FRAME_M;
    const have = colW.slice(a, b + 1).reduce((s, w) => s + w, 0) + gaps.slice(a, b).reduce((s, v) => s + v, 0);
    if (have >= need) return;
    if (b > a) for (let i = a; i < b; i++) gaps[i] += (need - have) / (b - a);
    else colW[a] += need - have;
  });
  // The outer edges hold the labels of links running straight up or down in the first or last
  // column (they have nowhere else to go).
  const edges = [EDGE, EDGE];
  for (const l of links) {
    const c = at[l.from].col;
    if (!l.label || c !== at[l.to].col || crossesLane(l) || (c !== 0 && c !== cols.length - 1)) continue;
    // Room for the label centred on the line, which runs near the column's middle.
    const over = linkLabelBox(l.label, T, labelMaxFor(l.label, T, labelMax)).w / 2 + 14 - colW[c] / 2 + LABEL_ROOM;
    if (c === 0) edges[0] = Math.max(edges[0], over);
    if (c === cols.length - 1) edges[1] = Math.max(edges[1], over);
  }
  const content = g.head + edges[0] + edges[1] + colW.reduce((s, w) => s + w, 0) + gaps.reduce((s, v) => s + v, 0);
  return { colW, gaps, edges, content, labelMax };
}

/**
 * Fits the grid into `budget` units where it can: labels first wrap on more lines, then columns
 * narrow (names on two lines, then on three), each step only as far as needed. As a `last`
 * resort, long CJK words in names break (else the page would scroll sideways).
 */
function squeeze(g, natural, budget, last = false, most = 4) {
  const { T, nodes, at, cols, minH } = g;
  for (const n of nodes) n.wholeRun = last ? TIGHT_RUN : undefined;
  const colW = natural.slice();
  nodes.forEach((n, i) => refit(n, T, colW[at[i].col], minH));
  let fit;
  for (const m of LABEL_STEPS) {
    fit = widths(g, colW, m);
    if (fit.content <= budget) return fit;
  }
  for (const lines of [2, 3, 4].filter((k) => k <= most)) {
    const least = cols.map(() => 0);
    nodes.forEach((n, i) => { least[at[i].col] = Math.max(least[at[i].col], narrowest(n, T, minH, lines)); });
    const slack = colW.map((w, c) => Math.max(0, w - least[c]));
    const f = Math.min(1, (fit.content - budget) / Math.max(1, slack.reduce((s, v) => s + v, 0)));
    for (let c = 0; c < cols.length; c++) colW[c] -= slack[c] * f;
    nodes.forEach((n, i) => refit(n, T, colW[at[i].col], minH, lines));
    nodes.forEach((n, i) => { colW[at[i].col] = Math.max(colW[at[i].col], n.w); });
    fit = widths(g, colW, fit.labelMax);
    if (fit.content <= budget) break;
  }
  return fit;
}

/**
 * The grid's width: no wider than a 900 px window shows legibly where the names and labels
 * allow it; where they do not, squeezed only as far as a 1200 px window needs (squeezing more
 * would spoil the drawing there and still not fit the small window). Narrower than comfortable,
 * the gaps widen.
 */
function fitWidth(g, ems = MAX_EMS, most = 4) {
  const { T, nodes, at, cols, minH } = g;
  const natural = cols.map(() => 0);
  nodes.forEach((n, i) => { natural[at[i].col] = Math.max(natural[at[i].col], n.w); });
  nodes.forEach((n, i) => refit(n, T, natural[at[i].col], minH));
  nodes.forEach((n, i) => { natural[at[i].col] = Math.max(natural[at[i].col], n.w); });
  const budget = (ems) => ems * T.link - MARGINS;
  let fit = squeeze(g, natural, budget(ems), false, most);
  if (ems < WIDE_EMS && scrollsWhenSmall(fit.content, T)) fit = squeeze(g, natural, budget(WIDE_EMS), false, most);
  if (fit.content > budget(Math.max(ems, WIDE_EMS))) fit = squeeze(g, natural, budget(Math.max(ems, WIDE_EMS)), true, most);
  const extra = spreadWidth(cols.length) - fit.content;
  if (extra > 0) {
    const unit = extra / cols.length;
    fit.gaps = fit.gaps.map((v) => v + unit);
    fit.edges = fit.edges.map((v) => v + unit / 2);
  }
  return { ...fit, width: fit.content + Math.max(0, extra) };
}

/**
 * Heights: every element alone in its cell as tall as the tallest such element of its lane;
 * stacked elements apart by the label of a link between them; room above and below the
 * elements of each lane for brackets and self-loops with their labels, and for the labels of
 * links between lanes.
 */
function fitHeights(g) {
  const { nodes, at, cells, links, lanes } = g;
  growForPorts(nodes, links);
  const labelH = links.map((l) => (l.label ? linkLabelBox(l.label, g.T, l.labelMax).h : 0));
  // (A start state keeps its own height: a tall pill reads as a blob.)
  const single = (i) => cells.get(`${at[i].lane}|${at[i].col}`).length === 1 && !(nodes[i].kind === 'state' && nodes[i].type === 'start');
  const rowH = lanes.map(() => 0);
  nodes.forEach((n, i) => { if (single(i)) rowH[at[i].lane] = Math.max(rowH[at[i].lane], n.h); });
  nodes.forEach((n, i) => { if (single(i)) n.h = rowH[at[i].lane]; });
  const stackGap = (i, j) => {
    let gap = STACK_GAP;
    links.forEach((l, k) => {
      if ((l.from === i && l.to === j) || (l.from === j && l.to === i)) gap = Math.max(gap, labelH[k] + 2 * END_RUN);
    });
    return gap;
  };
  for (const [key, members] of cells) {
    let h = 0;
    members.forEach((i, k) => { h += nodes[i].h + (k ? stackGap(members[k - 1], i) : 0); });
    const lane = Number(key.split('|')[0]);
    rowH[lane] = Math.max(rowH[lane], h);
  }
  const pads = lanes.map(() => ({ top: BASE_PAD, bottom: BASE_PAD }));
  const tracks = lanes.map(() => ({ top: [], bottom: [] }));
  links.forEach((l, k) => {
    const a = at[l.from], b = at[l.to], h = labelH[k];
    if (l.from === l.to) {
      pads[a.lane][l.fromSide] = Math.max(pads[a.lane][l.fromSide], LOOP + h + 10);
    } else if (a.lane === b.lane && l.fromSide === l.toSide && (l.fromSide === 'top' || l.fromSide === 'bottom')) {
      tracks[a.lane][l.fromSide].push([Math.min(a.col, b.col), Math.max(a.col, b.col), h]);
    } else if (h && Math.abs(a.lane - b.lane) === 1 && !crossesLane(l)) {
      // A link straight up or down into the next lane has its label where it leaves its lane
      // (clear of the arrowheads of others arriving on that side).
      const busy = links.some((o) => o !== l && o.to === l.from && o.toSide === l.fromSide) ? 14 : 0;
      if (b.lane > a.lane) pads[a.lane].bottom = Math.max(pads[a.lane].bottom, h + 26 + busy);
      else pads[a.lane].top = Math.max(pads[a.lane].top, h + 26 + busy);
    }
  });
  tracks.forEach((t, lane) => {
    for (const side of ['top', 'bottom']) {
      const list = t[side];
      if (!list.length) continue;
      let depth = 0;
      for (const [lo, hi] of list) depth = Math.max(depth, list.filter(([a, b]) => a <= hi && b >= lo).length);
      const h = Math.max(...list.map((x) => x[2]));
      pads[lane][side] = Math.max(pads[lane][side], firstTrack(g.T, h) + (depth - 1) * runSep(g.T) + h / 2 + 8);
    }
  });
  return { rowH, pads, stackGap };
}

/**
 * Lays out a grid: `kind` of element shape, `minW`/`minH` its smallest size, `phases` the column
 * groups with headings (workflow). Returns the scene.
 */
function gridOf(model, T, { lanes, index, kind, minW, minH, phases }) {
  const { cols, spans } = columnList(model, phases);
  const colIndex = new Map(cols.map((c, i) => [c, i]));
  const nodes = model.elements.map((e) => nodeFor(e, kind, T, minW, minH));
  // Where each element sits: lane, column, place in its cell's stack.
  const cells = new Map();
  const at = model.elements.map((e, i) => {
    const lane = index.get(e.lane), col = colIndex.get(colKey(e.col));
    const key = `${lane}|${col}`;
    if (!cells.has(key)) cells.set(key, []);
    cells.get(key).push(i);
    return { lane, col, stack: cells.get(key).length - 1 };
  });
  for (const p of at) p.size = cells.get(`${p.lane}|${p.col}`).length;
  const links = model.links.map((l) => ({ ...l }));
  chooseSides(links, at, loopSides(lanes, links, at), new Set(cells.keys()));
  placeSelfLoops(links);

  return { T, nodes, at, cells, links, lanes, cols, spans, phases, minH, head: laneHeadWidth(lanes, T) };
}

// The margin the drawing keeps around the grid (see render.mjs), in units.
const MARGIN_UNITS = 20;

function extent(bands) {
  let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
  for (const b of bands) { x0 = Math.min(x0, b.x); y0 = Math.min(y0, b.y); x1 = Math.max(x1, b.x + b.w); y1 = Math.max(y1, b.y + b.h); }
  return { w: x1 - x0, h: y1 - y0 };
}

// Widths the grid drawn across is squeezed to, in ems of link text: what a 900 px window shows,
// then what a 1200 px one does (a wider grid has room for its labels in the gaps); and the most
// lines a name may take. A name on four lines makes a narrow tower of a box: the grid with names
// on three at most is tried too, and wins where the preview shows it larger (shorter boxes make
// shorter lanes).
const ACROSS = [[MAX_EMS, 4], [WIDE_EMS, 4], [WIDE_EMS, 3]];

// One way to draw the grid, placed but not routed: across (lanes as rows) within ACROSS[i], or
// top to bottom (lanes as columns) with elements and labels narrowed as the TALL_STEPS after them
// say. { g, bands, phaseBands, tall, w, h }.
function candidate(model, T, opts, i) {
  const g = gridOf(model, T, opts);
  let c;
  if (i < ACROSS.length) {
    c = { g, ...placeAcross(g, fitWidth(g, ...ACROSS[i])) };
  } else {
    const tall = tallGrid(g, TALL_STEPS[i - ACROSS.length], { refit, headWidth: laneHeadWidth, labelMaxFor, growForPorts });
    c = { g, bands: tall.bands, phaseBands: tall.phaseBands };
  }
  return Object.assign(c, { tall: i >= ACROSS.length }, extent([...c.bands, ...c.phaseBands]));
}
function gridCandidates(model, T, opts) {
  const g = gridOf(model, T, opts);
  const n = ACROSS.length + (g.lanes.length < g.cols.length ? TALL_STEPS.length : 0);
  return Array.from({ length: n }, (_, i) => candidate(model, T, opts, i));
}

/**
 * Picks the way to draw the grid: the one whose page a landscape preview shows largest.
 * `optsAt(T)` gives the layout's options.
 */
function gridLayout(model, T, optsAt) {
  const all = gridCandidates(model, T, optsAt(T));
  const legend = legendOf(all[0].g.nodes);
  // How large the preview shows the page; a page that scrolls sideways in a common browser window
  // loses to any that does not. (Drawn across, the grid reads as the author wrote it: top to
  // bottom only when clearly larger.)
  const score = (c) => {
    const plan = planPage(model, { w: c.w + 2 * MARGIN_UNITS, h: c.h + 2 * MARGIN_UNITS, k: T.k }, legend);
    return plan.score * (c.tall ? 0.9 : 1) - (plan.scrolls ? 1 : 0);
  };
  const best = all.reduce((a, b) => (score(b) > score(a) + 0.001 ? b : a));
  return finishGrid(best.g.nodes, best.g.links, best.bands, best.phaseBands, T);
}

// Places a grid drawn across: lanes as rows under the phase headings.
function placeAcross(g, fit) {
  const { T, nodes, at, links, lanes, cols, spans, phases, cells } = g;
  const { colW, gaps, edges, width, labelMax } = fit;
  // A label in a gap then takes the widest lines the gap leaves room for; one over or under its
  // lane (a link around the lane, or to its own element) takes the widest lines there are, as
  // its width costs the drawing nothing and its height does.
  for (const l of links) {
    if (!l.label) continue;
    const a = at[l.from], b = at[l.to];
    const k = Math.min(a.col, b.col);
    const around = a.lane === b.lane && l.fromSide === l.toSide && !isSide(l.fromSide);
    const room = crossesGap(l, a, b) ? gaps[k] - gapRoom(spans, k) : around ? Infinity : 0;
    let m = 130;
    while (m > labelMax && linkLabelBox(l.label, T, labelMaxFor(l.label, T, m)).w > room) m -= 6;
    l.labelMax = labelMaxFor(l.label, T, Math.max(m, labelMax));
  }
  const { rowH, pads, stackGap } = fitHeights(g);

  const colX = [];
  let x = g.head + edges[0];
  cols.forEach((_, c) => { colX.push(x); x += colW[c] + (gaps[c] || 0); });
  // Lanes, top to bottom, under the phase headings.
  const phaseHead = phases.length ? Math.round(T.linkLine + 16 * T.k) : 0;
  const top = phases.length ? phaseHead + 10 : 0;
  const bands = [];
  let y = top;
  lanes.forEach((l, k) => {
    const textH = wrap(l.label, g.head - 28, T.band, true, 4).length * T.linkLine + 20;
    const inner = Math.max(rowH[k], textH - pads[k].top - pads[k].bottom);
    const h = pads[k].top + inner + pads[k].bottom;
    bands.push({ kind: 'lane', label: l.label, x: 0, y, w: width, h, head: g.head, headLeft: true, alt: k % 2 === 1 });
    // Each cell's elements centred in the lane's row.
    for (const [key, members] of cells) {
      const [lane, col] = key.split('|').map(Number);
      if (lane !== k) continue;
      let total = 0;
      members.forEach((i, m) => { total += nodes[i].h + (m ? stackGap(members[m - 1], i) : 0); });
      let ny = y + pads[k].top + (inner - total) / 2;
      members.forEach((i, m) => {
        if (m) ny += stackGap(members[m - 1], i);
        nodes[i].x = colX[col] + (colW[col] - nodes[i].w) / 2;
        nodes[i].y = ny;
        ny += nodes[i].h;
      });
    }
    y += h + LANE_GAP;
  });
  const bottom = y - LANE_GAP;
  const phaseBands = [];
  const extents = phaseExtents(spans, (c) => colX[c], (c) => colX[c] + colW[c], [g.head, width, cols.length - 1]);
  phases.forEach((p, k) => {
    if (!extents[k]) return;
    const [x0, x1] = extents[k];
    phaseBands.push({ kind: 'phase', label: p.label, x: x0, y: 0, w: x1 - x0, h: bottom, head: phaseHead, headLeft: false, alt: k % 2 === 1 });
  });

  return { bands, phaseBands };
}


// Routes the links of a placed grid and finds their labels' spots: the scene.
function finishGrid(nodes, links, bands, phaseBands, T) {
  route(nodes, links, bands, phaseBands, runSep(T));
  stackReturns(links, nodes, bands, T, runSep(T));
  labelSpots(links, T, [...phaseBands, ...bands]);
  for (const l of links) { delete l.hinted; delete l.autoSides; }
  return { nodes, zones: [], bands: [...phaseBands, ...bands], lifelines: [], links };
}

// Elements get tall enough for the links on their left and right sides to attach apart (their
// width, set by the column, holds those on top and bottom).
function growForPorts(nodes, links) {
  const count = new Map();
  const add = (i, side) => count.set(`${i}|${side}`, (count.get(`${i}|${side}`) || 0) + 1);
  for (const l of links) { add(l.from, l.fromSide); add(l.to, l.toSide); }
  for (const [key, m] of count) {
    const [i, side] = key.split('|');
    const n = nodes[Number(i)];
    if (side === 'left' || side === 'right') while (m > 1 && portSpacing(n.h, m) < 14) n.h += 4;
  }
}

// ---------------------------------------------------------------- routing

function route(nodes, links, lanes, phases, sep) {
  // Headings block the way; the borders between bands are best crossed, not followed.
  const blocks = [...lanes, ...phases].map((b) => (b.headLeft ? { x: b.x, y: b.y, w: b.head, h: b.h } : { x: b.x, y: b.y, w: b.w, h: b.head }));
  const soft = [];
  for (const b of [...lanes, ...phases]) {
    if (b.headLeft) soft.push({ h: true, c: b.y, lo: b.x, hi: b.x + b.w }, { h: true, c: b.y + b.h, lo: b.x, hi: b.x + b.w });
    else soft.push({ h: false, c: b.x, lo: b.y, hi: b.y + b.h }, { h: false, c: b.x + b.w, lo: b.y, hi: b.y + b.h });
  }
  routeLinks(nodes, links, blocks, { soft, sep });
  // A side the document named that still makes a detour gives way to the plain choice.
  let changed = false;
  for (const l of links) {
    if (l.from === l.to || !l.hinted) continue;
    const [p, q] = [l.points[0], l.points[l.points.length - 1]];
    const straight = Math.hypot(q[0] - p[0], q[1] - p[1]);
    if (pathLength(l.points) > 2.5 * straight + 60 && (l.fromSide !== l.autoSides[0] || l.toSide !== l.autoSides[1])) {
      [l.fromSide, l.toSide] = l.autoSides;
      changed = true;
    }
  }
  if (changed) routeLinks(nodes, links, blocks, { soft, sep });
}

// ---------------------------------------------------------------- the two types

function workflow(model, T) {
  const { lanes, index } = laneList(model, (id) => id);
  return gridLayout(model, T, (t) => ({ lanes, index, kind: 'node', minW: 120 * t.k, minH: 52 * t.k, phases: model.phases }));
}

function lifecycle(model, T) {
  const names = { main: 'Lifecycle', terminal: 'Terminal' };
  const { lanes, index } = laneList(model, (id) => names[id] || id);
  return gridLayout(model, T, (t) => ({ lanes, index, kind: 'state', minW: 120 * t.k, minH: 46 * t.k, phases: [] }));
}


return { gridCandidates, workflow, lifecycle };
})();
// ---- lib/sequence.mjs
const __sequence = (() => {
'use strict';
// Sequence drawings: participants with lifelines, messages in order from top to bottom. The
// lifelines are spaced by the participants' names and by the labels of the messages between
// them; each message gets the height its label needs, above or below its arrow.

const { measure, codePieces } = __text;
const { makeNode, fitName, nameInset } = __nodes;
const { linkLabelBox } = __labels;
const { planPage, legendOf } = __page;

const ICON_TYPES = new Set(['frontend', 'backend', 'cloud', 'security', 'external']);
const LOOP_W = 40;      // a message to oneself: the loop's width and height
const LOOP_H = 26;
const LABEL_GAP = 4;    // between an arrow and its label
const ROW_GAP = 9;      // between one message (with its label) and the next
const MIN_STEP = 30;    // between two arrows without labels
const HEAD_GAP = 16;    // between the participants and the first message's label
const END = 24;         // lifeline below the last message
const ARROW_ROOM = 40;  // a label's width plus this is the least distance between its lifelines
const NAME_GAP = 32;    // between two participants' boxes
const NARROW_GAP = 24;  // the same where the participants are narrow (a layout short of width)

// Width the drawing is spread to: fewer participants draw narrower.
const spreadWidth = (n) => Math.min(1150, 380 + 190 * (n - 1));

// A participant's box: its name on one line where that is not too wide, else on up to three;
// `narrow` boxes take the name on as many lines as it needs, four at most.
function participant(e, T, narrow = false) {
  const icon = ICON_TYPES.has(e.type) ? T.iconSpace : 0;
  const inset = nameInset({ type: e.type, kind: 'participant' }, T.k, Infinity);
  const one = measure(e.label, T.name, true) + inset + icon + 4 * T.k;
  const w = narrow ? 90 * T.k : Math.min(Math.max(110 * T.k, one), 168 * T.k);
  const n = makeNode(e, 'participant', 0, 0, w, 46 * T.k);
  // (Narrow boxes are a layout short of width: there a hyphenated word may break.)
  n.h = Math.max(n.h, fitName(n, T, true, narrow ? 4 : 3, narrow ? 0 : undefined));
  n.x = 0;
  return n;
}

/** Messages in the document's order by `y` (a message without one follows the one before). */
function ordered(links) {
  let last = null;
  const withY = links.map((l) => {
    const y = l.y ?? (last === null ? 160 : last + 40);
    last = y;
    return { l, y };
  });
  return withY.sort((a, b) => a.y - b.y || a.l.index - b.l.index).map((m) => m.l);
}

// The longest line a message label may take: `max` where its words allow, on at most 3 lines.
// Words wider than `wordMax` break where code identifiers may (see linkLabelBox).
function labelMaxFor(text, T, max, wordMax = Infinity) {
  const words = text.split(/\s+/).flatMap((w) => (measure(w, T.link) > wordMax * T.k ? codePieces(w) : [w]));
  const word = Math.max(0, ...words.map((w) => measure(w, T.link))) / T.k + 2;
  const top = Math.max(130, max);
  let m = Math.min(top, Math.max(max, word));
  while (m < top && linkLabelBox(text, T, m, wordMax).lines.length > 3) m += 6;
  return Math.min(top, m);
}

/**
 * Distances between neighbouring lifelines: the boxes apart, every label between its two
 * lifelines (a message across several shares its need among the gaps it spans), and a
 * self-message's loop and label before the next lifeline.
 */
function spacing(nodes, links, T, labelMax, tight, narrow) {
  const n = nodes.length;
  const gap = nodes.slice(1).map((b, i) => nodes[i].w / 2 + b.w / 2 + (narrow ? NARROW_GAP : NAME_GAP));
  const need = (lo, hi, width) => {
    let have = 0;
    for (let i = lo; i < hi; i++) have += gap[i];
    if (have >= width) return;
    for (let i = lo; i < hi; i++) gap[i] += (width - have) / (hi - lo);
  };
  const wm = tight ? labelMax : Infinity;
  for (const l of links) {
    const w = l.label ? linkLabelBox(l.label, T, labelMaxFor(l.label, T, labelMax, wm), wm).w : 0;
    if (l.self) {
      if (l.from < n - 1) need(l.from, l.from + 1, LOOP_W + 8 + w + 16);
    } else if (w) {
      need(Math.min(l.from, l.to), Math.max(l.from, l.to), w + ARROW_ROOM);
    }
  }
  const total = (nodes[0].w + nodes[n - 1].w) / 2 + gap.reduce((s, g) => s + g, 0);
  return { gap, total };
}

/**
 * Sequence drawings, shaped for the studio's landscape preview: the lifelines spread and the
 * labels given as many lines as make the page (title, legend, picture, cards) show its smallest
 * text largest once fitted into the preview boxes. Wide, one-line labels make short rows; narrow
 * ones make a narrow, tall strip, which a landscape box shows small.
 */
function sequence(model, T) {
  const legend = legendOf(model.elements.map((e) => ({ type: e.type })));
  // (On a tie, which small drawings always are, the first wins: spread, labels on one line.)
  let best = null;
  for (const labelMax of LABEL_WIDTHS) {
    for (const [spread, narrow, tight] of [[1, false, false], [0, false, false], [0, true, false], [0, true, true]]) {
      const c = sequenceAt(model, T, labelMax, spread, narrow, tight);
      const view = { w: c.width + 2 * 20, h: c.height + 2 * 20, k: T.k };
      // (A page that would scroll sideways in a common browser window loses to any that does not.)
      const plan = planPage(model, view, legend);
      const score = plan.score - (plan.scrolls ? 1 : 0);
      if (!best || score > best.score + 1e-6) best = { c, score };
    }
  }
  return best.c.scene;
}

// The widest a label's lines may be, in drawing units: from one-line labels down to narrow ones.
const LABEL_WIDTHS = [240, 200, 170, 130, 110, 92, 78, 66];

// The layout with labels at most `labelMax` wide; `spread` widens the gaps to a comfortable width;
// `narrow` participants take their names on more lines; where the drawing is `tight`, a word wider
// than the labels' lines breaks where a code identifier may.
function sequenceAt(model, T, labelMax, spread, narrow, tight) {
  const n = model.elements.length;
  const links = model.links.map((l) => ({ ...l, fromSide: null, toSide: null, self: l.from === l.to }));
  const nodes = model.elements.map((e) => participant(e, T, narrow));
  const { gap, total } = spacing(nodes, links, T, labelMax, tight, narrow);
  if (spread && gap.length && total < spreadWidth(n)) {
    const extra = (spreadWidth(n) - total) / gap.length;
    for (let i = 0; i < gap.length; i++) gap[i] += extra;
  }
  // Each label then takes the widest lines its lifelines leave room for.
  for (const l of links) {
    if (!l.label) continue;
    let room = 0;
    for (let i = Math.min(l.from, l.to); i < Math.max(l.from, l.to); i++) room += gap[i] - ARROW_ROOM / (Math.abs(l.to - l.from));
    if (l.self) room = l.from < n - 1 ? gap[l.from] - LOOP_W - 24 : Infinity;
    // A word keeps its label as wide as it is where the lifelines leave room for that.
    l.wordMax = (room - 16 * T.k) / T.k;
    let m = Math.max(130, labelMax);
    while (m > labelMax && linkLabelBox(l.label, T, labelMaxFor(l.label, T, m, l.wordMax), l.wordMax).w > room) m -= 6;
    l.labelMax = labelMaxFor(l.label, T, Math.max(m, labelMax), l.wordMax);
  }
  const box = links.map((l) => (l.label ? linkLabelBox(l.label, T, l.labelMax, l.wordMax) : null));
  let cx = nodes[0].w / 2;
  const headH = Math.max(...nodes.map((b) => b.h));
  nodes.forEach((b, i) => {
    if (i) cx += gap[i - 1];
    b.x = cx - b.w / 2;
    b.h = headH;
    b.y = 0;
  });

  // Rows: each message's arrow below the one before, with room for the labels in between.
  let bottom = headH + HEAD_GAP, lastY = -Infinity;
  for (const l of ordered(links)) {
    const h = box[links.indexOf(l)] ? box[links.indexOf(l)].h : 0;
    let above = 0, below = 0;
    if (l.self) {
      l.labelSide = 'right';
      above = Math.max(0, h / 2 - LOOP_H / 2);
      below = LOOP_H + above;
    } else {
      l.labelSide = (l.labelDy ?? 0) > 0 ? 'below' : 'above';
      if (h) (l.labelSide === 'above' ? (above = h + LABEL_GAP) : (below = h + LABEL_GAP));
    }
    const y = Math.max(bottom + above + (lastY === -Infinity ? 0 : ROW_GAP), lastY + MIN_STEP);
    l.at = y;
    lastY = y + (l.self ? LOOP_H : 0);
    bottom = y + below;
    const xa = nodes[l.from].x + nodes[l.from].w / 2, xb = nodes[l.to].x + nodes[l.to].w / 2;
    l.points = l.self
      ? [[xa, y], [xa + LOOP_W, y], [xa + LOOP_W, y + LOOP_H], [xa, y + LOOP_H]]
      : [[xa, y], [xb, y]];
  }
  const end = Math.max(bottom, lastY) + END;
  const lifelines = nodes.map((b) => ({ x: b.x + b.w / 2, y1: b.y + b.h, y2: end }));
  // The picture's extent, labels included (a self-message's label may pass the last lifeline).
  let x1 = nodes[n - 1].x + nodes[n - 1].w;
  links.forEach((l, i) => {
    if (l.self && box[i]) x1 = Math.max(x1, l.points[1][0] + 8 + box[i].w);
  });
  return { scene: { nodes, zones: [], bands: [], lifelines, links }, width: x1, height: end };
}

return { sequence };
})();
// ---- lib/layouts.mjs
const __layouts = (() => {
'use strict';
// Geometry of the five diagram types. Each layout turns the model into boxes on one plane:
// `nodes` (the elements), `bands` (lanes, phases, stages), `zones` (boundaries), `lifelines` and
// `links` with their attachment sides (and, where the layout routed them, their `points`).
// Routing of the rest and label placement come afterwards.

const { architecture, dataflow } = __graph;
const { workflow, lifecycle } = __grid;
const { sequence } = __sequence;

const LAYOUTS = { architecture, workflow, sequence, dataflow, lifecycle };

return { LAYOUTS };
})();
// ---- lib/note.mjs
const __note = (() => {
'use strict';
// The note under a drawing that says what of the document could not be drawn as written, so a
// user who misses an element or a link learns why without reading warnings.

const { esc } = __text;
const { MUTED } = __theme;

// Lines of the note, in this order: [group, singular, plural].
const GROUPS = [
  ['link', 'link left out', 'links left out'],
  ['entry', 'entry left out', 'entries left out'],
  ['boundary-out', 'boundary left out', 'boundaries left out'],
  ['boundary-part', 'boundary drawn in part', 'boundaries drawn in part'],
  ['duplicate', 'repeated id', 'repeated ids'],
  ['default', 'value replaced by a default', 'values replaced by defaults'],
];
const SHOWN = 6; // items named per line; the rest are counted

/** The note as HTML ('' when everything was drawn as written). */
function noteHTML(model) {
  const all = model.omissions || (model.omitted || []).map((line) => ({ group: 'other', line }));
  if (!all.length) return '';
  const known = new Set(GROUPS.map((g) => g[0]));
  const lines = [];
  for (const [group, one, many] of [...GROUPS, ['other', 'item not drawn as written', 'items not drawn as written']]) {
    const items = all.filter((o) => (known.has(o.group) ? o.group : 'other') === group);
    if (!items.length) continue;
    const named = items.slice(0, SHOWN).map((o) => (o.item ? `${esc(o.item)} (${esc(o.why)})` : esc(o.line)));
    if (items.length > SHOWN) named.push(`and ${items.length - SHOWN} more`);
    lines.push(`<p>${items.length} ${items.length === 1 ? one : many}: ${named.join('; ')}</p>`);
  }
  return `<figcaption class="omitted">${lines.join('')}</figcaption>`;
}

const NOTE_CSS = `.omitted{margin:10px 0 0;font-size:12px;line-height:1.5;color:${MUTED};overflow-wrap:anywhere}
.omitted p{margin:0}
`;

return { noteHTML, NOTE_CSS };
})();
// ---- lib/draw.mjs
const __draw = (() => {
'use strict';
// Drawing: the laid-out scene as one self-contained HTML document with inline SVG and CSS.

const { esc, num, measure } = __text;
const { CANVAS, INK, MUTED, FONT_STACK, SMALLEST, HUES, DOTS, arrowLength, variantOf } = __theme;
const { cylinderCap, pipeEnd } = __nodes;
const { noteHTML, NOTE_CSS } = __note;
const { CARDS_BESIDE, BODY_X } = __page;

const CSP = "default-src 'none'; style-src 'unsafe-inline'; img-src data:; font-src 'none'; " +
  "connect-src 'none'; script-src 'none'; base-uri 'none'; form-action 'none'";

const n = num;

// ---------------------------------------------------------------- marks

// 16-unit marks drawn in the element's hue, top-left corner at (x, y), scaled by k.
function icon(kind, x, y, color, k = 1) {
  const a = `fill="none" stroke="${color}" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round"`;
  const t = `transform="translate(${n(x)} ${n(y)})${k === 1 ? '' : ` scale(${Math.round(k * 1000) / 1000})`}"`;
  switch (kind) {
    case 'frontend':
      return `<g ${t} ${a}><rect x="1" y="2.5" width="14" height="11" rx="2"/><path d="M1 6h14"/><path d="M3.5 4.3h.01M5.5 4.3h.01" stroke-width="1.2"/></g>`;
    case 'backend':
      return `<g ${t} ${a}><rect x="1.5" y="1.5" width="13" height="5.5" rx="1.5"/><rect x="1.5" y="9" width="13" height="5.5" rx="1.5"/><path d="M4.5 4.25h.01M4.5 11.75h.01" stroke-width="2"/></g>`;
    case 'cloud':
      return `<g ${t} ${a}><path d="M4.6 13h7.2a3.1 3.1 0 0 0 .5-6.2 4.4 4.4 0 0 0-8.4 1A2.6 2.6 0 0 0 4.6 13z"/></g>`;
    case 'security':
      return `<g ${t} ${a}><path d="M8 1.3l5.6 2.1v4.1c0 3.5-2.4 6-5.6 7.2-3.2-1.2-5.6-3.7-5.6-7.2V3.4z"/><path d="M5.6 8l1.7 1.7 3.1-3.3"/></g>`;
    case 'external':
      return `<g ${t} ${a}><circle cx="8" cy="8" r="6.5"/><path d="M1.5 8h13M8 1.5c2 2 2.8 4.2 2.8 6.5S10 12.5 8 14.5C6 12.5 5.2 10.3 5.2 8S6 3.5 8 1.5"/></g>`;
    case 'start':
      return `<g ${t}><circle cx="8" cy="8" r="6.2" fill="none" stroke="${color}" stroke-width="1.5"/><circle cx="8" cy="8" r="3.2" fill="${color}"/></g>`;
    case 'active':
      return `<g ${t} ${a}><circle cx="8" cy="8" r="6.5"/><path d="M6.6 5.4l3.8 2.6-3.8 2.6z" fill="${color}"/></g>`;
    case 'waiting':
      return `<g ${t} ${a}><circle cx="8" cy="8" r="6.5"/><path d="M8 4.6V8l2.3 1.5"/></g>`;
    case 'success':
      return `<g ${t} ${a}><circle cx="8" cy="8" r="6.5"/><path d="M5.2 8.2l2 2 3.6-3.9"/></g>`;
    case 'failure':
      return `<g ${t} ${a}><circle cx="8" cy="8" r="6.5"/><path d="M5.7 5.7l4.6 4.6M10.3 5.7l-4.6 4.6"/></g>`;
    case 'lock':
      return `<g ${t} ${a}><rect x="3" y="7" width="10" height="7.5" rx="1.8"/><path d="M5.3 7V5.2a2.7 2.7 0 0 1 5.4 0V7"/></g>`;
    case 'region':
      return `<g ${t} ${a}><path d="M2 5.5L8 2.3l6 3.2v5L8 13.7 2 10.5z"/><path d="M2 5.5l6 3.2 6-3.2M8 8.7v5"/></g>`;
    default:
      return '';
  }
}

// ---------------------------------------------------------------- elements

function shape(node, hue) {
  const { x, y, w, h } = node;
  const base = `fill="${hue.fill}" stroke="${hue.stroke}" stroke-width="1.5"`;
  if (node.kind === 'state') {
    const r = node.type === 'start' ? h / 2 : 12;
    return `<rect x="${n(x)}" y="${n(y)}" width="${n(w)}" height="${n(h)}" rx="${n(r)}" ${base}/>`;
  }
  switch (node.type) {
    case 'database': {
      const c = cylinderCap(node), rx = w / 2;
      return `<path d="M${n(x)} ${n(y + c)}A${n(rx)} ${n(c)} 0 0 1 ${n(x + w)} ${n(y + c)}V${n(y + h - c)}A${n(rx)} ${n(c)} 0 0 1 ${n(x)} ${n(y + h - c)}Z" ${base}/>` +
        `<ellipse cx="${n(x + rx)}" cy="${n(y + c)}" rx="${n(rx)}" ry="${n(c)}" fill="#ffffff" fill-opacity="0.7" stroke="${hue.stroke}" stroke-width="1.5"/>`;
    }
    case 'messagebus': {
      const rx = pipeEnd(node), ry = h / 2;
      return `<path d="M${n(x + rx)} ${n(y)}H${n(x + w - rx)}A${n(rx)} ${n(ry)} 0 0 1 ${n(x + w - rx)} ${n(y + h)}H${n(x + rx)}A${n(rx)} ${n(ry)} 0 0 1 ${n(x + rx)} ${n(y)}Z" ${base}/>` +
        `<ellipse cx="${n(x + w - rx)}" cy="${n(y + ry)}" rx="${n(rx)}" ry="${n(ry)}" fill="#ffffff" fill-opacity="0.7" stroke="${hue.stroke}" stroke-width="1.5"/>`;
    }
    case 'external':
      return `<rect x="${n(x)}" y="${n(y)}" width="${n(w)}" height="${n(h)}" rx="10" fill="${hue.fill}" stroke="${hue.stroke}" stroke-width="1.5" stroke-dasharray="5 4"/>`;
    case 'security':
      return `<rect x="${n(x)}" y="${n(y)}" width="${n(w)}" height="${n(h)}" rx="10" ${base}/>` +
        `<rect x="${n(x + 3)}" y="${n(y + 3)}" width="${n(w - 6)}" height="${n(h - 6)}" rx="7.5" fill="none" stroke="${hue.stroke}" stroke-opacity="0.35" stroke-width="1"/>`;
    default:
      return `<rect x="${n(x)}" y="${n(y)}" width="${n(w)}" height="${n(h)}" rx="10" ${base}/>`;
  }
}

function nodeSVG(node, T) {
  const hue = HUES[node.type] || HUES.backend;
  const plain = node.kind === 'state';
  let out = `<g class="node" data-id="${esc(node.id)}">` + (node.cut ? `<title>${esc(node.label)}</title>` : '') + shape(node, hue);
  const textW = Math.max(0, ...node.lines.map((l) => measure(l, T.name, true)));
  const blockW = textW + (node.icon ? T.iconSpace : 0);
  let cx = node.x + node.w / 2;
  let cy = node.y + node.h / 2;
  if (!plain && node.type === 'database') cy += cylinderCap(node) * 0.75;
  if (!plain && node.type === 'messagebus') cx -= pipeEnd(node) / 2;
  const left = cx - blockW / 2;
  if (node.icon) out += icon(node.type, left, cy - 8 * T.k, hue.stroke, T.k);
  const tx = left + (node.icon ? T.iconSpace : 0) + textW / 2;
  const top = cy - (node.lines.length * T.nameLine) / 2 + T.nameLine / 2;
  out += `<text class="name" x="${n(tx)}" text-anchor="middle" fill="${hue.ink}" font-size="${n(T.name)}" font-weight="600">`;
  node.lines.forEach((line, k) => {
    out += `<tspan x="${n(tx)}" y="${n(top + k * T.nameLine)}" dominant-baseline="central">${esc(line)}</tspan>`;
  });
  out += `</text>`;
  if (node.step) {
    const r = 12 * T.k, size = measure(node.step, T.badge, true) > 17 * T.k ? T.badge * 0.85 : T.badge;
    out += `<g class="badge"><circle cx="${n(node.x + 2)}" cy="${n(node.y + 2)}" r="${n(r)}" fill="${hue.stroke}" stroke="${CANVAS}" stroke-width="2.5"/>` +
      `<text x="${n(node.x + 2)}" y="${n(node.y + 2.5)}" text-anchor="middle" dominant-baseline="central" fill="#ffffff" font-size="${n(size)}" font-weight="700">${esc(node.step)}</text></g>`;
  }
  return out + `</g>`;
}

// ---------------------------------------------------------------- links

function pathData(points, endCut) {
  const pts = points.map((p) => [p[0], p[1]]);
  // Pull the end back so the stroke stops inside the arrowhead.
  const m = pts.length - 1;
  const dx = Math.sign(pts[m][0] - pts[m - 1][0]), dy = Math.sign(pts[m][1] - pts[m - 1][1]);
  pts[m] = [pts[m][0] - dx * endCut, pts[m][1] - dy * endCut];
  let d = `M${n(pts[0][0])} ${n(pts[0][1])}`;
  for (let k = 1; k < m; k++) {
    const [px, py] = pts[k - 1], [cx, cy] = pts[k], [nx, ny] = pts[k + 1];
    const l1 = Math.abs(cx - px) + Math.abs(cy - py), l2 = Math.abs(nx - cx) + Math.abs(ny - cy);
    const r = Math.min(9, l1 / 2, l2 / 2);
    const ax = cx - Math.sign(cx - px) * r, ay = cy - Math.sign(cy - py) * r;
    const bx = cx + Math.sign(nx - cx) * r, by = cy + Math.sign(ny - cy) * r;
    d += `L${n(ax)} ${n(ay)}Q${n(cx)} ${n(cy)} ${n(bx)} ${n(by)}`;
  }
  return d + `L${n(pts[m][0])} ${n(pts[m][1])}`;
}

function arrowHead(points, v) {
  const m = points.length - 1;
  const [tx, ty] = points[m];
  const dx = Math.sign(tx - points[m - 1][0]), dy = Math.sign(ty - points[m - 1][1]);
  const len = arrowLength(v.width), half = len * 0.45;
  const bx = tx - dx * len, by = ty - dy * len;
  const p1 = [bx - dy * half, by + dx * half], p2 = [bx + dy * half, by - dx * half];
  if (v.open) {
    return `<path class="head" d="M${n(p1[0])} ${n(p1[1])}L${n(tx)} ${n(ty)}L${n(p2[0])} ${n(p2[1])}" fill="none" stroke="${v.stroke}" stroke-width="${v.width}" stroke-linecap="round" stroke-linejoin="round"/>`;
  }
  const ix = tx - dx * len * 0.72, iy = ty - dy * len * 0.72;
  return `<path class="head" d="M${n(tx)} ${n(ty)}L${n(p1[0])} ${n(p1[1])}L${n(ix)} ${n(iy)}L${n(p2[0])} ${n(p2[1])}Z" fill="${v.stroke}" stroke="${v.stroke}" stroke-width="1" stroke-linejoin="round"/>`;
}

function linkSVG(link, type) {
  const name = link.variant || 'default';
  const v = variantOf(type === 'sequence' && name === 'return' ? 'return' : name === 'return' ? 'dashed' : name);
  const cut = v.open ? 0.5 : arrowLength(v.width) * 0.6;
  const dash = v.dash ? ` stroke-dasharray="${v.dash}"` : '';
  return `<g class="link" data-link="${[link.index, ...(link.merged || [])].join(' ')}"><path class="line" d="${pathData(link.points, cut)}" fill="none" stroke="${v.stroke}" stroke-width="${v.width}"${dash} stroke-linecap="round" stroke-linejoin="round"/>` +
    arrowHead(link.points, v) + `</g>`;
}

function labelSVG(tag, T) {
  const v = variantOf(tag.variant || 'default');
  // The labels of merged links are a bulleted list, read from the left.
  const list = tag.lines.length > 1 && tag.lines[0].startsWith('• ');
  const cx = list ? tag.x + 8 * T.k : tag.x + tag.w / 2;
  const top = tag.y + tag.h / 2 - ((tag.lines.length - 1) * T.linkLine) / 2;
  let out = `<g class="label" data-link="${tag.link}"><rect x="${n(tag.x)}" y="${n(tag.y)}" width="${n(tag.w)}" height="${n(tag.h)}" rx="${n(Math.min(tag.h / 2, 10))}" fill="${CANVAS}" stroke="#d9dde5" stroke-width="1"/>`;
  out += `<text x="${n(cx)}" text-anchor="${list ? 'start' : 'middle'}" xml:space="preserve" fill="${v.ink}" font-size="${n(T.link)}" font-weight="500">`;
  tag.lines.forEach((line, k) => {
    out += `<tspan x="${n(cx)}" y="${n(top + k * T.linkLine)}" dominant-baseline="central">${esc(line)}</tspan>`;
  });
  return out + `</text></g>`;
}

// ---------------------------------------------------------------- zones and bands

const ZONE = {
  region: { stroke: '#7d9fd8', fill: '#3b7ddd', opacity: 0.05, ink: '#2c4f8c', mark: 'region' },
  'security-group': { stroke: '#e09090', fill: '#d64545', opacity: 0.05, ink: '#8f2d2d', mark: 'lock' },
};

function zoneSVG(z) {
  const s = ZONE[z.kind];
  return `<rect class="zone" x="${n(z.x)}" y="${n(z.y)}" width="${n(z.w)}" height="${n(z.h)}" rx="14" fill="${s.fill}" fill-opacity="${s.opacity}" stroke="${s.stroke}" stroke-width="1.3" stroke-dasharray="7 5"/>`;
}

function zoneTagSVG(z, T) {
  const s = ZONE[z.kind], t = z.tag;
  return `<g class="zone-label"><rect x="${n(t.x)}" y="${n(t.y)}" width="${n(t.w)}" height="${n(t.h)}" rx="7" fill="${CANVAS}" stroke="${s.stroke}" stroke-width="1"/>` +
    icon(s.mark, t.x + 6 * T.k, t.y + t.h / 2 - 8 * T.k, s.ink, T.k) +
    `<text x="${n(t.x + 26 * T.k)}" y="${n(t.y + t.h / 2)}" dominant-baseline="central" fill="${s.ink}" font-size="${n(T.band)}" font-weight="650">${esc(t.lines[0])}</text></g>`;
}

function bandSVG(b) {
  return `<g class="band" data-kind="${b.kind}">${bandShape(b)}</g>`;
}

function bandShape(b) {
  const { x, y, w, h } = b;
  if (b.headLeft && b.kind !== 'phase') {
    const r = 12, hx = x + b.head;
    return `<rect class="band-frame" x="${n(x)}" y="${n(y)}" width="${n(w)}" height="${n(h)}" rx="${r}" fill="#ffffff" stroke="#e1e5ec"/>` +
      `<path d="M${n(hx)} ${n(y + 0.5)}H${n(x + r)}A${r - 0.5} ${r - 0.5} 0 0 0 ${n(x + 0.5)} ${n(y + r)}V${n(y + h - r)}A${r - 0.5} ${r - 0.5} 0 0 0 ${n(x + r)} ${n(y + h - 0.5)}H${n(hx)}Z" fill="#f0f2f6"/>` +
      `<path d="M${n(hx)} ${n(y)}V${n(y + h)}" stroke="#e1e5ec"/>`;
  }
  if (b.kind === 'lane') {
    // A lane drawn as a column: its heading on top.
    const r = 12, hy = y + b.head;
    return `<rect class="band-frame" x="${n(x)}" y="${n(y)}" width="${n(w)}" height="${n(h)}" rx="${r}" fill="#ffffff" stroke="#e1e5ec"/>` +
      `<path d="M${n(x + 0.5)} ${n(hy)}V${n(y + r)}A${r - 0.5} ${r - 0.5} 0 0 1 ${n(x + r)} ${n(y + 0.5)}H${n(x + w - r)}A${r - 0.5} ${r - 0.5} 0 0 1 ${n(x + w - 0.5)} ${n(y + r)}V${n(hy)}Z" fill="#f0f2f6"/>` +
      `<path d="M${n(x)} ${n(hy)}H${n(x + w)}" stroke="#e1e5ec"/>`;
  }
  if (b.kind === 'phase') {
    // A tinted stripe across the lanes, its two edges dashed lines from the heading to the lanes'
    // far edge: the lanes' own frames stay the only boxes, so no two outlines run side by side.
    const head = b.headLeft ? `width="${n(b.head)}" height="${n(h)}"` : `width="${n(w)}" height="${n(b.head)}"`;
    const stroke = `stroke="${b.alt ? '#8fd3c8' : '#b9b9ee'}" stroke-width="1" stroke-dasharray="4 4"`;
    const edges = b.headLeft
      ? `<path d="M${n(x + b.head)} ${n(y + 0.5)}H${n(x + w)}M${n(x + b.head)} ${n(y + h - 0.5)}H${n(x + w)}" ${stroke}/>`
      : `<path d="M${n(x + 0.5)} ${n(y + b.head)}V${n(y + h)}M${n(x + w - 0.5)} ${n(y + b.head)}V${n(y + h)}" ${stroke}/>`;
    return `<rect class="band-frame" x="${n(x)}" y="${n(y)}" width="${n(w)}" height="${n(h)}" fill="${b.alt ? '#0e9f8e' : '#5b5bd6'}" fill-opacity="0.035"/>` +
      edges + `<rect x="${n(x)}" y="${n(y)}" ${head} rx="9" fill="${b.alt ? '#dff3ef' : '#e8e8fb'}"/>`;
  }
  return `<rect class="band-frame" x="${n(x)}" y="${n(y)}" width="${n(w)}" height="${n(h)}" rx="12" fill="${b.alt ? '#fbfcfd' : '#ffffff'}" stroke="#e3e7ee"/>` +
    `<path d="M${n(x + 12)} ${n(y + b.head)}H${n(x + w - 12)}" stroke="#e3e7ee"/>`;
}

function bandLabelSVG(b, T) {
  if (!b.lines.length) return '';
  const color = b.kind === 'phase' ? (b.alt ? '#11675c' : '#3d3d99') : '#4a5366';
  if (b.headLeft) {
    const t = b.text;
    let out = `<text class="band-label" x="${n(t.x)}" fill="${color}" font-size="${n(T.band)}" font-weight="650">`;
    b.lines.forEach((line, k) => {
      out += `<tspan x="${n(t.x)}" y="${n(t.y + T.linkLine / 2 + k * T.linkLine)}" dominant-baseline="central">${esc(line)}</tspan>`;
    });
    return out + `</text>`;
  }
  if (b.lines.length > 1) {
    const cx = n(b.x + b.w / 2);
    return `<text class="band-label" x="${cx}" text-anchor="middle" fill="${color}" font-size="${n(T.band)}" font-weight="650">` +
      b.lines.map((line, k) => `<tspan x="${cx}" y="${n(b.text.y + T.linkLine / 2 + k * T.linkLine)}" dominant-baseline="central">${esc(line)}</tspan>`).join('') + `</text>`;
  }
  return `<text class="band-label" x="${n(b.x + b.w / 2)}" y="${n(b.text.y + T.linkLine / 2)}" text-anchor="middle" dominant-baseline="central" fill="${color}" font-size="${n(T.band)}" font-weight="650">${esc(b.lines[0])}</text>`;
}

// ---------------------------------------------------------------- page

function legendHTML(model, scene) {
  const types = [];
  for (const node of scene.nodes) if (!types.includes(node.type)) types.push(node.type);
  if (types.length <= 3) return '';
  const order = Object.keys(HUES);
  types.sort((a, b) => order.indexOf(a) - order.indexOf(b));
  return `<ul class="legend" aria-label="Legend">` + types.map((t) => {
    const h = HUES[t];
    const dash = t === 'external' ? ';border-style:dashed' : '';
    return `<li><i style="background:${h.fill};border-color:${h.stroke}${dash}"></i>${esc(h.name)}</li>`;
  }).join('') + `</ul>`;
}

function cardsHTML(model) {
  if (!model.cards.length) return '';
  return `<aside class="cards">` + model.cards.map((c) => {
    const dot = Object.prototype.hasOwnProperty.call(DOTS, c.dot) ? DOTS[c.dot] : '#94a3b8';
    const items = c.items.length ? `<ul>${c.items.map((i) => `<li>${esc(i)}</li>`).join('')}</ul>` : '';
    return `<section class="card"><h2><span class="dot" style="background:${dot}"></span>${esc(c.title)}</h2>${items}</section>`;
  }).join('') + `</aside>`;
}

// The page follows the plan render.mjs made for it (page.mjs: how much the picture grows beyond
// its drawn size, whether the cards go under it rather than beside it), so that the studio's
// preview, which fits the whole page into its box, shows it as large as it can. The page keeps
// narrow margins of its own: the preview has its own around it.
function css(view, T, cards, plan) {
  const w = Math.ceil(view.w);
  const GROW = plan.grow;
  const below = cards && plan.cardsBelow;
  // Cards beside the picture until the window is narrower than the page with them beside it
  // (so never at the page's own width); under it, in a row of columns, at every width when the
  // plan puts them there (the columns then share the row out between the cards, as page.mjs
  // reckons their height).
  const under = (fill) => `.cards{flex:1 1 100%;grid-template-columns:repeat(${fill},minmax(210px,1fr))}`;
  const cardsCSS = below ? `${under('auto-fit')}\n` : `@media (max-width:${Math.round(w * GROW) + CARDS_BESIDE + BODY_X - 1}px){${under('auto-fill')}}\n`;
  // Never smaller than 11 px for the smallest text of the drawing.
  const minW = Math.ceil((w * 11) / (SMALLEST * T.k));
  return `:root{color-scheme:light}
*{box-sizing:border-box}
html,body{margin:0;background:${CANVAS};color:${INK}}
body{font-family:${FONT_STACK};-webkit-font-smoothing:antialiased;text-rendering:optimizeLegibility;padding:14px ${BODY_X / 2}px 16px}
.sheet{margin:0 auto;max-width:${Math.round(w * GROW) + (cards && !below ? CARDS_BESIDE : 0)}px}
.head{display:flex;flex-wrap:wrap;align-items:flex-end;justify-content:space-between;gap:10px 24px;margin:0 0 12px}
h1{font-size:20px;line-height:1.3;font-weight:650;letter-spacing:-0.01em;margin:0;overflow-wrap:anywhere}
.sub{font-size:13.5px;line-height:1.45;color:${MUTED};margin:4px 0 0;overflow-wrap:anywhere}
.legend{display:flex;flex-wrap:wrap;gap:6px 14px;list-style:none;margin:0;padding:0;font-size:12px;color:${MUTED}}
.legend li{display:flex;align-items:center;gap:6px;white-space:nowrap}
.legend i{width:14px;height:11px;border-radius:3px;border:1.5px solid}
.body{display:flex;flex-wrap:wrap;align-items:flex-start;gap:16px}
.drawing{flex:1 1 ${Math.min(w, 560)}px;min-width:0;margin:0;overflow-x:auto}
svg{display:block;width:100%;height:auto;max-width:${Math.round(w * GROW)}px;min-width:${Math.min(w, minW)}px}
svg text{font-family:${FONT_STACK}}
.cards{flex:0 1 230px;display:grid;gap:12px;min-width:200px}
.card{background:#ffffff;border:1px solid #e2e6ec;border-radius:12px;padding:12px 14px 13px;box-shadow:0 1px 2px rgba(16,24,40,.04)}
.card h2{display:flex;align-items:center;gap:8px;font-size:13px;line-height:1.35;font-weight:650;margin:0;overflow-wrap:anywhere}
.card ul{margin:7px 0 0;padding:0 0 0 17px;font-size:12.5px;line-height:1.55;color:#3a4252;overflow-wrap:anywhere}
.dot{flex:none;width:9px;height:9px;border-radius:50%;box-shadow:0 0 0 3px rgba(0,0,0,.04)}
${NOTE_CSS}${cardsCSS}`;
}

/** The complete HTML document for a laid-out scene. */
function drawHTML(model, scene) {
  const v = scene.view, T = scene.T;
  const title = model.title || '';
  const head = title || model.subtitle || '' ? `<div class="titles">${title ? `<h1>${esc(title)}</h1>` : ''}${model.subtitle ? `<p class="sub">${esc(model.subtitle)}</p>` : ''}</div>` : '<div></div>';
  const legend = legendHTML(model, scene);

  let svg = `<svg class="diagram" xmlns="http://www.w3.org/2000/svg" viewBox="${n(v.x)} ${n(v.y)} ${n(v.w)} ${n(v.h)}" width="${n(v.w)}" height="${n(v.h)}" role="img" aria-label="${esc(title || model.type + ' diagram')}">`;
  svg += `<defs><filter id="lift" x="-10%" y="-10%" width="120%" height="140%"><feDropShadow dx="0" dy="1" stdDeviation="1.4" flood-color="#101828" flood-opacity="0.09"/></filter></defs>`;
  svg += `<rect x="${n(v.x)}" y="${n(v.y)}" width="${n(v.w)}" height="${n(v.h)}" fill="${CANVAS}"/>`;
  const lanes = scene.bands.filter((b) => b.kind !== 'phase');
  const phases = scene.bands.filter((b) => b.kind === 'phase');
  svg += lanes.map(bandSVG).join('') + phases.map(bandSVG).join('');
  svg += scene.bands.map((b) => bandLabelSVG(b, T)).join('');
  svg += scene.zones.map(zoneSVG).join('');
  svg += scene.lifelines.map((f) => `<path class="lifeline" d="M${n(f.x)} ${n(f.y1)}V${n(f.y2)}" stroke="#b4bccb" stroke-width="1.3" stroke-dasharray="4 5"/>` +
    `<circle cx="${n(f.x)}" cy="${n(f.y2)}" r="3" fill="#b4bccb"/>`).join('');
  svg += `<g filter="url(#lift)">` + scene.nodes.map((node) => nodeSVG(node, T)).join('') + `</g>`;
  svg += scene.links.map((l) => linkSVG(l, model.type)).join('');
  svg += scene.zones.filter((z) => z.tag).map((z) => zoneTagSVG(z, T)).join('');
  svg += scene.labels.filter((t) => !t.zone).map((t) => labelSVG(t, T)).join('');
  svg += `</svg>`;

  return `<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="${CSP}">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="color-scheme" content="light">
<title>${esc(title || 'Diagram')}</title>
<style>
${css(v, T, model.cards.length > 0, scene.page)}</style>
</head>
<body>
<main class="sheet">
<header class="head">${head}${legend}</header>
<div class="body">
<figure class="drawing">${svg}${noteHTML(model)}</figure>
${cardsHTML(model)}</div>
</main>
</body>
</html>
`;
}

return { drawHTML };
})();
// ---- lib/render.mjs
const __render = (() => {
'use strict';
// From document text to HTML: read, lay out, route, place labels, draw.

const { readDocument } = __document;
const { LAYOUTS } = __layouts;
const { routeLinks } = __route;
const { placeLinkLabels, linkLabelBox } = __labels;
const { measure, wrap } = __text;
const { typeScale, arrowLength, variantOf } = __theme;
const { drawHTML } = __draw;
const { planPage, legendOf } = __page;

const MARGIN = 20;
// Graph drawings fill a preview box: less margin of their own (the page has one around them).
const GRAPH_MARGIN = 10;
const GRAPH_TYPES = new Set(['architecture', 'dataflow']);
const WIDE_LABEL = 200; // units: the longest line of a label set on a long straight run

/** Box of an element including what hangs off it (a step badge). */
function elementBox(n) {
  if (n.step) return { x: n.x - 12, y: n.y - 12, w: n.w + 12, h: n.h + 12 };
  return { x: n.x, y: n.y, w: n.w, h: n.h };
}

/**
 * Lays out a read document: the whole drawing as boxes, paths and placed labels. Pure; used by
 * the drawing step and by tests that check the geometry.
 */
function layoutDiagram(model, engine = {}) {
  // Every layout shapes itself for the studio's preview at the base type size: larger type for a
  // wide drawing would only widen it, and the preview would show it smaller.
  const T = typeScale(1);
  return finish(model, LAYOUTS[model.type](model, T, engine.layout), T);
}

function finish(model, scene, T) {
  scene.type = model.type;
  scene.T = T;
  const fixed = [];      // label boxes that do not move (band headings)
  const routeBlock = []; // areas links keep out of
  for (const b of scene.bands) {
    // Bands laid out as rows carry their heading at the left; columns carry it on top.
    if (b.headLeft) {
      b.lines = wrap(b.label, b.head - 28, T.band, true, 4, false);
      const h = b.lines.length * T.linkLine;
      b.text = { x: b.x + 14, y: b.y + b.h / 2 - h / 2, w: Math.max(0, ...b.lines.map((l) => measure(l, T.band, true))), h };
      routeBlock.push({ x: b.x, y: b.y, w: b.head, h: b.h });
    } else {
      // (A lane's heading may take two lines: its layout made the heading tall enough.)
      b.lines = wrap(b.label, b.w - 20, T.band, true, b.kind === 'lane' ? 2 : 1);
      const w = Math.max(0, ...b.lines.map((l) => measure(l, T.band, true)));
      const h = Math.max(1, b.lines.length) * T.linkLine;
      b.text = { x: b.x + b.w / 2 - w / 2, y: b.y + b.head / 2 - h / 2, w, h };
      routeBlock.push({ x: b.x, y: b.y, w: b.w, h: b.head });
    }
    if (b.lines.length) fixed.push(b.text);
  }

  // Layouts may route their own links (sequence messages, the layout engine's routes).
  const unrouted = scene.links.filter((l) => !l.points);
  if (unrouted.length) routeLinks(scene.nodes, unrouted, routeBlock);

  // Nothing covers an element, an arrowhead or a fixed heading.
  const blocked = scene.nodes.map(elementBox).concat(fixed);
  for (const l of scene.links) {
    const v = variantOf(l.variant);
    const len = arrowLength(v.width);
    const [p, q] = [l.points[l.points.length - 2], l.points[l.points.length - 1]];
    const dx = Math.sign(q[0] - p[0]), dy = Math.sign(q[1] - p[1]);
    const cx = q[0] - dx * len / 2, cy = q[1] - dy * len / 2, r = len / 2 + 1;
    blocked.push({ x: cx - r, y: cy - r, w: 2 * r, h: 2 * r });
  }

  // Boundary names: placed by the layout, which keeps lines off them.
  const items = scene.zones.filter((z) => z.tag).map((z) => z.tag);
  const frames = [...scene.zones, ...scene.bands];
  const labelled = scene.links.filter((l) => l.label);
  for (const l of labelled) {
    l.tag = { ...linkLabelBox(l.label, T, l.labelMax, l.wordMax), variant: l.variant, link: [l.index, ...(l.merged || [])].join(' ') };
    if (model.type === 'sequence' && !l.labelSide) l.labelSide = l.self ? 'right' : (l.labelDy ?? 0) > 0 ? 'below' : 'above';
    // A label the layout narrowed for a gap may read on one line where its link runs long and straight.
    else if (model.type !== 'sequence' && l.tag.lines.length > 1) l.tagWide = linkLabelBox(l.label, T, WIDE_LABEL, l.wordMax);
  }
  // Sequence labels in message order; elsewhere the longest labels first, as they have the
  // fewest places that hold them.
  // Labels whose place the layout planned (one after another in a narrow gap) go first.
  const order = model.type === 'sequence' ? labelled : [...labelled].sort((a, b) => (b.planned ? 1 : 0) - (a.planned ? 1 : 0) ||
    b.tag.w * b.tag.h - a.tag.w * a.tag.h || a.index - b.index);
  placeLinkLabels(order, { blocked, frames, placed: [...items] });
  for (const l of labelled) items.push(l.tag);
  scene.labels = items;

  // Fit: the bounds of everything drawn, plus a margin.
  let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
  const grow = (x, y, w = 0, h = 0) => {
    x0 = Math.min(x0, x); y0 = Math.min(y0, y); x1 = Math.max(x1, x + w); y1 = Math.max(y1, y + h);
  };
  for (const n of scene.nodes) { const b = elementBox(n); grow(b.x, b.y, b.w, b.h); }
  for (const b of scene.bands) grow(b.x, b.y, b.w, b.h);
  for (const z of scene.zones) grow(z.x, z.y, z.w, z.h);
  for (const t of items) grow(t.x, t.y, t.w, t.h);
  for (const l of scene.links) for (const [x, y] of l.points) grow(x - 6, y - 6, 12, 12);
  for (const f of scene.lifelines) grow(f.x, f.y1, 0, f.y2 - f.y1);
  if (x0 === Infinity) { x0 = 0; y0 = 0; x1 = 320; y1 = 120; }
  const m = GRAPH_TYPES.has(model.type) ? GRAPH_MARGIN : MARGIN;
  scene.view = { x: x0 - m, y: y0 - m, w: x1 - x0 + 2 * m, h: y1 - y0 + 2 * m };
  // How the page shows the picture (its growth, where the cards go): what the preview shows largest.
  scene.page = planPage(model, { w: scene.view.w, h: scene.view.h, k: T.k }, legendOf(scene.nodes));
  return scene;
}

/**
 * Document text to HTML text. Throws RefusalError for documents that cannot be drawn.
 * `layout` is the layout engine (a synchronous elkjs call, see bin/load.mjs); `warn` receives one
 * line for each item of the document that was left out of the drawing.
 */
function renderDocument(source, fallbackType, { layout, warn } = {}) {
  const model = readDocument(source, fallbackType);
  if (warn) for (const line of model.omitted || []) warn(line);
  const scene = layoutDiagram(model, { layout });
  return drawHTML(model, scene);
}

return { elementBox, layoutDiagram, renderDocument };
})();
return { renderDocument: __render.renderDocument, RefusalError: __document.RefusalError };
})
