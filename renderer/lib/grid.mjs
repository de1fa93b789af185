// Grid-shaped drawings: workflow and lifecycle, lanes by columns.

import { makeNode, fitName, withSides } from './nodes.mjs';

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

export function workflow(model, T) {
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
  return { nodes, zones: [], bands, lifelines: [], links: withSides(model, nodes) };
}

export function lifecycle(model, T) {
  const names = { main: 'Lifecycle', terminal: 'Terminal' };
  const { lanes, index } = laneList(model, (id) => names[id] || id);
  const used = [...new Set(model.elements.map((e) => e.col ?? 0))].sort((a, b) => a - b);
  const COL_W = 184;
  const colX = (c) => LANE_HEAD + 16 + used.indexOf(c ?? 0) * COL_W + COL_W / 2;
  const width = LANE_HEAD + 32 + Math.max(1, used.length) * COL_W;
  const { nodes, bands } = laneGrid(model, T, lanes, index, colX, 140, 48, 'state', 0, width);
  return { nodes, zones: [], bands, lifelines: [], links: withSides(model, nodes) };
}

