// Label placement: each label goes to its wanted place, or to the nearest place where it covers
// no element and no label placed before it. Among free places, crossing other links costs a
// little, so a label only leaves its exact spot for a clearer one close by.

import { measure, wrap } from './text.mjs';

export const LABEL_GAP = 4;   // free space kept between two labels
export const ELEMENT_GAP = 6; // free space kept between a label and an element

/** Size and lines of a link label's pill at type scale T: at most 3 lines of about 170 units. */
export function linkLabelBox(text, T) {
  const lines = wrap(text, 170 * T.k, T.link, false, 3);
  const w = Math.max(...lines.map((l) => measure(l, T.link))) + 16 * T.k;
  return { lines, w: Math.ceil(w), h: lines.length * T.linkLine + 7 * T.k };
}

const STEP = 4;        // lattice of candidate places, px
const MAX_RING = 160;  // gives up the lattice search 640 px away from the wanted place
const CROSS = 16;      // cost of covering one segment of another link, in px of distance

export function overlaps(a, b, gap = 0) {
  return a.x < b.x + b.w + gap && b.x < a.x + a.w + gap && a.y < b.y + b.h + gap && b.y < a.y + a.h + gap;
}

function crosses(box, seg) {
  const [[x1, y1], [x2, y2]] = seg;
  const lx = Math.min(x1, x2), hx = Math.max(x1, x2), ly = Math.min(y1, y2), hy = Math.max(y1, y2);
  return lx < box.x + box.w - 1 && hx > box.x + 1 && ly < box.y + box.h - 1 && hy > box.y + 1;
}

/**
 * Places `items` ({w, h, cx, cy, segments?}: size, wanted centre, the segments of links other than
 * its own) one after another. `elements` are boxes no label may cover. Sets x and y (top-left) of
 * every item and returns the items.
 */
export function placeLabels(items, elements) {
  const placed = [];
  for (const it of items) {
    const segs = it.segments || [];
    const free = (x, y) => {
      const box = { x, y, w: it.w, h: it.h };
      for (const e of elements) if (overlaps(box, e, ELEMENT_GAP)) return false;
      for (const p of placed) if (overlaps(box, p, LABEL_GAP)) return false;
      return true;
    };
    const cost = (x, y, d) => {
      let c = d;
      const box = { x, y, w: it.w, h: it.h };
      for (const s of segs) if (crosses(box, s)) c += CROSS;
      return c;
    };
    const x0 = it.cx - it.w / 2, y0 = it.cy - it.h / 2;
    let best = null, bestCost = Infinity;
    for (let k = 0; k <= MAX_RING && k * STEP < bestCost; k++) {
      for (const [dx, dy] of ring(k)) {
        const d = Math.hypot(dx, dy) * STEP;
        if (d >= bestCost) continue;
        const x = x0 + dx * STEP, y = y0 + dy * STEP;
        if (!free(x, y)) continue;
        const c = cost(x, y, d);
        if (c < bestCost) { bestCost = c; best = [x, y]; }
      }
    }
    if (!best) {
      // Everything near is taken: go below all that is there.
      const bottom = Math.max(...elements.map((e) => e.y + e.h), ...placed.map((p) => p.y + p.h), y0);
      best = [x0, bottom + ELEMENT_GAP + LABEL_GAP];
    }
    it.x = best[0];
    it.y = best[1];
    placed.push(it);
  }
  return items;
}

// The lattice points at Chebyshev distance k, in a fixed order: nearest to the axes first, and
// above before below, left before right, so that ties resolve the same way every time.
const rings = [];
function ring(k) {
  if (rings[k]) return rings[k];
  const pts = [];
  if (k === 0) pts.push([0, 0]);
  for (let t = 0; t <= k && k > 0; t++) {
    const cand = t === 0
      ? [[0, -k], [0, k], [-k, 0], [k, 0]]
      : t === k
        ? [[-k, -k], [k, -k], [-k, k], [k, k]]
        : [[-t, -k], [t, -k], [-t, k], [t, k], [-k, -t], [-k, t], [k, -t], [k, t]];
    pts.push(...cand);
  }
  rings[k] = pts;
  return pts;
}
