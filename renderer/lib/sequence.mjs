// Sequence drawings: participants with lifelines, messages in order from top to bottom. The
// lifelines are spaced by the participants' names and by the labels of the messages between
// them; each message gets the height its label needs, above or below its arrow.

import { measure, codePieces } from './text.mjs';
import { makeNode, fitName } from './nodes.mjs';
import { linkLabelBox } from './labels.mjs';

const ICON_TYPES = new Set(['frontend', 'backend', 'cloud', 'security', 'external']);
const LOOP_W = 40;      // a message to oneself: the loop's width and height
const LOOP_H = 26;
const LABEL_GAP = 4;    // between an arrow and its label
const ROW_GAP = 14;     // between one message (with its label) and the next
const MIN_STEP = 30;    // between two arrows without labels
const HEAD_GAP = 24;    // between the participants and the first message's label
const END = 32;         // lifeline below the last message
const ARROW_ROOM = 40;  // a label's width plus this is the least distance between its lifelines
const NAME_GAP = 32;    // between two participants' boxes
const MAX_EMS = 74;     // widest drawing, in ems of message text (see grid.mjs)
const WIDE_EMS = 100;
const MARGINS = 48;

// Width the drawing is spread to: fewer participants draw narrower.
const spreadWidth = (n) => Math.min(1150, 380 + 190 * (n - 1));

// A participant's box: its name on one line where that is not too wide; `narrow` boxes take the
// name on as many lines as it needs, three at most (four where the drawing is `tight`).
function participant(e, T, narrow = false, tight = false) {
  const icon = ICON_TYPES.has(e.type) ? T.iconSpace : 0;
  const inset = (e.type === 'messagebus' ? 36 : 22) * T.k;
  const one = measure(e.label, T.name, true) + inset + icon + 4 * T.k;
  const w = narrow ? 90 * T.k : Math.min(Math.max(110 * T.k, one), 168 * T.k);
  const n = makeNode(e, 'participant', 0, 0, w, 46 * T.k);
  n.h = Math.max(n.h, fitName(n, T, true, narrow && tight ? 4 : 3));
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
  let m = Math.min(130, Math.max(max, word));
  while (m < 130 && linkLabelBox(text, T, m, wordMax).lines.length > 3) m += 6;
  return Math.min(130, m);
}

const LABEL_STEPS = [130, 110, 92, 78, 66];

/**
 * Distances between neighbouring lifelines: the boxes apart, every label between its two
 * lifelines (a message across several shares its need among the gaps it spans), and a
 * self-message's loop and label before the next lifeline.
 */
function spacing(nodes, links, T, labelMax, nameGap = NAME_GAP, tight = false) {
  const n = nodes.length;
  const gap = nodes.slice(1).map((b, i) => nodes[i].w / 2 + b.w / 2 + nameGap);
  const need = (lo, hi, width) => {
    let have = 0;
    for (let i = lo; i < hi; i++) have += gap[i];
    if (have >= width) return;
    for (let i = lo; i < hi; i++) gap[i] += (width - have) / (hi - lo);
  };
  // In a tight drawing a word wider than the label's lines breaks where a code identifier may.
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
  return { gap, total, labelMax };
}

export function sequence(model, T) {
  const n = model.elements.length;
  const links = model.links.map((l) => ({ ...l, fromSide: null, toSide: null, self: l.from === l.to }));

  // Too wide to read in a small window: labels on more lines (rows may grow, width may not),
  // then names on more lines. Where that is not enough, `tight`: long words of labels break where
  // code identifiers may and names take a fourth line. Where even that is too wide, squeezed
  // only as far as a 1200 px window needs.
  const squeeze = (ems, tight = false) => {
    const budget = ems * T.link - MARGINS;
    let boxes = model.elements.map((e) => participant(e, T));
    let fit;
    for (const m of LABEL_STEPS) {
      fit = spacing(boxes, links, T, m, NAME_GAP, tight);
      if (fit.total <= budget) return { boxes, fit };
    }
    boxes = model.elements.map((e) => participant(e, T, true, tight));
    fit = spacing(boxes, links, T, fit.labelMax, NAME_GAP, tight);
    if (fit.total > budget) fit = spacing(boxes, links, T, fit.labelMax, NAME_GAP / 2, tight);
    return { boxes, fit };
  };
  // (The page's own margins are 40 units: beyond 77.4 ems in all, a 900 px window scrolls.)
  const scrolls = (f) => f.total > 77.4 * T.link - 40;
  let { boxes: nodes, fit } = squeeze(MAX_EMS);
  if (scrolls(fit)) {
    const tight = squeeze(MAX_EMS, true);
    ({ boxes: nodes, fit } = scrolls(tight.fit) ? squeeze(WIDE_EMS) : tight);
  }
  const { gap } = fit;
  // Spread to a comfortable width. (A drawing spread wider gets larger type in the same ratio,
  // so spreading never makes its text smaller on screen.)
  if (gap.length && fit.total < spreadWidth(n)) {
    const extra = (spreadWidth(n) - fit.total) / gap.length;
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
    let m = 130;
    while (m > fit.labelMax && linkLabelBox(l.label, T, labelMaxFor(l.label, T, m, l.wordMax), l.wordMax).w > room) m -= 6;
    l.labelMax = labelMaxFor(l.label, T, Math.max(m, fit.labelMax), l.wordMax);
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
  return { nodes, zones: [], bands: [], lifelines, links };
}
