// Geometry checks on the pure layout: label placement, routing, boundaries, fitting.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { readDocument } from '../lib/document.mjs';
import { layoutDiagram, elementBox } from '../lib/render.mjs';
import { placeLinkLabels, overlaps, LABEL_GAP, ELEMENT_GAP } from '../lib/labels.mjs';
import { layoutEngine } from './render.mjs';
import { measure, wrap } from '../lib/text.mjs';

const FIXTURES = join(dirname(fileURLToPath(import.meta.url)), 'fixtures');
const ALL = ['architecture', 'workflow', 'sequence', 'dataflow', 'lifecycle', 'crowded'];
const load = (name) => readFileSync(join(FIXTURES, `${name}.json`), 'utf8');
const layout = (doc) => layoutDiagram(readDocument(typeof doc === 'string' ? doc : JSON.stringify(doc), 'architecture'), { layout: layoutEngine() });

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

// Distance from a box to a polyline of orthogonal segments.
function distanceToLine(box, points) {
  let best = Infinity;
  for (let k = 1; k < points.length; k++) {
    const [x1, y1] = points[k - 1], [x2, y2] = points[k];
    const dx = Math.max(box.x - Math.max(x1, x2), Math.min(x1, x2) - (box.x + box.w), 0);
    const dy = Math.max(box.y - Math.max(y1, y2), Math.min(y1, y2) - (box.y + box.h), 0);
    best = Math.min(best, Math.hypot(dx, dy));
  }
  return best;
}

test('every link label sits on its own line, whatever offsets the document gives', () => {
  for (const name of ALL) {
    const scene = layout(load(name));
    for (const l of scene.links.filter((x) => x.tag)) {
      const d = distanceToLine(l.tag, l.points);
      assert.ok(d <= 3, `${name}: "${l.label}" ${d.toFixed(1)} px from its line`);
    }
  }
  // labelDy and labelDx of the document move nothing away from the line.
  for (const connection of [{}, { labelDy: -40 }, { labelDy: 40 }, { labelDx: 60 }]) {
    const scene = layout(twoBoxes(connection));
    assert.ok(distanceToLine(scene.links[0].tag, scene.links[0].points) <= 0.01, JSON.stringify(connection));
  }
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

test('placeLinkLabels: on the line, clear of what is there, deterministic', () => {
  const line = [[0, 100], [300, 100]];
  const place = (blocked, frames = []) => {
    const link = { points: line, tag: { w: 40, h: 20 } };
    placeLinkLabels([link], { blocked, frames });
    return [link.tag.x + 20, link.tag.y + 10];
  };
  const cases = [
    // [what, blocked boxes, frames, expected centre]
    ['free: the middle of the line', [], [], [150, 100]],
    ['the middle taken: slides along the line, just clear of it', [{ x: 120, y: 80, w: 60, h: 40 }], [], [93, 100]],
    ['a frame border across the middle: not on it', [], [{ x: 150, y: 0, w: 300, h: 300 }], [126, 100]],
  ];
  for (const [what, blocked, frames, expected] of cases) assert.deepEqual(place(blocked, frames), expected, what);
  // Two labels on one line: the second takes the nearest free place beside the first.
  const a = { points: line, tag: { w: 40, h: 20 } }, b = { points: line, tag: { w: 40, h: 20 } };
  placeLinkLabels([a, b]);
  assert.ok(!overlaps(a.tag, b.tag, LABEL_GAP - 0.01));
  assert.ok(distanceToLine(b.tag, line) <= 3, "on the line or touching it");
});

test('sequence labels sit just above their arrow, or below when labelDy asks for it', () => {
  const doc = {
    diagram_type: 'sequence',
    participants: [{ id: 'a', type: 'frontend', label: 'A' }, { id: 'b', type: 'backend', label: 'B' }],
    messages: [{ from: 'a', to: 'b', y: 200, label: 'up', labelDy: -40 }, { from: 'b', to: 'a', y: 290, label: 'down', labelDy: 40 }],
  };
  const scene = layout(doc);
  const [m1, m2] = scene.links;
  const y1 = m1.points[0][1], y2 = m2.points[0][1];
  assert.ok(m1.tag.y + m1.tag.h <= y1 && y1 - (m1.tag.y + m1.tag.h) <= 3, 'above, touching');
  assert.ok(m2.tag.y >= y2 && m2.tag.y - y2 <= 3, 'below, touching');
});

const GRID = new Set(['workflow', 'lifecycle']);
const OUT = { left: [-1, 0], right: [1, 0], top: [0, -1], bottom: [0, 1] };

test('links are orthogonal, leave and enter their elements\' sides, and avoid other elements', () => {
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
      // Grid drawings honour the named sides; the layout engine picks the sides of the others.
      const sides = GRID.has(name) ? [[l.fromSide], [l.toSide]] : [Object.keys(OUT), Object.keys(OUT)];
      assert.ok(sides[0].some((side) => onSide(a, side, pts[0])), `${name}: link ${l.index} leaves ${sides[0]} of ${a.label}`);
      assert.ok(sides[1].some((side) => onSide(b, side, pts[pts.length - 1])), `${name}: link ${l.index} enters ${sides[1]} of ${b.label}`);
      if (GRID.has(name)) {
        // The first run goes straight out of the side.
        const d0 = [Math.sign(pts[1][0] - pts[0][0]), Math.sign(pts[1][1] - pts[0][1])];
        assert.deepEqual(d0, OUT[l.fromSide], `${name}: link ${l.index} first run`);
      }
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

test('two boxes side by side are joined by one straight line between their facing sides', () => {
  const scene = layout(twoBoxes({}, []));
  const [a, b] = scene.nodes;
  const pts = scene.links[0].points;
  assert.equal(pts.length, 2);
  assert.equal(pts[0][1], pts[1][1]);
  assert.deepEqual([pts[0][0], pts[1][0]], [a.x + a.w, b.x]);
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

test('a long chain that would be too wide is wrapped into rows that each read left to right, large in the preview', () => {
  const ids = ['edge', 'waf', 'gateway', 'orders', 'payments', 'ledger', 'warehouse', 'reports'];
  const doc = {
    diagram_type: 'architecture',
    components: ids.map((id, k) => ({ id, type: 'backend', label: `${id} service`, pos: [40 + 240 * k, 100], size: [140, 60] })),
    connections: ids.slice(1).map((id, k) => ({ from: ids[k], to: id, label: 'calls over gRPC', labelDy: -40 })),
  };
  const scene = layout(doc);
  const rows = [...new Set(scene.nodes.map((n) => Math.round(n.y + n.h / 2)))].sort((a, b) => a - b);
  assert.ok(rows.length >= 2, 'wrapped into rows');
  // In the chain's order: left to right along a row, then on to the start of the next row down.
  for (let k = 1; k < ids.length; k++) {
    const [p, q] = [scene.nodes[k - 1], scene.nodes[k]];
    if (Math.abs(p.y + p.h / 2 - (q.y + q.h / 2)) < 1) assert.ok(q.x > p.x + p.w, `${ids[k]} right of ${ids[k - 1]}`);
    else assert.ok(q.y > p.y + p.h && q.x < p.x, `${ids[k]} starts the next row`);
  }
  // The studio's preview (1190 x 620) shows its smallest text at 11 px or more.
  assert.ok(scene.page.texts[0] >= 11, `${scene.page.texts[0].toFixed(2)} px`);
  // A short chain stays on one row, left to right.
  const short = layout({ ...doc, components: doc.components.slice(0, 3), connections: doc.connections.slice(0, 2) });
  assert.ok(short.nodes[2].x > short.nodes[1].x + short.nodes[1].w && short.nodes[1].x > short.nodes[0].x + short.nodes[0].w, 'left to right');
  assert.equal(new Set(short.nodes.map((n) => n.y + n.h / 2)).size, 1, 'one row');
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

test('graph drawings show boundary names whole up to 40 characters, longer ones by their start, and element names whole', () => {
  const name = 'Policy Decision Point (Open Policy Agent, Rego bundles)';
  for (const [label, whole] of [
    ['Private application segment (internal)', true],
    ['Private application segment (no inbound from the internet at all)', false],
  ]) {
    const doc = {
      diagram_type: 'architecture',
      components: [
        { id: 'a', type: 'backend', label: 'API', pos: [0, 0] },
        { id: 'b', type: 'security', label: name, pos: [260, 0] },
      ],
      boundaries: [{ kind: 'vpc', label, wraps: ['a'] }],
      connections: [{ from: 'a', to: 'b', label: 'check' }],
    };
    const scene = layout(doc);
    const zone = scene.zones[0];
    // The one-column boundary is as wide as a name of up to 40 characters; a longer one may be
    // cut rather than widen the drawing, but shows a good part of it.
    if (whole) assert.deepEqual(zone.tag.lines, [label], 'the one-column boundary is as wide as its name');
    else {
      const shown = zone.tag.lines[0];
      assert.equal(zone.tag.lines.length, 1);
      assert.ok(shown.endsWith('…') && label.startsWith(shown.slice(0, -1)) && shown.length >= 15, `"${shown}"`);
    }
    assert.ok(zone.tag.x + zone.tag.w <= zone.x + zone.w, 'the name stays inside its frame');
    const b = scene.nodes[1];
    assert.equal(b.lines.join(' '), name, 'the element name is not cut');
    for (const line of b.lines) assert.ok(measure(line, scene.T.name, true) <= b.w - 20, `"${line}" fits its box`);
  }
});

test('labels find room on the author grid: opposite links between neighbours, a link past an element in a frame', () => {
  const cases = [
    {
      name: 'two stages joined both ways',
      doc: {
        diagram_type: 'dataflow', stages: ['Storage', 'Consumption'],
        nodes: [
          { id: 'w', label: 'Snowflake Warehouse', stage: 0, row: 1 }, { id: 'd', label: 'Looker Dashboards', stage: 1, row: 0 },
          { id: 'm', label: 'Churn Model Training', stage: 1, row: 1 },
        ],
        flows: [
          { from: 'w', to: 'd', label: 'SQL queries' },
          { from: 'w', to: 'm', label: 'feature snapshots' }, { from: 'm', to: 'w', label: 'churn scores', style: 'dashed' },
        ],
      },
    },
    {
      name: 'a row in a boundary, the first element linked to the last',
      doc: {
        diagram_type: 'architecture',
        components: [
          { id: 'a', type: 'backend', label: 'Orders', pos: [0, 0] },
          { id: 'b', type: 'backend', label: 'Payments', pos: [240, 0] },
          { id: 'c', type: 'database', label: 'Orders DB', pos: [480, 0] },
        ],
        boundaries: [{ kind: 'vpc', label: 'Core', wraps: ['a', 'b', 'c'] }],
        connections: [{ from: 'a', to: 'b', label: 'pay' }, { from: 'b', to: 'c', label: 'record' }, { from: 'a', to: 'c', label: 'write the order to the primary' }],
      },
    },
  ];
  for (const { name, doc } of cases) {
    const scene = layout(doc);
    const labels = labelBoxes(scene);
    assert.equal(scene.labels.filter((t) => !t.zone).length, 3, name);
    labels.forEach((a, i) => labels.slice(i + 1).forEach((b) => assert.ok(!overlaps(a, b, LABEL_GAP - 1), `${name}: "${a.text}" clear of "${b.text}"`)));
    for (const l of labels) {
      for (const n of scene.nodes) assert.ok(!overlaps(l, n, ELEMENT_GAP - 1), `${name}: "${l.text}" clear of ${n.id}`);
      for (const z of scene.zones) {
        const inside = l.x >= z.x && l.y >= z.y && l.x + l.w <= z.x + z.w && l.y + l.h <= z.y + z.h;
        const outside = l.x + l.w <= z.x || l.x >= z.x + z.w || l.y + l.h <= z.y || l.y >= z.y + z.h;
        assert.ok(inside || outside, `${name}: "${l.text}" not across the frame's border`);
      }
    }
  }
});

test('the cards go under a wide, short drawing and beside a compact one', async () => {
  const { render } = await import('./render.mjs');
  const cards = [{ dot: 'green', title: 'Latency', items: ['Sessions land in the lake within an hour'] }];
  const stages = ['Sources', 'Ingestion', 'Processing', 'Storage', 'Serving', 'Consumption'];
  const wide = {
    diagram_type: 'dataflow', stages, cards,
    nodes: stages.map((s, k) => ({ id: `n${k}`, label: `${s} service`, stage: k })),
    flows: stages.slice(1).map((s, k) => ({ from: `n${k}`, to: `n${k + 1}`, label: 'hourly batches' })),
  };
  const compact = {
    diagram_type: 'architecture', cards,
    components: [{ id: 'a', type: 'frontend', label: 'Web', pos: [0, 0] }, { id: 'b', type: 'backend', label: 'API', pos: [0, 160] }],
    connections: [{ from: 'a', to: 'b', label: 'HTTPS' }],
  };
  // Under the drawing the cards' grid rule holds at every width; beside it, only in a narrow window.
  const under = (html) => /(^|[^{])\.cards\{flex:1 1 100%/m.test(html);
  assert.equal(under(render(JSON.stringify(wide))), true, 'wide drawing: cards under it');
  assert.equal(under(render(JSON.stringify(compact))), false, 'compact drawing: cards beside it');
});

// The realistic architecture and dataflow documents.
const REALISTIC = join(FIXTURES, 'realistic');
const graphDocs = () => readdirSync(REALISTIC).filter((f) => /^(arch|flow)-.*\.json$/.test(f))
  .map((f) => ({ name: f, doc: JSON.parse(readFileSync(join(REALISTIC, f), 'utf8')) }));

test('graph drawings keep the author\'s reading direction: what is written left of another stays left of it', () => {
  for (const { name, doc } of graphDocs()) {
    const scene = layout(doc);
    const elements = doc.components || doc.nodes;
    const centre = (n) => n.x + n.w / 2;
    const wrapped = scene.bands.some((b) => b.y > scene.bands[0].y + 1);
    elements.forEach((a, i) => elements.forEach((b, j) => {
      // Architecture positions a clear column apart, or dataflow stages; unless wrapped into rows
      // (then the later part starts a row further down).
      const before = doc.components ? b.pos[0] - a.pos[0] > 200 : (b.stage ?? 0) > (a.stage ?? 0);
      if (!before || wrapped) return;
      const [p, q] = [scene.nodes[i], scene.nodes[j]];
      assert.ok(centre(q) > centre(p) || q.y > p.y + p.h, `${name}: ${b.id} left of ${a.id}`);
    }));
  }
});

test('graph lines: straight between aligned boxes, out of the side that faces the other end, spread at a busy box', () => {
  for (const { name, doc } of graphDocs()) {
    const scene = layout(doc);
    const sides = new Map();
    for (const l of scene.links) {
      if (l.from === l.to) continue;
      const [a, b] = [scene.nodes[l.from], scene.nodes[l.to]];
      const pts = l.points;
      // Boxes on one centre line (row or column) with nothing between them: one straight run.
      const rowAligned = Math.abs(a.y + a.h / 2 - (b.y + b.h / 2)) < 0.5 && l.fromSide !== l.toSide && ['left', 'right'].includes(l.fromSide);
      const between = (n) => n !== a && n !== b && Math.abs(n.y + n.h / 2 - (a.y + a.h / 2)) < 0.5 && n.x > Math.min(a.x, b.x) && n.x < Math.max(a.x, b.x);
      if (rowAligned && !scene.nodes.some(between) && pts.length === 2) assert.equal(pts[0][1], pts[1][1], `${name}: link ${l.index} straight`);
      // No hook: where the two ends face each other, the first run heads towards the other end.
      const d0 = [Math.sign(pts[1][0] - pts[0][0]), Math.sign(pts[1][1] - pts[0][1])];
      const gapX = Math.max(b.x - (a.x + a.w), a.x - (b.x + b.w)), gapY = Math.max(b.y - (a.y + a.h), a.y - (b.y + b.h));
      if (gapX > 0 && d0[0] !== 0) assert.equal(d0[0], Math.sign(b.x - a.x), `${name}: link ${l.index} turns back`);
      if (gapY > 0 && d0[1] !== 0) assert.equal(d0[1], Math.sign(b.y - a.y), `${name}: link ${l.index} turns back`);
      for (const [i, side] of [[l.from, l.fromSide], [l.to, l.toSide]]) {
        if (!sides.has(i)) sides.set(i, new Map());
        sides.get(i).set(side, (sides.get(i).get(side) || 0) + 1);
      }
    }
    // A box with five links or more meets them on two sides at least.
    for (const [i, m] of sides) {
      const total = [...m.values()].reduce((s, v) => s + v, 0);
      if (total >= 5) assert.ok(m.size >= 2, `${name}: ${scene.nodes[i].id} takes ${total} links on one side`);
    }
  }
});
