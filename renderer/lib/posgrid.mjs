// Graph drawings on the author's own grid. The document's positions say which element is left of
// and above which; here they become columns and rows, each as wide and as tall as its largest
// element, with gaps just wide enough for the labels that sit in them and the boundary frames
// that pass through them. The result keeps the author's reading direction and shape (models
// write left to right, landscape), unlike a layered layout that turns every link into a layer.

import { linkLabelBox } from './labels.mjs';

const GAP = 32;          // least gap between neighbouring columns or rows, units
const LABEL_ROOM = 14;   // space either side of a label in a gap
const TOP_CLEAR = 20;    // extra room above a boundary's top row where lines come in from above
export const LABEL_MAX = 84; // widest label line, units, before it wraps

/** Integer ranks of `values` in order, equal values sharing a rank. */
function dense(values) {
  const sorted = [...new Set(values)].sort((a, b) => a - b);
  return values.map((v) => sorted.indexOf(v));
}

/**
 * Moves elements so that no two share a cell and no boundary's rectangle of cells holds an element
 * that is not its own: a guest inside a boundary goes to a row of its own just above or below the
 * boundary (whichever is nearer), so that an external system sits over or under the boundary
 * rather than in it; with `beside`, a guest in the boundary's first or last column goes to a column
 * of its own left or right of it, so that left and right stay as the author had them. Returns
 * false when the boundaries cannot all be rectangles (two boundaries that neither nest nor stay
 * apart).
 */
function settle(col, row, groups, beside) {
  for (let round = 0; round < 12; round++) {
    let moved = false;
    const seen = new Map();
    for (let i = 0; i < col.length; i++) {
      const key = `${col[i]}|${row[i]}`;
      // A second element in a cell goes to a row of its own just below.
      if (seen.has(key)) { row[i] += 0.5; moved = true; } else seen.set(key, i);
    }
    if (!moved) {
      for (const g of groups) {
        const box = span(g.members, col, row);
        for (let i = 0; i < col.length; i++) {
          if (g.members.has(i) || col[i] < box.c0 || col[i] > box.c1 || row[i] < box.r0 || row[i] > box.r1) continue;
          // Beside only from the boundary's first or last column: from a middle one the guest
          // would pass members the author put on its other side.
          if (beside && col[i] === box.c0) col[i] = box.c0 - 0.5;
          else if (beside && col[i] === box.c1) col[i] = box.c1 + 0.5;
          else row[i] = row[i] - box.r0 <= box.r1 - row[i] ? box.r0 - 0.5 : box.r1 + 0.5;
          moved = true;
        }
        if (moved) break;
      }
    }
    const c = dense(col), r = dense(row);
    c.forEach((v, i) => { col[i] = v; row[i] = r[i]; });
    if (!moved) break;
  }
  // Boundaries must nest or stay apart, and hold only their own elements.
  for (const g of groups) {
    const a = span(g.members, col, row);
    for (let i = 0; i < col.length; i++) {
      if (!g.members.has(i) && col[i] >= a.c0 && col[i] <= a.c1 && row[i] >= a.r0 && row[i] <= a.r1) return false;
    }
    for (const h of groups) {
      if (h === g) continue;
      const b = span(h.members, col, row);
      const apart = a.c1 < b.c0 || b.c1 < a.c0 || a.r1 < b.r0 || b.r1 < a.r0;
      const inside = (p, q) => p.c0 >= q.c0 && p.c1 <= q.c1 && p.r0 >= q.r0 && p.r1 <= q.r1;
      if (!apart && !inside(a, b) && !inside(b, a)) return false;
    }
  }
  return true;
}

function span(members, col, row) {
  const m = [...members];
  return {
    c0: Math.min(...m.map((i) => col[i])), c1: Math.max(...m.map((i) => col[i])),
    r0: Math.min(...m.map((i) => row[i])), r1: Math.max(...m.map((i) => row[i])),
  };
}

/**
 * Places `nodes` (sized) on the grid of their columns `col` and rows `row` (any numbers, in the
 * author's order). `groups` are boundaries ({members: Set of node indices, padTop, nameW: the
 * width their name needs}); `links` carry
 * from, to and label. `pad` is a frame's padding at its sides and bottom, `apart` the extra gap
 * beside a stage column's label room (dataflow bands). Sets nodes' x and y and returns the
 * frames' boxes in the order of `groups`, or null when the boundaries do not fit on a grid.
 */
export function placeOnGrid({ nodes, col, row, groups = [], links, T, pad = 20 * T.k, between = 0, beside = false, labelMax = LABEL_MAX }) {
  col = [...col]; row = [...row];
  if (!settle(col, row, groups, beside)) return null;
  const nc = Math.max(...col) + 1, nr = Math.max(...row) + 1;
  const colW = new Array(nc).fill(0), rowH = new Array(nr).fill(0);
  nodes.forEach((n, i) => { colW[col[i]] = Math.max(colW[col[i]], n.w); rowH[row[i]] = Math.max(rowH[row[i]], n.h); });
  // Gaps: room for the labels of links between neighbouring columns (rows), plus the padding of
  // every frame that ends or starts there.
  const gapX = new Array(nc + 1).fill(0), gapY = new Array(nr + 1).fill(0);
  for (let c = 1; c < nc; c++) gapX[c] = GAP * T.k + between;
  for (let r = 1; r < nr; r++) gapY[r] = GAP * T.k;
  // Labels of links between the same two neighbouring cells sit one after the other along the
  // gap: side by side across a column gap, one above the other across a row gap.
  const need = new Map();
  const add = (key, v) => need.set(key, (need.get(key) || 0) + v);
  for (const l of links) {
    if (!l.label || l.from === l.to) continue;
    const box = linkLabelBox(l.label, T, l.labelMax ?? labelMax);
    const ca = col[l.from], cb = col[l.to], ra = row[l.from], rb = row[l.to];
    if (Math.abs(ca - cb) === 1) add(`x|${Math.max(ca, cb)}|${ra === rb ? ra : `${ca},${ra},${cb},${rb}`}`, box.w + LABEL_ROOM * T.k);
    else if (ca === cb && Math.abs(ra - rb) === 1) add(`y|${Math.max(ra, rb)}|${ca}`, box.h + LABEL_ROOM * T.k);
  }
  for (const [key, v] of need) {
    const [axis, at] = key.split('|');
    if (axis === 'x') gapX[at] = Math.max(gapX[at], v + LABEL_ROOM * T.k + between);
    else gapY[at] = Math.max(gapY[at], v + LABEL_ROOM * T.k);
  }
  const spans = groups.map((g) => span(g.members, col, row));
  // A labelled link along a frame's bottom row, past elements in between, runs under them inside
  // the frame, where a frame's padding has no room for its label: the row keeps that room.
  const below = new Array(nr).fill(0);
  for (const l of links) {
    const r = row[l.from], c0 = Math.min(col[l.from], col[l.to]), c1 = Math.max(col[l.from], col[l.to]);
    if (!l.label || r !== row[l.to] || c1 - c0 < 2) continue;
    if (!col.some((c, i) => row[i] === r && c > c0 && c < c1)) continue;
    if (!groups.some((g, k) => spans[k].r1 === r && g.members.has(l.from) && g.members.has(l.to))) continue;
    below[r] = Math.max(below[r], linkLabelBox(l.label, T, l.labelMax ?? labelMax).h + LABEL_ROOM * T.k);
  }
  // A boundary entered from above through its top row takes its name higher, clear of the lines'
  // last straight run into the element.
  const padTop = spans.map((s, k) => groups[k].padTop + (links.some((l) => {
    const [a, b] = groups[k].members.has(l.to) ? [l.from, l.to] : [l.to, l.from];
    return groups[k].members.has(b) && !groups[k].members.has(a) && row[b] === s.r0 && row[a] < s.r0;
  }) ? TOP_CLEAR * T.k : 0));
  const padX = new Array(nc + 1).fill(0), padY = new Array(nr + 1).fill(0);
  spans.forEach((s, k) => {
    padX[s.c0] += pad; padX[s.c1 + 1] += pad;
    padY[s.r0] += padTop[k]; padY[s.r1 + 1] += pad;
  });
  const place = () => {
    const xs = [], ys = [];
    let x = padX[0];
    for (let c = 0; c < nc; c++) { x += c ? gapX[c] + padX[c] : 0; xs.push(x); x += colW[c]; }
    let y = padY[0];
    for (let r = 0; r < nr; r++) { y += r ? gapY[r] + padY[r] : 0; ys.push(y); y += rowH[r] + below[r]; }
    // Frames, innermost first: around their elements and the frames inside them.
    const order = groups.map((g, k) => k).sort((p, q) => groups[p].members.size - groups[q].members.size);
    const frames = new Array(groups.length);
    for (const k of order) {
      const s = spans[k];
      let x0 = xs[s.c0], x1 = xs[s.c1] + colW[s.c1], y0 = ys[s.r0], y1 = ys[s.r1] + rowH[s.r1] + below[s.r1];
      for (const j of order) {
        if (j === k || !frames[j] || groups[j].members.size > groups[k].members.size) continue;
        if (![...groups[j].members].every((i) => groups[k].members.has(i))) continue;
        x0 = Math.min(x0, frames[j].x); y0 = Math.min(y0, frames[j].y);
        x1 = Math.max(x1, frames[j].x + frames[j].w); y1 = Math.max(y1, frames[j].y + frames[j].h);
      }
      frames[k] = { x: x0 - pad, y: y0 - padTop[k], w: x1 - x0 + 2 * pad, h: y1 - y0 + padTop[k] + pad };
    }
    return { xs, ys, frames };
  };
  // A boundary shows its whole name on one line: one too narrow for it gets wider columns.
  let at = place();
  for (let round = 0; round < 4; round++) {
    const short = groups.findIndex((g, k) => (g.nameW || 0) > at.frames[k].w + 0.5);
    if (short < 0) break;
    const s = spans[short], more = (groups[short].nameW - at.frames[short].w) / (s.c1 - s.c0 + 1);
    for (let c = s.c0; c <= s.c1; c++) colW[c] += more;
    at = place();
  }
  const { xs, ys, frames } = at;
  nodes.forEach((n, i) => {
    n.x = xs[col[i]] + (colW[col[i]] - n.w) / 2;
    n.y = ys[row[i]] + (rowH[row[i]] - n.h) / 2;
  });
  return { frames, col, row };
}
