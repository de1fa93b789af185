// Changes to a diagram document made by hand: pure functions from a document to a new one. What
// a document holds per type (its lists, how an element is placed) comes from the renderer's own
// description of the format, so the page and the renderer never disagree.
import { DIAGRAM_TYPES, LISTS, PLACES, LINK_VARIANTS, elementTypes } from '../../renderer/lib/format.mjs';

export const linkVariants = LINK_VARIANTS;

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const text = (v) => (typeof v === 'string' ? v : typeof v === 'number' && Number.isFinite(v) ? String(v) : '');
const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const copy = (doc) => JSON.parse(JSON.stringify(doc));

/** The type a document is drawn as: its own diagram_type, else the diagram's. */
export function docType(doc, fallback) {
  const t = isObject(doc) && typeof doc.diagram_type === 'string' && doc.diagram_type ? doc.diagram_type : fallback;
  return DIAGRAM_TYPES.includes(t) ? t : 'architecture';
}

/** The names of the element list and the link list of a type. */
export function listsOf(type) {
  const [elements, links] = LISTS[type] || LISTS.architecture;
  return { elements, links };
}

export const typesFor = (type) => elementTypes(type);
export const placeOf = (type) => PLACES[type] || PLACES.architecture;

function elements(doc, type) {
  const v = doc[listsOf(type).elements];
  return Array.isArray(v) ? v : [];
}

function links(doc, type) {
  const v = doc[listsOf(type).links];
  return Array.isArray(v) ? v : [];
}

// The element an id names: the first with that id, as links and the renderer take it.
function find(doc, type, id) {
  return elements(doc, type).find((e) => isObject(e) && text(e.id) === id) || null;
}

/**
 * What can be selected, in document order: elements that have an id, then links between two
 * known elements. { kind: 'element', id, label, type } | { kind: 'link', index, from, to, label }.
 */
export function itemsOf(doc, type) {
  const out = [];
  const seen = new Set();
  for (const e of elements(doc, type)) {
    if (!isObject(e) || !text(e.id) || seen.has(text(e.id))) continue;
    seen.add(text(e.id));
    out.push({ kind: 'element', id: text(e.id), label: text(e.label) || text(e.id), type: text(e.type) });
  }
  links(doc, type).forEach((l, index) => {
    if (!isObject(l) || !seen.has(text(l.from)) || !seen.has(text(l.to))) return;
    out.push({ kind: 'link', index, from: text(l.from), to: text(l.to), label: text(l.label), variant: text(l.variant) });
  });
  return out;
}

/** The label an element shows, or a link's label. */
export function labelOf(doc, type, sel) {
  if (sel.kind === 'element') {
    const e = find(doc, type, sel.id);
    return e ? text(e.label) || text(e.id) : '';
  }
  const l = links(doc, type)[sel.index];
  return isObject(l) ? text(l.label) : '';
}

/** A new document with the element renamed, or the link's label changed ('' removes it). */
export function rename(doc, type, sel, label) {
  const out = copy(doc);
  const clean = label.replace(/\s+/g, ' ').trim();
  if (sel.kind === 'element') {
    const e = find(out, type, sel.id);
    if (e && clean) e.label = clean;
  } else {
    const l = links(out, type)[sel.index];
    if (isObject(l)) {
      if (clean) l.label = clean;
      else delete l.label;
    }
  }
  return out;
}

export function setElementType(doc, type, id, value) {
  const out = copy(doc);
  const e = find(out, type, id);
  if (e) e.type = value;
  return out;
}

export function setLinkVariant(doc, type, index, value) {
  const out = copy(doc);
  const l = links(out, type)[index];
  if (isObject(l)) {
    if (value && value !== 'default') l.variant = value;
    else delete l.variant;
  }
  return out;
}

/** Removes an element, the links that end at it and its place in boundaries: { doc, links }. */
export function removeElement(doc, type, id) {
  const out = copy(doc);
  const { elements: ek, links: lk } = listsOf(type);
  const at = elements(out, type).findIndex((e) => isObject(e) && text(e.id) === id);
  if (at < 0) return { doc: out, links: 0 };
  out[ek].splice(at, 1);
  // Another element with the same id would take over its links.
  if (find(out, type, id)) return { doc: out, links: 0 };
  let gone = 0;
  if (Array.isArray(out[lk])) {
    out[lk] = out[lk].filter((l) => {
      const ends = isObject(l) && (text(l.from) === id || text(l.to) === id);
      if (ends) gone++;
      return !ends;
    });
  }
  const groups = placeOf(type).groups;
  if (groups && Array.isArray(out[groups])) {
    for (const b of out[groups]) if (isObject(b) && Array.isArray(b.wraps)) b.wraps = b.wraps.filter((w) => text(w) !== id);
    out[groups] = out[groups].filter((b) => !isObject(b) || !Array.isArray(b.wraps) || b.wraps.length > 0);
  }
  return { doc: out, links: gone };
}

export function removeLink(doc, type, index) {
  const out = copy(doc);
  const list = links(out, type);
  if (index >= 0 && index < list.length) list.splice(index, 1);
  return out;
}

export function reverseLink(doc, type, index) {
  const out = copy(doc);
  const l = links(out, type)[index];
  if (isObject(l)) {
    [l.from, l.to] = [l.to, l.from];
    if ('fromSide' in l || 'toSide' in l) [l.fromSide, l.toSide] = [l.toSide, l.fromSide];
    for (const k of ['fromSide', 'toSide']) if (l[k] === undefined) delete l[k];
  }
  return out;
}

// ---- places ----

const STEP = { x: 220, y: 140 }; // one grid step of an architecture's positions

// Swaps the members `keys` of two elements (a member missing on one goes missing on the other).
function swap(a, b, keys) {
  for (const k of keys) {
    const va = a[k], vb = b[k];
    if (vb === undefined) delete a[k]; else a[k] = vb;
    if (va === undefined) delete b[k]; else b[k] = va;
  }
}

/** The lanes (ids) or the stage count a type's elements can be put into. */
export function groupsOf(doc, type) {
  const p = placeOf(type);
  if (p.lanes) return (Array.isArray(doc.lanes) ? doc.lanes : []).filter(isObject).map((l) => ({ id: text(l.id), label: text(l.label) || text(l.id) }));
  if (p.stages) return (Array.isArray(doc.stages) ? doc.stages : []).map((s, i) => ({ id: String(i), label: (isObject(s) ? text(s.label) : text(s)) || `阶段 ${i + 1}` }));
  if (p.groups) return (Array.isArray(doc[p.groups]) ? doc[p.groups] : []).map((b, i) => ({ id: String(i), label: (isObject(b) && text(b.label)) || `边界 ${i + 1}` }));
  return [];
}

/** Which of groupsOf the element is in: a lane id, a stage number or a boundary index, or ''. */
export function groupOf(doc, type, id) {
  const p = placeOf(type);
  const e = find(doc, type, id);
  if (!e) return '';
  if (p.lanes) return text(e.lane);
  if (p.stages) return num(e.stage) === null ? '' : String(num(e.stage));
  if (p.groups) {
    const list = Array.isArray(doc[p.groups]) ? doc[p.groups] : [];
    const at = list.findIndex((b) => isObject(b) && Array.isArray(b.wraps) && b.wraps.some((w) => text(w) === id));
    return at < 0 ? '' : String(at);
  }
  return '';
}

/** Puts an element into a lane, a stage or a boundary ('' takes it out of every boundary). */
export function setGroup(doc, type, id, group) {
  const out = copy(doc);
  const p = placeOf(type);
  const e = find(out, type, id);
  if (!e) return out;
  if (p.lanes) e.lane = group;
  else if (p.stages) e.stage = Number(group) || 0;
  else if (p.groups && Array.isArray(out[p.groups])) {
    out[p.groups].forEach((b, i) => {
      if (!isObject(b)) return;
      const wraps = (Array.isArray(b.wraps) ? b.wraps : []).filter((w) => text(w) !== id);
      if (String(i) === group) wraps.push(id);
      b.wraps = wraps;
    });
  }
  return out;
}

/**
 * Moves an element one step among its neighbours ('left', 'right', 'up', 'down'), changing what
 * its type places it by; an element already where the step leads changes places with it. A
 * sequence's message moves earlier or later. Gives the new document, or null when there is no step.
 */
export function move(doc, type, sel, dir) {
  const out = copy(doc);
  const p = placeOf(type);
  const across = dir === 'left' ? -1 : dir === 'right' ? 1 : 0;
  const down = dir === 'up' ? -1 : dir === 'down' ? 1 : 0;
  if (sel.kind === 'link') {
    if (!p.linksInOrder || !down) return null;
    const list = links(out, type);
    const j = sel.index + down;
    if (j < 0 || j >= list.length) return null;
    const a = list[sel.index], b = list[j];
    if (isObject(a) && isObject(b) && num(a.y) !== null && num(b.y) !== null) [a.y, b.y] = [b.y, a.y];
    [list[sel.index], list[j]] = [b, a];
    return out;
  }
  const list = elements(out, type);
  const i = list.findIndex((e) => isObject(e) && text(e.id) === sel.id);
  if (i < 0) return null;
  const e = list[i];
  if (p.order) {
    const j = i + across;
    if (!across || j < 0 || j >= list.length) return null;
    [list[i], list[j]] = [list[j], list[i]];
    return out;
  }
  if (p.pos) {
    const at = Array.isArray(e.pos) && num(e.pos[0]) !== null && num(e.pos[1]) !== null ? e.pos : null;
    if (!at) return null; // placed by the automatic layout
    const ax = across ? 0 : 1; // the axis the step runs along
    const sign = across || down;
    let best = null, bestScore = Infinity;
    for (const o of list) {
      if (o === e || !isObject(o) || !Array.isArray(o.pos)) continue;
      const d = (o.pos[ax] - at[ax]) * sign;
      if (!(d > 0)) continue;
      const score = d + 2 * Math.abs(o.pos[1 - ax] - at[1 - ax]);
      if (score < bestScore) { best = o; bestScore = score; }
    }
    if (best && Math.abs(best.pos[1 - ax] - at[1 - ax]) < (ax === 0 ? STEP.y : STEP.x) / 2) {
      swap(e, best, ['pos']);
    } else {
      const next = [...at];
      next[ax] = Math.max(0, at[ax] + sign * (ax === 0 ? STEP.x : STEP.y));
      if (next[ax] === at[ax]) return null;
      e.pos = next;
    }
    return out;
  }
  // Numbered places: a column (or stage) across, a lane (or row) down.
  const key = across ? p.across : p.down;
  let value;
  if (key === 'lane') {
    const lanes = groupsOf(out, type).map((l) => l.id);
    const k = lanes.indexOf(text(e.lane)) + down;
    if (k < 0 || k >= lanes.length) return null;
    value = lanes[k];
  } else {
    const now = num(e[key]) ?? 0;
    value = now + (across || down);
    const stages = key === 'stage' ? groupsOf(out, type).length : 0;
    if (value < 0 || (stages && value >= stages)) return null;
  }
  const other = across ? p.down : p.across;
  const same = (o) => (other === 'lane' ? text(o.lane) === text(e.lane) : (num(o[other]) ?? 0) === (num(e[other]) ?? 0));
  const taken = list.find((o) => o !== e && isObject(o) && same(o) &&
    (key === 'lane' ? text(o.lane) === value : (num(o[key]) ?? 0) === value));
  if (taken) swap(e, taken, [key]);
  else e[key] = value;
  return out;
}

// ---- new items ----

function freshId(doc, type, label) {
  const taken = new Set(elements(doc, type).filter(isObject).map((e) => text(e.id)));
  const base = label.toLowerCase().replace(/[^a-z0-9]+/g, '_').replace(/^_+|_+$/g, '').slice(0, 24) || 'item';
  if (!taken.has(base)) return base;
  for (let n = 2; ; n++) if (!taken.has(`${base}_${n}`)) return `${base}_${n}`;
}

/** Adds an element next to the element `near` (or at the end): { doc, id }. */
export function addElement(doc, type, { label, kind, near }) {
  const out = copy(doc);
  const { elements: ek } = listsOf(type);
  if (!Array.isArray(out[ek])) out[ek] = [];
  const list = out[ek];
  const id = freshId(out, type, label);
  const e = { id, type: kind || typesFor(type)[1], label: label.trim() || id };
  const by = near ? find(out, type, near) : null;
  const p = placeOf(type);
  if (p.pos) {
    const placed = list.filter((o) => isObject(o) && Array.isArray(o.pos));
    if (by && Array.isArray(by.pos)) e.pos = [by.pos[0] + STEP.x, by.pos[1]];
    else if (placed.length) e.pos = [Math.max(...placed.map((o) => o.pos[0])) + STEP.x, Math.min(...placed.map((o) => o.pos[1]))];
  } else if (p.across) {
    const lanes = groupsOf(out, type);
    if (p.down === 'lane') e.lane = by ? text(by.lane) : lanes[0]?.id || 'main';
    const col = by ? (num(by[p.across]) ?? 0) + 1 : Math.max(-1, ...list.filter(isObject).map((o) => num(o[p.across]) ?? 0)) + 1;
    e[p.across] = p.stages ? Math.min(col, Math.max(0, lanes.length - 1)) : col;
    if (p.down === 'row') {
      const rows = list.filter((o) => isObject(o) && (num(o.stage) ?? 0) === e.stage).map((o) => num(o.row) ?? 0);
      e.row = rows.length ? Math.max(...rows) + 1 : 0;
    }
  }
  const at = by ? list.indexOf(by) + 1 : list.length;
  list.splice(at, 0, e);
  return { doc: out, id };
}

/** Adds a link from one element to another: { doc, index }. */
export function connect(doc, type, from, to, label = '') {
  const out = copy(doc);
  const { links: lk } = listsOf(type);
  if (!Array.isArray(out[lk])) out[lk] = [];
  const l = { from, to };
  if (label.trim()) l.label = label.trim();
  if (placeOf(type).linksInOrder) {
    const ys = out[lk].filter(isObject).map((m) => num(m.y)).filter((y) => y !== null);
    if (ys.length) l.y = Math.max(...ys) + 60;
  }
  out[lk].push(l);
  return { doc: out, index: out[lk].length - 1 };
}
