// Geometry of the five diagram types. Each layout turns the model into boxes on one plane:
// `nodes` (the elements), `bands` (lanes, phases, stages), `zones` (boundaries), `lifelines` and
// `links` with their attachment sides. Routing and label placement come afterwards.

import { measure, wrap } from './text.mjs';

// Types that carry a small mark beside their name; databases and buses show it in their shape.
const ICON_TYPES = new Set(['frontend', 'backend', 'cloud', 'security', 'external']);

function nameRoom(node, T, icon) {
  // Horizontal room the name has inside the shape.
  const inset = (node.type === 'messagebus' && node.kind !== 'state' ? 18 : 11) * T.k;
  return node.w - 2 * inset - (icon ? T.iconSpace : 0);
}

/**
 * Wraps the element's name into its shape, widening and heightening the shape around its centre
 * when the name needs more room than it was given (`grow`). The mark beside the name is left
 * out when it would cost the name a line.
 */
function fitName(node, T, grow = true) {
  const size = T.name;
  const longestWord = Math.max(0, ...node.label.split(' ').map((w) => measure(w, size, true)));
  if (grow && longestWord > nameRoom(node, T, false) && longestWord < 240) {
    const extra = longestWord - nameRoom(node, T, false) + 2;
    node.x -= extra / 2;
    node.w += extra;
  }
  const plain = wrap(node.label, Math.max(nameRoom(node, T, false), 24), size, true, 3);
  node.lines = plain;
  node.icon = false;
  if (node.kind === 'state' || ICON_TYPES.has(node.type)) {
    const marked = wrap(node.label, nameRoom(node, T, true), size, true, 3);
    if (nameRoom(node, T, true) >= 40 && marked.length <= plain.length &&
        marked.every((l) => measure(l, size, true) <= nameRoom(node, T, true))) {
      node.lines = marked;
      node.icon = true;
    }
  }
  const capTop = node.type === 'database' && node.kind !== 'state' ? cylinderCap(node) * 2 : 0;
  const need = node.lines.length * T.nameLine + 18 * T.k + capTop;
  if (grow && need > node.h) {
    node.y -= (need - node.h) / 2;
    node.h = need;
  }
  return need;
}

export function cylinderCap(node) { return Math.min(9, node.h * 0.16); }

function makeNode(el, kind, x, y, w, h) {
  return { i: el.index, kind, type: el.type, label: el.label, step: el.step || '', x, y, w, h, lines: [], icon: false };
}

// Which sides a link uses when the document names none: the pair of facing sides, chosen by
// whether the two boxes overlap horizontally or vertically, or else by the larger gap.
export function autoSides(a, b) {
  const gapX = Math.max(b.x - (a.x + a.w), a.x - (b.x + b.w));
  const gapY = Math.max(b.y - (a.y + a.h), a.y - (b.y + b.h));
  const horizontal = gapX >= 0 && (gapY < 0 || gapX >= gapY);
  if (horizontal || (gapX < 0 && gapY < 0 && Math.abs(b.x - a.x) >= Math.abs(b.y - a.y))) {
    return b.x + b.w / 2 >= a.x + a.w / 2 ? ['right', 'left'] : ['left', 'right'];
  }
  return b.y + b.h / 2 >= a.y + a.h / 2 ? ['bottom', 'top'] : ['top', 'bottom'];
}

function links(model, nodes) {
  return model.links.map((l) => {
    const [fs, ts] = autoSides(nodes[l.from], nodes[l.to]);
    return { ...l, fromSide: l.fromSide || fs, toSide: l.toSide || ts };
  });
}

// ---------------------------------------------------------------- architecture

// Empty stretches wider than `cap` along one axis are shortened to `cap`, so that a document
// with far-flung positions still draws compactly. Order and alignment are kept.
function squeeze(intervals, cap) {
  const sorted = intervals.map(([a, b]) => [a, b]).sort((p, q) => p[0] - q[0] || p[1] - q[1]);
  const cuts = []; // [position, amount removed before anything at or after it]
  let reach = -Infinity, removed = 0;
  for (const [a, b] of sorted) {
    if (reach !== -Infinity && a - reach > cap) {
      removed += a - reach - cap;
      cuts.push([a, removed]);
    }
    reach = Math.max(reach, b);
  }
  return (v) => {
    let r = 0;
    for (const [at, amount] of cuts) if (v >= at) r = amount;
    return v - r;
  };
}

function architecture(model, T) {
  const placed = model.elements.filter((e) => e.pos);
  let bottom = placed.length ? Math.max(...placed.map((e) => e.pos[1] + (e.size ? e.size[1] : 64))) + 100 : 40;
  let autoX = 40;
  const nodes = model.elements.map((e) => {
    const [w, h] = e.size ? [Math.max(48, Math.min(e.size[0], 600)), Math.max(36, Math.min(e.size[1], 400))] : [140, 64];
    let x, y;
    if (e.pos) [x, y] = e.pos;
    else { x = autoX; y = bottom; autoX += w + 80; }
    return makeNode(e, 'component', x, y, w, h);
  });
  const sx = squeeze(nodes.map((n) => [n.x, n.x + n.w]), 200);
  const sy = squeeze(nodes.map((n) => [n.y, n.y + n.h]), 160);
  for (const n of nodes) {
    n.x = sx(n.x);
    n.y = sy(n.y);
    fitName(n, T);
  }

  // Boundaries, inner ones first, so that an outer boundary is drawn around the inner ones.
  const order = model.boundaries.map((b, k) => k)
    .sort((p, q) => model.boundaries[p].wraps.length - model.boundaries[q].wraps.length || p - q);
  const zones = new Array(model.boundaries.length);
  for (const k of order) {
    const b = model.boundaries[k];
    if (!b.wraps.length) continue;
    const boxes = b.wraps.map((i) => nodes[i]);
    for (const j of order) {
      const inner = zones[j];
      if (!inner || j === k) continue;
      const ib = model.boundaries[j];
      if (ib.wraps.every((i) => b.wraps.includes(i))) boxes.push(inner);
    }
    const x0 = Math.min(...boxes.map((r) => r.x)) - 22;
    const y0 = Math.min(...boxes.map((r) => r.y)) - (19 + 22 * T.k);
    const x1 = Math.max(...boxes.map((r) => r.x + r.w)) + 22;
    const y1 = Math.max(...boxes.map((r) => r.y + r.h)) + 22;
    zones[k] = { kind: b.kind, label: b.label, x: x0, y: y0, w: x1 - x0, h: y1 - y0, depth: 0 };
  }
  const list = zones.filter(Boolean);
  for (const z of list) {
    z.depth = list.filter((o) => o !== z && o.x <= z.x && o.y <= z.y && o.x + o.w >= z.x + z.w && o.y + o.h >= z.y + z.h).length;
  }
  // Outer boundaries first in drawing order, so inner ones paint on top.
  list.sort((a, b) => a.depth - b.depth);
  return { nodes, zones: list, bands: [], lifelines: [], links: links(model, nodes) };
}

// ---------------------------------------------------------------- lanes (workflow, lifecycle)

const LANE_HEAD = 112;
const LANE_PAD = 24;
const STACK_GAP = 20;

function laneList(model, implicitLabel) {
  const lanes = [];
  const index = new Map();
  for (const l of model.lanes) {
    if (index.has(l.id)) continue;
    index.set(l.id, lanes.length);
    lanes.push({ id: l.id, label: l.label || l.id });
  }
  for (const e of model.elements) {
    if (!index.has(e.lane)) {
      index.set(e.lane, lanes.length);
      lanes.push({ id: e.lane, label: implicitLabel(e.lane) });
    }
  }
  return { lanes, index };
}

/**
 * Places nodes in lanes (rows) and columns. `colX(col)` gives a column's centre; nodes that share
 * a lane and a column are stacked. Returns the nodes and the lane bands.
 */
function laneGrid(model, T, lanes, index, colX, nodeW, nodeH, kind, top, width) {
  const nodes = model.elements.map((e) => {
    const n = makeNode(e, kind, 0, 0, nodeW, nodeH);
    n.h = Math.max(nodeH, fitName(n, T, false));
    return n;
  });
  const cells = new Map();
  model.elements.forEach((e, i) => {
    const key = `${index.get(e.lane)}|${colX(e.col ?? 0)}`;
    if (!cells.has(key)) cells.set(key, []);
    cells.get(key).push(i);
  });
  const laneH = lanes.map(() => 0);
  for (const [key, members] of cells) {
    const lane = Number(key.split('|')[0]);
    const h = members.reduce((s, i) => s + nodes[i].h, 0) + STACK_GAP * (members.length - 1);
    laneH[lane] = Math.max(laneH[lane], h);
  }
  const bands = [];
  let y = top;
  lanes.forEach((l, k) => {
    const h = Math.max(96, laneH[k] + 2 * LANE_PAD + 8);
    bands.push({ kind: 'lane', label: l.label, x: 0, y, w: width, h, head: LANE_HEAD, alt: k % 2 === 1 });
    y += h + 10;
  });
  for (const [key, members] of cells) {
    const [laneText, cx] = key.split('|');
    const band = bands[Number(laneText)];
    const total = members.reduce((s, i) => s + nodes[i].h, 0) + STACK_GAP * (members.length - 1);
    let ny = band.y + (band.h - total) / 2;
    for (const i of members) {
      const n = nodes[i];
      n.x = Number(cx) - n.w / 2;
      n.y = ny;
      ny += n.h + STACK_GAP;
    }
  }
  return { nodes, bands };
}

function workflow(model, T) {
  const { lanes, index } = laneList(model, (id) => id);
  const COL_W = 160;
  const clampCol = (c) => Math.max(0, Math.min(12, c ?? 0));
  let cols = 1;
  for (const e of model.elements) cols = Math.max(cols, Math.floor(clampCol(e.col)) + 1);
  for (const p of model.phases) if (p.toCol !== null) cols = Math.max(cols, Math.floor(clampCol(p.toCol)) + 1);
  const colX = (c) => LANE_HEAD + 16 + clampCol(c) * COL_W + COL_W / 2;
  const width = LANE_HEAD + 32 + cols * COL_W;
  const top = model.phases.length ? 44 : 0;
  const { nodes, bands } = laneGrid(model, T, lanes, index, colX, 128, 52, 'node', top, width);
  const bottom = bands.length ? bands[bands.length - 1].y + bands[bands.length - 1].h : top + 96;
  model.phases.forEach((p, k) => {
    const a = clampCol(p.fromCol ?? 0), b = Math.max(a, clampCol(p.toCol ?? p.fromCol ?? 0));
    const x = colX(a) - COL_W / 2 + 4, x1 = colX(b) + COL_W / 2 - 4;
    bands.unshift({ kind: 'phase', label: p.label, x, y: 0, w: x1 - x, h: bottom, head: 34, alt: k % 2 === 1 });
  });
  return { nodes, zones: [], bands, lifelines: [], links: links(model, nodes) };
}

function lifecycle(model, T) {
  const names = { main: 'Lifecycle', terminal: 'Terminal' };
  const { lanes, index } = laneList(model, (id) => names[id] || id);
  const used = [...new Set(model.elements.map((e) => e.col ?? 0))].sort((a, b) => a - b);
  const COL_W = 184;
  const colX = (c) => LANE_HEAD + 16 + used.indexOf(c ?? 0) * COL_W + COL_W / 2;
  const width = LANE_HEAD + 32 + Math.max(1, used.length) * COL_W;
  const { nodes, bands } = laneGrid(model, T, lanes, index, colX, 140, 48, 'state', 0, width);
  return { nodes, zones: [], bands, lifelines: [], links: links(model, nodes) };
}

// ---------------------------------------------------------------- dataflow

function dataflow(model, T) {
  const STAGE_W = 224, HEAD = 40, ROW_H = 92, W = 136, H = 52;
  const clamp = (v, max) => Math.max(0, Math.min(max, v ?? 0));
  let stages = Math.max(1, model.stages.length);
  for (const e of model.elements) stages = Math.max(stages, Math.floor(clamp(e.stage, 12)) + 1);
  const nodes = model.elements.map((e) => {
    const n = makeNode(e, 'node', 0, 0, W, H);
    n.h = Math.max(H, fitName(n, T, false));
    return n;
  });
  let bottom = HEAD + 40 + ROW_H;
  for (let s = 0; s < stages; s++) {
    const members = model.elements.filter((e) => Math.floor(clamp(e.stage, 12)) === s)
      .sort((a, b) => clamp(a.row, 20) - clamp(b.row, 20) || a.index - b.index);
    let last = -Infinity;
    for (const e of members) {
      const n = nodes[e.index];
      n.x = clamp(e.stage, 12) * STAGE_W + (STAGE_W - W) / 2;
      n.y = Math.max(HEAD + 28 + clamp(e.row, 20) * ROW_H, last + 24);
      last = n.y + n.h;
      bottom = Math.max(bottom, last + 28);
    }
  }
  const bands = [];
  for (let s = 0; s < stages; s++) {
    bands.push({ kind: 'stage', label: model.stages[s] || '', x: s * STAGE_W + 6, y: 0, w: STAGE_W - 12, h: bottom, head: HEAD - 6, alt: s % 2 === 1 });
  }
  return { nodes, zones: [], bands, lifelines: [], links: links(model, nodes) };
}

// ---------------------------------------------------------------- sequence

function sequence(model, T) {
  const W = 140, H = 48;
  // Lifelines far enough apart for the longest label between neighbours.
  const widest = Math.max(0, ...model.links.map((l) => measure(l.label, T.link) + 40));
  const GAP = Math.max(176, Math.min(260, widest));
  const nodes = model.elements.map((e, k) => {
    const n = makeNode(e, 'participant', k * GAP + (GAP - W) / 2, 0, W, H);
    n.h = Math.max(H, fitName(n, T, false));
    return n;
  });
  const headH = Math.max(H, ...nodes.map((n) => n.h));
  for (const n of nodes) n.y = (headH - n.h) / 2;

  // Messages keep their order by `y`; gaps follow the document but stay between 40 and 90.
  let lastDocY = null;
  const withY = model.links.map((l) => {
    const y = l.y ?? (lastDocY === null ? 160 : lastDocY + 50);
    lastDocY = y;
    return { l, y };
  });
  withY.sort((a, b) => a.y - b.y || a.l.index - b.l.index);
  let prevDoc = null, prev = headH + 24;
  const out = [];
  for (const { l, y } of withY) {
    const gap = prevDoc === null ? 40 : Math.max(40, Math.min(90, y - prevDoc));
    const self = l.from === l.to;
    const at = prev + gap;
    prevDoc = y;
    prev = at + (self ? 26 : 0);
    out.push({ ...l, fromSide: null, toSide: null, at, self });
  }
  out.sort((a, b) => a.index - b.index);
  const end = prev + 40;
  const lifelines = nodes.map((n) => ({ x: n.x + n.w / 2, y1: n.y + n.h, y2: end }));
  return { nodes, zones: [], bands: [], lifelines, links: out };
}

export const LAYOUTS = { architecture, workflow, sequence, dataflow, lifecycle };
