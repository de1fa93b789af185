// A grid drawn top to bottom: the lanes side by side as columns, the document's columns as rows.
// A grid whose columns need more width than a small window shows at a readable size trades
// that width for height, which the reader scrolls as usual. Links keep the sides chosen for the
// grid drawn across (lane to lane, column to column), turned a quarter.

import { wrap, widestUnit } from './text.mjs';
import { linkLabelBox } from './labels.mjs';
import { placeSelfLoops, runSep } from './gridlinks.mjs';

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
export const TALL_STEPS = [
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
export function phaseExtents(spans, lo, hi, [start, end, last] = []) {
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
export function tallGrid(g, step, { refit, headWidth, labelMaxFor, growForPorts }) {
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
