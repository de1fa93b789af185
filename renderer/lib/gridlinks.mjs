// Links of grid drawings (workflow, lifecycle): which sides they attach to, and where along
// their routed lines their labels are best placed.

import { linkLabelBox } from './labels.mjs';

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
  if (outFree && !occupied.has(`${b.lane}|${a.col}`)) return [v[0], h[1]];
  if (inFree && !occupied.has(`${a.lane}|${b.col}`)) return [h[0], v[1]];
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
 * on it. (The label placer starts there and takes the nearest free place.)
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
    let best = null, bestLen = -1;
    runs[i].forEach(([p, q], k) => {
      const horizontal = Math.abs(p[1] - q[1]) < 0.01;
      const at = horizontal ? 0 : 1, c = p[1 - at];
      const lo = Math.min(p[at], q[at]), hi = Math.max(p[at], q[at]);
      const half = (horizontal ? box.w : box.h) / 2 + 4;
      const cuts = [];
      // Its own ends: the start, and the arrowhead.
      if (k === 0) cuts.push(p[at] < q[at] ? [lo - 1, lo + 6] : [hi - 6, hi + 1]);
      if (k === runs[i].length - 1) cuts.push(q[at] > p[at] ? [hi - 18, hi + 1] : [lo - 1, lo + 18]);
      runs.forEach((other, j) => {
        if (j === i) return;
        for (const [a, b] of other) {
          const oh = Math.abs(a[1] - b[1]) < 0.01;
          if (oh === horizontal) continue;
          const x = a[at], olo = Math.min(a[1 - at], b[1 - at]), ohi = Math.max(a[1 - at], b[1 - at]);
          if (x > lo && x < hi && c >= olo && c <= ohi) cuts.push([x - half, x + half]);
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
    if (best) l.labelAt = best;
  });
}
