// Sequence drawings: participants with lifelines, messages in order from top to bottom. The
// lifelines are spaced by the participants' names and by the labels of the messages between
// them; each message gets the height its label needs, above or below its arrow.

import { measure, codePieces } from './text.mjs';
import { makeNode, fitName, nameInset } from './nodes.mjs';
import { linkLabelBox } from './labels.mjs';
import { planPage, legendOf } from './page.mjs';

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
export function sequence(model, T) {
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
