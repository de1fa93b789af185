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

// Break opportunities inside a word: after hyphens and slashes (not underscores: identifiers), and around wide characters, but
// never after an opening bracket or before closing punctuation (no line starts with "）" or "，"
// and none ends with "（").
const OPENING = new Set(Array.from('（【「『《〈〔［｛“‘'));
const CLOSING = new Set(Array.from('）】」』》〉〕］｝”’，。、；：！？…·'));

function pieces(word) {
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
      if (ch === '-' || ch === '/') { out.push(cur); cur = ''; }
    }
    // Closing punctuation ends a piece only once it is attached.
    if (CLOSING.has(ch) && cur) { out.push(cur); cur = ''; }
  }
  if (cur) out.push(cur);
  // A closing mark that starts a piece belongs to the piece before it.
  for (let i = out.length - 1; i > 0; i--) {
    if (CLOSING.has(Array.from(out[i])[0])) { out[i - 1] += out[i]; out.splice(i, 1); }
  }
  return out;
}

// Greedy filling of lines from units; `sep[i]` is what joins unit i to the one before it.
function fill(units, sep, max, size, bold) {
  const lines = [];
  let cur = '';
  units.forEach((u, i) => {
    const next = cur ? cur + sep[i] + u : u;
    if (!cur || measure(next, size, bold) <= max) cur = next;
    else { lines.push(cur); cur = u; }
  });
  if (cur) lines.push(cur);
  return lines;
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
// them: after "_", ".", ":" or "/" (after the last of a run of them, and not when nothing but
// such marks comes before: "__init__", ".env") and between a lower-case and an upper-case
// letter. Never anywhere else inside a run of letters.
const CODE_MARK = new Set(Array.from('_.:/'));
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

/** Pieces of `text` that a line may break between: words, split after hyphens and slashes and
 * around CJK characters; `sep[i]` is what joins piece i to the one before it. With a `codeRoom`
 * (px, with `size` and `bold`), a piece wider than that room is split further at code break
 * points (codePieces); the room first grows to the widest such sub-piece, so a piece is broken
 * only when it is wider than every line the broken pieces make. */
export function breakUnits(text, codeRoom = Infinity, size = 0, bold = false) {
  const units = [], sep = [];
  text.replace(/\s+/g, ' ').trim().split(' ').forEach((w, i) => {
    if (!w) return;
    pieces(w).forEach((p, j) => { units.push(p); sep.push(j === 0 && i > 0 ? ' ' : ''); });
  });
  if (codeRoom === Infinity) return { units, sep };
  const width = (u) => measure(u, size, bold);
  let room = codeRoom;
  for (const u of units) if (width(u) > codeRoom) room = Math.max(room, ...codePieces(u).map(width));
  const split = { units: [], sep: [] };
  units.forEach((u, i) => {
    (width(u) > room ? codePieces(u) : [u]).forEach((p, j) => { split.units.push(p); split.sep.push(j === 0 ? sep[i] : ''); });
  });
  return split;
}

/** Width of the widest piece of `text` that must not be broken (see breakUnits). */
export function widestUnit(text, size, bold = false) {
  return Math.max(0, ...breakUnits(text).units.map((u) => measure(u, size, bold)));
}

/**
 * Wraps `text` into lines no wider than `max` px, breaking between words where that is enough and
 * at hyphens, slashes and CJK characters where it is not. With `codeBreaks` (link labels), a word
 * wider than `max` also breaks at code break points (after "_", ".", ":", "/", at camelCase).
 * Anywhere else inside a word it breaks only when `breakWords` allows it (pasted tokens); names
 * never break inside a word, their boxes grow instead, so a line may then be wider than `max`.
 * Lines are balanced, so a name never ends in a lone orphan. At most `maxLines` lines; the rest
 * is cut with an ellipsis.
 */
export function wrap(text, max, size, bold = false, maxLines = 3, breakWords = true, codeBreaks = false) {
  const clean = text.replace(/\s+/g, ' ').trim();
  if (!clean) return [];
  if (measure(clean, size, bold) <= max) return [clean];
  let { units, sep } = breakUnits(clean, codeBreaks ? max : Infinity, size, bold);
  if (breakWords && units.some((u) => measure(u, size, bold) > max)) {
    const split = { units: [], sep: [] };
    units.forEach((u, i) => {
      const parts = measure(u, size, bold) > max ? splitChars(u, max, size, bold) : [u];
      parts.forEach((p, j) => { split.units.push(p); split.sep.push(j === 0 ? sep[i] : ''); });
    });
    ({ units, sep } = split);
  }
  let lines = fill(units, sep, max, size, bold);
  // Balance: the narrowest width that still needs no more lines.
  const widest = Math.max(...units.map((u) => measure(u, size, bold)));
  let lo = Math.max(max / 2, Math.min(widest, max)), hi = Math.max(max, widest);
  for (let k = 0; k < 8; k++) {
    const mid = (lo + hi) / 2;
    const trial = fill(units, sep, mid, size, bold);
    if (trial.length <= lines.length) hi = mid;
    else lo = mid;
  }
  lines = fill(units, sep, hi, size, bold);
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
