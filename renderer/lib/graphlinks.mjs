// The links of graph drawings on the author's grid (graphgrid.mjs): which sides they leave and
// enter by, the room their labels need in the gaps between columns and rows, and where labels
// that share a gap want to stand once the links are routed.

import { linkLabelBox, MERGED } from './labels.mjs';

export const UPRIGHT_LABEL = 150; // longest line of the label of a link that runs up or down

/** The rectangle of cells its members take. */
export function rectOf(cell, members) {
  const cs = members.map((i) => cell[i].c), rs = members.map((i) => cell[i].r);
  return { c0: Math.min(...cs), c1: Math.max(...cs), r0: Math.min(...rs), r1: Math.max(...rs) };
}

/**
 * The cells a boundary's name sits over: in the frame's top row, the leftmost element that no
 * link reaches straight from above (unless a corner cell of that row is empty: the name goes
 * there, see placeArchitecture; or the frame has one row and one element).
 */
export function namedCells(cell, frames, links = []) {
  const out = new Set();
  const taken = new Set(cell.map((p) => `${p.c},${p.r}`));
  const fromAbove = new Set();
  for (const l of links) {
    const a = cell[l.from], b = cell[l.to];
    if (a.c === b.c && a.r !== b.r) fromAbove.add(a.r > b.r ? l.from : l.to);
  }
  for (const f of frames) {
    if (!f.label) continue;
    const box = rectOf(cell, f.members);
    const free = box.r1 > box.r0 && box.c1 > box.c0 && (!taken.has(`${box.c0},${box.r0}`) || !taken.has(`${box.c1},${box.r0}`));
    if (free) continue;
    const top = cell.map((p, i) => i).filter((i) => cell[i].r === box.r0 && cell[i].c >= box.c0 && cell[i].c <= box.c1).sort((p, q) => cell[p].c - cell[q].c);
    const quiet = top.find((i) => !fromAbove.has(i));
    if (quiet !== undefined) out.add(`${cell[quiet].c},${box.r0}`);
    else if (top.length) out.add(`${cell[top[0]].c},${box.r0}`);
  }
  return out;
}

// ---------------------------------------------------------------- sides

const OPP = { left: 'right', right: 'left', top: 'bottom', bottom: 'top' };
const HORIZ = (s) => s === 'left' || s === 'right';

// Does `side` of an element at cell a point towards cell b?
function towards(side, a, b) {
  return { right: b.c > a.c, left: b.c < a.c, bottom: b.r > a.r, top: b.r < a.r }[side];
}

/**
 * Which sides each link leaves and enters by. Elements in one row are joined side to side,
 * in one column top to bottom; others leave by the side that faces along the reading direction
 * (left to right), unless the author named sides that make sense here. Then the links on a
 * crowded side that could as well leave by the neighbouring side facing their other end move
 * there, so that the links at a busy box spread around its edges.
 */
export function chooseSides(links, cell, nodes, headed = new Set(), named = new Set()) {
  // Two rows lie in one row of bands when no headed row lies after the first, up to the second.
  const sameTier = (a, b) => ![...headed].some((r) => r > Math.min(a.r, b.r) && r <= Math.max(a.r, b.r));
  // Under a heading: a row of a dataflow's bands, or a cell under a boundary's name.
  const under = (p) => headed.has(p.r) || named.has(`${p.c},${p.r}`);
  const counts = new Map();
  const taken = new Set(cell.map((p) => `${p.c},${p.r}`));
  // Is a cell strictly between a and b on their common row (column) taken?
  const blocked = (a, b) => {
    if (a.r === b.r) { for (let c = Math.min(a.c, b.c) + 1; c < Math.max(a.c, b.c); c++) if (taken.has(`${c},${a.r}`)) return true; }
    else if (a.c === b.c) { for (let r = Math.min(a.r, b.r) + 1; r < Math.max(a.r, b.r); r++) if (taken.has(`${a.c},${r}`)) return true; }
    return false;
  };
  const C = Math.max(...cell.map((p) => p.c));
  const add = (i, s, d) => counts.set(`${i}|${s}`, (counts.get(`${i}|${s}`) || 0) + d);
  for (const l of links) {
    const a = cell[l.from], b = cell[l.to];
    if (!l.given) l.given = { fromSide: l.fromSide, toSide: l.toSide };
    const given = l.given;
    let fs, ts;
    if (l.from === l.to) { fs = given.fromSide || 'right'; ts = fs; }
    // In one row or column with an element between: a bracket round it, on the outer side.
    else if (blocked(a, b)) { fs = a.r === b.r ? (a.r === 0 ? 'top' : 'bottom') : (a.c === C ? 'right' : 'left'); ts = fs; }
    else if (a.r === b.r) { fs = b.c > a.c ? 'right' : 'left'; ts = OPP[fs]; }
    else if (a.c === b.c) { fs = b.r > a.r ? 'bottom' : 'top'; ts = OPP[fs]; }
    // Forwards (to the right) a link leaves sideways; backwards to another row it goes up or
    // down first and runs back between the rows, as a line wrapped to the next row does.
    else if (b.c > a.c) { fs = 'right'; ts = 'left'; }
    else { fs = b.r > a.r ? 'bottom' : 'top'; ts = OPP[fs]; }
    if (l.from !== l.to && given.fromSide && given.toSide && !blocked(a, b)) {
      const gf = given.fromSide, gt = given.toSide;
      const ok = towards(gf, a, b) && towards(gt, b, a);
      // Two ends that face the same way: a bracket around what lies between, across the way between them.
      const bracket = gf === gt && (HORIZ(gf) ? a.c === b.c || (a.r !== b.r && false) : a.r === b.r || (a.c !== b.c && Math.abs(b.r - a.r) <= 1));
      if (ok || bracket) { fs = gf; ts = gt; }
    }
    // Elements under a band's heading are not met from above but from the left, as a wrapped
    // line of text continues at the left (or, within one row of bands, from the side facing the other end).
    if (fs === 'top' && under(a)) fs = b.r < a.r && headed.has(a.r) ? 'left' : b.c >= a.c ? 'right' : 'left';
    if (ts === 'top' && under(b)) {
      ts = a.r < b.r && headed.has(b.r) && !sameTier(a, b) ? 'left' : a.c > b.c ? 'right' : 'left';
      // Met from the side, it is left from the side too where it lies in another column: a Z, not a hook.
      if (!HORIZ(fs) && a.c !== b.c && !headed.has(b.r)) fs = b.c > a.c ? 'right' : 'left';
    }
    l.fromSide = fs;
    l.toSide = ts;
    add(l.from, fs, 1);
    add(l.to, ts, 1);
  }
  // Spread: a side holding more links than it has room for gives the diagonal ones to the side
  // that faces their other end.
  const room = (n, s) => Math.max(1, Math.floor((HORIZ(s) ? n.h : n.w) / 20));
  for (let pass = 0; pass < 2; pass++) {
    for (const l of links) {
      if (l.from === l.to) continue;
      const a = cell[l.from], b = cell[l.to];
      if (a.r === b.r || a.c === b.c) continue;
      for (const end of ['from', 'to']) {
        const i = end === 'from' ? l.from : l.to, me = end === 'from' ? a : b, other = end === 'from' ? b : a;
        const side = l[end + 'Side'];
        if ((counts.get(`${i}|${side}`) || 0) <= room(nodes[i], side)) continue;
        const alt = HORIZ(side) ? (other.r > me.r ? 'bottom' : 'top') : (other.c > me.c ? 'right' : 'left');
        if ((counts.get(`${i}|${alt}`) || 0) + 1 > room(nodes[i], alt)) continue;
        // The other end must still be met from a side that faces this one: an L, not a hook.
        const otherSide = l[(end === 'from' ? 'to' : 'from') + 'Side'];
        if (HORIZ(alt) === HORIZ(otherSide)) continue;
        add(i, side, -1);
        add(i, alt, 1);
        l[end + 'Side'] = alt;
      }
    }
  }
}

// ---------------------------------------------------------------- room for labels

/**
 * Room for the labels of the links that cross each gap between columns sideways (between rows up
 * or down): { w: room, lo, hi: whether an arrowhead meets the element before (after) the gap }.
 * Labels of links that run side by side through one gap between columns stand one after the
 * other along their lines (their lines are too close together to stack them), so their widths
 * add up; between rows they stand beside their lines, side by side, where the column is wide
 * enough for them all.
 */
export function labelRooms(links, cell, C, R, T, labelMax, cw, spare = 0) {
  const gaps = (n) => Array.from({ length: Math.max(0, n - 1) }, () => ({ w: 0, lo: false, hi: false }));
  const x = gaps(C), y = gaps(R);
  const buckets = new Map();
  const taken = new Set(cell.map((p) => `${p.c},${p.r}`));
  // A link that passes an empty cell on its way has room there for its label.
  const emptyOnWay = (a, b, across) => {
    for (const [p, q] of [[a, b], [b, a]]) {
      const lo = Math.min(p[across ? 'c' : 'r'], q[across ? 'c' : 'r']) + 1, hi = Math.max(p[across ? 'c' : 'r'], q[across ? 'c' : 'r']);
      for (let v = lo; v < hi; v++) if (!taken.has(across ? `${v},${p.r}` : `${p.c},${v}`)) return true;
    }
    return false;
  };
  const boxOf = (l, max) => {
    const memo = `${max}|${T.k}`;
    if (!l.boxes) l.boxes = new Map();
    if (!l.boxes.has(memo)) l.boxes.set(memo, linkLabelBox(l.label, T, max));
    return l.boxes.get(memo);
  };
  // Links between the same two elements, either way: their labels share whatever room there is.
  const pairs = new Map();
  const pair = (l) => [l.from, l.to].sort((p, q) => p - q).join('-');
  for (const l of links) if (l.label) pairs.set(pair(l), (pairs.get(pair(l)) || 0) + 1);
  for (const l of links) {
    // The labels of links drawn as one keep each of theirs on a line of its own where they can.
    l.labelMax = l.label && l.label.includes(MERGED) ? Math.max(labelMax, 130) : labelMax;
    if (!l.label || l.from === l.to) continue;
    const a = cell[l.from], b = cell[l.to];
    const alone = pairs.get(pair(l)) === 1;
    let key, box, gap, back, keys = null;
    l.turns = false;
    if (HORIZ(l.fromSide) && HORIZ(l.toSide) && a.c !== b.c) {
      if (alone && Math.abs(a.c - b.c) > 1 && emptyOnWay(a, b, true)) continue;
      const g = Math.floor((Math.min(a.c, b.c) + Math.max(a.c, b.c) - 1) / 2);
      // Links straight across from one side of one element run close together out of it: their
      // labels stand one after another. (Those of links that turn on the way stand on the turn.)
      const [left, right] = a.c < b.c ? [l.from, l.to] : [l.to, l.from];
      key = `x|${g}|${cell[left].r}|${cell[right].r}`;
      if (a.r === b.r) keys = [`x|${g}|L${left}`, `x|${g}|R${right}`];
      else l.turns = true;
      box = boxOf(l, l.labelMax);
      gap = x[g]; back = b.c < a.c;
    } else if (!HORIZ(l.fromSide) && !HORIZ(l.toSide) && a.r !== b.r) {
      if (alone && Math.abs(a.r - b.r) > 1 && emptyOnWay(a, b, false)) continue;
      const g = Math.floor((Math.min(a.r, b.r) + Math.max(a.r, b.r) - 1) / 2);
      key = `y|${g}|${Math.min(a.c, b.c)}|${Math.max(a.c, b.c)}`;
      // Up and down, a label takes the height of a gap between rows: it keeps to fewer, longer lines.
      l.labelMax = Math.max(l.labelMax, UPRIGHT_LABEL);
      box = boxOf(l, l.labelMax);
      gap = y[g]; back = b.r < a.r;
    } else continue;
    if (back) gap.lo = true; else gap.hi = true;
    for (const kk of keys || [key]) {
      if (!buckets.has(kk)) buckets.set(kk, []);
      buckets.get(kk).push(box);
      (gap.links || (gap.links = [])).push({ l, box, key: kk });
    }
  }
  const SLACK = 5 * T.k;
  for (const [key, boxes] of buckets) {
    const [axis, gs, lo] = key.split('|');
    const g = Number(gs);
    if (axis === 'x') {
      x[g].w = Math.max(x[g].w, boxes.reduce((s, b) => s + b.w + 6, -6) + SLACK);
      if (boxes.length > 1) (x[g].along || (x[g].along = [])).push(key);
    } else {
      // Side by side only where no other line leaves these columns through the gap between them.
      const c0 = Number(lo), c1 = Number(key.split('|')[3]);
      const crowd = boxes.length > 1 && links.some((l) => !boxes.includes(l.boxes && l.boxes.get(`${l.labelMax}|${T.k}`)) && [[l.from, l.fromSide], [l.to, l.toSide]]
        .some(([i, side]) => cell[i].c >= c0 && cell[i].c <= c1 && ((side === 'bottom' && cell[i].r === g) || (side === 'top' && cell[i].r === g + 1))));
      const across = boxes.reduce((s, b) => s + b.w + 6, 0), room = crowd ? 0 : cw[c0] + spare * T.k;
      const need = across <= room ? Math.max(...boxes.map((b) => b.h)) : boxes.reduce((s, b) => s + b.h + 6, -6);
      y[g].w = Math.max(y[g].w, need + SLACK / 4);
      if (across > room) (y[g].along || (y[g].along = [])).push(key);
    }
  }
  return { x, y };
}

/** The label of a link that turns in a gap between columns wants the middle of its turn. */
export function labelsOnTurns(links) {
  for (const l of links) {
    if (!l.turns || !l.points || l.planned) continue;
    let best = null;
    for (let k = 1; k < l.points.length; k++) {
      const [p, q] = [l.points[k - 1], l.points[k]];
      if (Math.abs(p[0] - q[0]) > 0.5) continue;
      const len = Math.abs(p[1] - q[1]);
      if (!best || len > best.len) best = { len, at: [p[0], (p[1] + q[1]) / 2] };
    }
    const box = l.boxes && l.boxes.get(`${l.labelMax}|1`);
    if (best && box && best.len >= box.h + 24) l.labelAt = best.at;
  }
}

/**
 * Where each label of links that stand one after the other in a gap wants to be: in turn along
 * the gap's free span [lo, hi], in the order their lines cross it. `gaps` are labelRooms' gaps
 * with their spans; called after routing, it sets each such link's labelAt.
 */
export function spreadLabels(gaps, horizontal) {
  for (const gap of gaps) {
    if (!gap.along || gap.span === undefined) continue;
    const mid = (gap.span[0] + gap.span[1]) / 2;
    // Where a link's line crosses the middle of the gap (its run across it).
    const cross = (l) => {
      for (let k = 1; k < l.points.length; k++) {
        const [p, q] = [l.points[k - 1], l.points[k]];
        const a = horizontal ? p[0] : p[1], b = horizontal ? q[0] : q[1];
        if (Math.min(a, b) <= mid && Math.max(a, b) >= mid) return horizontal ? p[1] : p[0];
      }
      return null;
    };
    const size = (m) => (horizontal ? m.box.w : m.box.h);
    const lay = (members) => {
      const seen = new Set();
      const placed = members.filter((m) => m.l.points && !seen.has(m.l) && seen.add(m.l))
        .map((m) => ({ m, at: cross(m.l) })).filter((e) => e.at !== null).sort((p, q) => p.at - q.at);
      let pos = mid - placed.reduce((s, e) => s + size(e.m) + 6, -6) / 2;
      for (const e of placed) {
        e.m.l.labelAt = horizontal ? [pos + size(e.m) / 2, e.at] : [e.at, pos + size(e.m) / 2];
        e.m.l.planned = true;
        pos += size(e.m) + 6;
      }
    };
    // All of the gap's crowded labels one after another where the gap holds them all; else each
    // crowd of them on its own.
    const all = gap.links.filter((m) => gap.along.includes(m.key));
    const distinct = [...new Map(all.map((m) => [m.l, m])).values()];
    if (distinct.reduce((s, m) => s + size(m) + 6, -6) <= gap.span[1] - gap.span[0]) lay(distinct);
    else for (const key of gap.along) lay(gap.links.filter((m) => m.key === key));
  }
}
