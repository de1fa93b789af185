// From document text to HTML: read, lay out, route, place labels, draw.

import { readDocument } from './document.mjs';
import { LAYOUTS } from './layouts.mjs';
import { routeLinks } from './route.mjs';
import { placeLinkLabels, linkLabelBox } from './labels.mjs';
import { measure, wrap } from './text.mjs';
import { typeScale, arrowLength, variantOf } from './theme.mjs';
import { drawHTML } from './draw.mjs';
import { planPage, legendOf } from './page.mjs';

const MARGIN = 20;
// Graph drawings fill a preview box: less margin of their own (the page has one around them).
const GRAPH_MARGIN = 10;
const GRAPH_TYPES = new Set(['architecture', 'dataflow']);
const WIDE_LABEL = 200; // units: the longest line of a label set on a long straight run

/** Box of an element including what hangs off it (a step badge). */
export function elementBox(n) {
  if (n.step) return { x: n.x - 12, y: n.y - 12, w: n.w + 12, h: n.h + 12 };
  return { x: n.x, y: n.y, w: n.w, h: n.h };
}

/**
 * Lays out a read document: the whole drawing as boxes, paths and placed labels. Pure; used by
 * the drawing step and by tests that check the geometry.
 */
export function layoutDiagram(model, engine = {}) {
  // Every layout shapes itself for the studio's preview at the base type size: larger type for a
  // wide drawing would only widen it, and the preview would show it smaller.
  const T = typeScale(1);
  return finish(model, LAYOUTS[model.type](model, T, engine.layout), T);
}

function finish(model, scene, T) {
  scene.type = model.type;
  scene.T = T;
  const fixed = [];      // label boxes that do not move (band headings)
  const routeBlock = []; // areas links keep out of
  for (const b of scene.bands) {
    // Bands laid out as rows carry their heading at the left; columns carry it on top.
    if (b.headLeft) {
      b.lines = wrap(b.label, b.head - 28, T.band, true, 4, false);
      const h = b.lines.length * T.linkLine;
      b.text = { x: b.x + 14, y: b.y + b.h / 2 - h / 2, w: Math.max(0, ...b.lines.map((l) => measure(l, T.band, true))), h };
      routeBlock.push({ x: b.x, y: b.y, w: b.head, h: b.h });
    } else {
      // (A lane's heading may take two lines: its layout made the heading tall enough.)
      b.lines = wrap(b.label, b.w - 20, T.band, true, b.kind === 'lane' ? 2 : 1);
      const w = Math.max(0, ...b.lines.map((l) => measure(l, T.band, true)));
      const h = Math.max(1, b.lines.length) * T.linkLine;
      b.text = { x: b.x + b.w / 2 - w / 2, y: b.y + b.head / 2 - h / 2, w, h };
      routeBlock.push({ x: b.x, y: b.y, w: b.w, h: b.head });
    }
    if (b.lines.length) fixed.push(b.text);
  }

  // Layouts may route their own links (sequence messages, the layout engine's routes).
  const unrouted = scene.links.filter((l) => !l.points);
  if (unrouted.length) routeLinks(scene.nodes, unrouted, routeBlock);

  // Nothing covers an element, an arrowhead or a fixed heading.
  const blocked = scene.nodes.map(elementBox).concat(fixed);
  for (const l of scene.links) {
    const v = variantOf(l.variant);
    const len = arrowLength(v.width);
    const [p, q] = [l.points[l.points.length - 2], l.points[l.points.length - 1]];
    const dx = Math.sign(q[0] - p[0]), dy = Math.sign(q[1] - p[1]);
    const cx = q[0] - dx * len / 2, cy = q[1] - dy * len / 2, r = len / 2 + 1;
    blocked.push({ x: cx - r, y: cy - r, w: 2 * r, h: 2 * r });
  }

  // Boundary names: placed by the layout, which keeps lines off them.
  const items = scene.zones.filter((z) => z.tag).map((z) => z.tag);
  const frames = [...scene.zones, ...scene.bands];
  const labelled = scene.links.filter((l) => l.label);
  for (const l of labelled) {
    l.tag = { ...linkLabelBox(l.label, T, l.labelMax, l.wordMax), variant: l.variant, link: [l.index, ...(l.merged || [])].join(' ') };
    if (model.type === 'sequence' && !l.labelSide) l.labelSide = l.self ? 'right' : (l.labelDy ?? 0) > 0 ? 'below' : 'above';
    // A label the layout narrowed for a gap may read on one line where its link runs long and straight.
    else if (model.type !== 'sequence' && l.tag.lines.length > 1) l.tagWide = linkLabelBox(l.label, T, WIDE_LABEL, l.wordMax);
  }
  // Sequence labels in message order; elsewhere the longest labels first, as they have the
  // fewest places that hold them.
  // Labels whose place the layout planned (one after another in a narrow gap) go first.
  const order = model.type === 'sequence' ? labelled : [...labelled].sort((a, b) => (b.planned ? 1 : 0) - (a.planned ? 1 : 0) ||
    b.tag.w * b.tag.h - a.tag.w * a.tag.h || a.index - b.index);
  placeLinkLabels(order, { blocked, frames, placed: [...items] });
  for (const l of labelled) items.push(l.tag);
  scene.labels = items;

  // Fit: the bounds of everything drawn, plus a margin.
  let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
  const grow = (x, y, w = 0, h = 0) => {
    x0 = Math.min(x0, x); y0 = Math.min(y0, y); x1 = Math.max(x1, x + w); y1 = Math.max(y1, y + h);
  };
  for (const n of scene.nodes) { const b = elementBox(n); grow(b.x, b.y, b.w, b.h); }
  for (const b of scene.bands) grow(b.x, b.y, b.w, b.h);
  for (const z of scene.zones) grow(z.x, z.y, z.w, z.h);
  for (const t of items) grow(t.x, t.y, t.w, t.h);
  for (const l of scene.links) for (const [x, y] of l.points) grow(x - 6, y - 6, 12, 12);
  for (const f of scene.lifelines) grow(f.x, f.y1, 0, f.y2 - f.y1);
  if (x0 === Infinity) { x0 = 0; y0 = 0; x1 = 320; y1 = 120; }
  const m = GRAPH_TYPES.has(model.type) ? GRAPH_MARGIN : MARGIN;
  scene.view = { x: x0 - m, y: y0 - m, w: x1 - x0 + 2 * m, h: y1 - y0 + 2 * m };
  // How the page shows the picture (its growth, where the cards go): what the preview shows largest.
  scene.page = planPage(model, { w: scene.view.w, h: scene.view.h, k: T.k }, legendOf(scene.nodes));
  return scene;
}

/**
 * Document text to HTML text. Throws RefusalError for documents that cannot be drawn.
 * `layout` is the layout engine (a synchronous elkjs call, see bin/load.mjs); `warn` receives one
 * line for each item of the document that was left out of the drawing.
 */
export function renderDocument(source, fallbackType, { layout, warn } = {}) {
  const model = readDocument(source, fallbackType);
  if (warn) for (const line of model.omitted || []) warn(line);
  const scene = layoutDiagram(model, { layout });
  return drawHTML(model, scene);
}
