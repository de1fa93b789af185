// Graph-shaped drawings: architecture and dataflow, laid out by the layout engine (elkjs, the
// layered algorithm with orthogonal routing). The document's coordinates say which element is
// left of, above or beside which; the engine decides sizes and distances so that nothing
// overlaps and boundaries wrap exactly their components.

import { makeNode, fitName, withSides, autoSides, cylinderCap } from './nodes.mjs';
import { routeLinks, runsOf } from './route.mjs';
import { linkLabelBox } from './labels.mjs';
import { widestUnit, wrap, measure } from './text.mjs';
import { placeOnGrid, LABEL_MAX } from './posgrid.mjs';

// Ways to fit elements and labels on the author's grid, measured against each other: labels
// wrapped at two widths, narrower boxes with names on more lines, a guest in a boundary's cells
// moved over or under the boundary or beside it, and long rows wrapped.
// Widest drawing (units, without margins and labels beyond it) a 1200 px window shows whole with
// its smallest text at 11 px: 1152 px of room inside the page's padding, at 11/12 scale, less the
// drawing's margins.
const WINDOW = 1200;
// A drawing that scrolls sideways in such a window loses to any that does not, unless that one is
// far less legible in the preview.
const TOO_WIDE = 0.1;

function gridVariants(col, row, groups, wraps) {
  const out = [];
  // A long row of columns may wrap into a second block of rows below, read on like a line of text,
  // where no boundary is cut in two.
  const nc = new Set(col).size, order = [...new Set(col)].sort((a, b) => a - b);
  const cuts = [0];
  if (wraps && nc >= 4) {
    for (let k = Math.ceil(nc / 2); k < nc; k++) {
      const at = order[k];
      if (groups.every((g) => [...g.members].every((i) => col[i] >= at) || [...g.members].every((i) => col[i] < at))) cuts.push(at);
    }
  }
  for (const wrap of cuts) {
    for (const beside of groups.length ? [false, true] : [false]) {
      for (const [labelMax, narrow, nameLines] of [[LABEL_MAX, 0, 2], [66, 0, 2], [66, 128, 3]]) out.push({ labelMax, narrow, nameLines, beside, wrap });
    }
  }
  return out;
}

// Columns from `at` on move below the rows of the columns before it, back to the left.
function wrapped(col, row, at) {
  const rows = Math.max(...row) - Math.min(...row) + 1;
  const first = Math.min(...col.filter((c) => c >= at));
  return [col.map((c) => (c >= at ? c - first : c)), row.map((r, i) => (col[i] >= at ? r + rows : r))];
}

// The studio's preview boxes (CSS px, at 1440x900 and at 1280x720): a drawing is shown fitted
// into them, never enlarged. Around the drawing the page adds its margins and padding, a heading
// of title and legend (about HEAD px), and the cards beside it.
const PREVIEWS = [[1158, 588], [998, 408]];
const PAGE = 2 * 20 + 48, HEAD = 70, CARDS = 290;
// A layout in the document's own direction wins unless another is clearly more legible.
const PREFER = 0.04;

/** How large a drawing of w x h units shows in the preview boxes: the sum of its fit scales. */
export function legibility(w, h, cards = false) {
  const W = w + PAGE + (cards ? CARDS : 0);
  return PREVIEWS.reduce((sum, [bw, bh]) => sum + Math.min(bw / W, bh / (h + PAGE + HEAD), 1), 0);
}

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

// Ways to lay a graph out with the engine (for documents without positions), each tried and
// measured: left to right as the document reads, plain and wrapped into rows; top to bottom.
const CANDIDATES = [
  { across: false, labelMax: 96, nodeNode: 24, nameLines: 2 },
  { across: false, labelMax: 96, nodeNode: 24, nameLines: 2, wrap: 2.6 },
  { across: true, labelMax: 76, nodeNode: 22, nameLines: 3 },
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

// Positions become ordered ranks: a new rank starts where a value lies clearly past the first
// value of the rank before.
function ranks(values, gap) {
  const order = values.map((v, i) => [v, i]).sort((p, q) => p[0] - q[0] || p[1] - q[1]);
  const out = new Array(values.length);
  let rank = -1, start = -Infinity;
  for (const [v, i] of order) {
    if (v - start > gap) { rank++; start = v; }
    out[i] = rank;
  }
  return out;
}

/**
 * Runs the engine on `nodes` and `links`: `groups` are compound frames ({id, parent, padTop}),
 * `home(i)` the group an element sits in, `partition(i)` its ordered partition (or null) and
 * `order` the reading order of the elements. Lays out every candidate and keeps the one most
 * legible in the studio's preview. Sets the nodes' positions and the links' points and label places; returns
 * the groups' boxes by id and the direction used.
 */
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
    ...(attempt.wrap ? { 'elk.layered.wrapping.strategy': 'MULTI_EDGE', 'elk.aspectRatio': String(attempt.wrap) } : {}),
    'elk.partitioning.activate': partition ? 'true' : 'false',
    // Keep the document's order among siblings (clients left to right as written). The engine
    // fails on it when there are nested groups, so only drawings without boundaries use it.
    ...(groups.length ? {} : { 'elk.layered.considerModelOrder.strategy': 'NODES_AND_EDGES' }),
  });
  let out = null, used = null, best = -Infinity;
  for (const attempt of CANDIDATES) {
    const trial = layout(graph(attempt), options(attempt));
    trial.width += extra(attempt);
    const score = legibility(trial.width, trial.height) * (attempt.across ? 1 - PREFER : 1);
    if (score > best) { out = trial; used = attempt; best = score; }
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
    if (l.label && !m.label.split(' · ').includes(l.label)) m.label = m.label ? `${m.label} · ${l.label}` : l.label;
    if (l.variant === 'emphasis' || l.variant === 'security') m.variant = m.variant || l.variant;
    m.merged = [...(m.merged || []), l.index];
  }
  return out;
}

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
    // The facing sides first, then every other pair of sides; the shortest good route wins.
    const auto = autoSides(nodes[l.from], nodes[l.to]);
    const pairs = [auto, ...SIDES.flatMap((f) => SIDES.map((t) => [f, t]))];
    let best = null;
    for (const [fromSide, toSide] of pairs) {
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

// A merged label lists its links one to a line: wrapped as narrow as a single label, each of its
// lines would break into a tall column of two-word lines.
const MERGED_MAX = 124;
const labelWidth = (l, max) => (l.merged ? Math.max(max, MERGED_MAX) : max);

/**
 * Places the elements on the author's grid (see posgrid.mjs); null when the boundaries do not
 * fit on one. The links get their sides from where their ends now are.
 */
function onGrid(nodes, col, row, groups, model, T, between = 0, wraps = true) {
  let best = null;
  const merged = mergeRepeats(model.links);
  for (const v of gridVariants(col, row, groups, wraps)) {
    fitter(nodes, T)(v);
    for (const l of merged) l.labelMax = labelWidth(l, v.labelMax);
    const [c, r] = v.wrap ? wrapped(col, row, v.wrap) : [col, row];
    const placed = placeOnGrid({ nodes, col: c, row: r, groups, links: merged, T, between, beside: v.beside, labelMax: v.labelMax });
    if (!placed) continue;
    let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
    for (const b of [...nodes, ...placed.frames]) { x0 = Math.min(x0, b.x); y0 = Math.min(y0, b.y); x1 = Math.max(x1, b.x + b.w); y1 = Math.max(y1, b.y + b.h); }
    const score = legibility(x1 - x0, y1 - y0, model.cards.length > 0) - (x1 - x0 > WINDOW ? TOO_WIDE : 0);
    if (!best || score > best.score + 0.005) best = { score, v, placed, at: nodes.map((n) => [n.x, n.y, n.w, n.h]) };
  }
  if (!best) return null;
  nodes.forEach((n, i) => { [n.x, n.y, n.w, n.h] = best.at[i]; });
  fitter(nodes, T)(best.v);
  nodes.forEach((n, i) => { [n.x, n.y, n.w, n.h] = best.at[i]; });
  const links = mergeRepeats(withSides(model, nodes));
  for (const l of links) l.labelMax = labelWidth(l, best.v.labelMax);
  return { ...best.placed, links };
}

// Routes the links of a drawing on the grid around the elements and boundary names, keeping off
// the frames' borders where they can.
function routeOnGrid(nodes, links, frames, tags, T) {
  const soft = frames.flatMap((f) => runsOf([[f.x, f.y], [f.x + f.w, f.y], [f.x + f.w, f.y + f.h], [f.x, f.y + f.h], [f.x, f.y]]));
  routeLinks(nodes, links, tags.map((t) => ({ x: t.x - 4, y: t.y - 4, w: t.w + 8, h: t.h + 8 })), { soft });
  shareGaps(nodes, links, T);
}

/**
 * Labels of the links between the same two side-by-side elements take turns along the gap
 * between them, each wanted at its own slot: both wanted at the middle, the first would take it
 * and leave the second too little room on either side.
 */
function shareGaps(nodes, links, T) {
  const pairs = new Map();
  for (const l of links) {
    if (!l.label || !l.points || l.from === l.to) continue;
    const [a, b] = nodes[l.from].x < nodes[l.to].x ? [nodes[l.from], nodes[l.to]] : [nodes[l.to], nodes[l.from]];
    if (a.x + a.w >= b.x) continue;
    const key = `${Math.min(l.from, l.to)}|${Math.max(l.from, l.to)}`;
    pairs.set(key, [...(pairs.get(key) || []), l]);
  }
  for (const group of pairs.values()) {
    if (group.length < 2) continue;
    const [p, q] = [nodes[group[0].from], nodes[group[0].to]];
    const left = Math.min(p.x + p.w, q.x + q.w), right = Math.max(p.x, q.x);
    const widths = group.map((l) => linkLabelBox(l.label, T, l.labelMax).w);
    let x = (left + right) / 2 - (widths.reduce((s, w) => s + w, 0) + 8 * (group.length - 1)) / 2;
    group.forEach((l, k) => {
      const at = x + widths[k] / 2;
      // The height of the line where it crosses that slot.
      const run = runsOf(l.points).find((r) => r.h && r.lo <= at && r.hi >= at);
      if (run) l.labelAt = [at, run.c];
      x += widths[k] + 8;
    });
  }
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
      if (n.cut) n.h = Math.max(58 * T.k, wholeName(n, T, attempt.nameLines));
    }
  };
}

// Longest name shown whole in a box, characters; beyond it the name stays cut (whole in its tooltip).
const WHOLE_NAME = 80;

/**
 * A name the general sizing cuts (past its character limit) but that a graph box can show whole
 * in up to four lines: "Policy Decision Point (Open Policy Agent)" read as "…Open Policy Agen…"
 * loses what the box is. The box widens until the name takes no more lines than allowed, and
 * leaves out the mark beside the name. Returns the height it needs.
 */
function wholeName(n, T, nameLines) {
  if (Array.from(n.label).length > WHOLE_NAME) return n.h;
  const inset = (n.type === 'messagebus' ? 18 : 11) * T.k;
  const lines = () => wrap(n.label, n.w - 2 * inset, T.name, true, 99, false);
  while (lines().length > Math.max(3, nameLines) || (lines().length > nameLines && n.w < 210 * T.k)) n.w += 10 * T.k;
  n.lines = lines();
  n.cut = false;
  n.icon = false;
  const cap = n.type === 'database' ? cylinderCap(n) * 2 : 0;
  return n.lines.length * T.nameLine + 18 * T.k + cap;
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

export function architecture(model, T, layout) {
  const nodes = elementNodes(model, T, 'component');
  // Elements without a position go after the others.
  const xs = model.elements.map((e, i) => (e.pos ? e.pos[0] + (e.size ? e.size[0] / 2 : 70) : 1e9 + i));
  const ys = model.elements.map((e) => (e.pos ? e.pos[1] + (e.size ? e.size[1] / 2 : 30) : 1e9));
  const col = ranks(xs, 110);
  const row = ranks(ys, 60);
  const tree = boundaryTree(model.boundaries);
  const zid = (k) => `z${k}`;
  // Outer boundaries first, so that each group's parent exists before it.
  const groups = [...tree.order].reverse().map((k) => ({
    id: zid(k), parent: tree.parent.get(k) === null ? null : zid(tree.parent.get(k)), padTop: 46 * T.k,
  }));
  // A frame as wide as its name needs, the name set in from its side with room to spare.
  const framed = tree.order.map((k) => ({
    k, members: new Set(model.boundaries[k].wraps), padTop: 40 * T.k,
    nameW: model.boundaries[k].label ? measure(model.boundaries[k].label, T.band, true) + 64 * T.k : 0,
  }));
  let links, zones;
  const grid = model.elements.every((e) => e.pos) && onGrid(nodes, col, row, framed, model, T);
  if (grid) {
    ({ links } = grid);
    zones = framed.map((g, j) => ({ kind: model.boundaries[g.k].kind, label: model.boundaries[g.k].label, ...grid.frames[j], depth: 0 }));
  } else {
    const order = nodes.map((n, i) => i).sort((p, q) => col[p] - col[q] || row[p] - row[q] || p - q);
    links = mergeRepeats(withSides(model, nodes));
    const { boxes } = runEngine({
      nodes, links, groups, order, T, layout, fit: fitter(nodes, T),
      home: (i) => (tree.home.has(i) ? zid(tree.home.get(i)) : null),
    });
    zones = tree.order.map((k) => {
      const c = boxes.get(zid(k));
      return { kind: model.boundaries[k].kind, label: model.boundaries[k].label, x: c.x, y: c.y, w: c.width, h: c.height, depth: 0 };
    });
  }
  // Boundary names sit in the top-left corner of their frame; lines are kept off them.
  for (const z of zones) {
    if (!z.label) continue;
    const lines = wrap(z.label, Math.max(120, z.w - 60), T.band, true, 1);
    z.tag = { lines, w: Math.ceil(measure(lines[0], T.band, true) + 34 * T.k), h: 22 * T.k, x: z.x + 10, y: z.y + 9, zone: true, kind: z.kind };
  }
  const tags = zones.filter((z) => z.tag).map((z) => z.tag);
  if (grid) routeOnGrid(nodes, links, zones, tags, T);
  else repairRoutes(nodes, links, zones, tags);
  for (const z of zones) {
    z.depth = zones.filter((o) => o !== z && o.x <= z.x && o.y <= z.y && o.x + o.w >= z.x + z.w && o.y + o.h >= z.y + z.h).length;
  }
  // Outer boundaries first in drawing order, so inner ones paint on top.
  zones.sort((a, b) => a.depth - b.depth);
  return { nodes, zones, bands: [], lifelines: [], links };
}

// ---------------------------------------------------------------- dataflow

/**
 * Stages are ordered partitions: every node of a stage lies after every node of the stages
 * before it. Each stage is drawn as a band around its nodes: a column left to right, a row top to
 * bottom when the drawing is laid out across.
 */
export function dataflow(model, T, layout) {
  const nodes = elementNodes(model, T, 'node');
  const stageOf = model.elements.map((e) => Math.max(0, Math.min(12, Math.floor(e.stage ?? 0))));
  const rowOf = model.elements.map((e) => e.row ?? 0);
  const stages = Math.max(model.stages.length, ...stageOf.map((s) => s + 1));
  const order = nodes.map((n, i) => i).sort((p, q) => stageOf[p] - stageOf[q] || rowOf[p] - rowOf[q] || p - q);
  // Stages laid out as rows carry their names in a heading column as wide as the longest word.
  const EMPTY = 120 * T.k, GAP = 12 * T.k, PAD = 22 * T.k;
  const rowHead = Math.max(112 * T.k, ...model.stages.map((s) => widestUnit(s, T.band, true) + 30 * T.k));
  // The stages are the author's columns, each element's row its row within its stage.
  const grid = onGrid(nodes, stageOf, rowOf, [], model, T, 2 * PAD + GAP, false);
  let links, across = false;
  if (grid) {
    ({ links } = grid);
    routeOnGrid(nodes, links, [], [], T);
  } else {
    links = mergeRepeats(withSides(model, nodes));
    ({ across } = runEngine({
      nodes, links, order, T, layout, partition: (i) => stageOf[i], fit: fitter(nodes, T),
      extra: (attempt) => 2 * PAD + (attempt.across ? rowHead : 0),
    }));
    repairRoutes(nodes, links);
  }

  // Band extents along the flow: around each stage's nodes, meeting their neighbours half way.
  const along = (n) => (across ? [n.y, n.y + n.h] : [n.x, n.x + n.w]);
  const span = [];
  for (let s = 0; s < stages; s++) {
    const mine = nodes.filter((n, i) => stageOf[i] === s).map(along);
    span.push(mine.length ? [Math.min(...mine.map((m) => m[0])), Math.max(...mine.map((m) => m[1]))] : null);
  }
  // Empty stages get a narrow band of their own between their neighbours.
  let cursor = null;
  const lo = [], hi = [];
  for (let s = 0; s < stages; s++) {
    if (span[s]) { lo[s] = span[s][0] - PAD; hi[s] = span[s][1] + PAD; } else { lo[s] = null; hi[s] = null; }
  }
  for (let s = 0; s < stages; s++) {
    if (lo[s] === null) {
      const start = cursor === null ? 0 : cursor + GAP;
      lo[s] = start; hi[s] = start + EMPTY;
      // Everything after an inserted stage moves along to make room for it.
      const shift = hi[s] + GAP - (s + 1 < stages && lo[s + 1] !== null ? lo[s + 1] : hi[s] + GAP);
      if (shift > 0) {
        for (let t = s + 1; t < stages; t++) if (lo[t] !== null) { lo[t] += shift; hi[t] += shift; }
        nodes.forEach((n, i) => { if (stageOf[i] > s) { if (across) n.y += shift; else n.x += shift; } });
        for (const l of links) {
          if (stageOf[l.from] > s && stageOf[l.to] > s && l.points) {
            l.points = l.points.map(([x, y]) => (across ? [x, y + shift] : [x + shift, y]));
            if (l.labelAt) l.labelAt = across ? [l.labelAt[0], l.labelAt[1] + shift] : [l.labelAt[0] + shift, l.labelAt[1]];
          }
        }
      }
    }
    cursor = hi[s];
  }
  // Neighbouring bands never overlap: where they would, they meet half way.
  for (let s = 1; s < stages; s++) {
    if (lo[s] < hi[s - 1] + GAP) {
      const mid = (lo[s] + hi[s - 1]) / 2;
      hi[s - 1] = mid - GAP / 2;
      lo[s] = mid + GAP / 2;
    }
  }
  // Across the flow, every band spans the whole drawing, with room for its heading.
  const cross = nodes.map((n) => (across ? [n.x, n.x + n.w] : [n.y, n.y + n.h]));
  for (const l of links) for (const [x, y] of l.points || []) cross.push(across ? [x, x] : [y, y]);
  const head = across ? rowHead : 40 * T.k;
  const c0 = Math.min(0, ...cross.map((c) => c[0])) - PAD - head, c1 = Math.max(0, ...cross.map((c) => c[1])) + PAD;
  const bands = [];
  for (let s = 0; s < stages; s++) {
    const band = across
      ? { x: c0, y: lo[s], w: c1 - c0, h: hi[s] - lo[s] }
      : { x: lo[s], y: c0, w: hi[s] - lo[s], h: c1 - c0 };
    bands.push({ kind: 'stage', across, headLeft: across, label: model.stages[s] || '', ...band, head, alt: s % 2 === 1 });
  }
  return { nodes, zones: [], bands, lifelines: [], links };
}
