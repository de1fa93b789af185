// Elements as boxes: the shape's size around its wrapped name, and the sides links attach to.
// Shared by the layouts of every diagram type.

import { measure, wrap, widestUnit } from './text.mjs';

// Types that carry a small mark beside their name; databases and buses show it in their shape.
const ICON_TYPES = new Set(['frontend', 'backend', 'cloud', 'security', 'external']);

// Horizontal room a shape leaves its name: clear of a cylinder's walls by more than of a box's
// border (a name near a curved edge reads as touching it), and for a pipe (a message bus lying
// on its side) clear of both its ends: the left end's curve and the right end's face, which the
// name is centred between (see draw.mjs).
const BOX_INSET = 11;
const WALL_INSET = 14;
const PIPE_INSET = 8;
/** Width of a pipe's end (the ellipse's horizontal radius), as drawn. */
export function pipeEnd(node) { return Math.min(12, node.w * 0.09); }
const isPipe = (node) => node.type === 'messagebus' && node.kind !== 'state';
const isCylinder = (node) => node.type === 'database' && node.kind !== 'state';

/** The width a shape `w` px wide takes away from its name (both sides together), in px. */
export function nameInset(node, k, w = node.w) {
  if (isPipe(node)) return 3 * pipeEnd({ w }) + 2 * PIPE_INSET * k;
  return 2 * (isCylinder(node) ? WALL_INSET : BOX_INSET) * k;
}

function nameRoom(node, T, icon) {
  return node.w - nameInset(node, T.k) - (icon ? T.iconSpace : 0);
}

// Names longer than this are cut with an ellipsis (the full name stays in the shape's tooltip);
// shorter ones are always shown whole, wrapped, as a name cut in its middle ("Third-party
// identity verification (Onfi…") loses what the box is.
export const NAME_LIMIT = 80;
const NAME_LINES = 3;
// A word with a hyphen or a slash ("order-created", "CI/CD") up to this wide (units) widens its
// box rather than break.
const KEEP_WHOLE = 150;

/**
 * Wraps the element's name into its shape at word boundaries (between characters for CJK). The
 * shape grows, around its centre when `grow` is set, rather than breaking a word or needing more
 * than three lines. A word with a hyphen or a slash counts whole up to the shape's room or
 * `keepWhole` px, whichever is more; a longer one may break after them. The mark beside the name
 * is left out when it would cost the name a line. A name longer than `limit` characters is cut.
 * Returns the height the shape needs.
 */
export function fitName(node, T, grow = true, preferLines = NAME_LINES, keepWhole = KEEP_WHOLE * T.k, limit = NAME_LIMIT) {
  const size = T.name;
  const chars = Array.from(node.label);
  node.cut = chars.length > limit;
  const shown = node.cut ? chars.slice(0, limit - 1).join('').trimEnd() + '…' : node.label;
  // (A layout short of width may let long CJK words break: `node.wholeRun`, see text.mjs.)
  const lines = (room) => wrap(shown, room, size, true, 99, false, false, node.wholeRun);
  let w = node.w;
  const room = () => nameRoom({ ...node, w }, T, false);
  // A cylinder's name wraps as a box's of the same width would: the cylinder then widens by what
  // its lines need to keep clear of its walls, rather than take a line more.
  const wrapRoom = () => room() + (isCylinder(node) ? 2 * (WALL_INSET - BOX_INSET) * T.k : 0);
  const widest = widestUnit(shown, size, true, Math.max(wrapRoom(), keepWhole), false, node.wholeRun);
  // (A pipe's ends grow with it: a second step makes up for that.)
  for (let k = 0; k < 3 && widest > wrapRoom(); k++) w += widest - wrapRoom() + 2;
  // At most three lines (four where a layout is short of width), whatever the width it takes.
  while (lines(wrapRoom()).length > Math.max(NAME_LINES, preferLines)) w += 10 * T.k;
  // Fewer lines where a little more width gives them (a box at most 210 units wide).
  while (lines(wrapRoom()).length > preferLines && w + 10 * T.k <= 210 * T.k) w += 10 * T.k;
  // The shape holds its lines: a line may be wider than the room where a short CJK line joined
  // it, and a cylinder's lines are as wide as a box's.
  let at = wrapRoom();
  for (let k = 0; k < 3; k++) {
    const over = Math.max(...lines(at).map((l) => measure(l, size, true))) - room();
    if (over <= 0) break;
    w += over + 2;
    at = Math.max(at, room());
  }
  if (grow) node.x -= (w - node.w) / 2;
  node.w = w;
  node.lines = lines(at);
  node.icon = false;
  if (node.kind === 'state' || ICON_TYPES.has(node.type)) {
    const markRoom = nameRoom(node, T, true);
    const marked = lines(markRoom);
    if (markRoom >= 40 && marked.length <= node.lines.length &&
        marked.every((l) => measure(l, size, true) <= markRoom)) {
      node.lines = marked;
      node.icon = true;
    }
  }
  // A cylinder's name keeps clear of its top cap as of its other edges: room for the cap and a
  // little more (the name sits a little low, see draw.mjs).
  const capTop = isCylinder(node) ? cylinderCap(node) * 2 + 8 * T.k : 0;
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

