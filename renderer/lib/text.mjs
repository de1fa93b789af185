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
export function measure(text, size, bold = false) {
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
export const TIGHT_RUN = 5;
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

export function codePieces(unit) {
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
export function breakUnits(text, room = Infinity, size = 0, bold = false, code = false, wholeRun = code ? WHOLE_LABEL_RUN : WHOLE_RUN) {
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
export function widestUnit(text, size, bold = false, cap = 16 * size, label = false, wholeRun = label ? 0 : undefined) {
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
export function wrap(text, max, size, bold = false, maxLines = 3, breakWords = true, codeBreaks = false, wholeRun = undefined) {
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
export function esc(value) {
  return String(value)
    .replace(/[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f\ufffe\uffff]/g, ' ')
    .replace(/[&<>"']/g, (c) => ESC[c]);
}

/** A coordinate as short, stable text: at most one decimal, never "-0". */
export function num(n) {
  const r = Math.round(n * 10) / 10;
  return Object.is(r, -0) ? '0' : String(r);
}
