// Repairs of routed links: a link that makes a detour of several times the way between its ends,
// runs on top of another or through a name tag is routed again, alone, by other sides.

import { autoSides } from './nodes.mjs';
import { routeLinks, runsOf } from './route.mjs';

const length = (pts) => pts.reduce((s, p, k) => (k ? s + Math.abs(p[0] - pts[k - 1][0]) + Math.abs(p[1] - pts[k - 1][1]) : 0), 0);

// Two links that run side by side closer than this, over more than RUN, read as one line.
const APART = 7, RUN = 18;
const SIDES = ['top', 'right', 'bottom', 'left'];

// Whether a route crosses an element other than its own two ends (the router's fallback may).
function throughElement(pts, nodes, l) {
  return nodes.some((n, i) => i !== l.from && i !== l.to && runsOf(pts).some((r) => (r.h
    ? r.c > n.y + 2 && r.c < n.y + n.h - 2 && r.hi > n.x + 2 && r.lo < n.x + n.w - 2
    : r.c > n.x + 2 && r.c < n.x + n.w - 2 && r.hi > n.y + 2 && r.lo < n.y + n.h - 2)));
}

function crowds(runs, others) {
  return runs.some((r) => others.some((o) => o.h === r.h && Math.abs(o.c - r.c) < APART &&
    Math.min(r.hi, o.hi) - Math.max(r.lo, o.lo) > RUN));
}

/**
 * The engine takes a link that runs against the flow and leaves a boundary around the whole
 * drawing (out at the bottom, back up the far side), and lets such links share one run. A link
 * that makes a detour of several times the way between its ends, or that runs on top of another,
 * is routed again around the elements and keeping off the other lines; the new route is kept
 * when it is better.
 */
export function repairRoutes(nodes, links, frames = [], tags = []) {
  const borders = frames.flatMap((f) => runsOf([[f.x, f.y], [f.x + f.w, f.y], [f.x + f.w, f.y + f.h], [f.x, f.y + f.h], [f.x, f.y]]));
  const keepOut = tags.map((t) => ({ x: t.x - 4, y: t.y - 4, w: t.w + 8, h: t.h + 8 }));
  const throughTag = (pts) => keepOut.some((t) => runsOf(pts).some((r) => (r.h
    ? r.c > t.y && r.c < t.y + t.h && r.hi > t.x && r.lo < t.x + t.w
    : r.c > t.x && r.c < t.x + t.w && r.hi > t.y && r.lo < t.y + t.h)));
  links.forEach((l, k) => {
    if (!l.points || l.from === l.to) return;
    const a = l.points[0], b = l.points[l.points.length - 1];
    const others = links.filter((o, j) => j !== k && o.points).flatMap((o) => runsOf(o.points));
    const detour = length(l.points) > 2 * Math.hypot(b[0] - a[0], b[1] - a[1]) + 60;
    if (!detour && !crowds(runsOf(l.points), others) && !throughTag(l.points)) return;
    // The facing sides first, then the other pairs of sides that do not turn their back on the
    // other end, then the rest; the shortest good route wins, and one about as short as can be
    // ends the search.
    const [na, nb] = [nodes[l.from], nodes[l.to]];
    const auto = autoSides(na, nb);
    const away = (side, n, o) => ({ right: o.x + o.w <= n.x, left: o.x >= n.x + n.w, bottom: o.y + o.h <= n.y, top: o.y >= n.y + n.h })[side];
    const all = SIDES.flatMap((f) => SIDES.map((t) => [f, t]));
    const facing = ([f, t]) => !away(f, na, nb) && !away(t, nb, na);
    const pairs = [auto, ...all.filter(facing), ...all.filter((p) => !facing(p))];
    let best = null;
    for (const [fromSide, toSide] of pairs) {
      if (best && length(best) <= 1.15 * (Math.abs(b[0] - a[0]) + Math.abs(b[1] - a[1])) + 30) break;
      const copy = { ...l, fromSide, toSide, points: null, index: 0 };
      routeLinks(nodes, [copy], keepOut, { soft: [...others, ...borders] });
      if (!copy.points || crowds(runsOf(copy.points), others) || throughTag(copy.points)) continue;
      if (throughElement(copy.points, nodes, l)) continue;
      const c0 = copy.points[0], c1 = copy.points[copy.points.length - 1];
      if (length(copy.points) > 3 * Math.hypot(c1[0] - c0[0], c1[1] - c0[1]) + 80) continue;
      if (!best || length(copy.points) < length(best) - 40) best = copy.points;
    }
    if (!best) return;
    l.points = best;
    delete l.labelAt;
  });
}
