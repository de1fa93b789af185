// Geometry checks on the pure layout: label placement, routing, boundaries, fitting.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { readDocument } from '../lib/document.mjs';
import { layoutDiagram, elementBox } from '../lib/render.mjs';
import { placeLabels, overlaps, LABEL_GAP, ELEMENT_GAP } from '../lib/labels.mjs';
import { measure, wrap } from '../lib/text.mjs';

const FIXTURES = join(dirname(fileURLToPath(import.meta.url)), 'fixtures');
const ALL = ['architecture', 'workflow', 'sequence', 'dataflow', 'lifecycle', 'crowded'];
const load = (name) => readFileSync(join(FIXTURES, `${name}.json`), 'utf8');
const layout = (doc) => layoutDiagram(readDocument(typeof doc === 'string' ? doc : JSON.stringify(doc), 'architecture'));

function labelBoxes(scene) {
  return scene.labels.map((t) => ({ x: t.x, y: t.y, w: t.w, h: t.h, text: t.lines.join(' ') }));
}

test('labels keep apart from each other and from elements', () => {
  for (const name of ALL) {
    const scene = layout(load(name));
    const labels = labelBoxes(scene);
    const elements = scene.nodes.map(elementBox);
    assert.ok(labels.length > 0, name);
    for (let i = 0; i < labels.length; i++) {
      for (let j = i + 1; j < labels.length; j++) {
        assert.ok(!overlaps(labels[i], labels[j], LABEL_GAP - 0.01), `${name}: "${labels[i].text}" / "${labels[j].text}"`);
      }
      elements.forEach((e, k) => {
        assert.ok(!overlaps(labels[i], e, ELEMENT_GAP - 0.01), `${name}: "${labels[i].text}" on "${scene.nodes[k].label}"`);
      });
    }
  }
});

test('the crowded fixture really crowds: several labels had to move', () => {
  const scene = layout(load('crowded'));
  const moved = scene.labels.filter((t) => Math.abs(t.x + t.w / 2 - t.cx) > 0.01 || Math.abs(t.y + t.h / 2 - t.cy) > 0.01);
  assert.ok(moved.length >= 2, `only ${moved.length} moved`);
});

const twoBoxes = (connection, extra = []) => ({
  diagram_type: 'architecture',
  components: [
    { id: 'a', type: 'backend', label: 'A', pos: [0, 0], size: [120, 60] },
    { id: 'b', type: 'backend', label: 'B', pos: [320, 0], size: [120, 60] },
    ...extra,
  ],
  connections: [{ from: 'a', to: 'b', label: 'calls', fromSide: 'right', toSide: 'left', ...connection }],
});

test('offsets are honoured where the place is free, and a blocked label goes to the nearest free place', () => {
  const centre = (scene) => { const t = scene.labels[0]; return [t.x + t.w / 2, t.y + t.h / 2]; };
  // The line runs at y 30 from x 120 to 320: its middle is (220, 30).
  assert.deepEqual(centre(layout(twoBoxes({}))), [220, 30]);
  assert.deepEqual(centre(layout(twoBoxes({ labelDy: -40 }))), [220, -10]);
  assert.deepEqual(centre(layout(twoBoxes({ labelDy: 40 }))), [220, 70]);
  assert.deepEqual(centre(layout(twoBoxes({ labelDx: 60 }))), [280, 30]);

  // An element right where the offset points: the label moves, just clear of it.
  const blocker = { id: 'c', type: 'database', label: 'C', pos: [180, -90], size: [80, 70] };
  const scene = layout(twoBoxes({ labelDy: -40 }, [blocker]));
  const t = scene.labels[0], c = elementBox(scene.nodes[2]);
  assert.ok(!overlaps(t, c, ELEMENT_GAP - 0.01), 'moved off the element');
  const [cx, cy] = [t.x + t.w / 2, t.y + t.h / 2];
  // Nearest free place: straight below the blocker (20 px wanted-to-free), not somewhere far.
  assert.ok(Math.hypot(cx - 220, cy + 10) <= 26, `moved ${Math.hypot(cx - 220, cy + 10)} px`);
});

test('placeLabels: nearest free place, in order, deterministic', () => {
  const cases = [
    // [wanted centre, elements, expected top-left]
    ['free stays', [100, 100], [], [80, 90]],
    ['blocked above moves down', [100, 100], [{ x: 60, y: 60, w: 80, h: 40 }], [80, 106]],
    ['blocked left moves right', [100, 100], [{ x: 40, y: 80, w: 56, h: 40 }], [104, 90]],
  ];
  for (const [what, [cx, cy], elements, expected] of cases) {
    const [item] = placeLabels([{ w: 40, h: 20, cx, cy }], elements);
    assert.deepEqual([item.x, item.y], expected, what);
  }
  // Two labels wanting the same place: the first keeps it, the second is moved clear of it.
  const [a, b] = placeLabels([{ w: 40, h: 20, cx: 0, cy: 0 }, { w: 40, h: 20, cx: 0, cy: 0 }], []);
  assert.deepEqual([a.x, a.y], [-20, -10]);
  assert.ok(!overlaps(a, b, LABEL_GAP - 0.01));
  assert.equal(Math.abs(b.y - a.y), 24, 'moved by the label height plus the gap');
});

test('links are orthogonal, leave and enter the named sides, and avoid other elements', () => {
  for (const name of ['crowded', 'architecture', 'workflow', 'dataflow', 'lifecycle']) {
    const scene = layout(load(name));
    for (const l of scene.links) {
      const pts = l.points;
      for (let k = 1; k < pts.length; k++) {
        assert.ok(pts[k][0] === pts[k - 1][0] || pts[k][1] === pts[k - 1][1], `${name}: link ${l.index} not orthogonal`);
      }
      const a = scene.nodes[l.from], b = scene.nodes[l.to];
      const onSide = (n, side, [x, y]) => ({
        left: Math.abs(x - n.x) < 14 && y >= n.y && y <= n.y + n.h,
        right: Math.abs(x - (n.x + n.w)) < 0.6 && y >= n.y && y <= n.y + n.h,
        top: Math.abs(y - n.y) < 10 && x >= n.x && x <= n.x + n.w,
        bottom: Math.abs(y - (n.y + n.h)) < 0.6 && x >= n.x && x <= n.x + n.w,
      })[side];
      assert.ok(onSide(a, l.fromSide, pts[0]), `${name}: link ${l.index} leaves ${l.fromSide} of ${a.label}`);
      assert.ok(onSide(b, l.toSide, pts[pts.length - 1]), `${name}: link ${l.index} enters ${l.toSide} of ${b.label}`);
      // The first and last runs go straight out of and into the sides.
      const out = { left: [-1, 0], right: [1, 0], top: [0, -1], bottom: [0, 1] };
      const d0 = [Math.sign(pts[1][0] - pts[0][0]), Math.sign(pts[1][1] - pts[0][1])];
      assert.deepEqual(d0, out[l.fromSide], `${name}: link ${l.index} first run`);
      scene.nodes.forEach((n, k) => {
        if (k === l.from || k === l.to) return;
        for (let s = 1; s < pts.length; s++) {
          const seg = { x: Math.min(pts[s][0], pts[s - 1][0]), y: Math.min(pts[s][1], pts[s - 1][1]),
            w: Math.abs(pts[s][0] - pts[s - 1][0]), h: Math.abs(pts[s][1] - pts[s - 1][1]) };
          assert.ok(!overlaps(seg, { x: n.x + 1, y: n.y + 1, w: n.w - 2, h: n.h - 2 }), `${name}: link ${l.index} runs through ${n.label}`);
        }
      });
    }
  }
});

test('a link between facing sides that overlap is one straight line', () => {
  const scene = layout(twoBoxes({}, []));
  assert.deepEqual(scene.links[0].points, [[120, 30], [320, 30]]);
  const shifted = twoBoxes({});
  shifted.components[1].pos = [320, 20];
  assert.equal(layout(shifted).links[0].points.length, 2);
});

test('boundaries surround what they wrap, nested ones inside their outer one', () => {
  const scene = layout(load('crowded'));
  const doc = JSON.parse(load('crowded'));
  const ids = doc.components.map((c) => c.id);
  const inside = (a, b) => a.x >= b.x && a.y >= b.y && a.x + a.w <= b.x + b.w && a.y + a.h <= b.y + b.h;
  const outer = scene.zones.find((z) => z.kind === 'region'), inner = scene.zones.find((z) => z.kind === 'security-group');
  for (const [zone, b] of [[outer, doc.boundaries[0]], [inner, doc.boundaries[1]]]) {
    for (const id of b.wraps) assert.ok(inside(scene.nodes[ids.indexOf(id)], zone), `${b.label} wraps ${id}`);
    assert.ok(inside(zone.tag, zone), `${b.label}: its label is inside`);
  }
  assert.ok(inside(inner, outer) && inner.x > outer.x && inner.y > outer.y, 'nested');
  assert.ok(!overlaps(inner.tag, outer.tag), 'labels of nested boundaries apart');
});

test('the view fits everything drawn, with a margin', () => {
  for (const name of ALL) {
    const scene = layout(load(name));
    const v = scene.view;
    const boxes = [...scene.nodes.map(elementBox), ...scene.zones, ...scene.bands, ...scene.labels];
    for (const b of boxes) {
      assert.ok(b.x >= v.x + 10 && b.y >= v.y + 10 && b.x + b.w <= v.x + v.w - 10 && b.y + b.h <= v.y + v.h - 10, `${name}: ${JSON.stringify(b).slice(0, 80)}`);
    }
  }
  // Far-apart positions do not leave a desert between the elements.
  const far = twoBoxes({});
  far.components[1].pos = [5000, 3000];
  const v = layout(far).view;
  assert.ok(v.w < 700 && v.h < 400, `${v.w} x ${v.h}`);
});

test('wide drawings get larger type, so that scaled into a frame it stays legible', () => {
  const narrow = layout(load('architecture'));
  const wide = layout(load('crowded'));
  assert.equal(narrow.T.k, 1);
  assert.ok(wide.T.k > 1, 'larger type');
  // Shown 860 px wide, the link label type is still about 12 px.
  assert.ok((wide.T.link * 860) / wide.view.w >= 11.5, `${(wide.T.link * 860) / wide.view.w}`);
});

test('text measuring and wrapping', () => {
  assert.equal(measure('中文字', 10), 30, 'a CJK character is one em');
  assert.ok(measure('WWW', 10) > measure('iii', 10));
  const cases = [
    ['Web Storefront', 94, ['Web', 'Storefront']],
    ['CDN 静态资源', 94, ['CDN 静态资源']],
    ['Auth 鉴权服务', 80, ['Auth', '鉴权服务']],
    ['用户认证服务网关系统', 70, ['用户认证服', '务网关系统']],
  ];
  for (const [text, max, expected] of cases) assert.deepEqual(wrap(text, max, 13.5, true), expected, text);
  const long = wrap('word '.repeat(40), 80, 12, false, 3);
  assert.equal(long.length, 3);
  assert.ok(long[2].endsWith('…'));
  for (const line of long) assert.ok(measure(line, 12) <= 80);
});
