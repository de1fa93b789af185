// Grid-shaped drawings: workflow and lifecycle. Lanes are rows, the document's columns are
// columns. Rows and columns are sized by what they hold (elements, and the labels of the links
// that pass between them), then the columns are spread to a comfortable width; the layout
// routes the links itself, as it knows where the channels between lanes and columns are.

import { makeNode, fitName, nameInset } from './nodes.mjs';
import { measure, wrap, widestUnit, TIGHT_RUN } from './text.mjs';
import { linkLabelBox } from './labels.mjs';
import { routeLinks, pathLength, portSpacing, LOOP } from './route.mjs';
import { chooseSides, loopSides, placeSelfLoops, labelSpots, runSep, firstTrack, stackReturns } from './gridlinks.mjs';
import { tallGrid, phaseExtents, TALL_STEPS } from './gridtall.mjs';
import { planPage, legendOf } from './page.mjs';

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
export function gridCandidates(model, T, opts) {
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

export function workflow(model, T) {
  const { lanes, index } = laneList(model, (id) => id);
  return gridLayout(model, T, (t) => ({ lanes, index, kind: 'node', minW: 120 * t.k, minH: 52 * t.k, phases: model.phases }));
}

export function lifecycle(model, T) {
  const names = { main: 'Lifecycle', terminal: 'Terminal' };
  const { lanes, index } = laneList(model, (id) => names[id] || id);
  return gridLayout(model, T, (t) => ({ lanes, index, kind: 'state', minW: 120 * t.k, minH: 46 * t.k, phases: [] }));
}

