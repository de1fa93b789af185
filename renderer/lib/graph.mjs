// Graph-shaped drawings: architecture and dataflow, laid out by the layout engine (elkjs, the
// layered algorithm with orthogonal routing). The document's coordinates say which element is
// left of, above or beside which; the engine decides sizes and distances so that nothing
// overlaps and boundaries wrap exactly their components.

import { makeNode, fitName, withSides } from './nodes.mjs';
import { linkLabelBox } from './labels.mjs';

// Widest left-to-right drawing (in units of the base type scale) that a 900 px preview still
// shows with its smallest text at 11 px. Wider ones are laid out top to bottom, which holds the
// links' labels in far less width.
const WIDE = 870;

const BASE = {
  'elk.algorithm': 'layered',
  'elk.hierarchyHandling': 'INCLUDE_CHILDREN',
  'elk.edgeRouting': 'ORTHOGONAL',
  'elk.json.edgeCoords': 'ROOT',
  'elk.json.shapeCoords': 'ROOT',
  'elk.layered.nodePlacement.strategy': 'NETWORK_SIMPLEX',
  'elk.layered.mergeEdges': 'false',
  'elk.edgeLabels.placement': 'CENTER',
};

function spacing(T, across) {
  const u = (v) => String(Math.round(v * T.k));
  return {
    'elk.spacing.nodeNode': u(across ? 40 : 34),
    'elk.layered.spacing.nodeNodeBetweenLayers': u(across ? 40 : 30),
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
 * `order` the reading order of the elements. Tries left to right, then top to bottom when
 * that is too wide. Sets the nodes' positions and the links' points and label places; returns
 * the groups' boxes by id and the direction used.
 */
function runEngine({ nodes, links, groups = [], home = () => null, partition = null, order, T, layout }) {
  const root = { id: 'root', children: [], edges: [] };
  const byId = new Map([['root', root]]);
  const pad = (top) => `[top=${Math.round(top)},left=${Math.round(20 * T.k)},bottom=${Math.round(20 * T.k)},right=${Math.round(20 * T.k)}]`;
  for (const g of groups) byId.set(g.id, { id: g.id, children: [], layoutOptions: { 'elk.padding': pad(g.padTop) } });
  for (const g of groups) byId.get(g.parent ?? 'root').children.push(byId.get(g.id));
  for (const i of order) {
    const child = { id: `n${i}`, width: nodes[i].w, height: nodes[i].h };
    if (partition) child.layoutOptions = { 'elk.partitioning.partition': String(partition(i)) };
    byId.get(home(i) ?? 'root').children.push(child);
  }
  const graph = (across) => {
    const g = structuredClone(root);
    links.forEach((l, k) => {
      const edge = { id: `e${k}`, sources: [`n${l.from}`], targets: [`n${l.to}`] };
      // Labels take room of their own between layers, on their line.
      if (l.label) {
        const box = linkLabelBox(l.label, T);
        edge.labels = [{ id: `l${k}`, text: l.label, width: box.w, height: box.h, layoutOptions: { 'elk.edgeLabels.inline': 'true' } }];
      }
      g.edges.push(edge);
    });
    return g;
  };
  const options = (across) => ({
    ...BASE, ...spacing(T, across),
    'elk.direction': across ? 'DOWN' : 'RIGHT',
    'elk.partitioning.activate': partition ? 'true' : 'false',
  });
  let across = false;
  let out = layout(graph(false), options(false));
  if (out.width > WIDE * T.k) {
    across = true;
    out = layout(graph(true), options(true));
  }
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
    l.points = [[sec.startPoint.x, sec.startPoint.y], ...(sec.bendPoints || []).map((p) => [p.x, p.y]), [sec.endPoint.x, sec.endPoint.y]];
    const lb = e.labels && e.labels[0];
    if (lb && lb.x !== undefined) l.labelAt = [lb.x + lb.width / 2, lb.y + lb.height / 2];
  });
  return { boxes: found, across };
}

function elementNodes(model, T, kind) {
  return model.elements.map((e) => {
    const n = makeNode(e, kind, 0, 0, (e.type === 'messagebus' ? 170 : 150) * T.k, 58 * T.k);
    n.h = Math.max(n.h, fitName(n, T, false));
    return n;
  });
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
  const order = nodes.map((n, i) => i).sort((p, q) => col[p] - col[q] || row[p] - row[q] || p - q);
  const links = withSides(model, nodes);
  const { boxes } = runEngine({
    nodes, links, groups, order, T, layout,
    home: (i) => (tree.home.has(i) ? zid(tree.home.get(i)) : null),
  });
  const zones = tree.order.map((k) => {
    const c = boxes.get(zid(k));
    return { kind: model.boundaries[k].kind, label: model.boundaries[k].label, x: c.x, y: c.y, w: c.width, h: c.height, depth: 0 };
  });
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
  const links = withSides(model, nodes);
  const { across } = runEngine({ nodes, links, order, T, layout, partition: (i) => stageOf[i] });

  // Band extents along the flow: around each stage's nodes, meeting their neighbours half way.
  const along = (n) => (across ? [n.y, n.y + n.h] : [n.x, n.x + n.w]);
  const span = [];
  for (let s = 0; s < stages; s++) {
    const mine = nodes.filter((n, i) => stageOf[i] === s).map(along);
    span.push(mine.length ? [Math.min(...mine.map((m) => m[0])), Math.max(...mine.map((m) => m[1]))] : null);
  }
  // Empty stages get a narrow band of their own between their neighbours.
  const EMPTY = 120 * T.k, GAP = 12 * T.k, PAD = 22 * T.k;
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
  const head = across ? 112 * T.k : 40 * T.k;
  const c0 = Math.min(0, ...cross.map((c) => c[0])) - PAD - head, c1 = Math.max(0, ...cross.map((c) => c[1])) + PAD;
  const bands = [];
  for (let s = 0; s < stages; s++) {
    const band = across
      ? { x: c0, y: lo[s], w: c1 - c0, h: hi[s] - lo[s] }
      : { x: lo[s], y: c0, w: hi[s] - lo[s], h: c1 - c0 };
    bands.push({ kind: 'stage', across, label: model.stages[s] || '', ...band, head, alt: s % 2 === 1 });
  }
  return { nodes, zones: [], bands, lifelines: [], links };
}
