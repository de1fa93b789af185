// The quality gate's pure checks on small made-up measurements: each must fire on the fault it
// is for and stay quiet on the look-alike that is fine.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  documentInfo, overlaps, boxLineDistance, straightRuns, nameFault, titleShown, outlineCrosses,
  detachedLabels, labelCollisions, elementOverlaps, linksThroughElements, brokenNames, detours,
  labelsOnFrames, parallelLinks, sidewaysScroll, smallText, missingHooks, allFaults,
} from './quality/checks.mjs';

// Points every 2 px along a polyline through `corners`, as the page samples a path.
function line(...corners) {
  const pts = [corners[0]];
  for (let i = 1; i < corners.length; i++) {
    const [ax, ay] = corners[i - 1], [bx, by] = corners[i];
    const n = Math.max(1, Math.ceil(Math.hypot(bx - ax, by - ay) / 2));
    for (let t = 1; t <= n; t++) pts.push([ax + ((bx - ax) * t) / n, ay + ((by - ay) * t) / n]);
  }
  return pts;
}

const box = (x, y, w, h) => ({ x, y, w, h });

// A measured page with nothing in it but what a case gives.
function page(parts = {}) {
  return {
    viewport: { w: 1200, h: 900 }, svgCount: 1, nodes: [], links: [], labels: [], frames: [], texts: [],
    scroll: { page: { scrollWidth: 1200, clientWidth: 1200 }, boxes: [] },
    ...parts,
  };
}
const node = (id, b, lines = [id]) => ({ id, shape: b, box: b, lines });
const label = (k, text, b) => ({ kind: 'link', ks: [k], text, lines: [text], box: b });

// Two elements a (left) and b (right) and links between them, as a document states them.
const info = documentInfo({
  diagram_type: 'architecture',
  components: [{ id: 'a', label: 'Alpha' }, { id: 'b', label: 'Beta' }, { id: 'c', label: 'Gamma' }],
  connections: [{ from: 'a', to: 'b', label: 'one' }, { from: 'b', to: 'a', label: 'two' }, { from: 'a', to: 'a', label: 'self' }],
});

test('geometry helpers', () => {
  const cases = [
    ['overlap of 5 px counts', overlaps(box(0, 0, 10, 10), box(5, 5, 10, 10)), true],
    ['overlap of 1 px does not', overlaps(box(0, 0, 10, 10), box(9, 0, 10, 10)), false],
    ['boxes apart', overlaps(box(0, 0, 10, 10), box(20, 0, 10, 10)), false],
    ['a segment crossing a box between two samples touches it', boxLineDistance(box(10, 10, 4, 4), [[0, 12], [30, 12]]), 0],
    ['distance to a line below', boxLineDistance(box(0, 0, 20, 10), line([0, 25], [50, 25])), 15],
    ['distance to a corner', boxLineDistance(box(0, 0, 10, 10), [[13, 14], [13, 40]]), 5],
  ];
  for (const [name, got, want] of cases) assert.equal(got, want, name);
  const runs = straightRuns(line([0, 0], [100, 0], [100, 60]));
  assert.deepEqual(runs.map((r) => [r.o, Math.round(r.at), Math.round(r.from), Math.round(r.to)]), [['h', 0, 0, 100], ['v', 100, 0, 60]]);
  assert.deepEqual(straightRuns(line([0, 0], [60, 45])), [], 'a slanted line has no straight runs');
});

test('a: labels detached from their line', () => {
  const own = { ks: [0], pts: line([0, 100], [300, 100]), head: null };
  const other = { ks: [1], pts: line([0, 140], [300, 140]), head: null };
  const cases = [
    ['label on its line', box(100, 90, 60, 20), 0],
    ['label 8 px above its line', box(100, 70, 60, 22), 0],
    ['label 15 px above its line', box(100, 63, 60, 22), 1],
    ['label 4 px from its own line, touching another', box(100, 104, 60, 36), 1],
    ['label crossed by both lines', box(100, 95, 60, 50), 0],
  ];
  for (const [name, b, want] of cases) {
    const faults = detachedLabels(page({ links: [own, other], labels: [label(0, 'one', b)] }), info);
    assert.equal(faults.length, want, `${name}: ${faults}`);
  }
  assert.match(detachedLabels(page({ links: [own], labels: [label(0, 'one', box(100, 63, 60, 22))] }), info)[0], /"one" 15px from its line/);
});

test('b: labels colliding with labels, elements and arrowheads', () => {
  const cases = [
    ['two labels overlapping', { labels: [label(0, 'one', box(0, 0, 50, 20)), label(1, 'two', box(40, 10, 50, 20))] }, /"one" overlaps label "two"/],
    ['labels sharing one pixel', { labels: [label(0, 'one', box(0, 0, 50, 20)), label(1, 'two', box(49, 0, 50, 20))] }, null],
    ['label on an element', { labels: [label(0, 'one', box(0, 0, 50, 20))], nodes: [node('c', box(30, 10, 100, 60))] }, /covers element "Gamma"/],
    ['label on an arrowhead', { labels: [label(0, 'one', box(0, 0, 50, 20))], links: [{ ks: [1], pts: [], head: box(45, 5, 10, 8) }] }, /arrowhead of "two" \(b→a\)/],
    ['link line through a zone label', { labels: [{ kind: 'zone', text: 'VPC', lines: ['VPC'], box: box(0, 0, 50, 20) }], links: [{ ks: [0], pts: line([25, -30], [25, 60]), head: null }] }, /"one" \(a→b\) runs through zone label "VPC"/],
    ['link line through a link label', { labels: [label(1, 'two', box(0, 0, 50, 20))], links: [{ ks: [0], pts: line([25, -30], [25, 60]), head: null }] }, null],
    ['link line along a band label', { labels: [{ kind: 'band', text: 'Lane', lines: ['Lane'], box: box(0, 0, 50, 20) }], links: [{ ks: [0], pts: line([-10, 20.5], [60, 20.5]), head: null }] }, null],
    ['band label clear of everything', { labels: [{ kind: 'band', text: 'Lane', lines: ['Lane'], box: box(0, 0, 50, 20) }], nodes: [node('c', box(60, 0, 50, 20))] }, null],
  ];
  for (const [name, parts, want] of cases) {
    const faults = labelCollisions(page(parts), info);
    if (want) { assert.equal(faults.length, 1, `${name}: ${faults}`); assert.match(faults[0], want, name); } else assert.deepEqual(faults, [], name);
  }
});

test('c: elements overlapping', () => {
  const cases = [
    ['overlapping by 10 px', box(90, 0, 100, 50), 1],
    ['touching', box(100, 0, 100, 50), 0],
    ['apart', box(150, 0, 100, 50), 0],
  ];
  for (const [name, b, want] of cases) {
    const faults = elementOverlaps(page({ nodes: [node('a', box(0, 0, 100, 50)), node('b', b)] }), info);
    assert.equal(faults.length, want, `${name}: ${faults}`);
  }
});

test('d: links through elements other than their ends', () => {
  const nodes = [node('a', box(0, 0, 100, 50)), node('b', box(400, 0, 100, 50)), node('c', box(200, 0, 100, 50))];
  const cases = [
    ['through the element between its ends', line([100, 25], [400, 25]), /"one" \(a→b\) runs through element "Gamma"/],
    ['along the top edge of it', line([100, 0], [200, 0], [300, 1], [400, 1]), null],
    ['down its left edge, 1 px inside', line([100, -10], [201, -10], [201, 60], [400, 60], [400, 50]), null],
    ['around it', line([100, 25], [150, 25], [150, 80], [350, 80], [350, 25], [400, 25]), null],
    ['starting inside its own end', line([50, 25], [150, 25], [150, 80], [450, 80], [450, 25]), null],
  ];
  for (const [name, pts, want] of cases) {
    const faults = linksThroughElements(page({ nodes, links: [{ ks: [0], pts, head: null }] }), info);
    if (want) { assert.equal(faults.length, 1, name); assert.match(faults[0], want, name); } else assert.deepEqual(faults, [], name);
  }
});

test('e: names broken inside a word or cut', () => {
  const long = 'Multi-tenant PostgreSQL Cluster (Primary)'; // 41 characters
  const cases = [
    ['Order Service', ['Order', 'Service'], null],
    ['Order Service', ['Order Serv', 'ice'], /broken inside a word: "Order Serv" \/ "ice"/],
    ['Fan-out Bus', ['Fan-', 'out Bus'], null],
    ['Read/Write Split', ['Read/', 'Write Split'], null],
    ['用户端小程序', ['用户端', '小程序'], null],
    ['API网关', ['API', '网关'], null],
    ['账务数据库（MySQL 主从）', ['账务数据库（', 'MySQL 主从）'], /broken inside a word/],
    ['账务数据库（MySQL 主从）', ['账务数据库', '（MySQL 主从）'], null],
    ['用户端 App（iOS / Android）', ['用户端 App', '（iOS / Android）'], null],
    ['调用（支付）接口', ['调用（支付）', '接口'], null],
    ['调用（支付）接口', ['调用（支付', '）接口'], /broken inside a word/],
    ['Short enough name', ['Short enough…'], /cut to/],
    [long, ['Multi-tenant', 'PostgreSQL', 'Clus…'], null],
    ['Orders DB', ['Orders'], /shown incomplete/],
    ['Orders DB', ['Orders', 'DX'], /is shown as "Orders \/ DX"/],
    ['  Orders   DB ', ['Orders DB'], null],
  ];
  for (const [name, lines, want] of cases) {
    const got = nameFault(name, lines);
    if (want) assert.match(got ?? '', want, `${name} as ${lines.join(' / ')}`); else assert.equal(got, null, `${name} as ${lines.join(' / ')}`);
  }
});

test('e: a link label may break an identifier at a code break point only when it fits no line whole', () => {
  // Each line as [text, width, width of its first word, width of its last word].
  const lined = (...rows) => ({ lines: rows.map((r) => r[0]), widths: rows.map(([, line, first = line, last = line]) => ({ line, first, last })) });
  const cases = [
    ['payment_intent.succeeded', lined(['payment_intent.', 90], ['succeeded', 60]), null],
    ['payment_intent.succeeded', lined(['payment_', 50], ['intent.', 40], ['succeeded', 60]), null],
    ['ConditionalCheckFailed? no', lined(['Conditional', 68], ['CheckFailed? no', 98, 79, 15]), null],
    ['send createOrder() now', lined(['send create', 70, 25, 40], ['Order() now', 60, 40, 15]), null],
    // The word would fit whole in the widest line the label already has.
    ['payment_intent.succeeded and then more', lined(['payment_intent.', 90], ['succeeded and then more', 160, 60, 30]), /broken inside a word/],
    ['ConditionalCheck is its name', lined(['Conditional', 68], ['Check is its name', 120, 37, 30]), /broken inside a word: "Conditional"/],
    // Not a code break point, however wide the word.
    ['payment_intent.succeeded', lined(['paymen', 40], ['t_intent.succeeded', 120]), /broken inside a word: "paymen"/],
    ['HTTPServer', lined(['HTTP', 40], ['Server', 45]), /broken inside a word/],
    ['createOrder()', lined(['createOr', 50], ['der()', 30]), /broken inside a word/],
  ];
  for (const [text, { lines, widths }, want] of cases) {
    const got = nameFault(text, lines, widths);
    if (want) assert.match(got ?? '', want, `${text} as ${lines.join(' / ')}`); else assert.equal(got, null, `${text} as ${lines.join(' / ')}`);
  }
  // Element names (no widths) keep the strict rule.
  assert.match(nameFault('payment_intent.succeeded', ['payment_intent.', 'succeeded']) ?? '', /broken inside a word/);
  // And so does a label whose lines were not measured.
  const info = documentInfo({ diagram_type: 'sequence', participants: [{ id: 'a', label: 'A' }], messages: [{ from: 'a', to: 'a', label: 'payment_intent.succeeded' }] });
  const split = { kind: 'link', ks: [0], text: 'payment_intent. succeeded', lines: ['payment_intent.', 'succeeded'], box: box(0, 0, 50, 30) };
  assert.equal(brokenNames(page({ labels: [split] }), info).length, 1);
  assert.deepEqual(brokenNames(page({ labels: [{ ...split, widths: lined(['payment_intent.', 90], ['succeeded', 60]).widths }] }), info), []);
});

test('e: band and boundary titles are found by their text and checked too', () => {
  const titles = ['Customer', 'Onboarding Operations Team', 'Build and test'];
  const cases = [
    [['Custome', 'r'], 'Customer'],
    [['Onboarding', 'Operations Team'], 'Onboarding Operations Team'],
    [['Build and…'], 'Build and test'],
    [['Build'], null],
    [['Unknown'], null],
  ];
  for (const [lines, want] of cases) assert.equal(titleShown(titles, lines), want, lines.join(' / '));

  const doc = documentInfo({
    diagram_type: 'workflow', lanes: [{ id: 'c', label: 'Customer' }], phases: [{ label: 'Build' }],
    nodes: [{ id: 'n', label: 'Open PR' }], edges: [{ from: 'n', to: 'n', label: 'self review' }],
  });
  const m = page({
    nodes: [node('n', box(0, 0, 100, 40), ['Open PR'])],
    labels: [
      { kind: 'band', text: 'Custome r', lines: ['Custome', 'r'], box: box(0, 0, 50, 30) },
      { kind: 'band', text: 'Build', lines: ['Build'], box: box(0, 0, 50, 30) },
      { kind: 'link', ks: [0], text: 'self revi ew', lines: ['self revi', 'ew'], box: box(0, 0, 50, 30) },
    ],
  });
  const faults = brokenNames(m, doc);
  assert.equal(faults.length, 2, faults.join('\n'));
  assert.match(faults[0], /^band label: name "Customer" broken inside a word/);
  assert.match(faults[1], /^link label: name "self review" broken inside a word/);
});

test('f: loops and detours', () => {
  const cases = [
    ['straight link', 0, line([0, 0], [100, 0]), 0],
    ['detour of 400 px for 100 px', 0, line([0, 0], [0, 150], [100, 150], [100, 0]), 1],
    ['detour of 360 px for 100 px', 0, line([0, 0], [0, 130], [100, 130], [100, 0]), 0],
    ['small self-loop', 2, line([0, 0], [44, 0], [44, 26], [0, 26]), 0],
    ['self-loop of 260 px around the element', 2, line([0, 0], [0, -30], [90, -30], [90, 60], [40, 60]), 1],
  ];
  for (const [name, k, pts, want] of cases) {
    const faults = detours(page({ links: [{ ks: [k], pts, head: null }] }), info);
    assert.equal(faults.length, want, `${name}: ${faults}`);
  }
});

test('g: labels on the border of a frame', () => {
  const frame = box(100, 100, 300, 200);
  const cases = [
    ['inside', box(150, 150, 60, 20), false],
    ['outside', box(10, 10, 60, 20), false],
    ['across the left border', box(80, 150, 60, 20), true],
    ['across the top border', box(150, 90, 60, 20), true],
    ['touching the border by 1 px', box(41, 150, 60, 20), false],
    ['around the whole frame', box(50, 50, 400, 300), true],
  ];
  for (const [name, b, want] of cases) assert.equal(outlineCrosses(frame, b), want, name);
  const faults = labelsOnFrames(page({
    frames: [{ kind: 'lane', box: frame }],
    labels: [label(0, 'one', box(80, 150, 60, 20)), { kind: 'band', text: 'Developers', lines: ['Developers'], box: box(110, 105, 80, 16) }],
  }));
  assert.deepEqual(faults, ['label "one" sits on the border of the lane frame "Developers"']);
});

test('h: links running side by side', () => {
  const a = { ks: [0], pts: line([0, 100], [200, 100]), head: null };
  const cases = [
    ['4 px apart over 100 px', line([100, 104], [300, 104]), 1],
    ['8 px apart', line([100, 108], [300, 108]), 0],
    ['4 px apart over 15 px', line([185, 104], [300, 104]), 0],
    ['crossing at right angles', line([100, 0], [100, 200]), 0],
    ['one vertical run beside another', line([0, 0], [0, 50]), 0],
  ];
  for (const [name, pts, want] of cases) {
    const faults = parallelLinks(page({ links: [a, { ks: [1], pts, head: null }] }), info);
    assert.equal(faults.length, want, `${name}: ${faults}`);
  }
  const heads = (b) => parallelLinks(page({ links: [{ ks: [0], pts: line([0, 100], [90, 100]), head: box(90, 96, 10, 8) },
    { ks: [1], pts: line([100, 0], [100, 90]), head: b }] }), info);
  assert.match(heads(box(96, 90, 8, 10))[0] ?? '', /"one" \(a→b\) and "two" \(b→a\) arrive at the same point/);
  assert.deepEqual(heads(box(96, 120, 8, 10)), [], 'arrowheads at different ports');
  const vertical = parallelLinks(page({ links: [{ ks: [0], pts: line([50, 0], [50, 80]) }, { ks: [1], pts: line([53, 90], [53, 10]) }] }), info);
  assert.match(vertical[0], /"one" \(a→b\) and "two" \(b→a\) run together for 70px, 3.0px apart/);
});

test('i and j: sideways scrolling and small text', () => {
  assert.deepEqual(sidewaysScroll(page()), []);
  assert.deepEqual(sidewaysScroll(page({ scroll: { page: { scrollWidth: 950, clientWidth: 900 }, boxes: [] } })), ['page is 950px wide in a 900px window']);
  // The drawing's figure may scroll sideways in a narrow window only; other boxes never.
  const scrolling = (w, what) => page({ viewport: { w, h: 700 }, scroll: { page: { scrollWidth: w, clientWidth: w }, boxes: [{ what, scrollWidth: 1300, clientWidth: w - 48 }] } });
  assert.deepEqual(sidewaysScroll(scrolling(900, 'figure.drawing')), []);
  assert.deepEqual(sidewaysScroll(scrolling(1200, 'figure.drawing')), ['figure.drawing scrolls sideways: 1300px in 1152px']);
  assert.deepEqual(sidewaysScroll(scrolling(900, 'aside.cards')), ['aside.cards scrolls sideways: 1300px in 852px']);
  const texts = [{ where: 'svg', text: 'SQL', px: 10.4 }, { where: 'html', text: 'Legend', px: 11 }, { where: 'svg', text: 'Lane', px: 10.97 }, { where: 'svg', text: 'API', px: 13.5 }];
  assert.deepEqual(smallText(page({ texts })), ['svg text "SQL" shown at 10.40px']);
});

test('missing hooks are reported rather than measured as nothing', () => {
  const nodes = [node('a', box(0, 0, 10, 10)), node('b', box(50, 0, 10, 10)), node('c', box(100, 0, 10, 10))];
  const links = [{ ks: [0], pts: line([10, 5], [50, 5]) }, { ks: [2], pts: line([0, 0], [0, -10]) }];
  const faults = missingHooks(page({ nodes, links, labels: [label(0, 'one', box(20, 0, 20, 10))] }), info);
  assert.deepEqual(faults, ['no path.line for link "two" (b→a)', 'no g.label for link "self" (a→a)']);
  // Two links a→b drawn as one line (data-link="0 1") whose pill holds both labels.
  const pair = documentInfo({ diagram_type: 'architecture', components: [{ id: 'a' }, { id: 'b' }],
    connections: [{ from: 'a', to: 'b', label: 'create order' }, { from: 'a', to: 'b', label: 'query status' }] });
  const merged = (ks, lines) => page({ nodes: [node('a', box(0, 0, 40, 20)), node('b', box(200, 0, 40, 20))], links: [{ ks, pts: line([40, 10], [200, 10]) }],
    labels: [{ kind: 'link', ks, text: lines.join(' '), lines, box: box(100, 0, 60, 30) }] });
  assert.deepEqual(missingHooks(merged([0, 1], ['create order', 'query status']), pair), []);
  assert.deepEqual(brokenNames(merged([0, 1], ['create order', 'query status']), pair), []);
  assert.match(brokenNames(merged([0, 1], ['create order que', 'ry status']), pair)[0] ?? '', /broken inside a word/);
  assert.deepEqual(missingHooks(merged([0], ['create order', 'query status']), pair), ['no path.line for link "query status" (a→b)']);
  // The same three links drawn well: every check is quiet.
  const clean = allFaults(page({
    nodes: [node('a', box(0, 0, 40, 20), ['Alpha']), node('b', box(200, 0, 40, 20), ['Beta']), node('c', box(100, 100, 40, 20), ['Gamma'])],
    links: [{ ks: [0], pts: line([40, 5], [200, 5]) }, { ks: [1], pts: line([200, 15], [40, 15]) }, { ks: [2], pts: line([10, 20], [10, 40], [30, 40], [30, 20]) }],
    labels: [label(0, 'one', box(100, -12, 40, 14)), label(1, 'two', box(100, 18, 40, 14)), label(2, 'self', box(34, 25, 30, 12))],
  }), info);
  assert.deepEqual(Object.values(clean).flat(), []);
});

test('fit: the smallest text the preview shows, against the least and the known floors', async () => {
  const { fitScale, textAtFit, fitReport } = await import('./quality/fit.mjs');
  // The preview fits a page by its tighter side, less 16 px a side, and never enlarges it.
  const box = { w: 1190, h: 620 };
  for (const [nat, want] of [
    [{ w: 579, h: 294 }, 1],          // smaller than the box: shown at natural size
    [{ w: 2316, h: 294 }, 0.5],       // too wide: the width decides, (1190 - 32) / 2316
    [{ w: 579, h: 1176 }, 0.5],       // too tall: the height decides, (620 - 32) / 1176
    [{ w: 2316, h: 2352 }, 0.25],     // both: the tighter one
  ]) assert.equal(fitScale(nat, box), want, JSON.stringify(nat));
  assert.equal(textAtFit({ w: 2316, h: 600, text: 12 }, box), 6);
  const page = (fixture, type, w, h) => ({ fixture, type, natural: { w, h, text: 12, svg: { w, h } } });
  const pages = [page('arch-a', 'architecture', 1158, 400), page('arch-b', 'architecture', 1930, 400), page('seq-a', 'sequence', 1158, 2352)];
  const plain = fitReport(pages, {});
  // arch-b: 12 x 1158 / 1930 = 7.2 px in the 1190 box (least 9), 6.2 px in the 1030 one (least 8);
  // the median of 12 and 7.2 is under 11. seq-a (3 px and 2.1 px) is judged as a drawing, but
  // sequences have no median to reach.
  assert.deepEqual(plain.faults.map((f) => f.split(':')[0]), ['arch-b', 'architecture', 'arch-b', 'seq-a', 'seq-a']);
  assert.equal(plain.rows.find((r) => r.fixture === 'arch-a').at['1190x620'], 12);
  // A known limit is reported apart while it stays at or above its floor, and is a fault under it.
  const floors = { 'arch-b@1030x440': 6, 'median architecture@1190x620': 9, 'seq-a@1190x620': 3, 'seq-a@1030x440': 2 };
  const known = fitReport(pages, { ...floors, 'arch-b@1190x620': 7 });
  assert.deepEqual([known.faults.length, known.known.length], [0, 5]);
  const below = fitReport(pages, { ...floors, 'arch-b@1190x620': 7.5 });
  assert.deepEqual(below.faults.map((f) => f.split(':')[0]), ['arch-b']);
  assert.equal(fitReport(pages, {}, false).faults.length, 4, 'no median for a part of the documents');
});
