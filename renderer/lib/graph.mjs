// Graph-shaped drawings: architecture and dataflow. The document's positions (an architecture's
// `pos`, a dataflow's stage and row) are the author's grid: which element is left of, above or
// beside which. graphgrid.mjs lays the drawing out on that grid; here several candidates
// (element and label sizes; the grid as written, closed up, or wrapped into rows) are measured by
// how large the studio's preview would show the drawing (page.mjs), and the best is routed. An
// architecture without positions has no grid: the layout engine (elkjs, the layered algorithm
// with orthogonal routing) lays it out, left to right while that stays legible, else top to
// bottom.

import { makeNode, fitName, withSides } from './nodes.mjs';
import { repairRoutes } from './reroute.mjs';
import { linkLabelBox, MERGED } from './labels.mjs';
import { wrap, measure } from './text.mjs';
import { ranks, separate, compact, clearFrames, wrapGrid, mergeLines, placeArchitecture, placeDataflow, routeGrid, sizeNodes } from './graphgrid.mjs';
import { chooseSides, namedCells, spreadLabels, labelsOnTurns } from './graphlinks.mjs';
import { planPage, legendOf } from './page.mjs';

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

export function architecture(model, T, layout) {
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

export function dataflow(model, T, layout) {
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
