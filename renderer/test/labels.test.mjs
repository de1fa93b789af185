// Where placeLinkLabels puts a label: on its own line, clear of other lines and labels where its
// line has such a place, and on fewer lines where a long straight run holds it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { placeLinkLabels, crossesBox } from '../lib/labels.mjs';

const segments = (pts) => pts.slice(1).map((p, k) => [pts[k], p]);
const touches = (box, pts, margin = 0) => segments(pts).some((s) => crossesBox(box, s, margin));
const tag = (w, h, lines = ['x']) => ({ w, h, lines });

test('a label moves along its line away from another line that passes close by', () => {
  // The label is wanted at x=100, where a second line runs 6 px below its own.
  const cases = [
    { name: 'parallel line below', other: [[0, 106], [160, 106]] },
    { name: 'parallel line above', other: [[0, 94], [160, 94]] },
    { name: 'line crossing', other: [[100, 40], [100, 160]] },
  ];
  for (const { name, other } of cases) {
    const own = { points: [[0, 100], [400, 100]], labelAt: [100, 100], tag: tag(60, 18) };
    const second = { points: other };
    placeLinkLabels([own, second]);
    const box = own.tag;
    assert.ok(touches(box, own.points, 3), `${name}: the label is on its own line or touches it`);
    assert.ok(!touches(box, other, 6), `${name}: the other line keeps 6 px from the label (label at ${box.x},${box.y})`);
  }
});

test('across an upright line a label may stand off its middle to keep off a frame border', () => {
  // The line runs 20 px inside a frame's right edge; a 90 px label centred on it would cross the edge.
  const frame = { x: 0, y: 0, w: 200, h: 300 };
  const own = { points: [[180, 20], [180, 280]], tag: tag(90, 18) };
  placeLinkLabels([own], { frames: [frame] });
  const b = own.tag;
  assert.ok(b.x + b.w <= frame.x + frame.w - 2, `inside the frame (right edge ${b.x + b.w})`);
  assert.ok(b.x < 180 && b.x + b.w > 180, 'its line runs under it');
});

test('a label narrowed for a gap is set on one line where its long straight run holds it', () => {
  const cases = [
    // name, the line, elements at its ends, whether the one-line label is taken
    ['long run', [[0, 100], [500, 100]], [], true],
    ['short gap between two elements', [[100, 100], [190, 100]], [{ x: 0, y: 70, w: 100, h: 60 }, { x: 190, y: 70, w: 100, h: 60 }], false],
  ];
  for (const [name, points, blocked, wide] of cases) {
    const l = { points, tag: tag(70, 40, ['two', 'lines']), tagWide: tag(130, 20, ['one line']) };
    placeLinkLabels([l], { blocked });
    assert.equal(l.tag.lines.length, wide ? 1 : 2, name);
    assert.equal(l.tag.w, wide ? 130 : 70, name);
  }
});

test('a document label that contains " · " stays one label; labels of links drawn as one are listed', async () => {
  const { layoutDiagram } = await import('../lib/render.mjs');
  const { readDocument } = await import('../lib/document.mjs');
  const { layoutEngine } = await import('./render.mjs');
  const doc = (connections) => JSON.stringify({
    diagram_type: 'architecture',
    components: [{ id: 'a', type: 'backend', label: 'Orders', pos: { x: 0, y: 0 } }, { id: 'b', type: 'database', label: 'Ledger', pos: { x: 400, y: 0 } }],
    connections,
  });
  const cases = [
    ['one label with a dot', [{ from: 'a', to: 'b', label: 'read · write' }], ['read · write']],
    ['two links drawn as one', [{ from: 'a', to: 'b', label: 'read' }, { from: 'a', to: 'b', label: 'write' }], ['• read', '• write']],
  ];
  for (const [name, connections, lines] of cases) {
    const scene = layoutDiagram(readDocument(doc(connections), 'architecture'), { layout: layoutEngine() });
    assert.deepEqual(scene.labels.filter((t) => !t.zone).map((t) => t.lines).flat(), lines, name);
  }
});
