// The shape of a diagram document, per type: its list of elements and its list of links, the
// element types, the link variants, and the members that place an element. The renderer reads
// documents with it; the studio page inlines this module to edit documents by hand, so the two
// never disagree about what a document holds.

export const DIAGRAM_TYPES = ['architecture', 'workflow', 'sequence', 'dataflow', 'lifecycle'];
export const ELEMENT_TYPES = ['frontend', 'backend', 'database', 'cloud', 'security', 'messagebus', 'external'];
export const STATE_TYPES = ['start', 'active', 'waiting', 'success', 'failure'];
export const LINK_VARIANTS = ['default', 'emphasis', 'security', 'dashed', 'return'];

// The list of elements and the list of links, per diagram type.
export const LISTS = {
  architecture: ['components', 'connections'],
  workflow: ['nodes', 'edges'],
  sequence: ['participants', 'messages'],
  dataflow: ['nodes', 'flows'],
  lifecycle: ['states', 'transitions'],
};

// How an element is placed. `pos`: an [x, y] pair; `across`/`down`: the numbered column and the
// row (a number) or lane (an id of the `lanes` list) it sits in; `order`: its place in the list.
// `groups` names the list an element can be put into (architecture boundaries wrap components).
export const PLACES = {
  architecture: { pos: 'pos', groups: 'boundaries' },
  workflow: { across: 'col', down: 'lane', lanes: 'lanes' },
  lifecycle: { across: 'col', down: 'lane', lanes: 'lanes' },
  dataflow: { across: 'stage', down: 'row', stages: 'stages' },
  sequence: { order: true, linksInOrder: true },
};

/** The types an element of a diagram of this type may have. */
export function elementTypes(type) {
  return type === 'lifecycle' ? STATE_TYPES : ELEMENT_TYPES;
}
