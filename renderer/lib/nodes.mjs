// Elements as boxes: the shape's size around its wrapped name, and the sides links attach to.
// Shared by the layouts of every diagram type.

import { measure, wrap } from './text.mjs';

// Types that carry a small mark beside their name; databases and buses show it in their shape.
const ICON_TYPES = new Set(['frontend', 'backend', 'cloud', 'security', 'external']);

function nameRoom(node, T, icon) {
  // Horizontal room the name has inside the shape.
  const inset = (node.type === 'messagebus' && node.kind !== 'state' ? 18 : 11) * T.k;
  return node.w - 2 * inset - (icon ? T.iconSpace : 0);
}

/**
 * Wraps the element's name into its shape, widening and heightening the shape around its centre
 * when the name needs more room than it was given (`grow`). The mark beside the name is left
 * out when it would cost the name a line.
 */
export function fitName(node, T, grow = true) {
  const size = T.name;
  const longestWord = Math.max(0, ...node.label.split(' ').map((w) => measure(w, size, true)));
  if (grow && longestWord > nameRoom(node, T, false) && longestWord < 240) {
    const extra = longestWord - nameRoom(node, T, false) + 2;
    node.x -= extra / 2;
    node.w += extra;
  }
  const plain = wrap(node.label, Math.max(nameRoom(node, T, false), 24), size, true, 3);
  node.lines = plain;
  node.icon = false;
  if (node.kind === 'state' || ICON_TYPES.has(node.type)) {
    const marked = wrap(node.label, nameRoom(node, T, true), size, true, 3);
    if (nameRoom(node, T, true) >= 40 && marked.length <= plain.length &&
        marked.every((l) => measure(l, size, true) <= nameRoom(node, T, true))) {
      node.lines = marked;
      node.icon = true;
    }
  }
  const capTop = node.type === 'database' && node.kind !== 'state' ? cylinderCap(node) * 2 : 0;
  const need = node.lines.length * T.nameLine + 18 * T.k + capTop;
  if (grow && need > node.h) {
    node.y -= (need - node.h) / 2;
    node.h = need;
  }
  return need;
}

export function cylinderCap(node) { return Math.min(9, node.h * 0.16); }

export function makeNode(el, kind, x, y, w, h) {
  return { i: el.index, id: el.id, kind, type: el.type, label: el.label, step: el.step || '', x, y, w, h, lines: [], icon: false };
}

// Which sides a link uses when the document names none: the pair of facing sides, chosen by
// whether the two boxes overlap horizontally or vertically, or else by the larger gap.
export function autoSides(a, b) {
  const gapX = Math.max(b.x - (a.x + a.w), a.x - (b.x + b.w));
  const gapY = Math.max(b.y - (a.y + a.h), a.y - (b.y + b.h));
  const horizontal = gapX >= 0 && (gapY < 0 || gapX >= gapY);
  if (horizontal || (gapX < 0 && gapY < 0 && Math.abs(b.x - a.x) >= Math.abs(b.y - a.y))) {
    return b.x + b.w / 2 >= a.x + a.w / 2 ? ['right', 'left'] : ['left', 'right'];
  }
  return b.y + b.h / 2 >= a.y + a.h / 2 ? ['bottom', 'top'] : ['top', 'bottom'];
}

export function withSides(model, nodes) {
  return model.links.map((l) => {
    const [fs, ts] = autoSides(nodes[l.from], nodes[l.to]);
    return { ...l, fromSide: l.fromSide || fs, toSide: l.toSide || ts };
  });
}

