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

// Break opportunities inside a word: around wide characters, but never after an opening bracket
// or before closing punctuation (no line starts with "）" or "，" and none ends with "（"), and
// never so that a line keeps only one or two characters of a run of them ("单页应 / 用"). Hyphens
// and slashes are break points only for a word wider than its line (see wrap).
const OPENING = new Set(Array.from('（【「『《〈〔［｛“‘'));
const CLOSING = new Set(Array.from('）】」』》〉〕］｝”’，。、；：！？…·'));

function pieces(word, least) {
  const out = [];
  let cur = '';
  for (const ch of word) {
    if (CLOSING.has(ch)) {
      cur += ch;
    } else if (OPENING.has(ch)) {
      if (cur) out.push(cur);
      cur = ch;
    } else if (isWide(ch.codePointAt(0))) {
      if (cur && !OPENING.has(Array.from(cur).pop())) { out.push(cur); cur = ''; }
      cur += ch;
      if (!OPENING.has(ch)) { out.push(cur); cur = ''; }
    } else {
      if (cur && isWide(Array.from(cur).pop().codePointAt(0)) && !OPENING.has(Array.from(cur).pop())) { out.push(cur); cur = ''; }
      cur += ch;
    }
    // Closing punctuation ends a piece only once it is attached.
    if (CLOSING.has(ch) && cur) { out.push(cur); cur = ''; }
  }
  if (cur) out.push(cur);
  // A closing mark that starts a piece belongs to the piece before it.
  for (let i = out.length - 1; i > 0; i--) {
    if (CLOSING.has(Array.from(out[i])[0])) { out[i - 1] += out[i]; out.splice(i, 1); }
  }
  return keepRunsWhole(out, least);
}

const wideCount = (p) => Array.from(p).filter((c) => isWide(c.codePointAt(0))).length;

// Joins the pieces of a run of wide characters so that no break leaves fewer than `least` of
// them on either side: with three (names, headings), a run of up to five is one piece and a
// longer one breaks only after its first three and before its last three characters.
function keepRunsWhole(list, least) {
  const out = [];
  let i = 0;
  while (i < list.length) {
    if (!wideCount(list[i])) { out.push(list[i++]); continue; }
    let j = i;
    while (j < list.length && wideCount(list[j])) j++;
    const run = list.slice(i, j);
    const total = run.reduce((s, p) => s + wideCount(p), 0);
    if (total < 2 * least) out.push(run.join(''));
    else {
      let a = 0, head = '';
      while (a < run.length && wideCount(head) < least) head += run[a++];
      let b = run.length, tail = '';
      while (b > a && wideCount(tail) < least) tail = run[--b] + tail;
      out.push(head, ...run.slice(a, b), tail);
    }
    i = j;
  }
  return out;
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
// run (the shorter one): "财务审 / 批中 / 心处 / 理结果" reads as "财务审批中 / 心处理结果".
function joinShortRuns(lines, units, sep, size, bold, least) {
  const text = ([a, b]) => units.slice(a, b).map((u, i) => (i ? sep[a + i] : '') + u).join('');
  const short = ([a, b]) => units.slice(a, b).every((u) => wideCount(u) === Array.from(u).length) && wideCount(text([a, b])) < least;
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
 * Pieces of `text` that a line may break between: words, split around CJK characters; `sep[i]`
 * is what joins piece i to the one before it. Every line keeps three characters of a CJK run
 * (two with `code`: link labels, whose pills sit in narrow gaps). With a `room` (px, with `size` and `bold`), a piece
 * wider than that room also breaks after its hyphens and slashes, and with `code` at code break
 * points (codePieces); for those the room first grows to the widest such sub-piece, so a piece
 * is broken only when it is wider than every line the broken pieces make.
 */
export function breakUnits(text, room = Infinity, size = 0, bold = false, code = false) {
  const units = [], sep = [];
  text.replace(/\s+/g, ' ').trim().split(' ').forEach((w, i) => {
    if (!w) return;
    pieces(w, code ? 2 : 3).forEach((p, j) => { units.push(p); sep.push(j === 0 && i > 0 ? ' ' : ''); });
  });
  if (room === Infinity) return { units, sep };
  const width = (u) => measure(u, size, bold);
  const split = splitEach(units, sep, (u) => (width(u) > room ? hyphenPieces(u) : [u]));
  if (!code) return split;
  let codeRoom = room;
  for (const u of split.units) if (width(u) > room) codeRoom = Math.max(codeRoom, ...codePieces(u).map(width));
  return splitEach(split.units, split.sep, (u) => (width(u) > codeRoom ? codePieces(u) : [u]));
}

/**
 * Width of the widest piece of `text` that must not be broken (see breakUnits): a word with a
 * hyphen or a slash counts whole up to `cap` px (16 ems unless given), beyond which it may break
 * there.
 */
export function widestUnit(text, size, bold = false, cap = 16 * size, label = false) {
  const width = (u) => measure(u, size, bold);
  return Math.max(0, ...breakUnits(text, Infinity, size, bold, label).units.map((u) => (width(u) <= cap ? width(u) : Math.max(cap, ...hyphenPieces(u).map(width)))));
}

/**
 * Wraps `text` into lines no wider than `max` px, breaking between words and CJK characters (never
 * leaving a line one or two characters of a run of them), and inside a word wider than `max`
 * after its hyphens and slashes. With `codeBreaks` (link labels), a word
 * wider than `max` also breaks at code break points (after "_", ".", ":", "/", at camelCase), and
 * a CJK run may leave two characters on a line.
 * Anywhere else inside a word it breaks only when `breakWords` allows it (pasted tokens); names
 * never break inside a word, their boxes grow instead, so a line may then be wider than `max`.
 * Lines are balanced, so a name never ends in a lone orphan. At most `maxLines` lines; the rest
 * is cut with an ellipsis.
 */
export function wrap(text, max, size, bold = false, maxLines = 3, breakWords = true, codeBreaks = false) {
  const clean = text.replace(/\s+/g, ' ').trim();
  if (!clean) return [];
  if (measure(clean, size, bold) <= max) return [clean];
  let { units, sep } = breakUnits(clean, max, size, bold, codeBreaks);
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
