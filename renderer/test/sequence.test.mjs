// Sequence geometry: lifelines spaced by names and labels, one row per message with the room its
// label needs, small self-loops.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { readDocument } from '../lib/document.mjs';
import { sequence } from '../lib/sequence.mjs';
import { layoutDiagram } from '../lib/render.mjs';
import { typeScale } from '../lib/theme.mjs';
import { linkLabelBox } from '../lib/labels.mjs';

const REALISTIC = join(dirname(fileURLToPath(import.meta.url)), 'fixtures', 'realistic');
const realistic = readdirSync(REALISTIC).filter((f) => /^seq-.*\.json$/.test(f)).sort()
  .map((f) => [f, readFileSync(join(REALISTIC, f), 'utf8')]);

const model = (doc) => readDocument(typeof doc === 'string' ? doc : JSON.stringify(doc), 'sequence');
const layout = (doc, k = 1) => sequence(model(doc), typeScale(k));

const doc = (names, messages) => ({
  diagram_type: 'sequence',
  participants: names.map((label, i) => ({ id: `p${i}`, type: 'backend', label })),
  messages: messages.map(([from, to, label, more = {}]) => ({ from: `p${from}`, to: `p${to}`, label, ...more })),
});

const centre = (n) => n.x + n.w / 2;

test('lifelines are far enough apart for the names and for every label between them', () => {
  for (const [name, text] of realistic) {
    const scene = layout(text);
    const T = typeScale(1);
    scene.nodes.forEach((n, i) => {
      if (i) assert.ok(n.x >= scene.nodes[i - 1].x + scene.nodes[i - 1].w + 16, `${name}: ${n.id} clear of its neighbour`);
    });
    for (const l of scene.links) {
      if (!l.label) continue;
      const w = linkLabelBox(l.label, T, l.labelMax).w;
      const a = centre(scene.nodes[l.from]), b = centre(scene.nodes[l.to]);
      if (l.self) {
        const next = scene.nodes[l.from + 1];
        if (next) assert.ok(centre(next) - a >= 40 + w, `${name}: "${l.label}" fits beside its loop`);
      } else {
        assert.ok(Math.abs(b - a) >= w + 30, `${name}: "${l.label}" (${w} wide) between lifelines ${Math.round(Math.abs(b - a))} apart`);
      }
    }
  }
});

test('messages keep the document order, each with room for its label on the side asked for', () => {
  const scene = layout(doc(['Client', 'Server', 'Store'], [
    [0, 1, 'GET /orders', { y: 300 }],
    [1, 2, 'SELECT orders with a very long description that wraps', { y: 200 }],
    [2, 1, 'rows', { y: 250, variant: 'return', labelDy: 40 }],
    [1, 0, '200 OK', { y: 350, variant: 'return' }],
    [1, 2, undefined, { y: 400 }],
    [1, 0, 'done', { y: 420, labelDy: -40 }],
  ]));
  const T = typeScale(1);
  const byY = [...scene.links].sort((a, b) => a.at - b.at).map((l) => l.index);
  assert.deepEqual(byY, [1, 2, 0, 3, 4, 5], 'order by y');
  assert.deepEqual(scene.links.map((l) => l.labelSide), ['above', 'above', 'below', 'above', 'above', 'above']);
  const rows = [...scene.links].sort((a, b) => a.at - b.at);
  for (let k = 1; k < rows.length; k++) {
    const prev = rows[k - 1], cur = rows[k];
    const h = (l) => (l.label ? linkLabelBox(l.label, T, l.labelMax).h : 0);
    const need = (prev.labelSide === 'below' ? h(prev) : 0) + (cur.labelSide === 'above' ? h(cur) : 0) + 8;
    assert.ok(cur.at - prev.at >= Math.max(need, 24), `${cur.label}: ${cur.at - prev.at} below ${prev.label}, needs ${need}`);
  }
  // A message without a label needs less room than one with.
  assert.ok(rows[4].at - rows[3].at < rows[3].at - rows[2].at);
  // The offset only picks the side: -40 and -5 give the same drawing.
  const again = layout(doc(['Client', 'Server'], [[0, 1, 'hello', { labelDy: -40 }]]));
  const small = layout(doc(['Client', 'Server'], [[0, 1, 'hello', { labelDy: -5 }]]));
  assert.deepEqual(again.links[0].points, small.links[0].points);
});

test('a message to oneself is a small loop with its label to the right', () => {
  const scene = layout(doc(['API', 'Cache'], [[0, 0, 'verify signature and scopes'], [0, 1, 'GET key']]));
  const loop = scene.links[0];
  const xs = loop.points.map((p) => p[0]), ys = loop.points.map((p) => p[1]);
  const w = Math.max(...xs) - Math.min(...xs), h = Math.max(...ys) - Math.min(...ys);
  assert.ok(w >= 36 && w <= 44 && h >= 24 && h <= 30, `${w} x ${h}`);
  assert.equal(loop.labelSide, 'right');
  assert.equal(xs[0], centre(scene.nodes[0]), 'leaves its own lifeline');
  assert.ok(scene.links[1].at >= Math.max(...ys) + 20, 'the next message comes below the loop');
});

test('few participants are spread; long sequences are shaped for the landscape preview and a browser window', () => {
  const span = (scene) => centre(scene.nodes[scene.nodes.length - 1]) - centre(scene.nodes[0]);
  assert.ok(span(layout(doc(['A', 'B'], [[0, 1, 'x']]))) >= 400);
  assert.ok(span(layout(doc(['A', 'B', 'C'], [[0, 1, 'x'], [1, 2, 'y']]))) >= 560);
  const many = doc(['Shopper Browser', 'Web Frontend', 'API Gateway', 'Order Service', 'Inventory Service', 'Payment Service', 'Stripe', 'Orders Database'],
    Array.from({ length: 20 }, (_, i) => [i % 7, i % 7 + 1, i % 2 ? 'reply' : 'forward the signed request']));
  for (const [name, d] of [['eight participants, twenty messages', many], ...realistic]) {
    const scene = layoutDiagram(model(d));
    // Never wider than a 1200 px window shows with its text at 11 px or more.
    assert.ok(scene.view.w / scene.T.link <= 104.7, `${name}: ${(scene.view.w / scene.T.link).toFixed(1)} ems`);
    // A long sequence is not a tall strip: its messages' labels take one line where the width
    // allows, so the picture is at least as wide as it is tall.
    if (scene.nodes.length >= 6 && scene.links.length >= 12) {
      assert.ok(scene.view.w >= scene.view.h, `${name}: ${Math.round(scene.view.w)} x ${Math.round(scene.view.h)}`);
    }
  }
});

test('long identifiers in messages break where code may rather than widen the drawing, only when it must', () => {
  const names = ['Client App', 'Edge Gateway', 'Billing Service', 'Event Bus', 'Ledger', 'Notifier', 'Audit Log'];
  const ids = ['customer.subscription_updated', 'invoice.payment_failed', 'PaymentIntentRequiresAction',
    'charge.dispute.funds_withdrawn', 'LedgerEntryConflictDetected', 'notification_delivery.bounced'];
  const lines = (scene) => scene.links.map((l) => l.tag.lines);
  const wide = layoutDiagram(model(doc(names, ids.map((label, i) => [i, i + 1, label]))));
  assert.ok(wide.view.w / wide.T.link <= 104.7, `${(wide.view.w / wide.T.link).toFixed(1)} ems`);
  lines(wide).forEach((shown, i) => {
    assert.equal(shown.join(''), ids[i], 'nothing lost or added');
    for (let k = 1; k < shown.length; k++) {
      const a = shown[k - 1].at(-1), b = shown[k][0];
      assert.ok(/[_.:/]/.test(a) || (/[a-z]/.test(a) && /[A-Z]/.test(b)), `${ids[i]} broken as ${shown.join(' / ')}`);
    }
  });
  // With room between the lifelines the same words stay whole.
  const roomy = layoutDiagram(model(doc(names.slice(0, 3), ids.slice(0, 2).map((label, i) => [i, i + 1, label]))));
  assert.deepEqual(lines(roomy), [[ids[0]], [ids[1]]]);
});

test('the same document gives the same layout', () => {
  const [, text] = realistic[0];
  assert.equal(JSON.stringify(layoutDiagram(model(text))), JSON.stringify(layoutDiagram(model(text))));
});

test('participants show their names whole, wrapped, where the layout narrows them too', () => {
  // A long name among many participants: the layout narrows the boxes, the name wraps.
  const long = 'Conflict Resolver (last-writer + field merge)';
  const crowded = doc(['Field Technician', 'Mobile App (React Native)', long, 'Sync Service', 'PostgreSQL Primary', 'Firebase Cloud Messaging', 'Audit Log'],
    Array.from({ length: 14 }, (_, i) => [i % 6, i % 6 + 1, i % 2 ? 'ack' : 'push the queued field edits upstream']));
  for (const [name, d] of [['crowded', crowded], ...realistic]) {
    const scene = layoutDiagram(model(d));
    for (const n of scene.nodes) {
      assert.equal(n.cut, false, `${name}: ${n.label} shown as ${n.lines.join(' / ')}`);
      assert.equal(n.lines.join('').replace(/\s/g, ''), n.label.replace(/\s/g, ''), `${name}: ${n.label}`);
    }
  }
});
