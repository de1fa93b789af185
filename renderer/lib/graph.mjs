// Graph-shaped drawings: architecture and dataflow.

import { makeNode, fitName, withSides } from './nodes.mjs';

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

export function architecture(model, T) {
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
  return { nodes, zones: list, bands: [], lifelines: [], links: withSides(model, nodes) };
}

// ---------------------------------------------------------------- dataflow

export function dataflow(model, T) {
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
  return { nodes, zones: [], bands, lifelines: [], links: withSides(model, nodes) };
}

