// The document changes behind edit mode, per diagram type, and where the code view puts an error:
// plain functions, run in Node without the studio.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { addElement, connect, itemsOf, listsOf, move, removeElement, reverseLink, setGroup } from '../../web/js/docedit.mjs';
import { jsonErrorLine, refusalLine } from '../../web/js/codeview.mjs';

const el = (id) => ({ kind: 'element', id });
const place = (doc, list, keys) => doc[list].map((e) => [e.id, ...keys.map((k) => e[k])]);

test('Alt+arrow moves an element one step by what its type places it by', () => {
  const workflow = {
    lanes: [{ id: 'dev' }, { id: 'ci' }],
    nodes: [{ id: 'a', lane: 'dev', col: 0 }, { id: 'b', lane: 'dev', col: 1 }, { id: 'c', lane: 'ci', col: 0 }],
  };
  const dataflow = { stages: ['in', 'mid'], nodes: [{ id: 'a', stage: 0, row: 0 }, { id: 'b', stage: 1, row: 0 }] };
  const sequence = { participants: [{ id: 'a' }, { id: 'b' }, { id: 'c' }], messages: [{ from: 'a', to: 'b', y: 100 }, { from: 'b', to: 'c', y: 160 }] };
  const architecture = { components: [{ id: 'a', pos: [0, 100] }, { id: 'b', pos: [300, 110] }, { id: 'c', pos: [0, 400] }] };
  const cases = [
    ['a column right, swapping with the one there', workflow, 'workflow', el('a'), 'right', (d) => place(d, 'nodes', ['lane', 'col']),
      [['a', 'dev', 1], ['b', 'dev', 0], ['c', 'ci', 0]]],
    ['a lane down, swapping with the one there', workflow, 'workflow', el('a'), 'down', (d) => place(d, 'nodes', ['lane', 'col']),
      [['a', 'ci', 0], ['b', 'dev', 1], ['c', 'dev', 0]]],
    ['no lane above the first', workflow, 'workflow', el('a'), 'up', null, null],
    ['no column left of 0', workflow, 'workflow', el('a'), 'left', null, null],
    ['a stage right, swapping', dataflow, 'dataflow', el('a'), 'right', (d) => place(d, 'nodes', ['stage', 'row']), [['a', 1, 0], ['b', 0, 0]]],
    ['no stage past the last', dataflow, 'dataflow', el('b'), 'right', null, null],
    ['a row down', dataflow, 'dataflow', el('a'), 'down', (d) => place(d, 'nodes', ['stage', 'row']), [['a', 0, 1], ['b', 1, 0]]],
    ['a participant earlier in the list', sequence, 'sequence', el('b'), 'left', (d) => d.participants.map((p) => p.id), ['b', 'a', 'c']],
    ['a message later, keeping the times in order', sequence, 'sequence', { kind: 'link', index: 0 }, 'down',
      (d) => d.messages.map((m) => `${m.from}${m.to}@${m.y}`), ['bc@100', 'ab@160']],
    ['a component with its neighbour in the row', architecture, 'architecture', el('a'), 'right', (d) => place(d, 'components', ['pos']),
      [['a', [300, 110]], ['b', [0, 100]], ['c', [0, 400]]]],
    ['a component with no neighbour that way moves a step', architecture, 'architecture', el('c'), 'down', (d) => place(d, 'components', ['pos']),
      [['a', [0, 100]], ['b', [300, 110]], ['c', [0, 540]]]],
  ];
  for (const [what, doc, type, sel, dir, view, want] of cases) {
    const before = JSON.stringify(doc);
    const out = move(doc, type, sel, dir);
    assert.equal(JSON.stringify(doc), before, what + ': the document given is left as it is');
    if (want === null) assert.equal(out, null, what);
    else assert.deepEqual(view(out), want, what);
  }
});

test('a deleted component takes its links and its place in boundaries with it', () => {
  const doc = {
    components: [{ id: 'a' }, { id: 'b' }, { id: 'c' }],
    boundaries: [{ label: 'A', wraps: ['a', 'b'] }, { label: 'B only', wraps: ['b'] }],
    connections: [{ from: 'a', to: 'b' }, { from: 'b', to: 'c' }, { from: 'c', to: 'a' }, { from: 'b', to: 'b' }],
  };
  const { doc: out, links } = removeElement(doc, 'architecture', 'b');
  assert.equal(links, 3);
  assert.deepEqual(out.components.map((c) => c.id), ['a', 'c']);
  assert.deepEqual(out.connections, [{ from: 'c', to: 'a' }]);
  assert.deepEqual(out.boundaries, [{ label: 'A', wraps: ['a'] }], 'a boundary left empty goes');
  // Another component with the same id keeps the links: the renderer draws them to it.
  const twice = removeElement({ components: [{ id: 'x' }, { id: 'x' }], connections: [{ from: 'x', to: 'x' }] }, 'architecture', 'x');
  assert.deepEqual([twice.links, twice.doc.components.length, twice.doc.connections.length], [0, 1, 1]);
});

test('new components are placed by type next to the selection, links join them', () => {
  const cases = [
    ['architecture', { components: [{ id: 'a', pos: [40, 100] }] }, { id: 'new', type: 'backend', label: 'New', pos: [260, 100] }],
    ['workflow', { lanes: [{ id: 'dev' }], nodes: [{ id: 'a', lane: 'dev', col: 2 }] }, { id: 'new', type: 'backend', label: 'New', lane: 'dev', col: 3 }],
    ['lifecycle', { lanes: [{ id: 'main' }], states: [{ id: 'a', lane: 'main', col: 0 }] }, { id: 'new', type: 'active', label: 'New', lane: 'main', col: 1 }],
    ['dataflow', { stages: ['s0', 's1'], nodes: [{ id: 'a', stage: 1, row: 0 }, { id: 'b', stage: 1, row: 1 }] }, { id: 'new', type: 'backend', label: 'New', stage: 1, row: 2 }],
    ['sequence', { participants: [{ id: 'a' }, { id: 'b' }] }, { id: 'new', type: 'backend', label: 'New' }],
  ];
  for (const [type, doc, want] of cases) {
    const near = type === 'dataflow' ? null : 'a';
    const { doc: out, id } = addElement(doc, type, { label: 'New', near });
    assert.equal(id, 'new');
    const list = out[listsOf(type).elements];
    assert.deepEqual(list.find((e) => e.id === 'new'), want, type);
    if (near) assert.equal(list[1].id, 'new', type + ': right after the selection');
  }
  const again = addElement({ components: [{ id: 'new' }] }, 'architecture', { label: 'New' });
  assert.equal(again.id, 'new_2', 'ids stay unique');

  const seq = connect({ participants: [{ id: 'a' }, { id: 'b' }], messages: [{ from: 'a', to: 'b', y: 120 }] }, 'sequence', 'b', 'a', 'ok');
  assert.deepEqual(seq.doc.messages[1], { from: 'b', to: 'a', label: 'ok', y: 180 });
  assert.equal(seq.index, 1);
  const flipped = reverseLink({ nodes: [], edges: [{ from: 'a', to: 'b', fromSide: 'right' }] }, 'workflow', 0);
  assert.deepEqual(flipped.edges[0], { from: 'b', to: 'a', toSide: 'right' });
  assert.deepEqual(setGroup({ components: [{ id: 'a' }], boundaries: [{ wraps: [] }, { wraps: ['a'] }] }, 'architecture', 'a', '0').boundaries,
    [{ wraps: ['a'] }, { wraps: [] }]);
  // Links to unknown elements cannot be picked: the renderer does not draw them.
  assert.deepEqual(itemsOf({ nodes: [{ id: 'a' }], flows: [{ from: 'a', to: 'zz' }, { from: 'a', to: 'a' }] }, 'dataflow').map((i) => i.kind + (i.index ?? i.id)),
    ['elementa', 'link1']);
});

test('the code view finds the line of an error', () => {
  const text = '{\n  "diagram_type": "workflow",\n  "nodes": 3\n}';
  assert.equal(jsonErrorLine(text, 'Unexpected token } in JSON at position 30'), 2);
  assert.equal(jsonErrorLine(text, 'Expected \',\' or \'}\' after property value in JSON at position 40 (line 3 column 5)'), 3);
  assert.equal(refusalLine(text, 'a workflow diagram needs a "nodes" list'), 3);
  assert.equal(refusalLine(text, 'unknown diagram_type "flow"; expected one of architecture, workflow'), 2);
  assert.equal(refusalLine('{}', 'nothing to draw'), 1);
});
