// Workflow and lifecycle geometry: the grid of lanes and columns sized by what it holds, and the
// links the layout routes through it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { readDocument } from '../lib/document.mjs';
import { LAYOUTS } from '../lib/layouts.mjs';
import { layoutDiagram } from '../lib/render.mjs';
import { typeScale } from '../lib/theme.mjs';
import { linkLabelBox } from '../lib/labels.mjs';
import { spreadPoints, routeLinks } from '../lib/route.mjs';

const REALISTIC = join(dirname(fileURLToPath(import.meta.url)), 'fixtures', 'realistic');
const realistic = readdirSync(REALISTIC).filter((f) => /^(wf|life)-.*\.json$/.test(f)).sort()
  .map((f) => [f, readFileSync(join(REALISTIC, f), 'utf8')]);

const model = (doc) => readDocument(typeof doc === 'string' ? doc : JSON.stringify(doc), 'workflow');
const layout = (doc, k = 1) => { const m = model(doc); return LAYOUTS[m.type](m, typeScale(k)); };

const workflow = (nodes, edges, extra = {}) => ({
  diagram_type: 'workflow',
  lanes: [{ id: 'a', label: 'Lane A' }, { id: 'b', label: 'Lane B' }],
  phases: [],
  nodes: nodes.map(([id, lane, col]) => ({ id, lane, col, type: 'backend', label: `Step ${id}` })),
  edges,
  ...extra,
});

const length = (pts) => pts.slice(1).reduce((s, p, k) => s + Math.abs(p[0] - pts[k][0]) + Math.abs(p[1] - pts[k][1]), 0);
// Does the segment p-q pass through the inside of box b (shrunk by m)?
function crossesBox(p, q, b, m = 1) {
  const x0 = b.x + m, x1 = b.x + b.w - m, y0 = b.y + m, y1 = b.y + b.h - m;
  if (p[0] === q[0]) return p[0] > x0 && p[0] < x1 && Math.max(p[1], q[1]) > y0 && Math.min(p[1], q[1]) < y1;
  return p[1] > y0 && p[1] < y1 && Math.max(p[0], q[0]) > x0 && Math.min(p[0], q[0]) < x1;
}
const sidePoint = { left: (n, p) => Math.abs(p[0] - n.x) < 0.6, right: (n, p) => Math.abs(p[0] - n.x - n.w) < 0.6,
  top: (n, p) => Math.abs(p[1] - n.y) < 10, bottom: (n, p) => Math.abs(p[1] - n.y - n.h) < 0.6 };

/** Every fault of a grid scene's links, as readable lines (none when it is clean). */
function linkFaults(scene) {
  const out = [];
  const heads = scene.bands.map((b) => (b.headLeft ? { x: b.x, y: b.y, w: b.head, h: b.h } : { x: b.x, y: b.y, w: b.w, h: b.head }));
  const ends = [];
  const runs = [];
  for (const l of scene.links) {
    const pts = l.points, a = scene.nodes[l.from], b = scene.nodes[l.to];
    const name = `link ${l.index}`;
    for (let k = 1; k < pts.length; k++) {
      if (pts[k][0] !== pts[k - 1][0] && pts[k][1] !== pts[k - 1][1]) out.push(`${name} not orthogonal`);
      scene.nodes.forEach((n, i) => {
        if (i !== l.from && i !== l.to && crossesBox(pts[k - 1], pts[k], n)) out.push(`${name} through ${n.id}`);
      });
      for (const h of heads) if (crossesBox(pts[k - 1], pts[k], h)) out.push(`${name} through a heading`);
      const horizontal = pts[k][1] === pts[k - 1][1];
      runs.push({ l: l.index, horizontal, c: horizontal ? pts[k][1] : pts[k][0], lo: Math.min(pts[k][+!horizontal], pts[k - 1][+!horizontal]), hi: Math.max(pts[k][+!horizontal], pts[k - 1][+!horizontal]) });
    }
    if (!sidePoint[l.fromSide](a, pts[0])) out.push(`${name} does not leave ${l.fromSide} of ${a.id}`);
    if (!sidePoint[l.toSide](b, pts[pts.length - 1])) out.push(`${name} does not enter ${l.toSide} of ${b.id}`);
    const [p, q] = [pts[0], pts[pts.length - 1]];
    const far = Math.hypot(q[0] - p[0], q[1] - p[1]);
    if (l.from === l.to ? length(pts) > 200 : length(pts) > 3 * far + 80) out.push(`${name} is a detour: ${Math.round(length(pts))} for ${Math.round(far)}`);
    // Ends of different links closer than 12 px stack their arrowheads or read as one link.
    for (const e of [p, q]) {
      for (const o of ends) if (o.l !== l.index && Math.hypot(o.e[0] - e[0], o.e[1] - e[1]) < 11.5) out.push(`${name} ends beside link ${o.l}`);
      ends.push({ l: l.index, e });
    }
  }
  for (let i = 0; i < runs.length; i++) {
    for (let j = i + 1; j < runs.length; j++) {
      const r = runs[i], s = runs[j];
      if (r.l === s.l || r.horizontal !== s.horizontal || Math.abs(r.c - s.c) > 6) continue;
      const common = Math.min(r.hi, s.hi) - Math.max(r.lo, s.lo);
      if (common > 20) out.push(`links ${r.l} and ${s.l} run together for ${Math.round(common)} px`);
    }
  }
  return out;
}

test('realistic workflows and lifecycles: lanes and columns kept, nothing overlaps, links clean', () => {
  for (const [name, text] of realistic) {
    const m = model(text);
    const scene = layoutDiagram(m);
    const lanes = scene.bands.filter((b) => b.kind === 'lane');
    const laneOf = (e) => lanes.findIndex((b) => b.label === (m.lanes.find((l) => l.id === e.lane) || {}).label);
    // Lanes are rows with their heading at the left, or (a grid drawn top to bottom) columns
    // with it on top: `across` is the axis the columns follow, `down` the one the lanes follow.
    const rows = lanes[0].headLeft;
    const [across, down] = rows ? [['x', 'w'], ['y', 'h']] : [['y', 'h'], ['x', 'w']];
    const [p, s] = across, [q, t] = down;
    scene.nodes.forEach((n, i) => {
      const e = m.elements[i];
      const band = lanes[laneOf(e)];
      assert.ok(band && n[q] >= band[q] && n[q] + n[t] <= band[q] + band[t], `${name}: ${n.id} inside its lane`);
      assert.ok(n[p] >= band[p] + band.head, `${name}: ${n.id} clear of the lane heading`);
      scene.nodes.forEach((o, j) => {
        const f = m.elements[j];
        if (j <= i) return;
        const apart = n.x + n.w <= o.x || o.x + o.w <= n.x || n.y + n.h <= o.y || o.y + o.h <= n.y;
        assert.ok(apart, `${name}: ${n.id} overlaps ${o.id}`);
        if ((e.col ?? 0) < (f.col ?? 0)) assert.ok(n[p] + n[s] <= o[p], `${name}: ${n.id} before ${o.id}`);
      });
    });
    for (let k = 1; k < lanes.length; k++) assert.ok(lanes[k][q] >= lanes[k - 1][q] + lanes[k - 1][t], `${name}: lanes in order`);
    assert.deepEqual(linkFaults(scene), [], name);
  }
});

test('a short link between facing neighbours is one straight line, however close they sit', () => {
  const scene = layout(workflow([['1', 'a', 0], ['2', 'a', 1]], [{ from: '1', to: '2', label: 'next' }]));
  const [l] = scene.links;
  assert.equal(l.points.length, 2, JSON.stringify(l.points));
  const [a, b] = scene.nodes;
  assert.ok(Math.abs(l.points[0][0] - (a.x + a.w)) <= 0.5 && Math.abs(l.points[1][0] - b.x) <= 0.5, JSON.stringify(l.points));
  // The router on its own, elements closer than its usual straight runs out of a side: no loop
  // doubling back, whatever the offset between them.
  const box = (x, y) => ({ x, y, w: 100, h: 50, type: 'backend', kind: 'node' });
  for (const [gap, dy] of [[30, 0], [30, 12], [16, 0], [44, 20]]) {
    const nodes = [box(0, 0), box(100 + gap, dy)];
    const links = [{ index: 0, from: 0, to: 1, fromSide: 'right', toSide: 'left' }];
    routeLinks(nodes, links);
    const pts = links[0].points;
    assert.ok(length(pts) <= gap + dy + 0.5, `gap ${gap}, offset ${dy}: ${JSON.stringify(pts)}`);
    assert.ok(pts.every((p) => p[0] >= 100 - 0.5 && p[0] <= 100 + gap + 0.5), `gap ${gap}, offset ${dy}: stays in the gap`);
  }
});

test('links between the same two elements attach apart and run apart', () => {
  const doc = workflow([['1', 'a', 0], ['2', 'a', 1], ['3', 'b', 1]], [
    { from: '1', to: '2', label: 'send' }, { from: '1', to: '2', label: 'resend' },
    { from: '1', to: '3' }, { from: '3', to: '2', label: 'ack' }, { from: '2', to: '3' },
  ]);
  const scene = layout(doc);
  assert.deepEqual(linkFaults(scene), []);
  const [x, y] = scene.links;
  assert.ok(Math.abs(x.points[0][1] - y.points[0][1]) >= 12, 'ports at least 12 px apart');
  assert.equal(x.points.length, 2, 'straight');
  assert.equal(y.points.length, 2, 'straight');
});

test('named sides are kept unless they would turn the link back on itself', () => {
  const cases = [
    // [edge, expected sides]
    [{ fromSide: 'bottom', toSide: 'top' }, ['bottom', 'top']],           // 1 is above 3: fine
    [{ fromSide: 'right', toSide: 'left' }, ['right', 'left']],           // 3 is right of 1: fine
    [{ fromSide: 'left', toSide: 'right' }, ['bottom', 'left']],          // both point away: one bend instead
    [{ fromSide: 'top', toSide: 'top' }, ['right', 'top']],               // 3 lies below: not up out of 1
  ];
  for (const [hint, sides] of cases) {
    const scene = layout(workflow([['1', 'a', 0], ['3', 'b', 1]], [{ from: '1', to: '3', ...hint }]));
    const l = scene.links[0];
    assert.deepEqual([l.fromSide, l.toSide], sides, JSON.stringify(hint));
    assert.deepEqual(linkFaults(scene), [], JSON.stringify(hint));
  }
});

test('a link back to an earlier column in its lane runs around the lane, clear of the heading', () => {
  const doc = workflow([['1', 'a', 0], ['2', 'a', 1], ['3', 'a', 2], ['4', 'b', 1]], [
    { from: '1', to: '2' }, { from: '2', to: '3' }, { from: '3', to: '1', label: 'retry', variant: 'dashed' },
    { from: '2', to: '4' },
  ], { phases: [{ id: 'p', label: 'Phase', fromCol: 0, toCol: 2 }] });
  const scene = layout(doc);
  const back = scene.links[2];
  assert.equal(back.fromSide, back.toSide, 'a bracket: out and in by the same side');
  assert.equal(back.fromSide, 'top', 'on the side away from the links to the next lane');
  assert.equal(back.points.length, 4);
  assert.deepEqual(linkFaults(scene), []);
});

test('a link from an element to itself is a small loop off a free side', () => {
  const doc = { diagram_type: 'lifecycle', lanes: [{ id: 'main' }, { id: 'terminal' }],
    states: [{ id: 's', type: 'waiting', label: 'Awaiting payment', lane: 'main', col: 0 }, { id: 'x', type: 'failure', label: 'Cancelled', lane: 'terminal', col: 0 }],
    transitions: [{ from: 's', to: 's', label: 'retry card' }, { from: 's', to: 'x', label: 'timeout' }] };
  const scene = layout(doc);
  const loop = scene.links[0];
  assert.equal(loop.fromSide, 'top', 'the bottom carries the other link');
  const xs = loop.points.map((p) => p[0]), ys = loop.points.map((p) => p[1]);
  const w = Math.max(...xs) - Math.min(...xs), h = Math.max(...ys) - Math.min(...ys);
  assert.ok(w >= 24 && w <= 44 && h >= 20 && h <= 30, `${w} x ${h}`);
  assert.equal(loop.labelSide, 'above');
  assert.deepEqual(linkFaults(scene), []);
});

test('a column gap is wide enough for the label of the link across it', () => {
  const label = 'customer-facing incident';
  const scene = layout(workflow([['1', 'a', 0], ['2', 'a', 1]], [{ from: '1', to: '2', label }]));
  const [a, b] = scene.nodes;
  const box = linkLabelBox(label, typeScale(1), scene.links[0].labelMax);
  assert.ok(b.x - (a.x + a.w) >= box.w + 24, `gap ${b.x - (a.x + a.w)} for a label ${box.w} wide`);
});

test('stacked elements of one cell keep apart by the label between them', () => {
  const doc = workflow([['1', 'a', 0], ['2', 'a', 0]], [{ from: '1', to: '2', label: 'score' }]);
  const [a, b] = layout(doc).nodes;
  assert.equal(a.x, b.x);
  assert.ok(b.y - (a.y + a.h) >= linkLabelBox('score', typeScale(1)).h + 30);
});

test('the drawing uses the frame: small grids spread, wide ones stay legible in a browser window', () => {
  const width = (scene) => Math.max(...scene.bands.map((b) => b.x + b.w)) - Math.min(...scene.bands.map((b) => b.x));
  const cols = (n) => workflow(Array.from({ length: n }, (_, i) => [`${i}`, i % 2 ? 'b' : 'a', i]),
    Array.from({ length: n - 1 }, (_, i) => ({ from: `${i}`, to: `${i + 1}`, label: 'next' })));
  const cases = [[2, 560, 760], [3, 700, 900], [4, 880, 1000], [6, 1080, 1160]];
  for (const [n, lo, hi] of cases) {
    const w = width(layout(cols(n)));
    assert.ok(w >= lo && w <= hi, `${n} columns drawn ${Math.round(w)} wide`);
  }
  // Wide names and labels: names go on more lines and labels wrap narrower rather than the
  // finished drawing needing more than 104.7 ems of its smallest text (a 1200 px window shows it
  // at 11 px or more, without scrolling).
  const wide = workflow(Array.from({ length: 6 }, (_, i) => [`${i}`, i % 2 ? 'b' : 'a', i]),
    Array.from({ length: 5 }, (_, i) => ({ from: `${i}`, to: `${i + 1}`, label: 'hand over the release notes' })));
  wide.nodes.forEach((n) => { n.label = 'Review draft budget'; });
  wide.edges.push({ from: '0', to: '2', label: 'escalate to the duty manager' });
  const ems = (doc) => { const scene = layoutDiagram(model(doc)); return scene.view.w / scene.T.link; };
  for (const [name, doc] of [['six wide columns', wide], ...realistic]) {
    assert.ok(ems(doc) <= 104.7, `${name}: ${ems(doc).toFixed(1)} ems`);
  }
});

test('a grid is drawn across, as written, unless top to bottom shows clearly larger in the preview', () => {
  // [fixture, drawn top to bottom]: the landscape preview shows grids of up to six labelled
  // columns larger across; seven columns of three-line names only top to bottom.
  const cases = [
    ['wf-incident.json', false], ['wf-ho-gitops-cicd.json', false], ['wf-ho-signup-saga.json', false],
    ['life-ho-cn-delivery-order.json', false], ['life-ho-support-ticket.json', false],
    ['wf-release-6cols.json', false], ['wf-cn-approval.json', false], ['life-order.json', false],
    ['wf-stress-long.json', true],
  ];
  for (const [file, tall] of cases) {
    const m = model(realistic.find(([f]) => f === file)[1]);
    const scene = layoutDiagram(m);
    const lanes = scene.bands.filter((b) => b.kind === 'lane');
    assert.equal(lanes.every((b) => b.headLeft === !tall), true, `${file}: lanes drawn as ${tall ? 'columns' : 'rows'}`);
    assert.ok(scene.bands.filter((b) => b.kind === 'phase').every((b) => b.headLeft === tall), `${file}: phases across the lanes`);
    if (!tall) continue;
    // Lanes side by side in the document's order; a link to the next column runs downwards.
    for (let k = 1; k < lanes.length; k++) assert.ok(lanes[k].x > lanes[k - 1].x, `${file}: lane ${k} right of lane ${k - 1}`);
    for (const l of scene.links) {
      const a = m.elements[l.from], b = m.elements[l.to];
      if (a.lane === b.lane && b.col === a.col + 1) assert.deepEqual([l.fromSide, l.toSide], ['bottom', 'top'], `${file}: link ${l.index}`);
    }
  }
});

test('a grid drawn top to bottom keeps its lanes and phase frames compact', () => {
  const talls = realistic.map(([f, text]) => [f, layoutDiagram(model(text))])
    .filter(([, scene]) => scene.bands.some((b) => b.kind === 'lane' && !b.headLeft));
  assert.ok(talls.length >= 1, 'a realistic grid is drawn top to bottom');
  for (const [name, scene] of talls) {
    const lanes = scene.bands.filter((b) => b.kind === 'lane');
    const phases = scene.bands.filter((b) => b.kind === 'phase').sort((a, b) => a.y - b.y);
    const right = Math.max(...lanes.map((b) => b.x + b.w));
    // Phase frames end with the last lane, not in a sliver beyond it.
    for (const p of phases) assert.ok(Math.abs(p.x + p.w - right) < 0.5, `${name}: phase ${p.label} ends ${Math.round(p.x + p.w - right)} past the lanes`);
    // Where two phases meet, the space between their frames is the plain gap between rows
    // unless a label sits in it.
    for (let k = 1; k < phases.length; k++) {
      const y0 = phases[k - 1].y + phases[k - 1].h, y1 = phases[k].y;
      const used = scene.labels.some((t) => t.y < y1 && t.y + t.h > y0);
      assert.ok(used || y1 - y0 <= 44, `${name}: ${Math.round(y1 - y0)} empty between phases ${phases[k - 1].label} and ${phases[k].label}`);
    }
    // The labels of links straight across a border between lanes sit in one of the two lanes,
    // and no lane holds such labels on both sides of its elements.
    const laneAt = (x) => lanes.findIndex((b) => x >= b.x && x <= b.x + b.w);
    const sides = lanes.map(() => new Set());
    for (const l of scene.links) {
      const a = scene.nodes[l.from], b = scene.nodes[l.to];
      if (!l.tag || l.points.length !== 2 || l.points[0][1] !== l.points[1][1]) continue;
      const la = laneAt(a.x + a.w / 2), lb = laneAt(b.x + b.w / 2);
      if (Math.abs(la - lb) !== 1) continue;
      const lane = laneAt(l.tag.x + l.tag.w / 2);
      assert.ok(lane === la || lane === lb, `${name}: label "${l.label}" in a lane its link does not join`);
      sides[lane].add(lane === Math.min(la, lb) ? 'right' : 'left');
    }
    sides.forEach((set, k) => assert.ok(set.size < 2, `${name}: lane ${lanes[k].label} holds labels on both sides`));
  }
});

test('realistic grids set names on three lines at most where the grid still fits across', () => {
  // Known limits: these grids fit across only with names on four lines (on three, drawn across
  // they would be too wide and top to bottom too small in the preview).
  const fourLines = new Set(['wf-ho-gitops-cicd.json', 'wf-ho-signup-saga.json']);
  for (const [name, text] of realistic) {
    if (fourLines.has(name)) continue;
    const scene = layoutDiagram(model(text));
    for (const n of scene.nodes) assert.ok(n.lines.length <= 3, `${name}: ${n.lines.join(' / ')}`);
  }
});

test('lanes are as tall as their content needs, not more', () => {
  const scene = layout(workflow([['1', 'a', 0], ['2', 'b', 1]], [{ from: '1', to: '2' }]));
  for (const b of scene.bands) {
    const inLane = scene.nodes.filter((n) => n.y >= b.y && n.y + n.h <= b.y + b.h);
    const free = b.h - Math.max(...inLane.map((n) => n.h));
    assert.ok(free <= 60, `${b.label}: ${Math.round(free)} px free around a ${Math.round(inLane[0].h)} px element`);
  }
});

test('spreadPoints: in order, apart, inside the range, heavy points stay put', () => {
  const cases = [
    // [want, weight, spacing, lo, hi, expected]
    [[10, 10, 10], [1, 1, 1], 5, 0, 100, [5, 10, 15]],
    [[0, 0, 50], [1, 1, 1], 10, 0, 100, [0, 10, 50]],
    [[95, 99], [1, 1], 24, 0, 100, [76, 100]],
    [[50, 50], [100, 1], 20, 0, 100, [49.8, 69.8]],
  ];
  for (const [want, weight, sp, lo, hi, expected] of cases) {
    const got = spreadPoints(want, weight, sp, lo, hi).map((v) => Math.round(v * 10) / 10);
    assert.deepEqual(got, expected, JSON.stringify(want));
  }
});

test('the same document gives the same layout', () => {
  const [, text] = realistic.find(([f]) => f.startsWith('wf-incident')) || realistic[0];
  const a = JSON.stringify(layoutDiagram(model(text)));
  const b = JSON.stringify(layoutDiagram(model(text)));
  assert.equal(a, b);
});

test('realistic grids: return lines apart, phases meeting', () => {
  const faults = [];
  const check = (ok, what) => { if (!ok) faults.push(what); };
  for (const [name, text] of realistic) {
    const scene = layoutDiagram(model(text));
    // The middle runs of different links (those of return lines and channels, away from the
    // elements' sides) that run side by side are at least 16 px apart.
    const runs = scene.links.flatMap((l) => l.points.slice(1).map((q, k) => [l.points[k], q, k]).filter(([, , k]) => k > 0 && k < l.points.length - 2)
      .map(([p, q]) => {
        const h = p[1] === q[1];
        return { l: l.index, h, c: h ? p[1] : p[0], lo: Math.min(p[+!h], q[+!h]), hi: Math.max(p[+!h], q[+!h]) };
      }));
    for (const r of runs) {
      for (const s of runs) {
        if (r.l >= s.l || r.h !== s.h || Math.min(r.hi, s.hi) - Math.max(r.lo, s.lo) < 8) continue;
        check(Math.abs(r.c - s.c) >= 16 || Math.abs(r.c - s.c) < 0.5, `${name}: links ${r.l} and ${s.l} run ${Math.abs(r.c - s.c).toFixed(1)} px apart`);
      }
    }
    // Phases right after one another share their border: no strip of lane between them.
    const phases = scene.bands.filter((b) => b.kind === 'phase');
    const [p, s] = phases.length && phases[0].headLeft ? ['y', 'h'] : ['x', 'w'];
    phases.sort((a, b) => a[p] - b[p]);
    for (let k = 1; k < phases.length; k++) {
      const gap = phases[k][p] - (phases[k - 1][p] + phases[k - 1][s]);
      check(Math.abs(gap) < 0.5, `${name}: ${gap.toFixed(1)} between phases ${phases[k - 1].label} and ${phases[k].label}`);
    }
  }
  assert.deepEqual(faults, []);
});

// Known limit: a label whose line has no run long enough for it away from a parallel line (short
// runs beside another link's, mostly in grids drawn top to bottom) still lies across that line.
test('realistic grids: no label lies across another link\'s line', { todo: 'labels on short runs of grids drawn top to bottom' }, () => {
  const faults = [];
  const check = (ok, what) => { if (!ok) faults.push(what); };
  for (const [name, text] of realistic) {
    const scene = layoutDiagram(model(text));
    // No other link's line passes under a label.
    for (const l of scene.links) {
      if (!l.tag) continue;
      const t = l.tag, own = new Set(t.link.split(' ').map(Number));
      for (const o of scene.links) {
        if (own.has(o.index)) continue;
        o.points.slice(1).forEach((q, k) => {
          const p = o.points[k];
          const hit = Math.max(p[0], q[0]) > t.x + 1 && Math.min(p[0], q[0]) < t.x + t.w - 1 && Math.max(p[1], q[1]) > t.y + 1 && Math.min(p[1], q[1]) < t.y + t.h - 1;
          check(!hit, `${name}: label "${l.label}" lies across link ${o.index}`);
        });
      }
    }
  }
  assert.deepEqual(faults, []);
});

test('a link to another lane and column takes one bend only where neither run passes an element', () => {
  // x goes back to the left into the lane below. Where the L along lane b would run through y, it
  // runs along lane a instead; where both Ls pass an element, the link enters p from above (two
  // bends between the lanes) instead of hooking around y into p's right side.
  const cases = [
    { name: 'way clear', nodes: [['p', 'b', 1], ['x', 'a', 3]], sides: ['bottom', 'right'] },
    { name: 'element in the way along lane b', nodes: [['p', 'b', 1], ['y', 'b', 2], ['x', 'a', 3]], sides: ['left', 'top'] },
    { name: 'elements in the way of both Ls', nodes: [['p', 'b', 1], ['y', 'b', 2], ['z', 'a', 1], ['x', 'a', 3]], sides: ['bottom', 'top'] },
  ];
  for (const { name, nodes, sides } of cases) {
    const scene = layout(workflow(nodes, [{ from: 'x', to: 'p', label: 'rebuild' }]));
    const l = scene.links.find((e) => e.label === 'rebuild');
    assert.deepEqual([l.fromSide, l.toSide], sides, name);
    assert.ok(l.points.length <= 4, `${name}: ${l.points.length - 2} bends`);
  }
});
