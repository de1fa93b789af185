// Label placement: every link label sits on its own line (or touches it, beside it), at the
// nearest place to where it is wanted that covers nothing else.

import { measure, wrap, widestUnit } from './text.mjs';

export const LABEL_GAP = 4;   // free space kept between two labels
export const ELEMENT_GAP = 6; // free space kept between a label and an element
const LONGEST_WORD = 260;     // units; wider single words are broken

// Joins the labels of links drawn as one line. A document's link label never holds a line break
// (its white space is made single spaces), so a label that itself contains " · " stays one label.
export const MERGED = '\n';

/**
 * Size and lines of a link label's pill at type scale T: at most 3 lines of at most `max` units
 * (about 130; narrower where a layout is short of width). A word wider than that keeps the pill
 * wider, up to `wordMax` units (the room the layout has for the label); a wider word breaks where
 * a code identifier may (payment_intent. / succeeded, Conditional / CheckFailed).
 */
export function linkLabelBox(text, T, max = 130, wordMax = LONGEST_WORD) {
  // Labels of merged links each start a line of their own, marked with a bullet.
  const parts = text.split(MERGED);
  const mark = parts.length > 1 ? '• ' : '';
  const lines = parts.flatMap((part) => {
    // A word longer than any real one (a pasted token) is broken anywhere rather than widen the pill.
    const widest = widestUnit(mark + part, T.link, false, undefined, true);
    const cap = Math.min(wordMax, LONGEST_WORD) * T.k;
    const room = Math.max(max * T.k, Math.min(widest, cap));
    const whole = widest <= LONGEST_WORD * T.k;
    return wrap(part, room - measure(mark, T.link), T.link, false, whole ? 99 : 6, !whole, true).map((l, k) => (k === 0 ? mark + l : mark ? '  ' + l : l));
  });
  const w = Math.max(...lines.map((l) => measure(l, T.link))) + 16 * T.k;
  return { lines, w: Math.ceil(w), h: Math.ceil(lines.length * T.linkLine + 7 * T.k) };
}

export function overlaps(a, b, gap = 0) {
  return a.x < b.x + b.w + gap && b.x < a.x + a.w + gap && a.y < b.y + b.h + gap && b.y < a.y + a.h + gap;
}

/** Whether the segment runs through the box, or within `margin` of it. */
export function crossesBox(box, [[x1, y1], [x2, y2]], margin = -1) {
  const lx = Math.min(x1, x2), hx = Math.max(x1, x2), ly = Math.min(y1, y2), hy = Math.max(y1, y2);
  return lx < box.x + box.w + margin && hx > box.x - margin && ly < box.y + box.h + margin && hy > box.y - margin;
}

const crosses = (box, seg) => crossesBox(box, seg);

// A label may lie inside a frame (lane, stage, boundary) or outside it, never across its border.
export function straddles(box, f) {
  const inside = box.x >= f.x + 2 && box.y >= f.y + 2 && box.x + box.w <= f.x + f.w - 2 && box.y + box.h <= f.y + f.h - 2;
  const outside = box.x + box.w <= f.x - 2 || box.x >= f.x + f.w + 2 || box.y + box.h <= f.y - 2 || box.y >= f.y + f.h + 2;
  return !inside && !outside;
}

const near = (u, v) => Math.abs(u - v) < 0.5;
const meet = (f, g) => near(f.x + f.w, g.x) || near(g.x + g.w, f.x) || near(f.y + f.h, g.y) || near(g.y + g.h, f.y);

export function segmentsOf(points) {
  const out = [];
  for (let k = 1; k < points.length; k++) out.push([points[k - 1], points[k]]);
  return out;
}

const STEP = 3;    // spacing of candidate places along a line, px
const TOUCH = 2;   // gap between a line and a label set beside it
const CROSS = 80;  // cost of a place where another link's line runs under the label
const BESIDE = 70; // cost of a place beside the line instead of on it (more than another line near)
const DIST = 0.5;  // cost per px of a place away from where the label is wanted
const OFFSET = 3;  // cost of a pill that its line crosses off its middle
const NEAR = 8;    // px: another line or label this close makes a label's owner unclear
const NEAR_LINE = 60;  // cost of another link's line passing that close to the label
const NEAR_LABEL = 14; // cost of another label that close

/**
 * Candidate places of a label on its own line: pills centred on the line along every segment,
 * then pills touching the line on either side; or only on the side the layout asked for
 * (`labelSide`: sequence messages sit above or below their arrow). Each is [cx, cy, cost]; the
 * cost grows with the distance from the preferred point (the layout engine's place, else the
 * middle of the longest straight run), so that among free places the nearest is taken.
 */
function candidates(link, box) {
  const pts = link.points;
  const out = [];
  let longest = -1, prefer = pts[0];
  for (let k = 1; k < pts.length; k++) {
    const len = Math.abs(pts[k][0] - pts[k - 1][0]) + Math.abs(pts[k][1] - pts[k - 1][1]);
    if (len > longest + 0.5) { longest = len; prefer = [(pts[k][0] + pts[k - 1][0]) / 2, (pts[k][1] + pts[k - 1][1]) / 2]; }
  }
  if (link.labelAt) prefer = link.labelAt;
  const side = link.labelSide;
  for (let k = 1; k < pts.length; k++) {
    const [x1, y1] = pts[k - 1], [x2, y2] = pts[k];
    const horizontal = Math.abs(y1 - y2) < 0.01;
    const steps = Math.max(1, Math.floor((Math.abs(x2 - x1) + Math.abs(y2 - y1)) / STEP));
    for (let s = 0; s <= steps; s++) {
      const x = x1 + ((x2 - x1) * s) / steps, y = y1 + ((y2 - y1) * s) / steps;
      const d = DIST * Math.hypot(x - prefer[0], y - prefer[1]);
      // The fourth member marks a place beside the line rather than on it.
      if (side === 'above' || side === 'below') {
        if (horizontal) out.push([x, y + (side === 'above' ? -1 : 1) * (TOUCH + box.h / 2), d, true]);
      } else if (side === 'right') {
        if (!horizontal) out.push([x + TOUCH + box.w / 2, y, d, true]);
      } else {
        out.push([x, y, d, false]);
        // Across an upright line a pill may also stand off its middle, the line still under it:
        // room to keep clear of a frame's border or a neighbouring line.
        if (!horizontal) {
          const off = Math.max(0, box.w / 2 - 12);
          for (const dx of [off / 2, off]) if (dx > 1) out.push([x - dx, y, d + OFFSET, false], [x + dx, y, d + OFFSET, false]);
        }
        if (horizontal) out.push([x, y - TOUCH - box.h / 2, d + BESIDE, true], [x, y + TOUCH + box.h / 2, d + BESIDE, true]);
        else out.push([x - TOUCH - box.w / 2, y, d + BESIDE, true], [x + TOUCH + box.w / 2, y, d + BESIDE, true]);
      }
    }
  }
  if (!out.length) out.push([prefer[0], prefer[1], 0, false]);
  return out.sort((p, q) => p[2] - q[2] || p[1] - q[1] || p[0] - q[0]);
}

const FEWER_LINES = 40; // worth of each line a label saves where a long straight run holds it wider
const ON_BEND = 20;     // cost of a label over a bend of its own line: it reads as two links' label

/** The best place of `box` on its link's line: { b, bad, cost } (see placeLinkLabels). */
function bestPlace(link, box, otherLines, { blocked, frames, placed }) {
  const others = otherLines.flat();
  const bends = link.points.slice(1, -1);
  let best = null, bestBad = Infinity, bestCost = Infinity;
  for (const [cx, cy, d, beside] of candidates(link, box)) {
    if (bestBad === 0 && d >= bestCost) break;
    const b = { x: cx - box.w / 2, y: cy - box.h / 2, w: box.w, h: box.h };
    let bad = 0;
    for (const e of blocked) if (overlaps(b, e, ELEMENT_GAP)) bad++;
    for (const p of placed) if (overlaps(b, p, LABEL_GAP)) bad++;
    // (Two frames that meet show one border: a label across it counts once.)
    const across = frames.filter((f) => straddles(b, f));
    bad += across.filter((f, k) => !across.slice(0, k).some((g) => meet(f, g))).length;
    // Beside its line, a label that another line runs under would read as that line's.
    if (beside) for (const s of others) if (crossesBox(b, s, TOUCH)) { bad++; break; }
    if (bad > bestBad) continue;
    let cost = d;
    // Each other line counts once: under the label, or passing close by.
    for (const segs of otherLines) {
      if (segs.some((s) => crosses(b, s))) cost += CROSS;
      else if (segs.some((s) => crossesBox(b, s, NEAR))) cost += NEAR_LINE;
    }
    for (const p of placed) if (overlaps(b, p, NEAR)) cost += NEAR_LABEL;
    if (bends.some(([x, y]) => x > b.x && x < b.x + b.w && y > b.y && y < b.y + b.h)) cost += ON_BEND;
    if (bad < bestBad || cost < bestCost) { best = b; bestBad = bad; bestCost = cost; }
  }
  return { b: best, bad: bestBad, cost: bestCost };
}

/**
 * Places each link's label on its own line: the nearest place (to where it is wanted) where it
 * covers no element, no label placed before it, no arrowhead and no frame border, preferring
 * places no other link's line runs under or passes close to. When no place is free, the one with
 * the fewest conflicts is taken, still on the line. `links` carry `tag` ({w, h, lines}) and
 * `points`, and may carry `tagWide`: the same label on fewer, longer lines, taken where a long
 * run holds it as well. Sets tag.x and tag.y (top-left). `blocked` are boxes no label may cover
 * (elements, arrowheads, fixed labels); `frames` are rectangles whose border no label may sit
 * on; `placed` are labels already there (and receives these).
 */
export function placeLinkLabels(links, { blocked = [], frames = [], placed = [] } = {}) {
  const lines = links.map((l) => segmentsOf(l.points));
  links.forEach((link, i) => {
    const box = link.tag;
    if (!box) return;
    const otherLines = lines.filter((_, j) => j !== i);
    let { b, bad, cost } = bestPlace(link, box, otherLines, { blocked, frames, placed });
    const wide = link.tagWide;
    if (wide && wide.lines.length < box.lines.length) {
      const alt = bestPlace(link, wide, otherLines, { blocked, frames, placed });
      const saved = (box.lines.length - wide.lines.length) * FEWER_LINES;
      if (alt.b && (alt.bad < bad || (alt.bad === 0 && bad === 0 && alt.cost - saved < cost))) {
        ({ b, bad, cost } = alt);
        Object.assign(box, { lines: wide.lines, w: wide.w, h: wide.h });
      }
    }
    box.x = b.x;
    box.y = b.y;
    placed.push(box);
  });
  return links;
}
