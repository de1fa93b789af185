// Connector geometry: where links attach to their elements, and orthogonal paths between them
// that go around the other elements and keep apart from the links drawn before them.

import { cylinderCap } from './nodes.mjs';

const DIR = { left: [-1, 0], right: [1, 0], top: [0, -1], bottom: [0, 1] };
export const STUB = 20; // straight run out of and into a side before a searched path may bend
const MIN_RUN = 14;  // shortest straight run at either end: the arrowhead sits on it
const PAD = 12;      // clearance kept around elements
const BEND = 28;     // cost of one bend, in px of length
const SHARE = 4;     // extra cost per px run on top of, or within a few px of, another link
const NEAR = 1;      // extra cost per px run closer than SEP beside another link
export const SEP = 14; // distance kept between parallel runs of different links
const CROSS = 14;    // cost of crossing another link
const SOFT = 1.5;    // extra cost per px run along a line to keep off (a frame's border)
const SOFT_D = 9;    // how close to such a line a run counts as along it
const CENTRE = 0.2;  // cost per px a bend's new run lies off the middle between the ends
const PORT_GAP = 24; // widest spacing of the links on one side of an element
const MIN_PORT_GAP = 12; // closest two links may attach side by side
export const LOOP = 24; // how far a link from an element back to itself stands off its side
const SELF_W = 36;    // and how wide its loop is, where the side has room

/** The point where a side of `n` is met at `t` (px along the side from its start). */
function sidePoint(n, side, t) {
  if (side === 'left' || side === 'right') {
    const y = n.y + t;
    let x = side === 'left' ? n.x : n.x + n.w;
    if (n.type === 'messagebus' && n.kind !== 'state') {
      // The pipe's ends are half ellipses.
      const rx = pipeEnd(n), ry = n.h / 2;
      const dy = (y - (n.y + ry)) / ry;
      const dx = rx * (1 - Math.sqrt(Math.max(0, 1 - dy * dy)));
      x += side === 'left' ? dx : -dx;
    }
    return [x, y];
  }
  const x = n.x + t;
  let y = side === 'top' ? n.y : n.y + n.h;
  if (n.type === 'database' && n.kind !== 'state' && side === 'top') {
    const cap = cylinderCap(n), rx = n.w / 2;
    const dx = (x - (n.x + rx)) / rx;
    y += cap * (1 - Math.sqrt(Math.max(0, 1 - dx * dx)));
  }
  return [x, y];
}

export function pipeEnd(n) { return Math.min(12, n.w * 0.09); }

const across = (side) => side === 'left' || side === 'right';
const sideLength = (n, side) => (across(side) ? n.h : n.w);
const portInset = (len) => Math.min(len * 0.2, 14);

/** Distance between neighbouring attachment points when `m` links share a side `len` px long. */
export function portSpacing(len, m) {
  return m <= 1 ? 0 : Math.min(PORT_GAP, (len - 2 * portInset(len)) / (m - 1));
}

// The range of a side where links attach, as coordinates along it.
function sideRange(n, side) {
  const base = across(side) ? n.y : n.x, len = sideLength(n, side), inset = portInset(len);
  return [base + inset, base + len - inset];
}

const facing = (a, b) => OPPOSITE[a] === b;
const OPPOSITE = { left: 'right', right: 'left', top: 'bottom', bottom: 'top' };

/**
 * Places points along a line: each as near as it can to where it wants to be, in the given
 * order, at least `sp` apart and within lo..hi. Heavier points move less. (Neighbours that
 * would come too close are moved as one block, to the weighted mean of where they want to be.)
 */
export function spreadPoints(want, weight, sp, lo, hi) {
  const blocks = [];
  want.forEach((d, i) => {
    blocks.push({ start: i, n: 1, sum: weight[i] * d, w: weight[i] });
    for (;;) {
      const c = blocks[blocks.length - 1];
      c.pos = Math.min(Math.max(c.sum / c.w, lo), Math.max(lo, hi - (c.n - 1) * sp));
      const p = blocks[blocks.length - 2];
      if (!p || p.pos + p.n * sp <= c.pos + 1e-9) break;
      // The block's members sit sp apart from its first one: each wants its own place minus its offset.
      for (let j = c.start; j < c.start + c.n; j++) p.sum += weight[j] * (want[j] - (j - p.start) * sp);
      p.w += c.w;
      p.n += c.n;
      blocks.pop();
    }
  });
  const out = [];
  for (const b of blocks) for (let j = 0; j < b.n; j++) out.push(b.pos + j * sp);
  return out;
}

// Where a link leaving side `side` of `n` for `o` goes: the order key of its place on the side.
// Links that turn towards the side's start come first, the ones that go out less first (so
// they turn off without crossing the others); then those that go straight out; then those that
// turn towards the side's end, the ones that go out most first. A bracket (a link back to an
// element beside it, out and in by the same side) goes out a little more the farther it spans.
function portOrder(n, side, o, oside) {
  const [ox, oy] = DIR[side], ax = Math.abs(oy), ay = Math.abs(ox);
  const dx = o.x + o.w / 2 - (n.x + n.w / 2), dy = o.y + o.h / 2 - (n.y + n.h / 2);
  const reach = sideLength(n, side) / 2;
  let along = dx * ax + dy * ay;
  // An element straight ahead but met by its side is reached by going round on that side.
  if (Math.abs(along) <= reach && across(oside) !== across(side)) along = (DIR[oside][0] * ax + DIR[oside][1] * ay) * (reach + 1);
  const out = Math.max(0, dx * ox + dy * oy) + Math.abs(along) * 0.001;
  if (along < -reach) return [0, out];
  if (along > reach) return [2, -out];
  return [1, along];
}

/**
 * Spreads the links on each side of each element, in an order that keeps them from crossing
 * on the way out (portOrder), around the side's middle. A link between facing sides that
 * overlap wants the middle of the overlap at both ends, so that it can be drawn straight. A link
 * from an element to itself takes two neighbouring places.
 */
export function assignPorts(nodes, links) {
  const groups = new Map();
  const add = (ni, side, link, end, order, want, weight) => {
    const key = `${ni}|${side}`;
    if (!groups.has(key)) groups.set(key, []);
    groups.get(key).push({ link, end, order, want, weight });
  };
  const centreOf = (n, side) => (across(side) ? n.y + n.h / 2 : n.x + n.w / 2);
  for (const l of links) {
    const a = nodes[l.from], b = nodes[l.to];
    if (l.from === l.to) {
      const c = centreOf(a, l.fromSide);
      add(l.from, l.fromSide, l, 'from', [1, 0.01], c, 1);
      add(l.to, l.toSide, l, 'to', [1, -0.01], c, 1);
      continue;
    }
    let straight = null;
    if (facing(l.fromSide, l.toSide) && across(l.fromSide) === across(l.toSide)) {
      const [a0, a1] = sideRange(a, l.fromSide), [b0, b1] = sideRange(b, l.toSide);
      if (Math.max(a0, b0) <= Math.min(a1, b1)) straight = (Math.max(a0, b0) + Math.min(a1, b1)) / 2;
    }
    for (const [ni, side, end, other, oside] of [[l.from, l.fromSide, 'from', b, l.toSide], [l.to, l.toSide, 'to', a, l.fromSide]]) {
      const n = nodes[ni];
      const order = portOrder(n, side, other, oside);
      if (straight !== null) add(ni, side, l, end, order, straight, 100);
      else add(ni, side, l, end, order, centreOf(n, side), 1);
    }
  }
  for (const [key, members] of groups) {
    const [ni, side] = key.split('|');
    const n = nodes[Number(ni)];
    const len = sideLength(n, side), base = across(side) ? n.y : n.x;
    const [lo, hi] = sideRange(n, side);
    // Ties break the other way round among links turning towards the side's start, so that two
    // brackets between the same elements nest rather than cross.
    members.sort((a, b) => a.order[0] - b.order[0] || a.order[1] - b.order[1] ||
      (a.order[0] === 0 ? b.link.index - a.link.index : a.link.index - b.link.index) || (a.end === 'from' ? -1 : 1));
    const selfOnly = members.length === 2 && members[0].link === members[1].link;
    const sp = selfOnly ? Math.min(SELF_W, hi - lo) : members.length > 1 ? portSpacing(len, members.length) : 0;
    const at = spreadPoints(members.map((m) => m.want), members.map((m) => m.weight), sp, lo, hi);
    members.forEach((m, k) => {
      m.link[m.end + 'T'] = at[k] - base;
      m.link[m.end + 'Group'] = members;
    });
  }
  // Links that ended up nearly straight are made straight where the neighbours on the side
  // leave room.
  const room = (m, t) => m.link[m.end + 'Group'].every((o) => o === m || Math.abs(o.link[o.end + 'T'] - t) >= MIN_PORT_GAP);
  for (const l of links) {
    if (l.from === l.to || !facing(l.fromSide, l.toSide) || across(l.fromSide) !== across(l.toSide)) continue;
    const a = nodes[l.from], b = nodes[l.to];
    const base = (n) => (across(l.fromSide) ? n.y : n.x);
    const pa = base(a) + l.fromT, pb = base(b) + l.toT;
    if (Math.abs(pa - pb) < 0.01) continue;
    const [a0, a1] = sideRange(a, l.fromSide), [b0, b1] = sideRange(b, l.toSide);
    const fromM = l.fromGroup.find((m) => m.link === l && m.end === 'from');
    const toM = l.toGroup.find((m) => m.link === l && m.end === 'to');
    if (pb >= a0 && pb <= a1 && room(fromM, pb - base(a))) l.fromT = pb - base(a);
    else if (pa >= b0 && pa <= b1 && room(toM, pa - base(b))) l.toT = pa - base(b);
  }
  for (const l of links) { delete l.fromGroup; delete l.toGroup; }
}

// ---------------------------------------------------------------- what a path costs

/** The runs of the links drawn so far, and the lines to keep off, priced for a new path. */
/** The straight runs of an orthogonal path: {h (horizontal), c (its line), lo, hi}. */
export function runsOf(pts) {
  const out = [];
  for (let k = 1; k < pts.length; k++) {
    const [x1, y1] = pts[k - 1], [x2, y2] = pts[k];
    const h = Math.abs(y1 - y2) < 0.01;
    out.push(h ? { h, c: y1, lo: Math.min(x1, x2), hi: Math.max(x1, x2) } : { h, c: x1, lo: Math.min(y1, y2), hi: Math.max(y1, y2) });
  }
  return out;
}

class Drawn {
  constructor(soft, sep = SEP) { this.runs = []; this.soft = soft; this.sep = sep; }
  addPath(pts) { this.runs.push(...runsOf(pts)); }
  /** Extra cost of a run on line `c` from `lo` to `hi` (horizontal when `h`). */
  price(h, c, lo, hi) {
    let p = 0;
    for (const r of this.runs) {
      if (r.h === h) {
        const o = Math.min(hi, r.hi) - Math.max(lo, r.lo);
        const d = Math.abs(r.c - c);
        // Runs on one line that nearly meet read as one link.
        if (o <= 0) { if (d < SEP / 2 && o > -SEP) p += CROSS; continue; }
        if (d < SEP / 2) p += SHARE * o;
        else if (d < this.sep) p += NEAR * o;
      } else if (r.c >= lo && r.c < hi && c > r.lo && c < r.hi) p += CROSS;
    }
    for (const s of this.soft) {
      if (s.h !== h || Math.abs(s.c - c) >= SOFT_D) continue;
      const o = Math.min(hi, s.hi) - Math.max(lo, s.lo);
      if (o > 0) p += SOFT * o;
    }
    return p;
  }
  /** The part of a path's price for running along other links or soft lines (crossings left out). */
  nearPrice(pts) {
    let p = 0;
    for (let k = 1; k < pts.length; k++) {
      const [x1, y1] = pts[k - 1], [x2, y2] = pts[k];
      const h = Math.abs(y1 - y2) < 0.01;
      const c = h ? y1 : x1, lo = h ? Math.min(x1, x2) : Math.min(y1, y2), hi = h ? Math.max(x1, x2) : Math.max(y1, y2);
      for (const r of this.runs) {
        if (r.h !== h) continue;
        const o = Math.min(hi, r.hi) - Math.max(lo, r.lo);
        if (o > 0 && Math.abs(r.c - c) < this.sep) p += o;
      }
      for (const s of this.soft) {
        if (s.h === h && Math.abs(s.c - c) < SOFT_D && Math.min(hi, s.hi) - Math.max(lo, s.lo) > 0) p += 1;
      }
    }
    return p;
  }
  pathPrice(pts) {
    let p = 0;
    for (let k = 1; k < pts.length; k++) {
      const [x1, y1] = pts[k - 1], [x2, y2] = pts[k];
      const h = Math.abs(y1 - y2) < 0.01;
      p += h ? this.price(true, y1, Math.min(x1, x2), Math.max(x1, x2)) : this.price(false, x1, Math.min(y1, y2), Math.max(y1, y2));
    }
    return p;
  }
}

export function pathLength(pts) {
  let s = 0;
  for (let k = 1; k < pts.length; k++) s += Math.abs(pts[k][0] - pts[k - 1][0]) + Math.abs(pts[k][1] - pts[k - 1][1]);
  return s;
}

const pathCost = (pts, drawn) => pathLength(pts) + BEND * (pts.length - 2) + drawn.pathPrice(pts);

// ---------------------------------------------------------------- search

class Heap {
  constructor() { this.k = []; this.v = []; }
  push(key, val) {
    const k = this.k, v = this.v;
    let i = k.length;
    k.push(key); v.push(val);
    while (i > 0) {
      const p = (i - 1) >> 1;
      if (k[p] < key || (k[p] === key && v[p] <= val)) break;
      k[i] = k[p]; v[i] = v[p]; i = p;
    }
    k[i] = key; v[i] = val;
  }
  pop() {
    const k = this.k, v = this.v;
    const top = v[0];
    const lk = k.pop(), lv = v.pop();
    if (k.length) {
      let i = 0;
      for (;;) {
        let c = 2 * i + 1;
        if (c >= k.length) break;
        if (c + 1 < k.length && (k[c + 1] < k[c] || (k[c + 1] === k[c] && v[c + 1] < v[c]))) c++;
        if (lk < k[c] || (lk === k[c] && lv <= v[c])) break;
        k[i] = k[c]; v[i] = v[c]; i = c;
      }
      k[i] = lk; v[i] = lv;
    }
    return top;
  }
  get size() { return this.k.length; }
}

const half = (v) => Math.round(v * 2) / 2;

function gridLines(values) {
  const s = [...new Set(values.map(half))].sort((a, b) => a - b);
  const out = [];
  for (let i = 0; i < s.length; i++) {
    out.push(s[i]);
    if (i + 1 < s.length && s[i + 1] - s[i] > 24) out.push(half((s[i] + s[i + 1]) / 2));
  }
  return out;
}

const inside = (r, x, y) => x > r.x0 + 0.01 && x < r.x1 - 0.01 && y > r.y0 + 0.01 && y < r.y1 - 0.01;

function segBlocked(rects, x1, y1, x2, y2) {
  const lx = Math.min(x1, x2), hx = Math.max(x1, x2), ly = Math.min(y1, y2), hy = Math.max(y1, y2);
  for (const r of rects) {
    if (lx === hx) {
      if (lx > r.x0 + 0.01 && lx < r.x1 - 0.01 && hy > r.y0 + 0.01 && ly < r.y1 - 0.01) return true;
    } else if (ly > r.y0 + 0.01 && ly < r.y1 - 0.01 && hx > r.x0 + 0.01 && lx < r.x1 - 0.01) return true;
  }
  return false;
}

const pathBlocked = (pts, rects) => pts.some((p, k) => k > 0 && segBlocked(rects, pts[k - 1][0], pts[k - 1][1], p[0], p[1]));

/**
 * Cheapest orthogonal path from point `s` leaving in direction `sd` to point `e` entered in
 * direction `ind`, around `rects`, on the grid of lines through the obstacles' edges, the channels
 * between them and the places beside the links already drawn. Cost: length, bends, and what
 * `drawn` charges for running along or across other links. Returns the corner points from s to e,
 * or null when the obstacles leave no way.
 */
function search(s, sd, e, ind, rects, drawn) {
  // First within a window around the two ends (most routes keep to it), then over everything.
  const W = 260;
  const win = { x0: Math.min(s[0], e[0]) - W, x1: Math.max(s[0], e[0]) + W, y0: Math.min(s[1], e[1]) - W, y1: Math.max(s[1], e[1]) + W };
  return searchIn(s, sd, e, ind, rects, drawn, win) || searchIn(s, sd, e, ind, rects, drawn, null);
}

function searchIn(s, sd, e, ind, rects, drawn, win) {
  const besideX = [], besideY = [];
  for (const r of drawn.runs) (r.h ? besideY : besideX).push(r.c, r.c - drawn.sep, r.c + drawn.sep);
  const inX = (v) => !win || (v >= win.x0 && v <= win.x1), inY = (v) => !win || (v >= win.y0 && v <= win.y1);
  const xs = gridLines([s[0], e[0], ...[...rects.flatMap((r) => [r.x0, r.x1]), ...besideX].filter(inX)]);
  const ys = gridLines([s[1], e[1], ...[...rects.flatMap((r) => [r.y0, r.y1]), ...besideY].filter(inY)]);
  xs.unshift(Math.min(xs[0], s[0], e[0]) - 40); xs.push(Math.max(xs[xs.length - 1], s[0], e[0]) + 40);
  ys.unshift(Math.min(ys[0], s[1], e[1]) - 40); ys.push(Math.max(ys[ys.length - 1], s[1], e[1]) + 40);
  const nx = xs.length, ny = ys.length;
  const si = xs.indexOf(half(s[0])), sj = ys.indexOf(half(s[1]));
  const ei = xs.indexOf(half(e[0])), ej = ys.indexOf(half(e[1]));
  if (si < 0 || sj < 0 || ei < 0 || ej < 0) return null;

  // Which grid points are free, and which steps between neighbours cross no obstacle: worked out
  // when the search first reaches them (0 unknown, 1 free, 2 blocked).
  const open = new Uint8Array(nx * ny);
  const stepX = new Uint8Array(nx * ny); // from (i, j) to (i + 1, j)
  const stepY = new Uint8Array(nx * ny); // from (i, j) to (i, j + 1)
  const priceX = new Float64Array(nx * ny), priceY = new Float64Array(nx * ny);
  const isOpen = (i, j, c) => {
    if (!open[c]) open[c] = (i === ei && j === ej) || !rects.some((r) => inside(r, xs[i], ys[j])) ? 1 : 2;
    return open[c] === 1;
  };
  const canStepX = (i, j, c) => {
    if (!stepX[c]) {
      stepX[c] = segBlocked(rects, xs[i], ys[j], xs[i + 1], ys[j]) ? 2 : 1;
      if (stepX[c] === 1) priceX[c] = drawn.price(true, ys[j], xs[i], xs[i + 1]);
    }
    return stepX[c] === 1;
  };
  const canStepY = (i, j, c) => {
    if (!stepY[c]) {
      stepY[c] = segBlocked(rects, xs[i], ys[j], xs[i], ys[j + 1]) ? 2 : 1;
      if (stepY[c] === 1) priceY[c] = drawn.price(false, xs[i], ys[j], ys[j + 1]);
    }
    return stepY[c] === 1;
  };

  const DX = [1, -1, 0, 0], DY = [0, 0, 1, -1];
  const dirIndex = (d) => (d[0] === 1 ? 0 : d[0] === -1 ? 1 : d[1] === 1 ? 2 : 3);
  const startDir = dirIndex(sd), endDir = dirIndex(ind);
  const mx = (s[0] + e[0]) / 2, my = (s[1] + e[1]) / 2;
  const ex = xs[ei], ey = ys[ej];
  const N = nx * ny * 4;
  const dist = new Float64Array(N).fill(Infinity);
  const prev = new Int32Array(N).fill(-1);
  const heap = new Heap();
  const start = ((sj * nx + si) << 2) | startDir;
  dist[start] = 0;
  // A*: the remaining length is a lower bound of the remaining cost.
  heap.push(Math.abs(s[0] - ex) + Math.abs(s[1] - ey), start);
  let goal = -1, best = Infinity;
  while (heap.size) {
    const f = heap.k[0];
    const cur = heap.pop();
    if (f >= best) break;
    const here = dist[cur];
    const d = cur & 3, cell = cur >> 2, i = cell % nx, j = (cell - i) / nx;
    if (f > here + Math.abs(xs[i] - ex) + Math.abs(ys[j] - ey) + 1e-9) continue; // stale entry
    if (i === ei && j === ej) {
      const final = here + (d === endDir ? 0 : BEND);
      if (final < best) { best = final; goal = cur; }
      continue;
    }
    for (let nd = 0; nd < 4; nd++) {
      if (nd === (d ^ 1)) continue; // no U-turn on the spot
      const ni = i + DX[nd], nj = j + DY[nd];
      if (ni < 0 || nj < 0 || ni >= nx || nj >= ny) continue;
      const ncell = nj * nx + ni;
      if (!isOpen(ni, nj, ncell)) continue;
      let len, price;
      if (nd < 2) {
        const c = nd === 0 ? cell : ncell, ci = nd === 0 ? i : ni;
        if (!canStepX(ci, j, c)) continue;
        len = Math.abs(xs[ni] - xs[i]);
        price = priceX[c];
      } else {
        const c = nd === 2 ? cell : ncell, cj = nd === 2 ? j : nj;
        if (!canStepY(i, cj, c)) continue;
        len = Math.abs(ys[nj] - ys[j]);
        price = priceY[c];
      }
      // A turn costs a bend, plus a little for every px its new run lies off the middle between
      // the two ends, so that equal routes pick the centred channel.
      const turn = nd === d ? 0 : BEND + CENTRE * (nd >= 2 ? Math.abs(xs[i] - mx) : Math.abs(ys[j] - my));
      const cost = here + len + turn + price;
      const next = (ncell << 2) | nd;
      if (cost < dist[next] - 1e-9) {
        dist[next] = cost;
        prev[next] = cur;
        heap.push(cost + Math.abs(xs[ni] - ex) + Math.abs(ys[nj] - ey), next);
      }
    }
  }
  if (goal < 0) return null;
  const pts = [];
  for (let c = goal; c >= 0; c = prev[c]) {
    const cell = c >> 2, i = cell % nx, j = (cell - i) / nx;
    pts.push([xs[i], ys[j]]);
  }
  return pts.reverse();
}

function simplify(points) {
  const out = [];
  for (const p of points) {
    const last = out[out.length - 1];
    if (last && Math.abs(last[0] - p[0]) < 0.01 && Math.abs(last[1] - p[1]) < 0.01) continue;
    if (out.length >= 2) {
      const a = out[out.length - 2], b = out[out.length - 1];
      if ((Math.abs(a[0] - b[0]) < 0.01 && Math.abs(b[0] - p[0]) < 0.01) || (Math.abs(a[1] - b[1]) < 0.01 && Math.abs(b[1] - p[1]) < 0.01)) {
        out[out.length - 1] = p;
        continue;
      }
    }
    out.push(p);
  }
  return out;
}

const JOG = 6; // a step across shorter than this reads as a kink, not a turn

/**
 * Takes the kinks out of a path: a step of a few px between two runs in one direction (the
 * search keeps a run a step away from another link's) is removed by moving the run after it
 * (or, at the path's end, the run before it) onto the line of the other; the ends stay.
 */
export function unjog(points) {
  let pts = points.map((p) => [p[0], p[1]]);
  for (let guard = 0; guard < 8; guard++) {
    let done = true;
    for (let k = 1; k + 2 < pts.length; k++) {
      const [a, b, c, d] = [pts[k - 1], pts[k], pts[k + 1], pts[k + 2]];
      const vertical = Math.abs(b[0] - c[0]) < 0.01;
      const step = vertical ? Math.abs(b[1] - c[1]) : Math.abs(b[0] - c[0]);
      if (step < 0.01 || step >= JOG) continue;
      // a-b and c-d run the same way across the step: a Z with a tiny middle.
      const alongAB = vertical ? Math.abs(a[1] - b[1]) < 0.01 : Math.abs(a[0] - b[0]) < 0.01;
      const alongCD = vertical ? Math.abs(c[1] - d[1]) < 0.01 : Math.abs(c[0] - d[0]) < 0.01;
      if (!alongAB || !alongCD) continue;
      const axis = vertical ? 1 : 0;
      if (k + 2 < pts.length - 1) {
        // The run c-d moves onto b's line; the corner after d follows.
        c[axis] = b[axis]; d[axis] = b[axis];
      } else if (k - 1 > 0) {
        a[axis] = c[axis]; b[axis] = c[axis];
      } else continue;
      pts = simplify(pts);
      done = false;
      break;
    }
    if (done) break;
  }
  return pts;
}

const ahead = (from, d, to) => (to[0] - from[0]) * d[0] + (to[1] - from[1]) * d[1];

// The plain shapes a link takes when nothing is in their way: straight, one bend, two bends
// through the middle between the ends, or a bracket for two ends facing the same way.
function plainRoutes(p0, sd, p3, ed) {
  const ind = [-ed[0], -ed[1]];
  const out = [];
  if (sd[0] === ind[0] && sd[1] === ind[1]) {
    const gap = ahead(p0, sd, p3);
    const aligned = sd[0] !== 0 ? Math.abs(p0[1] - p3[1]) < 0.01 : Math.abs(p0[0] - p3[0]) < 0.01;
    if (aligned && gap > 0) out.push([p0, p3]);
    else if (gap >= 2 * MIN_RUN) {
      out.push(sd[0] !== 0
        ? [p0, [(p0[0] + p3[0]) / 2, p0[1]], [(p0[0] + p3[0]) / 2, p3[1]], p3]
        : [p0, [p0[0], (p0[1] + p3[1]) / 2], [p3[0], (p0[1] + p3[1]) / 2], p3]);
    }
  } else if (sd[0] * ind[0] + sd[1] * ind[1] === 0) {
    const corner = sd[0] !== 0 ? [p3[0], p0[1]] : [p0[0], p3[1]];
    if (ahead(p0, sd, corner) >= MIN_RUN && ahead(corner, ind, p3) >= MIN_RUN) out.push([p0, corner, p3]);
  } else if (sd[0] === ed[0] && sd[1] === ed[1]) {
    const proj = (p) => p[0] * sd[0] + p[1] * sd[1];
    const level = Math.max(proj(p0), proj(p3)) + STUB;
    const q0 = [p0[0] + sd[0] * (level - proj(p0)), p0[1] + sd[1] * (level - proj(p0))];
    const q3 = [p3[0] + sd[0] * (level - proj(p3)), p3[1] + sd[1] * (level - proj(p3))];
    out.push([p0, q0, q3, p3]);
  }
  return out;
}

/** A small loop off one side, for a link from an element to itself. */
function selfLoop(p0, p3, d) {
  return [p0, [p0[0] + d[0] * LOOP, p0[1] + d[1] * LOOP], [p3[0] + d[0] * LOOP, p3[1] + d[1] * LOOP], p3];
}

// Obstacles for one link: the other elements with clearance; its own two ends without, shrunk,
// so that a path cannot cut through them. An obstacle that the link's end runs reach into gives
// up its clearance (elements placed close together), or is left out when even that is too much.
function obstaclesFor(l, boxes, ends, extra, s, e) {
  const out = [];
  boxes.forEach((b, k) => {
    if (k === l.from || k === l.to) {
      const n = ends[k];
      out.push({ x0: n.x + 6, y0: n.y + 6, x1: n.x + n.w - 6, y1: n.y + n.h - 6, own: true });
      return;
    }
    if (!inside(b.padded, s[0], s[1]) && !inside(b.padded, e[0], e[1])) out.push(b.padded);
    else if (!inside(b.bare, s[0], s[1]) && !inside(b.bare, e[0], e[1])) out.push(b.bare);
  });
  for (const r of extra) if (!inside(r, s[0], s[1]) && !inside(r, e[0], e[1])) out.push(r);
  return out;
}

/**
 * Gives every link its `points` (an orthogonal polyline from its start side to its end side).
 * `extraObstacles` ({x, y, w, h}) are areas no link may cross (band headings); `soft` lines
 * ({h, c, lo, hi}: horizontal when h, at c, from lo to hi) are borders links keep off where they
 * can; `sep` is how far apart parallel runs of different links are kept (SEP unless given).
 * Links are routed shortest first, each keeping apart from those drawn before it.
 */
export function routeLinks(nodes, links, extraObstacles = [], { soft = [], sep = SEP } = {}) {
  for (const l of links) if (l.from === l.to && l.toSide !== l.fromSide) l.toSide = l.fromSide;
  assignPorts(nodes, links);
  const drawn = new Drawn(soft, sep);
  const boxes = nodes.map((n) => ({
    padded: { x0: n.x - PAD, y0: n.y - PAD, x1: n.x + n.w + PAD, y1: n.y + n.h + PAD },
    bare: { x0: n.x, y0: n.y, x1: n.x + n.w, y1: n.y + n.h },
  }));
  const extra = extraObstacles.map((r) => ({ x0: r.x, y0: r.y, x1: r.x + r.w, y1: r.y + r.h }));
  const plan = links.map((l) => {
    const a = nodes[l.from], b = nodes[l.to];
    const p0 = sidePoint(a, l.fromSide, l.fromT).map(half), p3 = sidePoint(b, l.toSide, l.toT).map(half);
    return { l, p0, p3, far: Math.abs(p0[0] - p3[0]) + Math.abs(p0[1] - p3[1]) };
  });
  plan.sort((p, q) => (p.l.from === p.l.to ? 0 : 1) - (q.l.from === q.l.to ? 0 : 1) || p.far - q.far || p.l.index - q.l.index);
  for (const { l, p0, p3 } of plan) {
    const sd = DIR[l.fromSide], ed = DIR[l.toSide];
    if (l.from === l.to) {
      l.points = selfLoop(p0, p3, sd);
      drawn.addPath(l.points);
      continue;
    }
    const s = [p0[0] + sd[0] * STUB, p0[1] + sd[1] * STUB];
    const e = [p3[0] + ed[0] * STUB, p3[1] + ed[1] * STUB];
    const rects = obstaclesFor(l, boxes, nodes, extra, s, e);
    let best = null, bestCost = Infinity;
    for (const r of plainRoutes(p0, sd, p3, ed)) {
      if (pathBlocked(r, rects)) continue;
      const c = pathCost(r, drawn);
      if (c < bestCost) { best = r; bestCost = c; }
    }
    // A plain shape that costs no more than its length and bends is as good as it gets; one that
    // only crosses one other link, running along none, is as good as a search would find.
    const plain = best ? pathLength(best) + BEND * (best.length - 2) : 0;
    const settled = best && (bestCost <= plain + 0.01 || (bestCost <= plain + CROSS + 0.01 && drawn.nearPrice(best) === 0));
    if (!settled) {
      const searchRects = rects.map((r) => (r.own ? { x0: r.x0 - 6 - STUB + 0.5, y0: r.y0 - 6 - STUB + 0.5, x1: r.x1 + 6 + STUB - 0.5, y1: r.y1 + 6 + STUB - 0.5 } : r))
        .filter((r) => !inside(r, s[0], s[1]) && !inside(r, e[0], e[1]));
      const mid = search(s, sd, e, [-ed[0], -ed[1]], searchRects, drawn);
      if (mid) {
        const r = simplify([p0, ...mid, p3]);
        const c = pathCost(r, drawn);
        if (c < bestCost) { best = r; bestCost = c; }
      }
    }
    l.points = unjog(simplify(best || [p0, s, sd[0] !== 0 ? [s[0], e[1]] : [e[0], s[1]], e, p3]));
    drawn.addPath(l.points);
  }
}
