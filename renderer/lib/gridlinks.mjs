// Links of grid drawings (workflow, lifecycle): which sides they attach to, and where along
// their routed lines their labels are best placed.

import { linkLabelBox } from './labels.mjs';

/**
 * How far apart parallel runs of different links are kept in a grid: at least 16 px, and enough
 * that a one-line label centred on one run stays clear of the next (return lines stacked over a
 * lane read as separate lines, each with its own label).
 */
export function runSep(T) {
  return Math.max(16, Math.ceil(linkLabelBox('x', T).h / 2 + 9));
}

/**
 * How far the innermost return line over or under a lane stands off its elements: its own
 * straight run out of the side, or, carrying a label `labelH` high, far enough that the label
 * centred on it keeps clear of the elements and their step badges.
 */
export function firstTrack(T, labelH) {
  return labelH ? Math.max(20, 12 * T.k + 6 + labelH / 2 + 3) : 20;
}

/**
 * Stacks the return lines of each lane (links around it, over or under its elements: the
 * bracket-shaped ones) in tracks `sep` apart, the shortest innermost, firstTrack off the
 * elements, so that each runs on a line of its own with room for its label on it.
 */
export function stackReturns(links, nodes, bands, T, sep) {
  const lanes = bands.filter((b) => b.kind === 'lane');
  const laneOf = (n) => lanes.findIndex((b) => n.x + n.w / 2 >= b.x && n.x + n.w / 2 <= b.x + b.w && n.y + n.h / 2 >= b.y && n.y + n.h / 2 <= b.y + b.h);
  const groups = new Map();
  for (const l of links) {
    const side = l.fromSide;
    if (l.from === l.to || side !== l.toSide || (side !== 'top' && side !== 'bottom') || l.points.length !== 4) continue;
    const [p0, a, b, p3] = l.points;
    if (Math.abs(a[1] - b[1]) > 0.01 || Math.abs(p0[0] - a[0]) > 0.01 || Math.abs(p3[0] - b[0]) > 0.01) continue;
    const lane = laneOf(nodes[l.from]);
    if (lane < 0 || lane !== laneOf(nodes[l.to])) continue;
    const key = `${lane}|${side}`;
    if (!groups.has(key)) groups.set(key, []);
    groups.get(key).push(l);
  }
  for (const [key, list] of groups) {
    const [lane, side] = [Number(key.split('|')[0]), key.split('|')[1]];
    const up = side === 'top' ? -1 : 1;
    const inLane = nodes.filter((n) => laneOf(n) === lane);
    const base = up < 0 ? Math.min(...inLane.map((n) => n.y)) : Math.max(...inLane.map((n) => n.y + n.h));
    const labelH = Math.max(0, ...list.map((l) => (l.label ? linkLabelBox(l.label, T, l.labelMax).h : 0)));
    const first = firstTrack(T, labelH);
    const span = (l) => [Math.min(l.points[1][0], l.points[2][0]) - 8, Math.max(l.points[1][0], l.points[2][0]) + 8];
    const levels = [];
    for (const l of [...list].sort((p, q) => (span(p)[1] - span(p)[0]) - (span(q)[1] - span(q)[0]))) {
      const [lo, hi] = span(l);
      let k = 0;
      while (levels[k] && levels[k].some(([a, b]) => a < hi && b > lo)) k++;
      (levels[k] = levels[k] || []).push([lo, hi]);
      const y = base + up * (first + k * sep);
      l.points[1][1] = y;
      l.points[2][1] = y;
    }
  }
}

// ---------------------------------------------------------------- sides

// May a link leave `a` by `side` towards `b` (both as {lane, col, stack})? Not when `b` lies
// wholly behind that side: the link would have to turn back around its own element.
function leaves(side, a, b) {
  const sameLane = a.lane === b.lane;
  switch (side) {
    case 'right': return b.col > a.col;
    case 'left': return b.col < a.col;
    case 'bottom': return b.lane > a.lane || (sameLane && (b.col !== a.col || b.stack > a.stack));
    default: return b.lane < a.lane || (sameLane && (b.col !== a.col || b.stack < a.stack));
  }
}

// May a link from `a` enter `b` by `side`? The same test seen from the other end.
const enters = (side, a, b) => leaves(side, b, a);

/**
 * The sides of every link. Sides the document names are kept unless they make the link turn
 * back on itself. Otherwise: straight between neighbours in a lane or a column; a bracket over
 * or under the lane for links going back (right to left) or jumping over elements in their lane;
 * one bend for links between different lanes and columns, leaving vertically where the corner
 * is free; a small loop for a link from an element to itself.
 */
export function chooseSides(links, at, loopSide, occupied) {
  const between = (a, b) => {
    const lo = Math.min(a.col, b.col), hi = Math.max(a.col, b.col);
    for (let c = lo + 1; c < hi; c++) if (occupied.has(`${a.lane}|${c}`)) return true;
    return false;
  };
  for (const l of links) {
    const a = at[l.from], b = at[l.to];
    l.hinted = Boolean(l.fromSide || l.toSide);
    if (l.from === l.to) { l.fromSide = l.toSide = null; continue; }
    const fs = l.fromSide && leaves(l.fromSide, a, b) ? l.fromSide : null;
    const ts = l.toSide && enters(l.toSide, a, b) ? l.toSide : null;
    const auto = autoSides(a, b, fs, ts, loopSide, between, occupied);
    l.fromSide = fs || auto[0];
    l.toSide = ts || auto[1];
    l.autoSides = autoSides(a, b, null, null, loopSide, between, occupied);
  }
}

// Are the cells strictly between c0 and c1 in a lane (between lanes l0 and l1 in a column) empty?
const freeAcross = (occupied, lane, c0, c1) => {
  for (let c = Math.min(c0, c1) + 1; c < Math.max(c0, c1); c++) if (occupied.has(`${lane}|${c}`)) return false;
  return true;
};
const freeDown = (occupied, col, l0, l1) => {
  for (let r = Math.min(l0, l1) + 1; r < Math.max(l0, l1); r++) if (occupied.has(`${r}|${col}`)) return false;
  return true;
};

function autoSides(a, b, fs, ts, loopSide, between, occupied) {
  const down = b.lane > a.lane || (b.lane === a.lane && b.stack > a.stack);
  if (a.col === b.col) {
    // An end behind a stacked neighbour is met from the side: the left going down, the right
    // going up, so that a pair there and back does not share the way.
    const side = down ? 'left' : 'right';
    const aBehind = a.lane !== b.lane && (down ? a.stack < a.size - 1 : a.stack > 0);
    const bBehind = a.lane !== b.lane && (down ? b.stack > 0 : b.stack < b.size - 1);
    return [aBehind ? side : down ? 'bottom' : 'top', bBehind ? side : down ? 'top' : 'bottom'];
  }
  if (a.lane === b.lane) {
    const forward = b.col > a.col;
    if (forward && !between(a, b) && fs !== 'top' && fs !== 'bottom' && ts !== 'top' && ts !== 'bottom') {
      return ['right', 'left'];
    }
    const side = fs === 'top' || fs === 'bottom' ? fs : ts === 'top' || ts === 'bottom' ? ts : loopSide[a.lane];
    return [side, side];
  }
  const h = b.col > a.col ? ['right', 'left'] : ['left', 'right'];
  const v = down ? ['bottom', 'top'] : ['top', 'bottom'];
  if (fs && (fs === 'left' || fs === 'right')) return [fs, v[1]];
  if (ts && (ts === 'top' || ts === 'bottom')) return [h[0], ts];
  if (fs) return [fs, h[1]];
  if (ts) return [v[0], ts];
  // One bend: down or up out of `a`, then across into `b`, unless an element sits at that corner
  // or is stacked in the way.
  const outFree = down ? a.stack === a.size - 1 : a.stack === 0;
  const inFree = down ? b.stack === 0 : b.stack === b.size - 1;
  // An L's runs pass no element: its corner cell and the cells its two runs cross are free
  // (else the router hooks around them into a corner of the end's side).
  const downFirst = !occupied.has(`${b.lane}|${a.col}`) && freeDown(occupied, a.col, a.lane, b.lane) && freeAcross(occupied, b.lane, a.col, b.col);
  const acrossFirst = !occupied.has(`${a.lane}|${b.col}`) && freeAcross(occupied, a.lane, a.col, b.col) && freeDown(occupied, b.col, a.lane, b.lane);
  if (outFree && downFirst) return [v[0], h[1]];
  if (inFree && acrossFirst) return [h[0], v[1]];
  if (!outFree && inFree) return [h[0], v[1]];
  // Both corners taken: two bends, the middle run in the gap between neighbouring columns (where
  // the gap is sized for its label), else between the lanes.
  return Math.abs(a.col - b.col) === 1 ? h : v;
}

// Which side of a lane its brackets run on: away from where most of its links go.
export function loopSides(lanes, links, at) {
  const up = lanes.map(() => 0), down = lanes.map(() => 0);
  for (const l of links) {
    const a = at[l.from].lane, b = at[l.to].lane;
    if (a === b) continue;
    (b < a ? up : down)[a]++;
    (a < b ? up : down)[b]++;
  }
  return lanes.map((_, k) => (down[k] > up[k] ? 'top' : 'bottom'));
}

// A link from an element to itself loops off its top or its bottom, whichever carries fewer links.
export function placeSelfLoops(links) {
  const count = (i, side) => links.filter((l) => (l.from === i && l.fromSide === side) || (l.to === i && l.toSide === side)).length;
  for (const l of links) {
    if (l.from !== l.to) continue;
    l.fromSide = l.toSide = count(l.from, 'bottom') < count(l.from, 'top') ? 'bottom' : 'top';
    l.labelSide = l.fromSide === 'top' ? 'above' : 'below';
  }
}

/**
 * Where each label is best looked for: the middle of the longest stretch of its line that
 * crosses no other link and no frame border, clear of its ends, with room for the label centred
 * on it, and where the label lies across no other link's line running beside it (a label on a
 * bundle of return lines reads as any of them). Where no stretch is clear of the lines beside it,
 * those are let be. (The label placer starts there and takes the nearest free place.)
 */
export function labelSpots(links, T, bands) {
  const runs = links.map((l) => l.points.slice(1).map((q, k) => [l.points[k], q]));
  // Frame borders: vertical ones cut horizontal runs, horizontal ones cut vertical runs.
  const edges = { h: [], v: [] };
  for (const b of bands) {
    edges.v.push([b.x, b.y, b.y + b.h], [b.x + b.w, b.y, b.y + b.h]);
    edges.h.push([b.y, b.x, b.x + b.w], [b.y + b.h, b.x, b.x + b.w]);
    if (b.kind === 'lane' && b.headLeft) edges.v.push([b.x + b.head, b.y, b.y + b.h]);
    else if (b.kind === 'lane') edges.h.push([b.y + b.head, b.x, b.x + b.w]);
  }
  links.forEach((l, i) => {
    if (!l.label) return;
    const box = linkLabelBox(l.label, T, l.labelMax);
    const spot = (beside) => {
      let best = null, bestLen = -1;
      runs[i].forEach(([p, q], k) => {
        const horizontal = Math.abs(p[1] - q[1]) < 0.01;
        const at = horizontal ? 0 : 1, c = p[1 - at];
        const lo = Math.min(p[at], q[at]), hi = Math.max(p[at], q[at]);
        const half = (horizontal ? box.w : box.h) / 2 + 4;
        const across = (horizontal ? box.h : box.w) / 2 + 3;
        const cuts = [];
        // Its own ends: the start, and the arrowhead.
        if (k === 0) cuts.push(p[at] < q[at] ? [lo - 1, lo + 6] : [hi - 6, hi + 1]);
        if (k === runs[i].length - 1) cuts.push(q[at] > p[at] ? [hi - 18, hi + 1] : [lo - 1, lo + 18]);
        runs.forEach((other, j) => {
          if (j === i) return;
          for (const [a, b] of other) {
            const oh = Math.abs(a[1] - b[1]) < 0.01;
            const olo = Math.min(a[1 - at], b[1 - at]), ohi = Math.max(a[1 - at], b[1 - at]);
            if (oh !== horizontal) {
              const x = a[at];
              if (x > lo && x < hi && c >= olo && c <= ohi) cuts.push([x - half, x + half]);
            } else if (beside && Math.abs(a[1 - at] - c) < across && Math.abs(a[1 - at] - c) > 0.5) {
              const plo = Math.min(a[at], b[at]), phi = Math.max(a[at], b[at]);
              if (phi > lo && plo < hi) cuts.push([plo - half, phi + half]);
            }
          }
        });
        for (const [x, elo, ehi] of horizontal ? edges.v : edges.h) {
          if (x > lo && x < hi && c >= elo && c <= ehi) cuts.push([x - half, x + half]);
        }
        cuts.sort((u, v) => u[0] - v[0]);
        let from = lo;
        for (const [a, b] of [...cuts, [hi, hi]]) {
          const len = Math.min(a, hi) - from;
          if (len > bestLen + 0.5) {
            bestLen = len;
            const mid = from + len / 2;
            best = horizontal ? [mid, c] : [c, mid];
          }
          from = Math.max(from, b);
        }
      });
      return best;
    };
    const best = spot(true) || spot(false);
    if (best) l.labelAt = best;
  });
}
