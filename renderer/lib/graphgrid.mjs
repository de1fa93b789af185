// Graph drawings on the author's grid: the document's positions (an architecture's `pos`, a
// dataflow's stage and row) say which element is left of and above which; they become columns
// and rows, sized by what they hold: the elements, the frames of boundaries around them and the
// labels of the links that pass between them. Boxes in one row share a centre line, boxes in
// one column a centre, so links between aligned boxes are straight.
//
// A grid is { cell: [{c, r}] per element }; frames are { members (element indexes), parent }.

import { fitName } from './nodes.mjs';
import { routeLinks, STUB } from './route.mjs';
import { repairRoutes } from './reroute.mjs';
import { labelRooms, rectOf, UPRIGHT_LABEL } from './graphlinks.mjs';
import { linkLabelBox } from './labels.mjs';
import { wrap, measure, TIGHT_RUN } from './text.mjs';

const PAD = 12;       // inside a boundary's frame, around what it holds
const TOP = 38;       // at the top of a boundary's frame: room for its name
const MIN_GAP = 32;   // between columns or rows with no label between them
const NEAR_FRAME = 20; // between a frame's border and what is outside it, at least
const NEAR_FRAME_ROWS = 16; // the same above and below a frame
const BAND_PAD = 16;  // inside a stage band, around its elements
const BAND_GAP = 10;  // between two stage bands
const BAND_HEAD = 34; // a stage band's heading
const EMPTY_STAGE = 120; // width of a stage with no elements
const LONG_TAG = 190; // how much of a boundary's name a frame shows at least, when it may cut it
const LONG_NAME = 40;  // characters of a boundary's name beyond which it may be cut

// ---------------------------------------------------------------- the grid

/**
 * Positions become ordered ranks: a new rank starts where a value lies more than `step` past the
 * one before it, or more than `span` past the first of its rank (so that a staircase of small
 * steps does not make one rank of everything).
 */
export function ranks(values, step, span = Infinity) {
  const order = values.map((v, i) => [v, i]).sort((p, q) => p[0] - q[0] || p[1] - q[1]);
  const out = new Array(values.length);
  let rank = -1, start = -Infinity, prev = -Infinity;
  for (const [v, i] of order) {
    if (v - prev > step || v - start > span) { rank++; start = v; }
    prev = v;
    out[i] = rank;
  }
  return out;
}

function insertRow(cell, at) { for (const p of cell) if (p.r >= at) p.r++; }
function insertCol(cell, at) { for (const p of cell) if (p.c >= at) p.c++; }

/** Drops empty rows and columns (a column listed in `keepCols` stays, as an empty stage's). */
export function compact(cell, keepCols = new Set()) {
  const cs = [...new Set([...cell.map((p) => p.c), ...keepCols])].sort((a, b) => a - b);
  const rs = [...new Set(cell.map((p) => p.r))].sort((a, b) => a - b);
  for (const p of cell) { p.c = cs.indexOf(p.c); p.r = rs.indexOf(p.r); }
  return { C: cs.length, R: Math.max(1, rs.length), cols: cs };
}

/**
 * Elements that share a cell get cells of their own: one under the other when the author put
 * them more apart up and down than across (`along(i)` is their [x, y]), else side by side.
 */
export function separate(cell, along) {
  for (let guard = 0; guard < 200; guard++) {
    const seen = new Map();
    let clash = null;
    cell.forEach((p, i) => {
      const key = `${p.c},${p.r}`;
      if (seen.has(key) && !clash) clash = [seen.get(key), i];
      else seen.set(key, i);
    });
    if (!clash) return;
    const group = cell.map((p, i) => i).filter((i) => cell[i].c === cell[clash[0]].c && cell[i].r === cell[clash[0]].r);
    const xs = group.map((i) => along(i)[0]), ys = group.map((i) => along(i)[1]);
    const down = Math.max(...ys) - Math.min(...ys) >= Math.max(...xs) - Math.min(...xs);
    group.sort((p, q) => (down ? along(p)[1] - along(q)[1] : along(p)[0] - along(q)[0]) || p - q);
    const { c, r } = cell[group[0]];
    group.slice(1).forEach((i, k) => {
      if (down) { insertRow(cell, r + k + 1); cell[i].r = r + k + 1; cell[i].c = c; }
      else { insertCol(cell, c + k + 1); cell[i].c = c + k + 1; cell[i].r = r; }
    });
  }
}

/**
 * A boundary's frame holds exactly its members: an element that sits inside the rectangle of a
 * boundary it is not part of moves out of it, above or below (or beside, when that is much
 * nearer), into a row or column of its own; it keeps its column (or row).
 */
export function clearFrames(cell, frames, sideways = 1.6) {
  for (let guard = 0; guard < 60; guard++) {
    let moved = false;
    for (const f of frames) {
      const box = rectOf(cell, f.members);
      const inside = new Set(f.members);
      const intruder = cell.findIndex((p, i) => !inside.has(i) && p.c >= box.c0 && p.c <= box.c1 && p.r >= box.r0 && p.r <= box.r1);
      if (intruder < 0) continue;
      const p = cell[intruder];
      const ways = [
        ['up', p.r - box.r0 + 1], ['down', box.r1 - p.r + 1],
        ['left', (p.c - box.c0 + 1) * sideways], ['right', (box.c1 - p.c + 1) * sideways],
      ].sort((a, b) => a[1] - b[1]);
      const way = ways[0][0];
      if (way === 'up') { insertRow(cell, box.r0); p.r = box.r0; }
      else if (way === 'down') { insertRow(cell, box.r1 + 1); p.r = box.r1 + 1; }
      else if (way === 'left') { insertCol(cell, box.c0); p.c = box.c0; }
      else { insertCol(cell, box.c1 + 1); p.c = box.c1 + 1; }
      moved = true;
      break;
    }
    if (!moved) return true;
  }
  return false;
}

/**
 * The grid with neighbouring rows (then columns) merged where no column (row) has elements in
 * both (for columns: and no link joins the two) and no boundary's frame would then hold an
 * element it does not wrap: the sparse grid of a loosely placed document closes up, every
 * element keeping what lies left of it. Returns null when nothing merges.
 */
export function mergeLines(cell, frames, links) {
  let out = cell.map((p) => ({ ...p }));
  let merged = false;
  const intruded = (grid) => frames.some((f) => {
    const box = rectOf(grid, f.members);
    const inside = new Set(f.members);
    return grid.some((p, i) => !inside.has(i) && p.c >= box.c0 && p.c <= box.c1 && p.r >= box.r0 && p.r <= box.r1);
  });
  for (const [along, across] of [['r', 'c'], ['c', 'r']]) {
    for (let v = 0; ; v++) {
      const n = Math.max(...out.map((p) => p[along])) + 1;
      if (v >= n - 1) break;
      const here = new Set(out.filter((p) => p[along] === v).map((p) => p[across]));
      if (out.some((p) => p[along] === v + 1 && here.has(p[across]))) continue;
      // Columns whose elements are joined stay apart: the link says which lies left of which.
      if (along === 'c' && links.some((l) => new Set([out[l.from][along], out[l.to][along]]).size === 2 && [v, v + 1].includes(out[l.from][along]) && [v, v + 1].includes(out[l.to][along]))) continue;
      const trial = out.map((p) => ({ ...p, [along]: p[along] > v ? p[along] - 1 : p[along] }));
      if (intruded(trial)) continue;
      out = trial;
      merged = true;
      v--;
    }
  }
  return merged ? out : null;
}

/**
 * The grid wrapped into two rows of columns, as a long line of text is: the columns from `split`
 * on go under the others, starting at column `offset` (the first column of a boundary the wrap
 * goes through, so that the boundary holds both parts).
 */
export function wrapGrid(cell, split, offset) {
  const R = Math.max(...cell.map((p) => p.r)) + 1;
  return cell.map((p) => (p.c >= split ? { c: p.c - split + offset, r: p.r + R } : { ...p }));
}

// ---------------------------------------------------------------- geometry

function sizes(nodes, cell, C, R) {
  const cw = new Array(C).fill(0), rh = new Array(R).fill(0);
  nodes.forEach((n, i) => {
    cw[cell[i].c] = Math.max(cw[cell[i].c], n.w);
    rh[cell[i].r] = Math.max(rh[cell[i].r], n.h);
  });
  return { cw, rh };
}

function positions(sizesList, gaps) {
  const at = [0];
  for (let k = 1; k < sizesList.length; k++) at.push(at[k - 1] + sizesList[k - 1] + gaps[k - 1]);
  return at;
}

/**
 * Lays out an architecture on its grid: `frames` ({members, parent, label, kind}) are boundaries
 * whose cell rectangles hold exactly their members and nest. Sets the nodes' places; returns the
 * zones, each with its name tag at the top, and the gaps' label rooms (with their free spans).
 */
export function placeArchitecture({ nodes, cell, frames, links, T, labelMax }) {
  const { C, R } = compact(cell);
  const { cw, rh } = sizes(nodes, cell, C, R);
  // (Beside their lines, labels may reach into the gaps beside the column.)
  const rooms = labelRooms(links, cell, C, R, T, labelMax, cw, 40);
  const k = T.k;
  for (const f of frames) Object.assign(f, rectOf(cell, f.members));
  // Insets: a frame's own padding plus that of the frames nested in it on the same side; on the
  // right, what a frame needs beyond its content to be as wide as its name.
  const kids = (f) => frames.filter((g) => g.parent === f);
  const extra = new Map(frames.map((f) => [f, 0]));
  const inset = (f, side) => {
    const edge = { left: 'c0', right: 'c1', bottom: 'r1' }[side];
    return PAD * k + (side === 'right' ? extra.get(f) : 0) +
      Math.max(0, ...kids(f).filter((g) => g[edge] === f[edge]).map((g) => inset(g, side)));
  };
  for (const f of frames) f.tagW = f.label ? Math.ceil(measure(f.label, T.band, true) + 34 * k) : 0;
  const gap = (count, rs, endKey, startKey, endSide, startSide) => {
    const out = [];
    for (let g = 0; g < count - 1; g++) {
      const end = Math.max(0, ...frames.filter((f) => f[endKey] === g).map((f) => f.ins[endSide]));
      const start = Math.max(0, ...frames.filter((f) => f[startKey] === g + 1).map((f) => f.ins[startSide]));
      const least = end || start ? (endKey === 'r1' ? NEAR_FRAME_ROWS : NEAR_FRAME) * k : MIN_GAP * k;
      // A label keeps clear of an element, and of an arrowhead, where no frame's padding does it.
      const clear = (frame, head) => (frame ? 2 : head ? 18 : 7) * k;
      const r = rs[g];
      const label = r.w ? r.w + clear(end, r.lo) + clear(start, r.hi) : 0;
      out.push(end + start + Math.max(least, label));
    }
    return out;
  };
  let gx, X;
  for (let pass = 0; pass < 3; pass++) {
    for (const f of frames) f.ins = { left: inset(f, 'left'), right: inset(f, 'right'), bottom: inset(f, 'bottom') };
    gx = gap(C, rooms.x, 'c1', 'c0', 'right', 'left');
    X = positions(cw, gx);
    let short = false;
    for (const f of frames) {
      // (A name longer than any element's may be cut: the frame need only show a good part of it.)
      const shown = Array.from(f.label || '').length > LONG_NAME ? Math.min(f.tagW, LONG_TAG * k) : f.tagW;
      const need = shown + 24 * k - (X[f.c1] + cw[f.c1] + f.ins.right - (X[f.c0] - f.ins.left));
      if (need > 0.5) { extra.set(f, extra.get(f) + need); short = true; }
    }
    if (!short) break;
  }
  for (const f of frames) {
    f.x0 = X[f.c0] - f.ins.left; f.x1 = X[f.c1] + cw[f.c1] + f.ins.right;
    if (f.label) f.tagW = Math.min(f.tagW, Math.max(120 * k, f.x1 - f.x0 - 24 * k));
  }
  // Each name sits at the top of its frame, leftmost where no link leaves an element of the
  // frame's first row upwards (it would run through the name), and where it can, clear of the
  // frames nested at the same top: then theirs need not stack under it.
  const upward = new Set();
  for (const l of links) {
    if (l.fromSide === 'top') upward.add(l.from);
    if (l.toSide === 'top') upward.add(l.to);
  }
  const takenCell = new Set(cell.map((p) => `${p.c},${p.r}`));
  const within = (g, f) => { for (let p = g; p; p = p.parent) if (p === f) return true; return false; };
  // A cell of the frame's top row with nothing in it: no element, no frame nested in this one.
  const emptyCell = (f, c) => !takenCell.has(`${c},${f.r0}`) &&
    !frames.some((g) => g !== f && within(g, f) && c >= g.c0 && c <= g.c1 && f.r0 >= g.r0 && f.r0 <= g.r1);
  for (const f of frames) {
    if (!f.label) continue;
    // Where a corner cell of the frame's top row is empty, the name sits there, in the top-left
    // corner (else the top-right one), and the frame needs no band of its own for it.
    f.tagCell = null;
    if (f.r1 > f.r0) {
      const left = emptyCell(f, f.c0) && f.c1 > f.c0 ? X[f.c0 + 1] - 8 * k - (f.x0 + 10) : 0;
      const right = emptyCell(f, f.c1) && f.c1 > f.c0 ? f.x1 - 10 - (X[f.c1 - 1] + cw[f.c1 - 1] + 8 * k) : 0;
      if (left >= f.tagW) f.tagCell = f.x0 + 10;
      else if (right >= f.tagW) f.tagCell = f.x1 - 10 - f.tagW;
    }
    if (f.tagCell !== null) { f.tagX = f.tagCell; f.tagOver = false; f.keepOff = []; continue; }
    const busy = nodes.map((n, i) => ({ n, i })).filter(({ i }) => upward.has(i) && cell[i].r === f.r0 && cell[i].c >= f.c0 && cell[i].c <= f.c1)
      .map(({ i }) => { const x = X[cell[i].c] + (cw[cell[i].c] - nodes[i].w) / 2; return [x - 6 * k, x + nodes[i].w + 6 * k]; });
    const inner = kids(f).filter((g) => g.r0 === f.r0).map((g) => [g.x0 - 8 * k, g.x1 + 8 * k]);
    // The gaps between columns where links come into the frame from above (or leave it upwards):
    // the name keeps off them where it can.
    const ways = [];
    for (let c = f.c0; c < f.c1; c++) {
      const used = links.some((l) => {
        const a = cell[l.from], b = cell[l.to];
        return Math.min(a.r, b.r) < f.r0 && Math.max(a.r, b.r) >= f.r0 && Math.min(a.c, b.c) <= c && Math.max(a.c, b.c) > c;
      });
      if (used) ways.push([X[c] + cw[c], X[c + 1]]);
    }
    const starts = [f.x0 + 10, ...busy.map((b) => b[1]), ...inner.map((b) => b[1])];
    for (let c = f.c0; c <= f.c1; c++) starts.push(X[c], X[c] + cw[c] - f.tagW);
    const over = (x, spans) => spans.reduce((sum, [a, b]) => sum + Math.max(0, Math.min(b, x + f.tagW) - Math.max(a, x)), 0);
    let bestX = f.x0 + 10, bestCost = Infinity;
    for (const x of starts) {
      if (x < f.x0 + 10 || x + f.tagW > f.x1 - 10) continue;
      const cost = 1000 * over(x, busy) + 10 * over(x, inner) + 5 * over(x, ways) + 0.01 * (x - f.x0);
      if (cost < bestCost) { bestCost = cost; bestX = x; }
    }
    f.tagX = bestX;
    f.tagOver = inner.some(([a, b]) => f.tagX + f.tagW > a && f.tagX < b);
    // Where the name may not go later: over the nested frames whose tops it does not clear.
    f.keepOff = f.tagOver ? [] : inner;
  }
  // A link between two elements of a frame's top row that goes round over the row (past an
  // element between them) runs a stub's length above it, inside the frame: its label stands over
  // that run, so the frame's top leaves room for it there, or the label would sit on the border.
  const holds = (f, i) => f.members.includes(i);
  const over = (f) => Math.max(0, ...links.filter((l) => l.label && l.from !== l.to && cell[l.from].r === f.r0 && cell[l.to].r === f.r0 &&
    (l.fromSide === 'top' || l.toSide === 'top') && holds(f, l.from) && holds(f, l.to) && !kids(f).some((g) => holds(g, l.from) && holds(g, l.to)))
    .map((l) => STUB + linkLabelBox(l.label, T, l.labelMax).h + 10 * k));
  const top = (f) => {
    const under = Math.max(0, ...kids(f).filter((g) => g.r0 === f.r0).map(top));
    const own = !f.label || f.tagCell !== null ? PAD * k + under : f.tagOver ? TOP * k + under : Math.max(TOP * k, PAD * k + under);
    return Math.max(own, under + over(f));
  };
  for (const f of frames) f.ins.top = top(f);
  const gy = gap(R, rooms.y, 'r1', 'r0', 'bottom', 'top');
  const Y = positions(rh, gy);
  // The free span of each gap: between the frames' borders (or the elements) on either side.
  const spans = (rs, at, size, endKey, startKey, endSide, startSide) => rs.forEach((r, g) => {
    const end = Math.max(0, ...frames.filter((f) => f[endKey] === g).map((f) => f.ins[endSide]));
    const start = Math.max(0, ...frames.filter((f) => f[startKey] === g + 1).map((f) => f.ins[startSide]));
    r.span = [at[g] + size[g] + end, at[g + 1] - start];
  });
  spans(rooms.x, X, cw, 'c1', 'c0', 'right', 'left');
  spans(rooms.y, Y, rh, 'r1', 'r0', 'bottom', 'top');
  nodes.forEach((n, i) => {
    n.x = X[cell[i].c] + (cw[cell[i].c] - n.w) / 2;
    n.y = Y[cell[i].r] + (rh[cell[i].r] - n.h) / 2;
  });
  const zones = frames.map((f) => {
    const z = {
      kind: f.kind, label: f.label,
      x: X[f.c0] - f.ins.left, y: Y[f.r0] - f.ins.top,
      w: X[f.c1] + cw[f.c1] + f.ins.right - (X[f.c0] - f.ins.left),
      h: Y[f.r1] + rh[f.r1] + f.ins.bottom - (Y[f.r0] - f.ins.top),
      depth: 0,
    };
    if (z.label) {
      const lines = wrap(z.label, f.tagW - 34 * k + 1, T.band, true, 1);
      z.tag = { lines, w: Math.ceil(measure(lines[0], T.band, true) + 34 * k), h: 22 * k, x: f.tagX, y: z.y + 9, zone: true, kind: z.kind };
      z.keepOff = f.keepOff;
    }
    return z;
  });
  for (const z of zones) {
    z.depth = zones.filter((o) => o !== z && o.x <= z.x && o.y <= z.y && o.x + o.w >= z.x + z.w && o.y + o.h >= z.y + z.h).length;
  }
  return { zones, rooms };
}

/**
 * Lays out a dataflow on its grid (each node knows its `stage`): each stage is one column
 * (`stageCol[s]`) inside a band with its heading on top; stages wrapped into a further row of
 * bands (`stageTier[s]`) sit under the others, in rows of their own. The labels of links between
 * two stages sit inside the band they leave, so no label lies across a band's border.
 */
export function placeDataflow({ nodes, cell, stageCol, stageTier, stageLabels, links, T, labelMax }) {
  const k = T.k;
  const C = Math.max(0, ...cell.map((p) => p.c), ...stageCol) + 1;
  const R = Math.max(0, ...cell.map((p) => p.r)) + 1;
  const { cw, rh } = sizes(nodes, cell, C, R);
  stageCol.forEach((c) => { if (!cw[c]) cw[c] = EMPTY_STAGE * k; });
  // (A stage's band leaves its labels little room beside its column.)
  const rooms = labelRooms(links, cell, C, R, T, labelMax, cw, -10);
  const tiers = Math.max(...stageTier) + 1;
  // The rows of each tier, and the tier of each row.
  const tierOfRow = new Array(R).fill(0);
  cell.forEach((p, i) => { tierOfRow[p.r] = stageTier[nodes[i].stage]; });
  const lastCol = Array.from({ length: tiers }, (_, t) => Math.max(...stageCol.filter((c, s) => stageTier[s] === t)));
  const gx = [];
  for (let g = 0; g < C - 1; g++) {
    const { w, lo } = rooms.x[g];
    // The band's padding on each side and the gap between bands; the labels sit in the band they
    // leave, clear of the element and of an arrowhead coming back to it.
    gx.push(Math.max(BAND_PAD * k, w ? w + (lo ? 18 : 7) * k + 2 * k : 0) + BAND_GAP * k + BAND_PAD * k);
  }
  const head = BAND_HEAD * k;
  // The labels of links that wrap to a later row of bands run in the channel between the rows.
  const wrapping = new Array(R).fill(0);
  for (const l of links) {
    const ta = tierOfRow[cell[l.from].r], tb = tierOfRow[cell[l.to].r];
    if (!l.label || ta === tb) continue;
    l.labelMax = Math.max(l.labelMax, UPRIGHT_LABEL);
    const h = linkLabelBox(l.label, T, l.labelMax).h;
    const g = Math.max(...tierOfRow.map((t, r) => (t === Math.min(ta, tb) ? r : -1)));
    wrapping[g] = Math.max(wrapping[g], h);
  }
  const gy = rooms.y.map(({ w, lo, hi }, g) => {
    const room = Math.max(MIN_GAP * k, w ? w + (lo ? 18 : 7) * k + (hi ? 18 : 7) * k : 0);
    // Between two rows of bands: the bands' padding, their gap, the headings below, and a channel
    // for the links that wrap from one row of bands to the next.
    return tierOfRow[g] === tierOfRow[g + 1] ? room : 2 * BAND_PAD * k + head + Math.max(2 * BAND_GAP * k + 14 * k, w ? w + 16 * k : 0, wrapping[g] ? wrapping[g] + 14 * k : 0);
  });
  const X = positions(cw, gx), Y = positions(rh, gy);
  nodes.forEach((n, i) => {
    n.x = X[cell[i].c] + (cw[cell[i].c] - n.w) / 2;
    n.y = Y[cell[i].r] + (rh[cell[i].r] - n.h) / 2;
  });
  rooms.x.forEach((r, g) => { r.span = [X[g] + cw[g], X[g + 1] - BAND_PAD * k - BAND_GAP * k]; });
  rooms.y.forEach((r, g) => { r.span = tierOfRow[g] === tierOfRow[g + 1] ? [Y[g] + rh[g], Y[g + 1]] : [Y[g] + rh[g] + BAND_PAD * k, Y[g + 1] - BAND_PAD * k - head]; });
  const rowsOf = (t) => tierOfRow.map((x, r) => (x === t ? r : -1)).filter((r) => r >= 0);
  const bands = stageCol.map((c, s) => {
    const t = stageTier[s], rows = rowsOf(t);
    const r0 = rows.length ? rows[0] : 0, r1 = rows.length ? rows[rows.length - 1] : 0;
    const x0 = X[c] - BAND_PAD * k;
    // The band reaches to the next band of its row, less the gap between them.
    const x1 = c < lastCol[t] ? X[c + 1] - BAND_PAD * k - BAND_GAP * k : X[c] + cw[c] + BAND_PAD * k;
    const y0 = Y[r0] - BAND_PAD * k - head, y1 = Y[r1] + rh[r1] + BAND_PAD * k;
    return { kind: 'stage', across: false, headLeft: false, label: stageLabels[s] || '', x: x0, y: y0, w: x1 - x0, h: y1 - y0, head, alt: s % 2 === 1 };
  });
  return { bands, rooms };
}

// ---------------------------------------------------------------- links

/**
 * Routes the links of a laid-out grid drawing around its elements and off frame borders; `blocks`
 * are areas no link crosses (band headings). Then each boundary's name moves along the top of its
 * frame to the leftmost place no line crosses, and links that still cross a name are routed again.
 */
export function routeGrid(nodes, links, frames, blocks) {
  const borders = frames.flatMap((f) => [
    { h: true, c: f.y, lo: f.x, hi: f.x + f.w }, { h: true, c: f.y + f.h, lo: f.x, hi: f.x + f.w },
    { h: false, c: f.x, lo: f.y, hi: f.y + f.h }, { h: false, c: f.x + f.w, lo: f.y, hi: f.y + f.h },
  ]);
  const tags = frames.filter((f) => f.tag).map((f) => f.tag);
  const keep = tags.map((t) => ({ x: t.x - 4, y: t.y - 4, w: t.w + 8, h: t.h + 8 }));
  routeLinks(nodes, links, [...blocks, ...keep], { soft: borders });
  placeTags(frames, links, tags);
  repairRoutes(nodes, links, frames, [...blocks, ...tags]);
}

// Does a line's run cross the box (grown by `m`)?
const runCrosses = (pts, b, m) => {
  for (let k = 1; k < pts.length; k++) {
    const [x1, y1] = pts[k - 1], [x2, y2] = pts[k];
    if (Math.max(x1, x2) > b.x - m && Math.min(x1, x2) < b.x + b.w + m && Math.max(y1, y2) > b.y - m && Math.min(y1, y2) < b.y + b.h + m) return true;
  }
  return false;
};

function placeTags(frames, links, tags) {
  for (const f of frames) {
    const t = f.tag;
    if (!t) continue;
    const others = tags.filter((o) => o !== t);
    const free = (x) => {
      const b = { x, y: t.y, w: t.w, h: t.h };
      if ((f.keepOff || []).some(([a, z]) => x + t.w > a && x < z)) return false;
      if (others.some((o) => x + t.w + 6 > o.x && x < o.x + o.w + 6 && t.y + t.h + 6 > o.y && t.y < o.y + o.h + 6)) return false;
      return !links.some((l) => l.points && runCrosses(l.points, b, 4));
    };
    if (free(t.x)) continue;
    for (let x = f.x + 10; x + t.w <= f.x + f.w - 10; x += 4) {
      if (free(x)) { t.x = x; break; }
    }
  }
}

/** Sizes the elements for a candidate: box width and how many lines a name may take. */
export function sizeNodes(nodes, T, cand) {
  const { boxW, nameLines, boxH, tight } = cand;
  // The same sizing is asked for once per arrangement: kept on the candidate.
  const memo = (cand.sized ||= new WeakMap());
  const known = memo.get(nodes);
  if (known) {
    nodes.forEach((n, i) => Object.assign(n, known[i], { x: 0, y: 0 }));
    return;
  }
  for (const n of nodes) {
    n.x = 0; n.y = 0;
    n.w = (n.type === 'messagebus' ? boxW + 20 : boxW) * T.k;
    n.h = boxH * T.k;
    n.wholeRun = tight ? TIGHT_RUN : undefined;
    n.h = Math.max(n.h, fitName(n, T, false, nameLines));
  }
  memo.set(nodes, nodes.map((n) => ({ w: n.w, h: n.h, lines: n.lines, icon: n.icon, cut: n.cut })));
}
