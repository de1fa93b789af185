// Connector geometry: where links attach to their elements, and orthogonal paths between them
// that go around the other elements.

import { cylinderCap } from './nodes.mjs';

const DIR = { left: [-1, 0], right: [1, 0], top: [0, -1], bottom: [0, 1] };
const STUB = 20;   // straight run out of and into a side, room for the arrowhead
const PAD = 12;    // clearance kept around elements
const BEND = 28;   // cost of one bend, in px of length
const SHARE = 3;   // extra cost per px run along another link
const CENTRE = 0.2;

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

/** Spreads the links on each side of each element, ordered by where the other end lies. */
export function assignPorts(nodes, links) {
  const groups = new Map();
  const add = (node, side, link, end, other) => {
    const key = `${node}|${side}`;
    if (!groups.has(key)) groups.set(key, []);
    const o = nodes[other];
    const along = side === 'left' || side === 'right' ? o.y + o.h / 2 : o.x + o.w / 2;
    groups.get(key).push({ link, end, along });
  };
  for (const l of links) {
    add(l.from, l.fromSide, l, 'from', l.to);
    add(l.to, l.toSide, l, 'to', l.from);
  }
  for (const [key, members] of groups) {
    const [ni, side] = key.split('|');
    const n = nodes[Number(ni)];
    const len = side === 'left' || side === 'right' ? n.h : n.w;
    const inset = Math.min(len * 0.2, 14);
    members.sort((a, b) => a.along - b.along || a.link.index - b.link.index || (a.end === 'from' ? -1 : 1));
    members.forEach((m, k) => {
      m.link[m.end + 'T'] = inset + ((len - 2 * inset) * (k + 1)) / (members.length + 1);
      m.link[m.end + 'Alone'] = members.length === 1;
    });
  }
  // A link between facing sides that overlap is drawn straight when nothing else shares them.
  for (const l of links) {
    const a = nodes[l.from], b = nodes[l.to];
    const horiz = (l.fromSide === 'right' && l.toSide === 'left') || (l.fromSide === 'left' && l.toSide === 'right');
    const vert = (l.fromSide === 'bottom' && l.toSide === 'top') || (l.fromSide === 'top' && l.toSide === 'bottom');
    if (!(horiz || vert) || !l.fromAlone || !l.toAlone) continue;
    const lo = horiz ? Math.max(a.y, b.y) + 10 : Math.max(a.x, b.x) + 10;
    const hi = horiz ? Math.min(a.y + a.h, b.y + b.h) - 10 : Math.min(a.x + a.w, b.x + b.w) - 10;
    if (lo > hi) continue;
    const fa = (horiz ? a.y : a.x) + l.fromT, tb = (horiz ? b.y : b.x) + l.toT;
    const at = fa >= lo && fa <= hi ? fa : tb >= lo && tb <= hi ? tb : (lo + hi) / 2;
    l.fromT = at - (horiz ? a.y : a.x);
    l.toT = at - (horiz ? b.y : b.x);
  }
}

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

function uniqSorted(values) {
  const s = [...new Set(values.map((v) => Math.round(v * 2) / 2))].sort((a, b) => a - b);
  const out = [];
  for (let i = 0; i < s.length; i++) {
    out.push(s[i]);
    if (i + 1 < s.length && s[i + 1] - s[i] > 24) out.push((s[i] + s[i + 1]) / 2);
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

/** Runs of drawn links, by the line they lie on, for looking up where a new link would share. */
class Runs {
  constructor() { this.lines = new Map(); }
  add(horizontal, c, lo, hi) {
    const key = (horizontal ? 'h' : 'v') + Math.round(c);
    if (!this.lines.has(key)) this.lines.set(key, []);
    this.lines.get(key).push([lo, hi]);
  }
  /** Length of lo..hi on the given line that is already taken. */
  shared(horizontal, c, lo, hi) {
    const runs = this.lines.get((horizontal ? 'h' : 'v') + Math.round(c));
    if (!runs) return 0;
    let s = 0;
    for (const [a, b] of runs) {
      const o = Math.min(hi, b) - Math.max(lo, a);
      if (o > 0) s += o;
    }
    return s;
  }
}

/**
 * Cheapest orthogonal path from point `s` leaving in direction `sd` to point `e` entered against
 * direction `ed`, around `rects`, on the grid of lines through the obstacles' edges and the
 * channels between them. Cost: length, bends and runs along drawn links. Returns the corner
 * points from s to e, or null when the elements leave no way.
 */
function search(s, sd, e, ed, rects, runs) {
  const xs = uniqSorted([s[0], e[0], ...rects.flatMap((r) => [r.x0, r.x1])]);
  const ys = uniqSorted([s[1], e[1], ...rects.flatMap((r) => [r.y0, r.y1])]);
  xs.unshift(Math.min(xs[0], s[0], e[0]) - 40); xs.push(Math.max(xs[xs.length - 1], s[0], e[0]) + 40);
  ys.unshift(Math.min(ys[0], s[1], e[1]) - 40); ys.push(Math.max(ys[ys.length - 1], s[1], e[1]) + 40);
  const nx = xs.length, ny = ys.length;
  const si = xs.indexOf(Math.round(s[0] * 2) / 2), sj = ys.indexOf(Math.round(s[1] * 2) / 2);
  const ei = xs.indexOf(Math.round(e[0] * 2) / 2), ej = ys.indexOf(Math.round(e[1] * 2) / 2);
  if (si < 0 || sj < 0 || ei < 0 || ej < 0) return null;

  // Which grid points are free, and which steps between neighbours cross no obstacle: worked out
  // when the search first reaches them (0 unknown, 1 free, 2 blocked).
  const open = new Uint8Array(nx * ny);
  const stepX = new Uint8Array(nx * ny); // from (i, j) to (i + 1, j)
  const stepY = new Uint8Array(nx * ny); // from (i, j) to (i, j + 1)
  const sharedX = new Float64Array(nx * ny), sharedY = new Float64Array(nx * ny);
  const isOpen = (i, j, c) => {
    if (!open[c]) open[c] = (i === ei && j === ej) || !rects.some((r) => inside(r, xs[i], ys[j])) ? 1 : 2;
    return open[c] === 1;
  };
  const canStepX = (i, j, c) => {
    if (!stepX[c]) {
      stepX[c] = segBlocked(rects, xs[i], ys[j], xs[i + 1], ys[j]) ? 2 : 1;
      if (stepX[c] === 1) sharedX[c] = runs.shared(true, ys[j], xs[i], xs[i + 1]);
    }
    return stepX[c] === 1;
  };
  const canStepY = (i, j, c) => {
    if (!stepY[c]) {
      stepY[c] = segBlocked(rects, xs[i], ys[j], xs[i], ys[j + 1]) ? 2 : 1;
      if (stepY[c] === 1) sharedY[c] = runs.shared(false, xs[i], ys[j], ys[j + 1]);
    }
    return stepY[c] === 1;
  };

  const DX = [1, -1, 0, 0], DY = [0, 0, 1, -1];
  const dirIndex = (d) => (d[0] === 1 ? 0 : d[0] === -1 ? 1 : d[1] === 1 ? 2 : 3);
  const startDir = dirIndex(sd), endDir = dirIndex([-ed[0], -ed[1]]);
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
      let len, share;
      if (nd < 2) {
        const c = nd === 0 ? cell : ncell, ci = nd === 0 ? i : ni;
        if (!canStepX(ci, j, c)) continue;
        len = Math.abs(xs[ni] - xs[i]);
        share = sharedX[c];
      } else {
        const c = nd === 2 ? cell : ncell, cj = nd === 2 ? j : nj;
        if (!canStepY(i, cj, c)) continue;
        len = Math.abs(ys[nj] - ys[j]);
        share = sharedY[c];
      }
      // A turn costs a bend, plus a little for every px its new run lies off the middle between
      // the two ends, so that equal routes pick the centred channel.
      const turn = nd === d ? 0 : BEND + CENTRE * (nd >= 2 ? Math.abs(xs[i] - mx) : Math.abs(ys[j] - my));
      const cost = here + len + turn + SHARE * share;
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
    if (out.length && out[out.length - 1][0] === p[0] && out[out.length - 1][1] === p[1]) continue;
    if (out.length >= 2) {
      const a = out[out.length - 2], b = out[out.length - 1];
      if ((a[0] === b[0] && b[0] === p[0]) || (a[1] === b[1] && b[1] === p[1])) { out[out.length - 1] = p; continue; }
    }
    out.push(p);
  }
  return out;
}

// The simple shapes a link takes when nothing is in their way: straight, one bend, or two bends
// through the middle between the ends. Checked before the full search, which they make rare.
function simpleRoutes(s, sd, e, ed) {
  const out = [];
  const ahead = (from, d, to) => (to[0] - from[0]) * d[0] + (to[1] - from[1]) * d[1];
  const inDir = [-ed[0], -ed[1]];
  if (sd[0] === inDir[0] && sd[1] === inDir[1]) {
    const straight = sd[0] !== 0 ? s[1] === e[1] : s[0] === e[0];
    if (straight && ahead(s, sd, e) > 0) out.push([s, e]);
    if (ahead(s, sd, e) > 0) {
      out.push(sd[0] !== 0
        ? [s, [(s[0] + e[0]) / 2, s[1]], [(s[0] + e[0]) / 2, e[1]], e]
        : [s, [s[0], (s[1] + e[1]) / 2], [e[0], (s[1] + e[1]) / 2], e]);
    }
  } else if (sd[0] * inDir[0] + sd[1] * inDir[1] === 0) {
    const corner = sd[0] !== 0 ? [e[0], s[1]] : [s[0], e[1]];
    if (ahead(s, sd, corner) > 0 && ahead(corner, inDir, e) > 0) out.push([s, corner, e]);
  }
  return out;
}

function clear(route, rects, runs) {
  for (let k = 1; k < route.length; k++) {
    const [x1, y1] = route[k - 1], [x2, y2] = route[k];
    if (segBlocked(rects, x1, y1, x2, y2)) return false;
    const h = y1 === y2;
    if (runs.shared(h, h ? y1 : x1, Math.min(h ? x1 : y1, h ? x2 : y2), Math.max(h ? x1 : y1, h ? x2 : y2)) > 0) return false;
  }
  return true;
}

// Plain fallback when no way around exists: out, across, in.
function elbow(s, sd, e) {
  if (sd[0] !== 0) {
    const mx = (s[0] + e[0]) / 2;
    return [s, [mx, s[1]], [mx, e[1]], e];
  }
  const my = (s[1] + e[1]) / 2;
  return [s, [s[0], my], [e[0], my], e];
}

/** Gives every link its `points` (an orthogonal polyline from start to end). */
export function routeLinks(nodes, links, extraObstacles = []) {
  assignPorts(nodes, links);
  const runs = new Runs();
  const boxes = nodes.map((n) => ({ x0: n.x - PAD, y0: n.y - PAD, x1: n.x + n.w + PAD, y1: n.y + n.h + PAD }));
  const extra = extraObstacles.map((r) => ({ x0: r.x, y0: r.y, x1: r.x + r.w, y1: r.y + r.h }));
  for (const l of links) {
    const a = nodes[l.from], b = nodes[l.to];
    const sd = DIR[l.fromSide], ed = DIR[l.toSide];
    const half = (p) => [Math.round(p[0] * 2) / 2, Math.round(p[1] * 2) / 2];
    const p0 = half(sidePoint(a, l.fromSide, l.fromT)), p3 = half(sidePoint(b, l.toSide, l.toT));
    const s = [p0[0] + sd[0] * STUB, p0[1] + sd[1] * STUB];
    const e = [p3[0] + ed[0] * STUB, p3[1] + ed[1] * STUB];
    // Elements that the stubs themselves reach into cannot be obstacles for this link.
    const rects = [...boxes, ...extra].filter((r) => !inside(r, s[0], s[1]) && !inside(r, e[0], e[1]));
    const mid = simpleRoutes(s, sd, e, ed).find((r) => clear(r, rects, runs)) || search(s, sd, e, ed, rects, runs);
    const pts = simplify(mid ? [p0, ...mid, p3] : [p0, ...elbow(s, sd, e), p3]);
    l.points = pts;
    for (let k = 1; k < pts.length; k++) {
      const [x1, y1] = pts[k - 1], [x2, y2] = pts[k];
      if (y1 === y2) runs.add(true, y1, Math.min(x1, x2), Math.max(x1, x2));
      else if (x1 === x2) runs.add(false, x1, Math.min(y1, y2), Math.max(y1, y2));
    }
  }
}
