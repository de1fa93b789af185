// Reading a diagram document: refuses what cannot be drawn, and turns the rest into plain,
// well-typed records. Members this tool does not know are ignored; values of the wrong JSON type
// count as missing.

export class RefusalError extends Error {}

export const DIAGRAM_TYPES = ['architecture', 'workflow', 'sequence', 'dataflow', 'lifecycle'];
export const ELEMENT_TYPES = ['frontend', 'backend', 'database', 'cloud', 'security', 'messagebus', 'external'];
export const STATE_TYPES = ['start', 'active', 'waiting', 'success', 'failure'];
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

export function text(v) {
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
