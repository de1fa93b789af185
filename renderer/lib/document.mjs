// Reading a diagram document into plain, well-typed records. A document is refused only when
// nothing sensible can be drawn from it; one bad item costs only that item. What is left out or
// replaced by a default is recorded in `model.omitted` (short lines for warnings) and
// `model.omissions` (the same, grouped, for the note under the drawing). Members this tool does
// not know are ignored.

import { DIAGRAM_TYPES, ELEMENT_TYPES, STATE_TYPES, LISTS } from './format.mjs';

export class RefusalError extends Error {}

const SIDES = ['left', 'right', 'top', 'bottom'];
const ONE = {
  components: 'component', nodes: 'node', participants: 'participant', states: 'state',
  connections: 'connection', edges: 'edge', messages: 'message', flows: 'flow', transitions: 'transition',
};

const LIMIT = 20000; // keeps hostile coordinates from producing absurd drawings

function refuse(msg) { throw new RefusalError(msg); }

export function text(v) {
  if (typeof v === 'string') return v;
  if (typeof v === 'number' && Number.isFinite(v)) return String(v);
  return '';
}

function number(v) {
  return typeof v === 'number' && Number.isFinite(v) ? Math.max(-LIMIT, Math.min(LIMIT, v)) : null;
}

function isObject(v) { return v !== null && typeof v === 'object' && !Array.isArray(v); }

function given(v) { return v !== undefined && v !== null; }

function pair(v) {
  if (!Array.isArray(v) || v.length < 2) return null;
  const a = number(v[0]), b = number(v[1]);
  return a === null || b === null ? null : [a, b];
}

function oneOf(v, allowed, fallback) { return allowed.includes(v) ? v : fallback; }

function cut(s, max) { return s.length > max ? Array.from(s).slice(0, max).join('') + '…' : s; }

function quote(s) { return JSON.stringify(cut(s, 60)); }

// An id as it appears in running text: on one line and short.
function name(s) { return cut(s.replace(/[\s\u0000-\u001f\u007f]+/g, ' ').trim(), 40) || '?'; }

// Any JSON value as it appears in running text.
function shown(v) {
  if (typeof v === 'string' || typeof v === 'number') return quote(text(v));
  return cut(JSON.stringify(v) ?? 'nothing', 40);
}

/**
 * Parses the document text. `fallbackType` is the type given on the command line, used only when
 * the document has no `diagram_type` of its own. Throws RefusalError with a one-line reason.
 */
export function readDocument(source, fallbackType) {
  let doc;
  try {
    doc = JSON.parse(source.charCodeAt(0) === 0xfeff ? source.slice(1) : source);
  } catch (e) {
    refuse(`input is not valid JSON (${String(e.message).split('\n')[0]})`);
  }
  if (!isObject(doc)) refuse(`the diagram document must be a JSON object, not ${doc === null ? 'null' : Array.isArray(doc) ? 'an array' : typeof doc}`);
  return normalise(doc, fallbackType);
}

export function normalise(doc, fallbackType) {
  const declared = doc.diagram_type;
  const type = declared === undefined || declared === null || declared === '' ? fallbackType : declared;
  if (typeof type !== 'string' || !DIAGRAM_TYPES.includes(type)) {
    const what = typeof type === 'string' ? quote(type) : JSON.stringify(type) ?? 'nothing';
    refuse(`unknown diagram_type ${what}; expected one of ${DIAGRAM_TYPES.join(', ')}`);
  }
  const [elemKey, linkKey] = LISTS[type];
  if (!Array.isArray(doc[elemKey])) refuse(`a ${type} diagram needs a "${elemKey}" list`);

  const omissions = [];
  // group: which line of the note it joins; item and why: how it reads there; line: the warning.
  const omit = (group, item, why, line = `${item}: ${why}`) => {
    omissions.push({ group, item, why, line: line.replace(/[\r\n\u2028\u2029]+/g, ' ') });
  };
  // The objects of an optional list, each with its position; anything else in it is noted.
  const objects = (key) => {
    const v = doc[key];
    if (!given(v)) return [];
    if (!Array.isArray(v)) {
      omit('entry', key, 'not a list', `${key} is not a list`);
      return [];
    }
    const out = [];
    v.forEach((x, i) => {
      if (isObject(x)) out.push([x, i]);
      else omit('entry', `${key}[${i}]`, 'not an object', `${key}[${i}] is not an object`);
    });
    return out;
  };
  // A value of the wrong type where a default serves: noted when the user gave one.
  const defaulted = (owner, key, value, ok, problem, instead) => {
    if (given(value) && !ok) omit('default', owner, `${key} ${problem}; ${instead}`);
  };

  const meta = isObject(doc.meta) ? doc.meta : {};
  const model = {
    type,
    title: text(meta.title).trim(),
    subtitle: text(meta.subtitle).trim(),
    cards: [],
    elements: [],
    links: [],
    omitted: [],
    omissions,
  };

  doc[elemKey].forEach((e, i) => {
    if (!isObject(e)) {
      omit('entry', `${elemKey}[${i}]`, 'not an object', `${elemKey}[${i}] is not an object`);
      return;
    }
    const owner = text(e.id) ? `${ONE[elemKey]} ${quote(text(e.id))}` : `${elemKey}[${i}]`;
    model.elements.push(element(type, e, i, (...a) => defaulted(owner, ...a)));
  });
  if (!model.elements.length) {
    refuse(doc[elemKey].length ? `nothing to draw: no entry of "${elemKey}" is an object`
      : `nothing to draw: the "${elemKey}" list is empty`);
  }

  // Links and boundaries name elements by id; the first element with an id is the one they mean.
  const byId = new Map();
  model.elements.forEach((e, k) => {
    if (e.id === '') return;
    if (!byId.has(e.id)) byId.set(e.id, k);
    else omit('duplicate', `${elemKey}[${e.index}]`, `${quote(e.id)}; links go to the first`,
      `${elemKey}[${e.index}] repeats id ${quote(e.id)}; links go to the first`);
  });

  for (const [l, i] of objects(linkKey)) {
    const from = text(l.from), to = text(l.to);
    const item = `${name(from)} → ${name(to)}`;
    if (from === '' || to === '') {
      omit('link', `${linkKey}[${i}]`, `no "${from === '' ? 'from' : 'to'}" element`);
      continue;
    }
    const unknown = [...new Set([from, to])].filter((id) => !byId.has(id));
    if (unknown.length) {
      const why = unknown.length === 1 ? `no element ${quote(unknown[0])}` : `no elements ${unknown.map(quote).join(', ')}`;
      omit('link', item, why, `${ONE[linkKey]} ${item}: ${why}`);
      continue;
    }
    const y = number(l.y);
    if (type === 'sequence') defaulted(`${ONE[linkKey]} ${item}`, 'y', l.y, y !== null, 'is not a number', 'placed after the one before');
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
      y,
    });
  }

  if (type === 'architecture') {
    model.boundaries = [];
    for (const [b, i] of objects('boundaries')) {
      const label = text(b.label).trim();
      const item = label ? quote(label) : `boundaries[${i}]`;
      const owner = label ? `boundary ${item}` : item;
      const wraps = [], missing = [];
      for (const w of Array.isArray(b.wraps) ? b.wraps : []) {
        if (byId.has(text(w))) wraps.push(byId.get(text(w)));
        else missing.push(shown(w));
      }
      const why = missing.length === 0 ? 'it wraps no component'
        : `no component${missing.length > 1 ? 's' : ''} ${missing.slice(0, 5).join(', ')}${missing.length > 5 ? ', …' : ''}`;
      if (!wraps.length) {
        omit('boundary-out', item, why, `${owner} left out: ${why}`);
        continue;
      }
      if (missing.length) omit('boundary-part', item, why, `${owner}: ${why}`);
      model.boundaries.push({
        kind: text(b.kind) === 'security-group' ? 'security-group' : 'region',
        label,
        wraps: [...new Set(wraps)],
      });
    }
  }
  if (type === 'workflow' || type === 'lifecycle') {
    model.lanes = objects('lanes').map(([l]) => ({ id: text(l.id), label: text(l.label).trim() }));
  }
  if (type === 'workflow') {
    model.phases = objects('phases').map(([p, i]) => {
      const label = text(p.label).trim();
      const owner = label ? `phase ${quote(label)}` : `phases[${i}]`;
      const fromCol = number(p.fromCol), toCol = number(p.toCol);
      defaulted(owner, 'fromCol', p.fromCol, fromCol !== null, 'is not a number', 'column 0 used');
      defaulted(owner, 'toCol', p.toCol, toCol !== null, 'is not a number', 'it ends at its first column');
      return { label, fromCol, toCol };
    });
  }
  if (type === 'dataflow') {
    // Stages are named by position, so a bad entry keeps its place, unnamed.
    if (given(doc.stages) && !Array.isArray(doc.stages)) omit('entry', 'stages', 'not a list', 'stages is not a list');
    model.stages = (Array.isArray(doc.stages) ? doc.stages : []).map((s, i) => {
      const plain = typeof s === 'string' || typeof s === 'number';
      if (!isObject(s) && !plain) omit('default', `stages[${i}]`, 'not an object; left unnamed', `stages[${i}] is not an object; left unnamed`);
      return (isObject(s) ? text(s.label) : text(s)).trim();
    });
  }
  model.cards = objects('cards').map(([c]) => ({
    dot: text(c.dot).toLowerCase().trim(),
    title: text(c.title).trim(),
    items: (Array.isArray(c.items) ? c.items : []).map(text).filter((s) => s.trim() !== ''),
  }));

  model.omitted = omissions.map((o) => o.line);
  return model;
}

// One element of the element list; `defaulted(key, value, ok, problem, instead)` notes a value
// of the wrong type that a default replaces.
function element(type, e, i, defaulted) {
  const out = {
    index: i,
    id: text(e.id),
    label: text(e.label).replace(/\s+/g, ' ').trim(),
    type: oneOf(e.type, type === 'lifecycle' ? STATE_TYPES : ELEMENT_TYPES, type === 'lifecycle' ? 'active' : 'backend'),
  };
  if (!out.label) out.label = out.id;
  const count = (key, instead) => {
    const v = number(e[key]);
    defaulted(key, e[key], v !== null, 'is not a number', instead);
    return v;
  };
  const lane = () => {
    defaulted('lane', e.lane, text(e.lane) !== '', 'is not a lane id', 'drawn in an unnamed lane');
    return text(e.lane);
  };
  if (type === 'architecture') {
    out.pos = pair(e.pos);
    defaulted('pos', e.pos, out.pos !== null, 'is not [x, y]', 'placed below the others');
    const size = pair(e.size);
    out.size = size && size[0] > 0 && size[1] > 0 ? size : null;
    defaulted('size', e.size, out.size !== null, 'is not [width, height]', 'default size used');
  } else if (type === 'workflow') {
    out.lane = lane();
    out.col = count('col', 'column 0 used');
  } else if (type === 'dataflow') {
    out.stage = count('stage', 'first stage used');
    out.row = count('row', 'row 0 used');
  } else if (type === 'lifecycle') {
    out.lane = lane();
    out.col = count('col', 'column 0 used');
    const step = text(e.step).trim();
    defaulted('step', e.step, typeof e.step === 'string' || typeof e.step === 'number', 'is not text', 'no step badge');
    out.step = step.length > 4 ? Array.from(step).slice(0, 4).join('') : step;
  }
  return out;
}
