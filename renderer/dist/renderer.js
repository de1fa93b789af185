// Generated from lib/*.mjs by tools/bundle.mjs; do not edit. Hash: 68d461bd
(function () {
// ---- lib/document.mjs
const __document = (() => {
'use strict';
// Reading a diagram document: refuses what cannot be drawn, and turns the rest into plain,
// well-typed records. Members this tool does not know are ignored; values of the wrong JSON type
// count as missing.

class RefusalError extends Error {}

const DIAGRAM_TYPES = ['architecture', 'workflow', 'sequence', 'dataflow', 'lifecycle'];
const ELEMENT_TYPES = ['frontend', 'backend', 'database', 'cloud', 'security', 'messagebus', 'external'];
const STATE_TYPES = ['start', 'active', 'waiting', 'success', 'failure'];
const SIDES = ['left', 'right', 'top', 'bottom'];

// The list of elements and the list of links, per diagram type.
const LISTS = {
  architecture: ['components', 'connections'],
  workflow: ['nodes', 'edges'],
  sequence: ['participants', 'messages'],
  dataflow: ['nodes', 'flows'],
  lifecycle: ['states', 'transitions'],
};

const LIMIT = 20000; // keeps hostile coordinates from producing absurd drawings

function refuse(msg) { throw new RefusalError(msg); }

function text(v) {
  if (typeof v === 'string') return v;
  if (typeof v === 'number' && Number.isFinite(v)) return String(v);
  return '';
}

function number(v) {
  return typeof v === 'number' && Number.isFinite(v) ? Math.max(-LIMIT, Math.min(LIMIT, v)) : null;
}

function isObject(v) { return v !== null && typeof v === 'object' && !Array.isArray(v); }

function list(v) { return Array.isArray(v) ? v : []; }

function pair(v) {
  if (!Array.isArray(v) || v.length < 2) return null;
  const a = number(v[0]), b = number(v[1]);
  return a === null || b === null ? null : [a, b];
}

function oneOf(v, allowed, fallback) { return allowed.includes(v) ? v : fallback; }

function quote(s) { return JSON.stringify(s.length > 60 ? s.slice(0, 60) + '…' : s); }

/**
 * Parses the document text. `fallbackType` is the type given on the command line, used only when
 * the document has no `diagram_type` of its own. Throws RefusalError with a one-line reason.
 */
function readDocument(source, fallbackType) {
  let doc;
  try {
    doc = JSON.parse(source.charCodeAt(0) === 0xfeff ? source.slice(1) : source);
  } catch (e) {
    refuse(`input is not valid JSON (${String(e.message).split('\n')[0]})`);
  }
  if (!isObject(doc)) refuse(`the diagram document must be a JSON object, not ${doc === null ? 'null' : Array.isArray(doc) ? 'an array' : typeof doc}`);
  return normalise(doc, fallbackType);
}

function normalise(doc, fallbackType) {
  const given = doc.diagram_type;
  const type = given === undefined || given === null || given === '' ? fallbackType : given;
  if (typeof type !== 'string' || !DIAGRAM_TYPES.includes(type)) {
    const shown = typeof type === 'string' ? quote(type) : JSON.stringify(type) ?? 'nothing';
    refuse(`unknown diagram_type ${shown}; expected one of ${DIAGRAM_TYPES.join(', ')}`);
  }
  const [elemKey, linkKey] = LISTS[type];
  if (!Array.isArray(doc[elemKey])) refuse(`a ${type} diagram needs a "${elemKey}" list`);

  const meta = isObject(doc.meta) ? doc.meta : {};
  const model = {
    type,
    title: text(meta.title).trim(),
    subtitle: text(meta.subtitle).trim(),
    cards: list(doc.cards).filter(isObject).map((c) => ({
      dot: text(c.dot).toLowerCase().trim(),
      title: text(c.title).trim(),
      items: list(c.items).map(text).filter((s) => s.trim() !== ''),
    })),
    elements: [],
    links: [],
  };

  doc[elemKey].forEach((e, i) => {
    if (!isObject(e)) refuse(`${elemKey}[${i}] is not an object`);
  });
  model.elements = doc[elemKey].map((e, i) => element(type, e, i));

  const byId = new Map();
  model.elements.forEach((e, i) => { if (e.id !== '' && !byId.has(e.id)) byId.set(e.id, i); });

  list(doc[linkKey]).forEach((l, i) => {
    if (!isObject(l)) refuse(`${linkKey}[${i}] is not an object`);
    const from = text(l.from), to = text(l.to);
    for (const [end, id] of [['from', from], ['to', to]]) {
      if (!byId.has(id)) {
        refuse(id === '' ? `${linkKey}[${i}] has no "${end}" element`
          : `${linkKey}[${i}] names unknown element ${quote(id)} in "${end}"`);
      }
    }
    model.links.push({
      index: i,
      from: byId.get(from),
      to: byId.get(to),
      label: text(l.label).replace(/\s+/g, ' ').trim(),
      labelDx: number(l.labelDx),
      labelDy: number(l.labelDy),
      fromSide: oneOf(l.fromSide, SIDES, null),
      toSide: oneOf(l.toSide, SIDES, null),
      variant: text(l.variant).toLowerCase(),
      y: number(l.y),
    });
  });

  if (type === 'architecture') {
    model.boundaries = list(doc.boundaries).filter(isObject).map((b, i) => {
      const wraps = list(b.wraps).map(text);
      for (const id of wraps) {
        if (!byId.has(id)) refuse(`boundaries[${i}] wraps unknown component ${quote(id)}`);
      }
      return {
        kind: text(b.kind) === 'security-group' ? 'security-group' : 'region',
        label: text(b.label).trim(),
        wraps: [...new Set(wraps.map((id) => byId.get(id)))],
      };
    });
  }
  if (type === 'workflow' || type === 'lifecycle') {
    model.lanes = list(doc.lanes).filter(isObject).map((l) => ({ id: text(l.id), label: text(l.label).trim() }));
  }
  if (type === 'workflow') {
    model.phases = list(doc.phases).filter(isObject).map((p) => ({
      label: text(p.label).trim(),
      fromCol: number(p.fromCol),
      toCol: number(p.toCol),
    }));
  }
  if (type === 'dataflow') {
    model.stages = list(doc.stages).map((s) => (isObject(s) ? text(s.label) : text(s)).trim());
  }
  return model;
}

function element(type, e, i) {
  const out = {
    index: i,
    id: text(e.id),
    label: text(e.label).replace(/\s+/g, ' ').trim(),
    type: oneOf(e.type, type === 'lifecycle' ? STATE_TYPES : ELEMENT_TYPES, type === 'lifecycle' ? 'active' : 'backend'),
  };
  if (!out.label) out.label = out.id;
  if (type === 'architecture') {
    out.pos = pair(e.pos);
    const size = pair(e.size);
    out.size = size && size[0] > 0 && size[1] > 0 ? size : null;
  } else if (type === 'workflow') {
    out.lane = text(e.lane);
    out.col = number(e.col);
  } else if (type === 'dataflow') {
    out.stage = number(e.stage);
    out.row = number(e.row);
  } else if (type === 'lifecycle') {
    out.lane = text(e.lane);
    out.col = number(e.col);
    const step = text(e.step).trim();
    out.step = step.length > 4 ? Array.from(step).slice(0, 4).join('') : step;
  }
  return out;
}

return { RefusalError, DIAGRAM_TYPES, ELEMENT_TYPES, STATE_TYPES, text, readDocument, normalise };
})();
// ---- lib/text.mjs
const __text = (() => {
'use strict';
// Text helpers: width estimates for layout, line wrapping, escaping and number output.
//
// There is no browser at render time, so text is measured with per-character advance tables.
// The tables hold DejaVu Sans advances (per mille of the font size). DejaVu is the widest of the
// usual system UI fonts, so boxes sized with it hold the same text in SF, Segoe or Roboto too.

const REGULAR = [
  318, 400, 460, 838, 636, 950, 780, 275, 390, 390, 500, 838, 318, 361, 318, 337,
  636, 636, 636, 636, 636, 636, 636, 636, 636, 636, 337, 337, 838, 838, 838, 531,
  1000, 684, 686, 698, 770, 632, 575, 775, 752, 295, 295, 656, 557, 863, 748, 787,
  603, 787, 695, 635, 611, 732, 684, 989, 685, 611, 685, 390, 337, 390, 838, 500,
  500, 613, 635, 550, 635, 615, 352, 635, 634, 278, 278, 579, 278, 974, 634, 612,
  635, 635, 411, 521, 392, 634, 592, 818, 592, 592, 525, 636, 337, 636, 838,
];
const BOLD = [
  348, 456, 521, 838, 696, 1002, 872, 306, 457, 457, 523, 838, 380, 415, 380, 365,
  696, 696, 696, 696, 696, 696, 696, 696, 696, 696, 400, 400, 838, 838, 838, 580,
  1000, 774, 762, 734, 830, 683, 683, 821, 837, 372, 372, 775, 637, 995, 837, 850,
  733, 850, 770, 720, 682, 812, 774, 1103, 771, 724, 725, 457, 365, 457, 838, 500,
  500, 675, 716, 593, 716, 678, 435, 716, 712, 343, 343, 665, 343, 1042, 712, 687,
  716, 716, 493, 595, 478, 712, 652, 924, 652, 652, 582, 712, 365, 712, 838,
];

function isWide(cp) {
  return (cp >= 0x1100 && cp <= 0x115f) || (cp >= 0x2e80 && cp <= 0xa4cf) ||
    (cp >= 0xac00 && cp <= 0xd7a3) || (cp >= 0xf900 && cp <= 0xfaff) ||
    (cp >= 0xfe30 && cp <= 0xfe4f) || (cp >= 0xff00 && cp <= 0xff60) ||
    (cp >= 0xffe0 && cp <= 0xffe6) || (cp >= 0x1f300 && cp <= 0x1faff) ||
    (cp >= 0x20000 && cp <= 0x3fffd);
}

/** Estimated advance width of `text` in px at `size` px; `bold` for weights 600 and up. */
function measure(text, size, bold = false) {
  const table = bold ? BOLD : REGULAR;
  let units = 0;
  for (const ch of text) {
    const cp = ch.codePointAt(0);
    if (cp >= 32 && cp < 127) units += table[cp - 32];
    else if (isWide(cp)) units += 1000; // CJK ideographs, kana, hangul, full-width forms, emoji
    else if (cp < 32 || (cp >= 0x300 && cp < 0x370) || cp === 0x200b) units += 0;
    else units += bold ? 720 : 660;
  }
  return (units * size) / 1000;
}

// Break opportunities inside a word: after hyphens and slashes, and around wide characters.
function pieces(word) {
  const out = [];
  let cur = '';
  for (const ch of word) {
    if (isWide(ch.codePointAt(0))) {
      if (cur) out.push(cur);
      out.push(ch);
      cur = '';
    } else {
      cur += ch;
      if (ch === '-' || ch === '/' || ch === '_') { out.push(cur); cur = ''; }
    }
  }
  if (cur) out.push(cur);
  return out;
}

// Greedy filling of lines from units; `sep[i]` is what joins unit i to the one before it.
function fill(units, sep, max, size, bold) {
  const lines = [];
  let cur = '';
  units.forEach((u, i) => {
    const next = cur ? cur + sep[i] + u : u;
    if (!cur || measure(next, size, bold) <= max) cur = next;
    else { lines.push(cur); cur = u; }
  });
  if (cur) lines.push(cur);
  return lines;
}

function splitChars(unit, max, size, bold) {
  const out = [];
  let cur = '';
  for (const ch of unit) {
    if (cur && measure(cur + ch, size, bold) > max) { out.push(cur); cur = ''; }
    cur += ch;
  }
  if (cur) out.push(cur);
  return out;
}

/**
 * Wraps `text` into lines no wider than `max` px, breaking between words where that is enough and
 * inside words (CJK, hyphens, then any character) where it is not. Lines are balanced, so a name
 * never ends in a lone orphan. At most `maxLines` lines; the rest is cut with an ellipsis.
 */
function wrap(text, max, size, bold = false, maxLines = 3) {
  const clean = text.replace(/\s+/g, ' ').trim();
  if (!clean) return [];
  if (measure(clean, size, bold) <= max) return [clean];
  const words = clean.split(' ');
  let units, sep;
  if (words.every((w) => measure(w, size, bold) <= max)) {
    units = words;
    sep = words.map(() => ' ');
  } else {
    units = [];
    sep = [];
    words.forEach((w, i) => {
      const parts = pieces(w).flatMap((p) => (measure(p, size, bold) > max ? splitChars(p, max, size, bold) : [p]));
      parts.forEach((p, j) => { units.push(p); sep.push(j === 0 && i > 0 ? ' ' : ''); });
    });
  }
  let lines = fill(units, sep, max, size, bold);
  // Balance: the narrowest width that still needs no more lines.
  let lo = max / 2, hi = max;
  for (let k = 0; k < 8; k++) {
    const mid = (lo + hi) / 2;
    const trial = fill(units, sep, mid, size, bold);
    if (trial.length <= lines.length && trial.every((l) => measure(l, size, bold) <= mid)) hi = mid;
    else lo = mid;
  }
  lines = fill(units, sep, hi, size, bold);
  if (lines.length <= maxLines) return lines;
  const kept = lines.slice(0, maxLines);
  let last = kept[maxLines - 1];
  while (last && measure(last + '…', size, bold) > max) last = Array.from(last).slice(0, -1).join('');
  kept[maxLines - 1] = last.trimEnd() + '…';
  return kept;
}

const ESC = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

/**
 * Escapes text for HTML and SVG content and attribute values. Control characters (which XML
 * forbids and which draw as nothing useful) become blanks.
 */
function esc(value) {
  return String(value)
    .replace(/[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f\ufffe\uffff]/g, ' ')
    .replace(/[&<>"']/g, (c) => ESC[c]);
}

/** A coordinate as short, stable text: at most one decimal, never "-0". */
function num(n) {
  const r = Math.round(n * 10) / 10;
  return Object.is(r, -0) ? '0' : String(r);
}

return { measure, wrap, esc, num };
})();
// ---- lib/nodes.mjs
const __nodes = (() => {
'use strict';
// Elements as boxes: the shape's size around its wrapped name, and the sides links attach to.
// Shared by the layouts of every diagram type.

const { measure, wrap } = __text;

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
function fitName(node, T, grow = true) {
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

function cylinderCap(node) { return Math.min(9, node.h * 0.16); }

function makeNode(el, kind, x, y, w, h) {
  return { i: el.index, id: el.id, kind, type: el.type, label: el.label, step: el.step || '', x, y, w, h, lines: [], icon: false };
}

// Which sides a link uses when the document names none: the pair of facing sides, chosen by
// whether the two boxes overlap horizontally or vertically, or else by the larger gap.
function autoSides(a, b) {
  const gapX = Math.max(b.x - (a.x + a.w), a.x - (b.x + b.w));
  const gapY = Math.max(b.y - (a.y + a.h), a.y - (b.y + b.h));
  const horizontal = gapX >= 0 && (gapY < 0 || gapX >= gapY);
  if (horizontal || (gapX < 0 && gapY < 0 && Math.abs(b.x - a.x) >= Math.abs(b.y - a.y))) {
    return b.x + b.w / 2 >= a.x + a.w / 2 ? ['right', 'left'] : ['left', 'right'];
  }
  return b.y + b.h / 2 >= a.y + a.h / 2 ? ['bottom', 'top'] : ['top', 'bottom'];
}

function withSides(model, nodes) {
  return model.links.map((l) => {
    const [fs, ts] = autoSides(nodes[l.from], nodes[l.to]);
    return { ...l, fromSide: l.fromSide || fs, toSide: l.toSide || ts };
  });
}


return { fitName, cylinderCap, makeNode, autoSides, withSides };
})();
// ---- lib/graph.mjs
const __graph = (() => {
'use strict';
// Graph-shaped drawings: architecture and dataflow.

const { makeNode, fitName, withSides } = __nodes;

// ---------------------------------------------------------------- architecture

// Empty stretches wider than `cap` along one axis are shortened to `cap`, so that a document
// with far-flung positions still draws compactly. Order and alignment are kept.
function squeeze(intervals, cap) {
  const sorted = intervals.map(([a, b]) => [a, b]).sort((p, q) => p[0] - q[0] || p[1] - q[1]);
  const cuts = []; // [position, amount removed before anything at or after it]
  let reach = -Infinity, removed = 0;
  for (const [a, b] of sorted) {
    if (reach !== -Infinity && a - reach > cap) {
      removed += a - reach - cap;
      cuts.push([a, removed]);
    }
    reach = Math.max(reach, b);
  }
  return (v) => {
    let r = 0;
    for (const [at, amount] of cuts) if (v >= at) r = amount;
    return v - r;
  };
}

function architecture(model, T) {
  const placed = model.elements.filter((e) => e.pos);
  let bottom = placed.length ? Math.max(...placed.map((e) => e.pos[1] + (e.size ? e.size[1] : 64))) + 100 : 40;
  let autoX = 40;
  const nodes = model.elements.map((e) => {
    const [w, h] = e.size ? [Math.max(48, Math.min(e.size[0], 600)), Math.max(36, Math.min(e.size[1], 400))] : [140, 64];
    let x, y;
    if (e.pos) [x, y] = e.pos;
    else { x = autoX; y = bottom; autoX += w + 80; }
    return makeNode(e, 'component', x, y, w, h);
  });
  const sx = squeeze(nodes.map((n) => [n.x, n.x + n.w]), 200);
  const sy = squeeze(nodes.map((n) => [n.y, n.y + n.h]), 160);
  for (const n of nodes) {
    n.x = sx(n.x);
    n.y = sy(n.y);
    fitName(n, T);
  }

  // Boundaries, inner ones first, so that an outer boundary is drawn around the inner ones.
  const order = model.boundaries.map((b, k) => k)
    .sort((p, q) => model.boundaries[p].wraps.length - model.boundaries[q].wraps.length || p - q);
  const zones = new Array(model.boundaries.length);
  for (const k of order) {
    const b = model.boundaries[k];
    if (!b.wraps.length) continue;
    const boxes = b.wraps.map((i) => nodes[i]);
    for (const j of order) {
      const inner = zones[j];
      if (!inner || j === k) continue;
      const ib = model.boundaries[j];
      if (ib.wraps.every((i) => b.wraps.includes(i))) boxes.push(inner);
    }
    const x0 = Math.min(...boxes.map((r) => r.x)) - 22;
    const y0 = Math.min(...boxes.map((r) => r.y)) - (19 + 22 * T.k);
    const x1 = Math.max(...boxes.map((r) => r.x + r.w)) + 22;
    const y1 = Math.max(...boxes.map((r) => r.y + r.h)) + 22;
    zones[k] = { kind: b.kind, label: b.label, x: x0, y: y0, w: x1 - x0, h: y1 - y0, depth: 0 };
  }
  const list = zones.filter(Boolean);
  for (const z of list) {
    z.depth = list.filter((o) => o !== z && o.x <= z.x && o.y <= z.y && o.x + o.w >= z.x + z.w && o.y + o.h >= z.y + z.h).length;
  }
  // Outer boundaries first in drawing order, so inner ones paint on top.
  list.sort((a, b) => a.depth - b.depth);
  return { nodes, zones: list, bands: [], lifelines: [], links: withSides(model, nodes) };
}

// ---------------------------------------------------------------- dataflow

function dataflow(model, T) {
  const STAGE_W = 224, HEAD = 40, ROW_H = 92, W = 136, H = 52;
  const clamp = (v, max) => Math.max(0, Math.min(max, v ?? 0));
  let stages = Math.max(1, model.stages.length);
  for (const e of model.elements) stages = Math.max(stages, Math.floor(clamp(e.stage, 12)) + 1);
  const nodes = model.elements.map((e) => {
    const n = makeNode(e, 'node', 0, 0, W, H);
    n.h = Math.max(H, fitName(n, T, false));
    return n;
  });
  let bottom = HEAD + 40 + ROW_H;
  for (let s = 0; s < stages; s++) {
    const members = model.elements.filter((e) => Math.floor(clamp(e.stage, 12)) === s)
      .sort((a, b) => clamp(a.row, 20) - clamp(b.row, 20) || a.index - b.index);
    let last = -Infinity;
    for (const e of members) {
      const n = nodes[e.index];
      n.x = clamp(e.stage, 12) * STAGE_W + (STAGE_W - W) / 2;
      n.y = Math.max(HEAD + 28 + clamp(e.row, 20) * ROW_H, last + 24);
      last = n.y + n.h;
      bottom = Math.max(bottom, last + 28);
    }
  }
  const bands = [];
  for (let s = 0; s < stages; s++) {
    bands.push({ kind: 'stage', label: model.stages[s] || '', x: s * STAGE_W + 6, y: 0, w: STAGE_W - 12, h: bottom, head: HEAD - 6, alt: s % 2 === 1 });
  }
  return { nodes, zones: [], bands, lifelines: [], links: withSides(model, nodes) };
}


return { architecture, dataflow };
})();
// ---- lib/grid.mjs
const __grid = (() => {
'use strict';
// Grid-shaped drawings: workflow and lifecycle, lanes by columns.

const { makeNode, fitName, withSides } = __nodes;

// ---------------------------------------------------------------- lanes (workflow, lifecycle)

const LANE_HEAD = 112;
const LANE_PAD = 24;
const STACK_GAP = 20;

function laneList(model, implicitLabel) {
  const lanes = [];
  const index = new Map();
  for (const l of model.lanes) {
    if (index.has(l.id)) continue;
    index.set(l.id, lanes.length);
    lanes.push({ id: l.id, label: l.label || l.id });
  }
  for (const e of model.elements) {
    if (!index.has(e.lane)) {
      index.set(e.lane, lanes.length);
      lanes.push({ id: e.lane, label: implicitLabel(e.lane) });
    }
  }
  return { lanes, index };
}

/**
 * Places nodes in lanes (rows) and columns. `colX(col)` gives a column's centre; nodes that share
 * a lane and a column are stacked. Returns the nodes and the lane bands.
 */
function laneGrid(model, T, lanes, index, colX, nodeW, nodeH, kind, top, width) {
  const nodes = model.elements.map((e) => {
    const n = makeNode(e, kind, 0, 0, nodeW, nodeH);
    n.h = Math.max(nodeH, fitName(n, T, false));
    return n;
  });
  const cells = new Map();
  model.elements.forEach((e, i) => {
    const key = `${index.get(e.lane)}|${colX(e.col ?? 0)}`;
    if (!cells.has(key)) cells.set(key, []);
    cells.get(key).push(i);
  });
  const laneH = lanes.map(() => 0);
  for (const [key, members] of cells) {
    const lane = Number(key.split('|')[0]);
    const h = members.reduce((s, i) => s + nodes[i].h, 0) + STACK_GAP * (members.length - 1);
    laneH[lane] = Math.max(laneH[lane], h);
  }
  const bands = [];
  let y = top;
  lanes.forEach((l, k) => {
    const h = Math.max(96, laneH[k] + 2 * LANE_PAD + 8);
    bands.push({ kind: 'lane', label: l.label, x: 0, y, w: width, h, head: LANE_HEAD, alt: k % 2 === 1 });
    y += h + 10;
  });
  for (const [key, members] of cells) {
    const [laneText, cx] = key.split('|');
    const band = bands[Number(laneText)];
    const total = members.reduce((s, i) => s + nodes[i].h, 0) + STACK_GAP * (members.length - 1);
    let ny = band.y + (band.h - total) / 2;
    for (const i of members) {
      const n = nodes[i];
      n.x = Number(cx) - n.w / 2;
      n.y = ny;
      ny += n.h + STACK_GAP;
    }
  }
  return { nodes, bands };
}

function workflow(model, T) {
  const { lanes, index } = laneList(model, (id) => id);
  const COL_W = 160;
  const clampCol = (c) => Math.max(0, Math.min(12, c ?? 0));
  let cols = 1;
  for (const e of model.elements) cols = Math.max(cols, Math.floor(clampCol(e.col)) + 1);
  for (const p of model.phases) if (p.toCol !== null) cols = Math.max(cols, Math.floor(clampCol(p.toCol)) + 1);
  const colX = (c) => LANE_HEAD + 16 + clampCol(c) * COL_W + COL_W / 2;
  const width = LANE_HEAD + 32 + cols * COL_W;
  const top = model.phases.length ? 44 : 0;
  const { nodes, bands } = laneGrid(model, T, lanes, index, colX, 128, 52, 'node', top, width);
  const bottom = bands.length ? bands[bands.length - 1].y + bands[bands.length - 1].h : top + 96;
  model.phases.forEach((p, k) => {
    const a = clampCol(p.fromCol ?? 0), b = Math.max(a, clampCol(p.toCol ?? p.fromCol ?? 0));
    const x = colX(a) - COL_W / 2 + 4, x1 = colX(b) + COL_W / 2 - 4;
    bands.unshift({ kind: 'phase', label: p.label, x, y: 0, w: x1 - x, h: bottom, head: 34, alt: k % 2 === 1 });
  });
  return { nodes, zones: [], bands, lifelines: [], links: withSides(model, nodes) };
}

function lifecycle(model, T) {
  const names = { main: 'Lifecycle', terminal: 'Terminal' };
  const { lanes, index } = laneList(model, (id) => names[id] || id);
  const used = [...new Set(model.elements.map((e) => e.col ?? 0))].sort((a, b) => a - b);
  const COL_W = 184;
  const colX = (c) => LANE_HEAD + 16 + used.indexOf(c ?? 0) * COL_W + COL_W / 2;
  const width = LANE_HEAD + 32 + Math.max(1, used.length) * COL_W;
  const { nodes, bands } = laneGrid(model, T, lanes, index, colX, 140, 48, 'state', 0, width);
  return { nodes, zones: [], bands, lifelines: [], links: withSides(model, nodes) };
}


return { workflow, lifecycle };
})();
// ---- lib/sequence.mjs
const __sequence = (() => {
'use strict';
// Sequence drawings: participants with lifelines, messages in order from top to bottom.

const { measure } = __text;
const { makeNode, fitName } = __nodes;

// ---------------------------------------------------------------- sequence

function sequence(model, T) {
  const W = 140, H = 48;
  // Lifelines far enough apart for the longest label between neighbours.
  const widest = Math.max(0, ...model.links.map((l) => measure(l.label, T.link) + 40));
  const GAP = Math.max(176, Math.min(260, widest));
  const nodes = model.elements.map((e, k) => {
    const n = makeNode(e, 'participant', k * GAP + (GAP - W) / 2, 0, W, H);
    n.h = Math.max(H, fitName(n, T, false));
    return n;
  });
  const headH = Math.max(H, ...nodes.map((n) => n.h));
  for (const n of nodes) n.y = (headH - n.h) / 2;

  // Messages keep their order by `y`; gaps follow the document but stay between 40 and 90.
  let lastDocY = null;
  const withY = model.links.map((l) => {
    const y = l.y ?? (lastDocY === null ? 160 : lastDocY + 50);
    lastDocY = y;
    return { l, y };
  });
  withY.sort((a, b) => a.y - b.y || a.l.index - b.l.index);
  let prevDoc = null, prev = headH + 24;
  const out = [];
  for (const { l, y } of withY) {
    const gap = prevDoc === null ? 40 : Math.max(40, Math.min(90, y - prevDoc));
    const self = l.from === l.to;
    const at = prev + gap;
    prevDoc = y;
    prev = at + (self ? 26 : 0);
    out.push({ ...l, fromSide: null, toSide: null, at, self });
  }
  out.sort((a, b) => a.index - b.index);
  for (const l of out) {
    const a = nodes[l.from], b = nodes[l.to];
    const xa = a.x + a.w / 2, xb = b.x + b.w / 2;
    l.points = l.self
      ? [[xa, l.at], [xa + 44, l.at], [xa + 44, l.at + 26], [xa, l.at + 26]]
      : [[xa, l.at], [xb, l.at]];
  }
  const end = prev + 40;
  const lifelines = nodes.map((n) => ({ x: n.x + n.w / 2, y1: n.y + n.h, y2: end }));
  return { nodes, zones: [], bands: [], lifelines, links: out };
}


return { sequence };
})();
// ---- lib/layouts.mjs
const __layouts = (() => {
'use strict';
// Geometry of the five diagram types. Each layout turns the model into boxes on one plane:
// `nodes` (the elements), `bands` (lanes, phases, stages), `zones` (boundaries), `lifelines` and
// `links` with their attachment sides (and, where the layout routed them, their `points`).
// Routing of the rest and label placement come afterwards.

const { architecture, dataflow } = __graph;
const { workflow, lifecycle } = __grid;
const { sequence } = __sequence;

const LAYOUTS = { architecture, workflow, sequence, dataflow, lifecycle };

return { LAYOUTS };
})();
// ---- lib/route.mjs
const __route = (() => {
'use strict';
// Connector geometry: where links attach to their elements, and orthogonal paths between them
// that go around the other elements.

const { cylinderCap } = __nodes;

const DIR = { left: [-1, 0], right: [1, 0], top: [0, -1], bottom: [0, 1] };
const STUB = 20;   // straight run out of and into a side, room for the arrowhead
const PAD = 12;    // clearance kept around elements
const BEND = 28;   // cost of one bend, in px of length
const SHARE = 3;   // extra cost per px run along another link
const CENTRE = 0.2;

/** The point where a side of `n` is met at `t` (px along the side from its start). */
function sidePoint(n, side, t) {
  if (side === 'left' || side === 'right') {
    const y = n.y + t;
    let x = side === 'left' ? n.x : n.x + n.w;
    if (n.type === 'messagebus' && n.kind !== 'state') {
      // The pipe's ends are half ellipses.
      const rx = pipeEnd(n), ry = n.h / 2;
      const dy = (y - (n.y + ry)) / ry;
      const dx = rx * (1 - Math.sqrt(Math.max(0, 1 - dy * dy)));
      x += side === 'left' ? dx : -dx;
    }
    return [x, y];
  }
  const x = n.x + t;
  let y = side === 'top' ? n.y : n.y + n.h;
  if (n.type === 'database' && n.kind !== 'state' && side === 'top') {
    const cap = cylinderCap(n), rx = n.w / 2;
    const dx = (x - (n.x + rx)) / rx;
    y += cap * (1 - Math.sqrt(Math.max(0, 1 - dx * dx)));
  }
  return [x, y];
}

function pipeEnd(n) { return Math.min(12, n.w * 0.09); }

/** Spreads the links on each side of each element, ordered by where the other end lies. */
function assignPorts(nodes, links) {
  const groups = new Map();
  const add = (node, side, link, end, other) => {
    const key = `${node}|${side}`;
    if (!groups.has(key)) groups.set(key, []);
    const o = nodes[other];
    const along = side === 'left' || side === 'right' ? o.y + o.h / 2 : o.x + o.w / 2;
    groups.get(key).push({ link, end, along });
  };
  for (const l of links) {
    add(l.from, l.fromSide, l, 'from', l.to);
    add(l.to, l.toSide, l, 'to', l.from);
  }
  for (const [key, members] of groups) {
    const [ni, side] = key.split('|');
    const n = nodes[Number(ni)];
    const len = side === 'left' || side === 'right' ? n.h : n.w;
    const inset = Math.min(len * 0.2, 14);
    members.sort((a, b) => a.along - b.along || a.link.index - b.link.index || (a.end === 'from' ? -1 : 1));
    members.forEach((m, k) => {
      m.link[m.end + 'T'] = inset + ((len - 2 * inset) * (k + 1)) / (members.length + 1);
      m.link[m.end + 'Alone'] = members.length === 1;
    });
  }
  // A link between facing sides that overlap is drawn straight when nothing else shares them.
  for (const l of links) {
    const a = nodes[l.from], b = nodes[l.to];
    const horiz = (l.fromSide === 'right' && l.toSide === 'left') || (l.fromSide === 'left' && l.toSide === 'right');
    const vert = (l.fromSide === 'bottom' && l.toSide === 'top') || (l.fromSide === 'top' && l.toSide === 'bottom');
    if (!(horiz || vert) || !l.fromAlone || !l.toAlone) continue;
    const lo = horiz ? Math.max(a.y, b.y) + 10 : Math.max(a.x, b.x) + 10;
    const hi = horiz ? Math.min(a.y + a.h, b.y + b.h) - 10 : Math.min(a.x + a.w, b.x + b.w) - 10;
    if (lo > hi) continue;
    const fa = (horiz ? a.y : a.x) + l.fromT, tb = (horiz ? b.y : b.x) + l.toT;
    const at = fa >= lo && fa <= hi ? fa : tb >= lo && tb <= hi ? tb : (lo + hi) / 2;
    l.fromT = at - (horiz ? a.y : a.x);
    l.toT = at - (horiz ? b.y : b.x);
  }
}

// ---------------------------------------------------------------- search

class Heap {
  constructor() { this.k = []; this.v = []; }
  push(key, val) {
    const k = this.k, v = this.v;
    let i = k.length;
    k.push(key); v.push(val);
    while (i > 0) {
      const p = (i - 1) >> 1;
      if (k[p] < key || (k[p] === key && v[p] <= val)) break;
      k[i] = k[p]; v[i] = v[p]; i = p;
    }
    k[i] = key; v[i] = val;
  }
  pop() {
    const k = this.k, v = this.v;
    const top = v[0];
    const lk = k.pop(), lv = v.pop();
    if (k.length) {
      let i = 0;
      for (;;) {
        let c = 2 * i + 1;
        if (c >= k.length) break;
        if (c + 1 < k.length && (k[c + 1] < k[c] || (k[c + 1] === k[c] && v[c + 1] < v[c]))) c++;
        if (lk < k[c] || (lk === k[c] && lv <= v[c])) break;
        k[i] = k[c]; v[i] = v[c]; i = c;
      }
      k[i] = lk; v[i] = lv;
    }
    return top;
  }
  get size() { return this.k.length; }
}

function uniqSorted(values) {
  const s = [...new Set(values.map((v) => Math.round(v * 2) / 2))].sort((a, b) => a - b);
  const out = [];
  for (let i = 0; i < s.length; i++) {
    out.push(s[i]);
    if (i + 1 < s.length && s[i + 1] - s[i] > 24) out.push((s[i] + s[i + 1]) / 2);
  }
  return out;
}

const inside = (r, x, y) => x > r.x0 + 0.01 && x < r.x1 - 0.01 && y > r.y0 + 0.01 && y < r.y1 - 0.01;

function segBlocked(rects, x1, y1, x2, y2) {
  const lx = Math.min(x1, x2), hx = Math.max(x1, x2), ly = Math.min(y1, y2), hy = Math.max(y1, y2);
  for (const r of rects) {
    if (lx === hx) {
      if (lx > r.x0 + 0.01 && lx < r.x1 - 0.01 && hy > r.y0 + 0.01 && ly < r.y1 - 0.01) return true;
    } else if (ly > r.y0 + 0.01 && ly < r.y1 - 0.01 && hx > r.x0 + 0.01 && lx < r.x1 - 0.01) return true;
  }
  return false;
}

/** Runs of drawn links, by the line they lie on, for looking up where a new link would share. */
class Runs {
  constructor() { this.lines = new Map(); }
  add(horizontal, c, lo, hi) {
    const key = (horizontal ? 'h' : 'v') + Math.round(c);
    if (!this.lines.has(key)) this.lines.set(key, []);
    this.lines.get(key).push([lo, hi]);
  }
  /** Length of lo..hi on the given line that is already taken. */
  shared(horizontal, c, lo, hi) {
    const runs = this.lines.get((horizontal ? 'h' : 'v') + Math.round(c));
    if (!runs) return 0;
    let s = 0;
    for (const [a, b] of runs) {
      const o = Math.min(hi, b) - Math.max(lo, a);
      if (o > 0) s += o;
    }
    return s;
  }
}

/**
 * Cheapest orthogonal path from point `s` leaving in direction `sd` to point `e` entered against
 * direction `ed`, around `rects`, on the grid of lines through the obstacles' edges and the
 * channels between them. Cost: length, bends and runs along drawn links. Returns the corner
 * points from s to e, or null when the elements leave no way.
 */
function search(s, sd, e, ed, rects, runs) {
  const xs = uniqSorted([s[0], e[0], ...rects.flatMap((r) => [r.x0, r.x1])]);
  const ys = uniqSorted([s[1], e[1], ...rects.flatMap((r) => [r.y0, r.y1])]);
  xs.unshift(Math.min(xs[0], s[0], e[0]) - 40); xs.push(Math.max(xs[xs.length - 1], s[0], e[0]) + 40);
  ys.unshift(Math.min(ys[0], s[1], e[1]) - 40); ys.push(Math.max(ys[ys.length - 1], s[1], e[1]) + 40);
  const nx = xs.length, ny = ys.length;
  const si = xs.indexOf(Math.round(s[0] * 2) / 2), sj = ys.indexOf(Math.round(s[1] * 2) / 2);
  const ei = xs.indexOf(Math.round(e[0] * 2) / 2), ej = ys.indexOf(Math.round(e[1] * 2) / 2);
  if (si < 0 || sj < 0 || ei < 0 || ej < 0) return null;

  // Which grid points are free, and which steps between neighbours cross no obstacle: worked out
  // when the search first reaches them (0 unknown, 1 free, 2 blocked).
  const open = new Uint8Array(nx * ny);
  const stepX = new Uint8Array(nx * ny); // from (i, j) to (i + 1, j)
  const stepY = new Uint8Array(nx * ny); // from (i, j) to (i, j + 1)
  const sharedX = new Float64Array(nx * ny), sharedY = new Float64Array(nx * ny);
  const isOpen = (i, j, c) => {
    if (!open[c]) open[c] = (i === ei && j === ej) || !rects.some((r) => inside(r, xs[i], ys[j])) ? 1 : 2;
    return open[c] === 1;
  };
  const canStepX = (i, j, c) => {
    if (!stepX[c]) {
      stepX[c] = segBlocked(rects, xs[i], ys[j], xs[i + 1], ys[j]) ? 2 : 1;
      if (stepX[c] === 1) sharedX[c] = runs.shared(true, ys[j], xs[i], xs[i + 1]);
    }
    return stepX[c] === 1;
  };
  const canStepY = (i, j, c) => {
    if (!stepY[c]) {
      stepY[c] = segBlocked(rects, xs[i], ys[j], xs[i], ys[j + 1]) ? 2 : 1;
      if (stepY[c] === 1) sharedY[c] = runs.shared(false, xs[i], ys[j], ys[j + 1]);
    }
    return stepY[c] === 1;
  };

  const DX = [1, -1, 0, 0], DY = [0, 0, 1, -1];
  const dirIndex = (d) => (d[0] === 1 ? 0 : d[0] === -1 ? 1 : d[1] === 1 ? 2 : 3);
  const startDir = dirIndex(sd), endDir = dirIndex([-ed[0], -ed[1]]);
  const mx = (s[0] + e[0]) / 2, my = (s[1] + e[1]) / 2;
  const ex = xs[ei], ey = ys[ej];
  const N = nx * ny * 4;
  const dist = new Float64Array(N).fill(Infinity);
  const prev = new Int32Array(N).fill(-1);
  const heap = new Heap();
  const start = ((sj * nx + si) << 2) | startDir;
  dist[start] = 0;
  // A*: the remaining length is a lower bound of the remaining cost.
  heap.push(Math.abs(s[0] - ex) + Math.abs(s[1] - ey), start);
  let goal = -1, best = Infinity;
  while (heap.size) {
    const f = heap.k[0];
    const cur = heap.pop();
    if (f >= best) break;
    const here = dist[cur];
    const d = cur & 3, cell = cur >> 2, i = cell % nx, j = (cell - i) / nx;
    if (f > here + Math.abs(xs[i] - ex) + Math.abs(ys[j] - ey) + 1e-9) continue; // stale entry
    if (i === ei && j === ej) {
      const final = here + (d === endDir ? 0 : BEND);
      if (final < best) { best = final; goal = cur; }
      continue;
    }
    for (let nd = 0; nd < 4; nd++) {
      if (nd === (d ^ 1)) continue; // no U-turn on the spot
      const ni = i + DX[nd], nj = j + DY[nd];
      if (ni < 0 || nj < 0 || ni >= nx || nj >= ny) continue;
      const ncell = nj * nx + ni;
      if (!isOpen(ni, nj, ncell)) continue;
      let len, share;
      if (nd < 2) {
        const c = nd === 0 ? cell : ncell, ci = nd === 0 ? i : ni;
        if (!canStepX(ci, j, c)) continue;
        len = Math.abs(xs[ni] - xs[i]);
        share = sharedX[c];
      } else {
        const c = nd === 2 ? cell : ncell, cj = nd === 2 ? j : nj;
        if (!canStepY(i, cj, c)) continue;
        len = Math.abs(ys[nj] - ys[j]);
        share = sharedY[c];
      }
      // A turn costs a bend, plus a little for every px its new run lies off the middle between
      // the two ends, so that equal routes pick the centred channel.
      const turn = nd === d ? 0 : BEND + CENTRE * (nd >= 2 ? Math.abs(xs[i] - mx) : Math.abs(ys[j] - my));
      const cost = here + len + turn + SHARE * share;
      const next = (ncell << 2) | nd;
      if (cost < dist[next] - 1e-9) {
        dist[next] = cost;
        prev[next] = cur;
        heap.push(cost + Math.abs(xs[ni] - ex) + Math.abs(ys[nj] - ey), next);
      }
    }
  }
  if (goal < 0) return null;
  const pts = [];
  for (let c = goal; c >= 0; c = prev[c]) {
    const cell = c >> 2, i = cell % nx, j = (cell - i) / nx;
    pts.push([xs[i], ys[j]]);
  }
  return pts.reverse();
}

function simplify(points) {
  const out = [];
  for (const p of points) {
    if (out.length && out[out.length - 1][0] === p[0] && out[out.length - 1][1] === p[1]) continue;
    if (out.length >= 2) {
      const a = out[out.length - 2], b = out[out.length - 1];
      if ((a[0] === b[0] && b[0] === p[0]) || (a[1] === b[1] && b[1] === p[1])) { out[out.length - 1] = p; continue; }
    }
    out.push(p);
  }
  return out;
}

// The simple shapes a link takes when nothing is in their way: straight, one bend, or two bends
// through the middle between the ends. Checked before the full search, which they make rare.
function simpleRoutes(s, sd, e, ed) {
  const out = [];
  const ahead = (from, d, to) => (to[0] - from[0]) * d[0] + (to[1] - from[1]) * d[1];
  const inDir = [-ed[0], -ed[1]];
  if (sd[0] === inDir[0] && sd[1] === inDir[1]) {
    const straight = sd[0] !== 0 ? s[1] === e[1] : s[0] === e[0];
    if (straight && ahead(s, sd, e) > 0) out.push([s, e]);
    if (ahead(s, sd, e) > 0) {
      out.push(sd[0] !== 0
        ? [s, [(s[0] + e[0]) / 2, s[1]], [(s[0] + e[0]) / 2, e[1]], e]
        : [s, [s[0], (s[1] + e[1]) / 2], [e[0], (s[1] + e[1]) / 2], e]);
    }
  } else if (sd[0] * inDir[0] + sd[1] * inDir[1] === 0) {
    const corner = sd[0] !== 0 ? [e[0], s[1]] : [s[0], e[1]];
    if (ahead(s, sd, corner) > 0 && ahead(corner, inDir, e) > 0) out.push([s, corner, e]);
  }
  return out;
}

function clear(route, rects, runs) {
  for (let k = 1; k < route.length; k++) {
    const [x1, y1] = route[k - 1], [x2, y2] = route[k];
    if (segBlocked(rects, x1, y1, x2, y2)) return false;
    const h = y1 === y2;
    if (runs.shared(h, h ? y1 : x1, Math.min(h ? x1 : y1, h ? x2 : y2), Math.max(h ? x1 : y1, h ? x2 : y2)) > 0) return false;
  }
  return true;
}

// Plain fallback when no way around exists: out, across, in.
function elbow(s, sd, e) {
  if (sd[0] !== 0) {
    const mx = (s[0] + e[0]) / 2;
    return [s, [mx, s[1]], [mx, e[1]], e];
  }
  const my = (s[1] + e[1]) / 2;
  return [s, [s[0], my], [e[0], my], e];
}

/** Gives every link its `points` (an orthogonal polyline from start to end). */
function routeLinks(nodes, links, extraObstacles = []) {
  assignPorts(nodes, links);
  const runs = new Runs();
  const boxes = nodes.map((n) => ({ x0: n.x - PAD, y0: n.y - PAD, x1: n.x + n.w + PAD, y1: n.y + n.h + PAD }));
  const extra = extraObstacles.map((r) => ({ x0: r.x, y0: r.y, x1: r.x + r.w, y1: r.y + r.h }));
  for (const l of links) {
    const a = nodes[l.from], b = nodes[l.to];
    const sd = DIR[l.fromSide], ed = DIR[l.toSide];
    const half = (p) => [Math.round(p[0] * 2) / 2, Math.round(p[1] * 2) / 2];
    const p0 = half(sidePoint(a, l.fromSide, l.fromT)), p3 = half(sidePoint(b, l.toSide, l.toT));
    const s = [p0[0] + sd[0] * STUB, p0[1] + sd[1] * STUB];
    const e = [p3[0] + ed[0] * STUB, p3[1] + ed[1] * STUB];
    // Elements that the stubs themselves reach into cannot be obstacles for this link.
    const rects = [...boxes, ...extra].filter((r) => !inside(r, s[0], s[1]) && !inside(r, e[0], e[1]));
    const mid = simpleRoutes(s, sd, e, ed).find((r) => clear(r, rects, runs)) || search(s, sd, e, ed, rects, runs);
    const pts = simplify(mid ? [p0, ...mid, p3] : [p0, ...elbow(s, sd, e), p3]);
    l.points = pts;
    for (let k = 1; k < pts.length; k++) {
      const [x1, y1] = pts[k - 1], [x2, y2] = pts[k];
      if (y1 === y2) runs.add(true, y1, Math.min(x1, x2), Math.max(x1, x2));
      else if (x1 === x2) runs.add(false, x1, Math.min(y1, y2), Math.max(y1, y2));
    }
  }
}

return { pipeEnd, assignPorts, routeLinks };
})();
// ---- lib/labels.mjs
const __labels = (() => {
'use strict';
// Label placement: each label goes to its wanted place, or to the nearest place where it covers
// no element and no label placed before it. Among free places, crossing other links costs a
// little, so a label only leaves its exact spot for a clearer one close by.

const { measure, wrap } = __text;

const LABEL_GAP = 4;   // free space kept between two labels
const ELEMENT_GAP = 6; // free space kept between a label and an element

/** Size and lines of a link label's pill at type scale T: at most 3 lines of about 170 units. */
function linkLabelBox(text, T) {
  const lines = wrap(text, 170 * T.k, T.link, false, 3);
  const w = Math.max(...lines.map((l) => measure(l, T.link))) + 16 * T.k;
  return { lines, w: Math.ceil(w), h: lines.length * T.linkLine + 7 * T.k };
}

const STEP = 4;        // lattice of candidate places, px
const MAX_RING = 160;  // gives up the lattice search 640 px away from the wanted place
const CROSS = 16;      // cost of covering one segment of another link, in px of distance

function overlaps(a, b, gap = 0) {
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
function placeLabels(items, elements) {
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

return { LABEL_GAP, ELEMENT_GAP, linkLabelBox, overlaps, placeLabels };
})();
// ---- lib/theme.mjs
const __theme = (() => {
'use strict';
// The look of a drawing: canvas, one hue per element type, link variants and type sizes.

const CANVAS = '#f6f7f9';
const INK = '#1d2433';
const MUTED = '#5b6475';

const FONT_STACK = '-apple-system, BlinkMacSystemFont, "Segoe UI", system-ui, Roboto, ' +
  '"Helvetica Neue", Arial, "PingFang SC", "Hiragino Sans GB", "Microsoft YaHei", ' +
  '"Noto Sans CJK SC", "Source Han Sans SC", "WenQuanYi Micro Hei", sans-serif';

// Type sizes in drawing units. `k` grows them for drawings wider than a preview frame: such a
// drawing is shown scaled down, and its text must still read at about 12 px. The smallest size
// is 12 k; the page never shows the drawing smaller than 11 px for it.
function typeScale(k = 1) {
  return {
    k,
    name: 13.5 * k, nameLine: 17 * k,
    link: 12 * k, linkLine: 15 * k,
    band: 12 * k, badge: 12 * k,
    iconSpace: 22 * k,
  };
}
const SMALLEST = 12;

/** Arrowhead length for a stroke width: heavier lines get larger heads. */
function arrowLength(width) { return 6 + 2.2 * width; }

// stroke: border and icon; fill: tint; ink: name text.
const HUES = {
  frontend: { stroke: '#3b7ddd', fill: '#eaf2fe', ink: '#173a6e', name: 'Frontend' },
  backend: { stroke: '#7159d4', fill: '#f1eefd', ink: '#33256e', name: 'Backend' },
  database: { stroke: '#1c9a6c', fill: '#e5f5ee', ink: '#0f4d37', name: 'Database' },
  cloud: { stroke: '#1b9bbd', fill: '#e4f5fa', ink: '#0f4a5b', name: 'Cloud' },
  security: { stroke: '#d64545', fill: '#fdeded', ink: '#7d1f1f', name: 'Security' },
  messagebus: { stroke: '#d48306', fill: '#fdf3e1', ink: '#6b4103', name: 'Message bus' },
  external: { stroke: '#8b95a7', fill: '#ffffff', ink: '#3a4252', name: 'External' },
  // lifecycle states
  start: { stroke: '#5b6578', fill: '#eef0f4', ink: '#262d3a', name: 'Start' },
  active: { stroke: '#3b7ddd', fill: '#eaf2fe', ink: '#173a6e', name: 'Active' },
  waiting: { stroke: '#d48306', fill: '#fdf3e1', ink: '#6b4103', name: 'Waiting' },
  success: { stroke: '#1c9a6c', fill: '#e5f5ee', ink: '#0f4d37', name: 'Success' },
  failure: { stroke: '#d64545', fill: '#fdeded', ink: '#7d1f1f', name: 'Failure' },
};

// Link looks. `dash` is an SVG dash array or ''; `open` draws a line arrowhead (replies).
const VARIANTS = {
  default: { stroke: '#6c7689', width: 1.6, dash: '', ink: '#3a4252' },
  emphasis: { stroke: '#4f46e5', width: 2.6, dash: '', ink: '#3730a3' },
  security: { stroke: '#d64545', width: 1.9, dash: '', ink: '#8f2323' },
  dashed: { stroke: '#7a8497', width: 1.6, dash: '6 5', ink: '#3a4252' },
  return: { stroke: '#7a8497', width: 1.5, dash: '5 4', ink: '#3a4252', open: true },
};

function variantOf(name) {
  return Object.prototype.hasOwnProperty.call(VARIANTS, name) ? VARIANTS[name] : VARIANTS.default;
}

// Card dot colours by name; an unknown name gets a neutral dot (never copied into the CSS).
const DOTS = {
  cyan: '#06b6d4', teal: '#14b8a6', blue: '#3b82f6', indigo: '#6366f1', violet: '#8b5cf6',
  purple: '#a855f7', pink: '#ec4899', red: '#ef4444', rose: '#f43f5e', orange: '#f97316',
  amber: '#f59e0b', yellow: '#eab308', lime: '#84cc16', green: '#22c55e', emerald: '#10b981',
  sky: '#0ea5e9', gray: '#94a3b8', grey: '#94a3b8', slate: '#64748b', black: '#334155',
};

return { CANVAS, INK, MUTED, FONT_STACK, typeScale, SMALLEST, arrowLength, HUES, VARIANTS, variantOf, DOTS };
})();
// ---- lib/draw.mjs
const __draw = (() => {
'use strict';
// Drawing: the laid-out scene as one self-contained HTML document with inline SVG and CSS.

const { esc, num, measure } = __text;
const { CANVAS, INK, MUTED, FONT_STACK, SMALLEST, HUES, DOTS, arrowLength, variantOf } = __theme;
const { cylinderCap } = __nodes;
const { pipeEnd } = __route;

const CSP = "default-src 'none'; style-src 'unsafe-inline'; img-src data:; font-src 'none'; " +
  "connect-src 'none'; script-src 'none'; base-uri 'none'; form-action 'none'";

const n = num;

// ---------------------------------------------------------------- marks

// 16-unit marks drawn in the element's hue, top-left corner at (x, y), scaled by k.
function icon(kind, x, y, color, k = 1) {
  const a = `fill="none" stroke="${color}" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round"`;
  const t = `transform="translate(${n(x)} ${n(y)})${k === 1 ? '' : ` scale(${Math.round(k * 1000) / 1000})`}"`;
  switch (kind) {
    case 'frontend':
      return `<g ${t} ${a}><rect x="1" y="2.5" width="14" height="11" rx="2"/><path d="M1 6h14"/><path d="M3.5 4.3h.01M5.5 4.3h.01" stroke-width="1.2"/></g>`;
    case 'backend':
      return `<g ${t} ${a}><rect x="1.5" y="1.5" width="13" height="5.5" rx="1.5"/><rect x="1.5" y="9" width="13" height="5.5" rx="1.5"/><path d="M4.5 4.25h.01M4.5 11.75h.01" stroke-width="2"/></g>`;
    case 'cloud':
      return `<g ${t} ${a}><path d="M4.6 13h7.2a3.1 3.1 0 0 0 .5-6.2 4.4 4.4 0 0 0-8.4 1A2.6 2.6 0 0 0 4.6 13z"/></g>`;
    case 'security':
      return `<g ${t} ${a}><path d="M8 1.3l5.6 2.1v4.1c0 3.5-2.4 6-5.6 7.2-3.2-1.2-5.6-3.7-5.6-7.2V3.4z"/><path d="M5.6 8l1.7 1.7 3.1-3.3"/></g>`;
    case 'external':
      return `<g ${t} ${a}><circle cx="8" cy="8" r="6.5"/><path d="M1.5 8h13M8 1.5c2 2 2.8 4.2 2.8 6.5S10 12.5 8 14.5C6 12.5 5.2 10.3 5.2 8S6 3.5 8 1.5"/></g>`;
    case 'start':
      return `<g ${t}><circle cx="8" cy="8" r="6.2" fill="none" stroke="${color}" stroke-width="1.5"/><circle cx="8" cy="8" r="3.2" fill="${color}"/></g>`;
    case 'active':
      return `<g ${t} ${a}><circle cx="8" cy="8" r="6.5"/><path d="M6.6 5.4l3.8 2.6-3.8 2.6z" fill="${color}"/></g>`;
    case 'waiting':
      return `<g ${t} ${a}><circle cx="8" cy="8" r="6.5"/><path d="M8 4.6V8l2.3 1.5"/></g>`;
    case 'success':
      return `<g ${t} ${a}><circle cx="8" cy="8" r="6.5"/><path d="M5.2 8.2l2 2 3.6-3.9"/></g>`;
    case 'failure':
      return `<g ${t} ${a}><circle cx="8" cy="8" r="6.5"/><path d="M5.7 5.7l4.6 4.6M10.3 5.7l-4.6 4.6"/></g>`;
    case 'lock':
      return `<g ${t} ${a}><rect x="3" y="7" width="10" height="7.5" rx="1.8"/><path d="M5.3 7V5.2a2.7 2.7 0 0 1 5.4 0V7"/></g>`;
    case 'region':
      return `<g ${t} ${a}><path d="M2 5.5L8 2.3l6 3.2v5L8 13.7 2 10.5z"/><path d="M2 5.5l6 3.2 6-3.2M8 8.7v5"/></g>`;
    default:
      return '';
  }
}

// ---------------------------------------------------------------- elements

function shape(node, hue) {
  const { x, y, w, h } = node;
  const base = `fill="${hue.fill}" stroke="${hue.stroke}" stroke-width="1.5"`;
  if (node.kind === 'state') {
    const r = node.type === 'start' ? h / 2 : 12;
    return `<rect x="${n(x)}" y="${n(y)}" width="${n(w)}" height="${n(h)}" rx="${n(r)}" ${base}/>`;
  }
  switch (node.type) {
    case 'database': {
      const c = cylinderCap(node), rx = w / 2;
      return `<path d="M${n(x)} ${n(y + c)}A${n(rx)} ${n(c)} 0 0 1 ${n(x + w)} ${n(y + c)}V${n(y + h - c)}A${n(rx)} ${n(c)} 0 0 1 ${n(x)} ${n(y + h - c)}Z" ${base}/>` +
        `<ellipse cx="${n(x + rx)}" cy="${n(y + c)}" rx="${n(rx)}" ry="${n(c)}" fill="#ffffff" fill-opacity="0.7" stroke="${hue.stroke}" stroke-width="1.5"/>`;
    }
    case 'messagebus': {
      const rx = pipeEnd(node), ry = h / 2;
      return `<path d="M${n(x + rx)} ${n(y)}H${n(x + w - rx)}A${n(rx)} ${n(ry)} 0 0 1 ${n(x + w - rx)} ${n(y + h)}H${n(x + rx)}A${n(rx)} ${n(ry)} 0 0 1 ${n(x + rx)} ${n(y)}Z" ${base}/>` +
        `<ellipse cx="${n(x + w - rx)}" cy="${n(y + ry)}" rx="${n(rx)}" ry="${n(ry)}" fill="#ffffff" fill-opacity="0.7" stroke="${hue.stroke}" stroke-width="1.5"/>`;
    }
    case 'external':
      return `<rect x="${n(x)}" y="${n(y)}" width="${n(w)}" height="${n(h)}" rx="10" fill="${hue.fill}" stroke="${hue.stroke}" stroke-width="1.5" stroke-dasharray="5 4"/>`;
    case 'security':
      return `<rect x="${n(x)}" y="${n(y)}" width="${n(w)}" height="${n(h)}" rx="10" ${base}/>` +
        `<rect x="${n(x + 3)}" y="${n(y + 3)}" width="${n(w - 6)}" height="${n(h - 6)}" rx="7.5" fill="none" stroke="${hue.stroke}" stroke-opacity="0.35" stroke-width="1"/>`;
    default:
      return `<rect x="${n(x)}" y="${n(y)}" width="${n(w)}" height="${n(h)}" rx="10" ${base}/>`;
  }
}

function nodeSVG(node, T) {
  const hue = HUES[node.type] || HUES.backend;
  const plain = node.kind === 'state';
  let out = `<g class="node" data-id="${esc(node.id)}">` + (node.cut ? `<title>${esc(node.label)}</title>` : '') + shape(node, hue);
  const textW = Math.max(0, ...node.lines.map((l) => measure(l, T.name, true)));
  const blockW = textW + (node.icon ? T.iconSpace : 0);
  let cx = node.x + node.w / 2;
  let cy = node.y + node.h / 2;
  if (!plain && node.type === 'database') cy += cylinderCap(node) * 0.75;
  if (!plain && node.type === 'messagebus') cx -= pipeEnd(node) / 2;
  const left = cx - blockW / 2;
  if (node.icon) out += icon(node.type, left, cy - 8 * T.k, hue.stroke, T.k);
  const tx = left + (node.icon ? T.iconSpace : 0) + textW / 2;
  const top = cy - (node.lines.length * T.nameLine) / 2 + T.nameLine / 2;
  out += `<text class="name" x="${n(tx)}" text-anchor="middle" fill="${hue.ink}" font-size="${n(T.name)}" font-weight="600">`;
  node.lines.forEach((line, k) => {
    out += `<tspan x="${n(tx)}" y="${n(top + k * T.nameLine)}" dominant-baseline="central">${esc(line)}</tspan>`;
  });
  out += `</text>`;
  if (node.step) {
    const r = 12 * T.k, size = measure(node.step, T.badge, true) > 17 * T.k ? T.badge * 0.85 : T.badge;
    out += `<g class="badge"><circle cx="${n(node.x + 2)}" cy="${n(node.y + 2)}" r="${n(r)}" fill="${hue.stroke}" stroke="${CANVAS}" stroke-width="2.5"/>` +
      `<text x="${n(node.x + 2)}" y="${n(node.y + 2.5)}" text-anchor="middle" dominant-baseline="central" fill="#ffffff" font-size="${n(size)}" font-weight="700">${esc(node.step)}</text></g>`;
  }
  return out + `</g>`;
}

// ---------------------------------------------------------------- links

function pathData(points, endCut) {
  const pts = points.map((p) => [p[0], p[1]]);
  // Pull the end back so the stroke stops inside the arrowhead.
  const m = pts.length - 1;
  const dx = Math.sign(pts[m][0] - pts[m - 1][0]), dy = Math.sign(pts[m][1] - pts[m - 1][1]);
  pts[m] = [pts[m][0] - dx * endCut, pts[m][1] - dy * endCut];
  let d = `M${n(pts[0][0])} ${n(pts[0][1])}`;
  for (let k = 1; k < m; k++) {
    const [px, py] = pts[k - 1], [cx, cy] = pts[k], [nx, ny] = pts[k + 1];
    const l1 = Math.abs(cx - px) + Math.abs(cy - py), l2 = Math.abs(nx - cx) + Math.abs(ny - cy);
    const r = Math.min(9, l1 / 2, l2 / 2);
    const ax = cx - Math.sign(cx - px) * r, ay = cy - Math.sign(cy - py) * r;
    const bx = cx + Math.sign(nx - cx) * r, by = cy + Math.sign(ny - cy) * r;
    d += `L${n(ax)} ${n(ay)}Q${n(cx)} ${n(cy)} ${n(bx)} ${n(by)}`;
  }
  return d + `L${n(pts[m][0])} ${n(pts[m][1])}`;
}

function arrowHead(points, v) {
  const m = points.length - 1;
  const [tx, ty] = points[m];
  const dx = Math.sign(tx - points[m - 1][0]), dy = Math.sign(ty - points[m - 1][1]);
  const len = arrowLength(v.width), half = len * 0.45;
  const bx = tx - dx * len, by = ty - dy * len;
  const p1 = [bx - dy * half, by + dx * half], p2 = [bx + dy * half, by - dx * half];
  if (v.open) {
    return `<path class="head" d="M${n(p1[0])} ${n(p1[1])}L${n(tx)} ${n(ty)}L${n(p2[0])} ${n(p2[1])}" fill="none" stroke="${v.stroke}" stroke-width="${v.width}" stroke-linecap="round" stroke-linejoin="round"/>`;
  }
  const ix = tx - dx * len * 0.72, iy = ty - dy * len * 0.72;
  return `<path class="head" d="M${n(tx)} ${n(ty)}L${n(p1[0])} ${n(p1[1])}L${n(ix)} ${n(iy)}L${n(p2[0])} ${n(p2[1])}Z" fill="${v.stroke}" stroke="${v.stroke}" stroke-width="1" stroke-linejoin="round"/>`;
}

function linkSVG(link, type) {
  const name = link.variant || 'default';
  const v = variantOf(type === 'sequence' && name === 'return' ? 'return' : name === 'return' ? 'dashed' : name);
  const cut = v.open ? 0.5 : arrowLength(v.width) * 0.6;
  const dash = v.dash ? ` stroke-dasharray="${v.dash}"` : '';
  return `<g class="link" data-link="${link.index}"><path class="line" d="${pathData(link.points, cut)}" fill="none" stroke="${v.stroke}" stroke-width="${v.width}"${dash} stroke-linecap="round" stroke-linejoin="round"/>` +
    arrowHead(link.points, v) + `</g>`;
}

function labelSVG(tag, T) {
  const v = variantOf(tag.variant || 'default');
  const cx = tag.x + tag.w / 2;
  const top = tag.y + tag.h / 2 - ((tag.lines.length - 1) * T.linkLine) / 2;
  let out = `<g class="label" data-link="${tag.link}"><rect x="${n(tag.x)}" y="${n(tag.y)}" width="${n(tag.w)}" height="${n(tag.h)}" rx="${n(Math.min(tag.h / 2, 10))}" fill="${CANVAS}" stroke="#d9dde5" stroke-width="1"/>`;
  out += `<text x="${n(cx)}" text-anchor="middle" fill="${v.ink}" font-size="${n(T.link)}" font-weight="500">`;
  tag.lines.forEach((line, k) => {
    out += `<tspan x="${n(cx)}" y="${n(top + k * T.linkLine)}" dominant-baseline="central">${esc(line)}</tspan>`;
  });
  return out + `</text></g>`;
}

// ---------------------------------------------------------------- zones and bands

const ZONE = {
  region: { stroke: '#7d9fd8', fill: '#3b7ddd', opacity: 0.05, ink: '#2c4f8c', mark: 'region' },
  'security-group': { stroke: '#e09090', fill: '#d64545', opacity: 0.05, ink: '#8f2d2d', mark: 'lock' },
};

function zoneSVG(z) {
  const s = ZONE[z.kind];
  return `<rect class="zone" x="${n(z.x)}" y="${n(z.y)}" width="${n(z.w)}" height="${n(z.h)}" rx="14" fill="${s.fill}" fill-opacity="${s.opacity}" stroke="${s.stroke}" stroke-width="1.3" stroke-dasharray="7 5"/>`;
}

function zoneTagSVG(z, T) {
  const s = ZONE[z.kind], t = z.tag;
  return `<g class="zone-label"><rect x="${n(t.x)}" y="${n(t.y)}" width="${n(t.w)}" height="${n(t.h)}" rx="7" fill="${CANVAS}" stroke="${s.stroke}" stroke-width="1"/>` +
    icon(s.mark, t.x + 6 * T.k, t.y + t.h / 2 - 8 * T.k, s.ink, T.k) +
    `<text x="${n(t.x + 26 * T.k)}" y="${n(t.y + t.h / 2)}" dominant-baseline="central" fill="${s.ink}" font-size="${n(T.band)}" font-weight="650">${esc(t.lines[0])}</text></g>`;
}

function bandSVG(b) {
  return `<g class="band" data-kind="${b.kind}">${bandShape(b)}</g>`;
}

function bandShape(b) {
  const { x, y, w, h } = b;
  if (b.kind === 'lane') {
    const r = 12, hx = x + b.head;
    return `<rect class="band-frame" x="${n(x)}" y="${n(y)}" width="${n(w)}" height="${n(h)}" rx="${r}" fill="#ffffff" stroke="#e1e5ec"/>` +
      `<path d="M${n(hx)} ${n(y + 0.5)}H${n(x + r)}A${r - 0.5} ${r - 0.5} 0 0 0 ${n(x + 0.5)} ${n(y + r)}V${n(y + h - r)}A${r - 0.5} ${r - 0.5} 0 0 0 ${n(x + r)} ${n(y + h - 0.5)}H${n(hx)}Z" fill="#f0f2f6"/>` +
      `<path d="M${n(hx)} ${n(y)}V${n(y + h)}" stroke="#e1e5ec"/>`;
  }
  if (b.kind === 'phase') {
    return `<rect class="band-frame" x="${n(x)}" y="${n(y)}" width="${n(w)}" height="${n(h)}" rx="12" fill="${b.alt ? '#0e9f8e' : '#5b5bd6'}" fill-opacity="0.035" stroke="${b.alt ? '#8fd3c8' : '#b9b9ee'}" stroke-width="1" stroke-dasharray="4 4"/>` +
      `<rect x="${n(x)}" y="${n(y)}" width="${n(w)}" height="${n(b.head)}" rx="9" fill="${b.alt ? '#dff3ef' : '#e8e8fb'}"/>`;
  }
  return `<rect class="band-frame" x="${n(x)}" y="${n(y)}" width="${n(w)}" height="${n(h)}" rx="12" fill="${b.alt ? '#fbfcfd' : '#ffffff'}" stroke="#e3e7ee"/>` +
    `<path d="M${n(x + 12)} ${n(y + b.head)}H${n(x + w - 12)}" stroke="#e3e7ee"/>`;
}

function bandLabelSVG(b, T) {
  if (!b.lines.length) return '';
  const color = b.kind === 'phase' ? (b.alt ? '#11675c' : '#3d3d99') : '#4a5366';
  if (b.kind === 'lane') {
    const t = b.text;
    let out = `<text class="band-label" x="${n(t.x)}" fill="${color}" font-size="${n(T.band)}" font-weight="650">`;
    b.lines.forEach((line, k) => {
      out += `<tspan x="${n(t.x)}" y="${n(t.y + T.linkLine / 2 + k * T.linkLine)}" dominant-baseline="central">${esc(line)}</tspan>`;
    });
    return out + `</text>`;
  }
  return `<text class="band-label" x="${n(b.x + b.w / 2)}" y="${n(b.text.y + T.linkLine / 2)}" text-anchor="middle" dominant-baseline="central" fill="${color}" font-size="${n(T.band)}" font-weight="650">${esc(b.lines[0])}</text>`;
}

// ---------------------------------------------------------------- page

function legendHTML(model, scene) {
  const types = [];
  for (const node of scene.nodes) if (!types.includes(node.type)) types.push(node.type);
  if (types.length <= 3) return '';
  const order = Object.keys(HUES);
  types.sort((a, b) => order.indexOf(a) - order.indexOf(b));
  return `<ul class="legend" aria-label="Legend">` + types.map((t) => {
    const h = HUES[t];
    const dash = t === 'external' ? ';border-style:dashed' : '';
    return `<li><i style="background:${h.fill};border-color:${h.stroke}${dash}"></i>${esc(h.name)}</li>`;
  }).join('') + `</ul>`;
}

function cardsHTML(model) {
  if (!model.cards.length) return '';
  return `<aside class="cards">` + model.cards.map((c) => {
    const dot = Object.prototype.hasOwnProperty.call(DOTS, c.dot) ? DOTS[c.dot] : '#94a3b8';
    const items = c.items.length ? `<ul>${c.items.map((i) => `<li>${esc(i)}</li>`).join('')}</ul>` : '';
    return `<section class="card"><h2><span class="dot" style="background:${dot}"></span>${esc(c.title)}</h2>${items}</section>`;
  }).join('') + `</aside>`;
}

function css(view, T, cards) {
  const w = Math.ceil(view.w);
  // Never smaller than 11 px for the smallest text of the drawing.
  const minW = Math.ceil((w * 11) / (SMALLEST * T.k));
  return `:root{color-scheme:light}
*{box-sizing:border-box}
html,body{margin:0;background:${CANVAS};color:${INK}}
body{font-family:${FONT_STACK};-webkit-font-smoothing:antialiased;text-rendering:optimizeLegibility;padding:22px 24px 26px}
.sheet{margin:0 auto;max-width:${cards ? w + 270 : w}px}
.head{display:flex;flex-wrap:wrap;align-items:flex-end;justify-content:space-between;gap:10px 24px;margin:0 0 16px}
h1{font-size:20px;line-height:1.3;font-weight:650;letter-spacing:-0.01em;margin:0;overflow-wrap:anywhere}
.sub{font-size:13.5px;line-height:1.45;color:${MUTED};margin:4px 0 0;overflow-wrap:anywhere}
.legend{display:flex;flex-wrap:wrap;gap:6px 14px;list-style:none;margin:0;padding:0;font-size:12px;color:${MUTED}}
.legend li{display:flex;align-items:center;gap:6px;white-space:nowrap}
.legend i{width:14px;height:11px;border-radius:3px;border:1.5px solid}
.body{display:flex;flex-wrap:wrap;align-items:flex-start;gap:20px}
.drawing{flex:1 1 ${Math.min(w, 560)}px;min-width:0;margin:0;overflow-x:auto}
svg{display:block;width:100%;height:auto;max-width:${w}px;min-width:${Math.min(w, minW)}px}
svg text{font-family:${FONT_STACK}}
.cards{flex:0 1 250px;display:grid;gap:12px;min-width:200px}
.card{background:#ffffff;border:1px solid #e2e6ec;border-radius:12px;padding:12px 14px 13px;box-shadow:0 1px 2px rgba(16,24,40,.04)}
.card h2{display:flex;align-items:center;gap:8px;font-size:13px;line-height:1.35;font-weight:650;margin:0;overflow-wrap:anywhere}
.card ul{margin:7px 0 0;padding:0 0 0 17px;font-size:12.5px;line-height:1.55;color:#3a4252;overflow-wrap:anywhere}
.dot{flex:none;width:9px;height:9px;border-radius:50%;box-shadow:0 0 0 3px rgba(0,0,0,.04)}
@media (max-width:${w + 320}px){.cards{flex:1 1 100%;grid-template-columns:repeat(auto-fill,minmax(210px,1fr))}}
`;
}

/** The complete HTML document for a laid-out scene. */
function drawHTML(model, scene) {
  const v = scene.view, T = scene.T;
  const title = model.title || '';
  const head = title || model.subtitle || '' ? `<div class="titles">${title ? `<h1>${esc(title)}</h1>` : ''}${model.subtitle ? `<p class="sub">${esc(model.subtitle)}</p>` : ''}</div>` : '<div></div>';
  const legend = legendHTML(model, scene);

  let svg = `<svg class="diagram" xmlns="http://www.w3.org/2000/svg" viewBox="${n(v.x)} ${n(v.y)} ${n(v.w)} ${n(v.h)}" width="${n(v.w)}" height="${n(v.h)}" role="img" aria-label="${esc(title || model.type + ' diagram')}">`;
  svg += `<defs><filter id="lift" x="-10%" y="-10%" width="120%" height="140%"><feDropShadow dx="0" dy="1" stdDeviation="1.4" flood-color="#101828" flood-opacity="0.09"/></filter></defs>`;
  svg += `<rect x="${n(v.x)}" y="${n(v.y)}" width="${n(v.w)}" height="${n(v.h)}" fill="${CANVAS}"/>`;
  const lanes = scene.bands.filter((b) => b.kind !== 'phase');
  const phases = scene.bands.filter((b) => b.kind === 'phase');
  svg += lanes.map(bandSVG).join('') + phases.map(bandSVG).join('');
  svg += scene.bands.map((b) => bandLabelSVG(b, T)).join('');
  svg += scene.zones.map(zoneSVG).join('');
  svg += scene.lifelines.map((f) => `<path class="lifeline" d="M${n(f.x)} ${n(f.y1)}V${n(f.y2)}" stroke="#b4bccb" stroke-width="1.3" stroke-dasharray="4 5"/>` +
    `<circle cx="${n(f.x)}" cy="${n(f.y2)}" r="3" fill="#b4bccb"/>`).join('');
  svg += `<g filter="url(#lift)">` + scene.nodes.map((node) => nodeSVG(node, T)).join('') + `</g>`;
  svg += scene.links.map((l) => linkSVG(l, model.type)).join('');
  svg += scene.zones.filter((z) => z.tag).map((z) => zoneTagSVG(z, T)).join('');
  svg += scene.labels.filter((t) => !t.zone).map((t) => labelSVG(t, T)).join('');
  svg += `</svg>`;

  return `<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="${CSP}">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="color-scheme" content="light">
<title>${esc(title || 'Diagram')}</title>
<style>
${css(v, T, model.cards.length > 0)}</style>
</head>
<body>
<main class="sheet">
<header class="head">${head}${legend}</header>
<div class="body">
<figure class="drawing">${svg}</figure>
${cardsHTML(model)}</div>
</main>
</body>
</html>
`;
}

return { drawHTML };
})();
// ---- lib/render.mjs
const __render = (() => {
'use strict';
// From document text to HTML: read, lay out, route, place labels, draw.

const { readDocument } = __document;
const { LAYOUTS } = __layouts;
const { routeLinks } = __route;
const { placeLabels, linkLabelBox } = __labels;
const { measure, wrap } = __text;
const { typeScale, arrowLength, variantOf } = __theme;
const { drawHTML } = __draw;

const MARGIN = 20;
// Width of drawing that a preview frame shows at about 1:1. Wider drawings get larger type.
const FRAME = 860;
const MAX_TYPE_SCALE = 1.45;

// Where a link's label wants to be: on its longest straight run, moved by the offsets given.
function labelAnchor(link) {
  const pts = link.points;
  let best = 0, bestLen = -1;
  for (let k = 1; k < pts.length; k++) {
    const len = Math.abs(pts[k][0] - pts[k - 1][0]) + Math.abs(pts[k][1] - pts[k - 1][1]);
    if (len > bestLen + 0.5) { bestLen = len; best = k; }
  }
  return [(pts[best - 1][0] + pts[best][0]) / 2, (pts[best - 1][1] + pts[best][1]) / 2];
}

function segmentsOf(points) {
  const out = [];
  for (let k = 1; k < points.length; k++) out.push([points[k - 1], points[k]]);
  return out;
}

/** Box of an element including what hangs off it (a step badge). */
function elementBox(n) {
  if (n.step) return { x: n.x - 12, y: n.y - 12, w: n.w + 12, h: n.h + 12 };
  return { x: n.x, y: n.y, w: n.w, h: n.h };
}

/**
 * Lays out a read document: the whole drawing as boxes, paths and placed labels. Pure; used by
 * the drawing step and by tests that check the geometry.
 */
function layoutDiagram(model, engine = {}) {
  let T = typeScale(1);
  let scene = LAYOUTS[model.type](model, T, engine.layout);
  // Width before labels: labels rarely widen a drawing by much, and routing twice costs time.
  let x0 = Infinity, x1 = -Infinity;
  for (const r of [...scene.nodes, ...scene.bands, ...scene.zones]) { x0 = Math.min(x0, r.x); x1 = Math.max(x1, r.x + r.w); }
  const width = x1 - x0 + 2 * MARGIN;
  if (width > FRAME) {
    T = typeScale(Math.min(MAX_TYPE_SCALE, width / FRAME));
    scene = LAYOUTS[model.type](model, T, engine.layout);
  }
  return finish(model, scene, T);
}

function finish(model, scene, T) {
  scene.type = model.type;
  scene.T = T;
  const fixed = [];      // label boxes that do not move (band headings)
  const routeBlock = []; // areas links keep out of
  for (const b of scene.bands) {
    if (b.kind === 'lane') {
      b.lines = wrap(b.label, b.head - 28, T.band, true, 4);
      const h = b.lines.length * T.linkLine;
      b.text = { x: b.x + 14, y: b.y + b.h / 2 - h / 2, w: Math.max(0, ...b.lines.map((l) => measure(l, T.band, true))), h };
      routeBlock.push({ x: b.x, y: b.y, w: b.head, h: b.h });
    } else {
      b.lines = wrap(b.label, b.w - 20, T.band, true, 1);
      const w = b.lines.length ? measure(b.lines[0], T.band, true) : 0;
      b.text = { x: b.x + b.w / 2 - w / 2, y: b.y + b.head / 2 - T.linkLine / 2, w, h: T.linkLine };
      routeBlock.push({ x: b.x, y: b.y, w: b.w, h: b.head });
    }
    if (b.lines.length) fixed.push(b.text);
  }

  // Layouts may route their own links (sequence messages, the layout engine's routes).
  const unrouted = scene.links.filter((l) => !l.points);
  if (unrouted.length) routeLinks(scene.nodes, unrouted, routeBlock);

  const elements = scene.nodes.map(elementBox).concat(fixed);
  // Arrowheads stay uncovered too.
  for (const l of scene.links) {
    const v = variantOf(l.variant);
    const len = arrowLength(v.width);
    const [p, q] = [l.points[l.points.length - 2], l.points[l.points.length - 1]];
    const dx = Math.sign(q[0] - p[0]), dy = Math.sign(q[1] - p[1]);
    const cx = q[0] - dx * len / 2, cy = q[1] - dy * len / 2, r = len / 2 + 1;
    elements.push({ x: cx - r, y: cy - r, w: 2 * r, h: 2 * r });
  }

  const items = [];
  for (const z of scene.zones) {
    if (!z.label) continue;
    const lines = wrap(z.label, Math.max(120, z.w - 60), T.band, true, 1);
    const w = Math.ceil(measure(lines[0], T.band, true) + 34 * T.k);
    const h = 22 * T.k;
    z.tag = { lines, w, h, cx: z.x + 10 + w / 2, cy: z.y + 9 + h / 2, zone: true, kind: z.kind };
    items.push(z.tag);
  }
  scene.links.forEach((l, k) => {
    if (!l.label) return;
    const box = linkLabelBox(l.label, T);
    let [cx, cy] = labelAnchor(l);
    if (model.type === 'sequence' && l.self) { cx = l.points[1][0] + box.w / 2 + 8; cy = l.at + 13; }
    const dx = l.labelDx ?? 0;
    const dy = l.labelDy ?? (model.type === 'sequence' && !l.self ? -(box.h / 2 + 3) : 0);
    const segments = scene.links.flatMap((o, j) => (j === k ? [] : segmentsOf(o.points)));
    l.tag = { ...box, cx: cx + dx, cy: cy + dy, segments, variant: l.variant, link: l.index };
    items.push(l.tag);
  });
  placeLabels(items, elements);
  for (const it of items) delete it.segments;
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
  scene.view = { x: x0 - MARGIN, y: y0 - MARGIN, w: x1 - x0 + 2 * MARGIN, h: y1 - y0 + 2 * MARGIN };
  return scene;
}

/**
 * Document text to HTML text. Throws RefusalError for documents that cannot be drawn.
 * `layout` is the layout engine (a synchronous elkjs call, see bin/load.mjs); `warn` receives one
 * line for each item of the document that was left out of the drawing.
 */
function renderDocument(source, fallbackType, { layout, warn } = {}) {
  const model = readDocument(source, fallbackType);
  if (warn) for (const line of model.omitted || []) warn(line);
  const scene = layoutDiagram(model, { layout });
  return drawHTML(model, scene);
}

return { elementBox, layoutDiagram, renderDocument };
})();
return { renderDocument: __render.renderDocument, RefusalError: __document.RefusalError };
})
