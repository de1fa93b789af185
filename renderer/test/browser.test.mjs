// The drawings in a real browser: headless Debian Chromium driven by playwright-core. Measures
// the text as the browser lays it out, which the tool itself can only estimate.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { readFileSync } from 'node:fs';
import { render } from './render.mjs';

const ROOT = dirname(dirname(fileURLToPath(import.meta.url)));
const CHROMIUM = '/usr/bin/chromium';
const CASES = ['architecture', 'workflow', 'sequence', 'dataflow', 'lifecycle', 'crowded'];

let browser, work;

before(async () => {
  assert.ok(existsSync(CHROMIUM), `${CHROMIUM} is missing: install Debian's chromium package (scripts/bootstrap does)`);
  // playwright-core lives in the repository's node_modules, one level above the tool.
  const require = createRequire(join(ROOT, '..', 'package.json'));
  const { chromium } = require('playwright-core');
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  work = mkdtempSync(join(tmpdir(), 'corvane-browser-'));
});

after(async () => {
  if (browser) await browser.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

// Runs in the page: every measured box in CSS px, and what the checks need to know.
function measurePage() {
  const box = (el) => { const r = el.getBoundingClientRect(); return { x: r.left, y: r.top, w: r.width, h: r.height }; };
  const svg = document.querySelector('svg');
  const scale = svg.getBoundingClientRect().width / svg.viewBox.baseVal.width;
  const labels = [];
  for (const g of document.querySelectorAll('svg .label, svg .zone-label')) {
    labels.push({ text: g.querySelector('text').textContent, box: box(g.querySelector('text')), pill: box(g.querySelector('rect')) });
  }
  for (const t of document.querySelectorAll('svg .band-label')) labels.push({ text: t.textContent, box: box(t), pill: null });
  const nodes = [...document.querySelectorAll('svg .node')].map((g) => {
    const shape = g.firstElementChild;
    return { text: g.querySelector('.name').textContent, box: box(g), shape: box(shape), name: box(g.querySelector('.name')) };
  });
  const sizes = [...document.querySelectorAll('svg text')].map((t) => parseFloat(getComputedStyle(t).fontSize) * scale);
  return {
    labels, nodes, scale,
    smallest: Math.min(...sizes),
    scrollWidth: document.documentElement.scrollWidth,
    background: getComputedStyle(document.body).backgroundColor,
  };
}

const intersects = (a, b, tol = 0.5) =>
  a.x + tol < b.x + b.w && b.x + tol < a.x + a.w && a.y + tol < b.y + b.h && b.y + tol < a.y + a.h;
const within = (inner, outer, tol = 1) =>
  inner.x >= outer.x - tol && inner.y >= outer.y - tol && inner.x + inner.w <= outer.x + outer.w + tol && inner.y + inner.h <= outer.y + outer.h + tol;

test('each example opens in Chromium with readable, non-overlapping labels', async () => {
  for (const name of CASES) {
    const source = readFileSync(join(ROOT, 'test', 'fixtures', `${name}.json`), 'utf8');
    const file = join(work, `${name}.html`);
    writeFileSync(file, render(source, name));
    const page = await browser.newPage({ viewport: { width: 900, height: 700 } });
    const problems = [], requests = [];
    page.on('console', (m) => { if (m.type() === 'error') problems.push(m.text()); });
    page.on('pageerror', (e) => problems.push(String(e)));
    page.on('request', (r) => requests.push(r.url()));
    await page.goto(pathToFileURL(file).href);
    const m = await page.evaluate(measurePage);
    await page.close();

    assert.deepEqual(problems, [], `${name}: console errors`);
    assert.deepEqual(requests, [pathToFileURL(file).href], `${name}: loads nothing else`);
    assert.ok(m.labels.length > 0 && m.nodes.length > 0, name);
    for (let i = 0; i < m.labels.length; i++) {
      for (let j = i + 1; j < m.labels.length; j++) {
        assert.ok(!intersects(m.labels[i].box, m.labels[j].box), `${name}: "${m.labels[i].text}" overlaps "${m.labels[j].text}"`);
      }
      for (const n of m.nodes) {
        assert.ok(!intersects(m.labels[i].box, n.box), `${name}: label "${m.labels[i].text}" overlaps element "${n.text}"`);
      }
      // The estimate the pill was sized with holds the real text.
      if (m.labels[i].pill) assert.ok(within(m.labels[i].box, m.labels[i].pill), `${name}: "${m.labels[i].text}" sticks out of its pill`);
    }
    for (const n of m.nodes) assert.ok(within(n.name, n.shape, 2), `${name}: name "${n.text}" sticks out of its shape`);
    // Fits a 900 px frame and stays legible there.
    assert.ok(m.scrollWidth <= 900, `${name}: ${m.scrollWidth}px wide page in a 900px frame`);
    assert.ok(m.smallest >= 10.95, `${name}: text shown at ${m.smallest.toFixed(2)}px`);
    assert.notEqual(m.background, 'rgba(0, 0, 0, 0)', `${name}: the drawing brings its own canvas`);
  }
});

test('hostile texts stay text in the browser', async () => {
  const h = '</text><script>alert(1)</script><img src=x onerror="document.title=\'owned\'">';
  const doc = {
    diagram_type: 'architecture', meta: { title: h, subtitle: h }, cards: [{ dot: 'red', title: h, items: [h] }],
    components: [{ id: 'a', type: 'backend', label: h, pos: [0, 0], size: [160, 60] }, { id: 'b', type: 'database', label: 'B', pos: [320, 0], size: [140, 60] }],
    boundaries: [{ kind: 'security-group', label: h, wraps: ['a'] }],
    connections: [{ from: 'a', to: 'b', label: h }],
  };
  const file = join(work, 'hostile.html');
  writeFileSync(file, render(JSON.stringify(doc), 'architecture'));
  const page = await browser.newPage({ viewport: { width: 900, height: 700 } });
  const dialogs = [];
  page.on('dialog', async (d) => { dialogs.push(d.message()); await d.dismiss(); });
  await page.goto(pathToFileURL(file).href);
  const seen = await page.evaluate(() => ({
    scripts: document.querySelectorAll('script').length,
    images: document.querySelectorAll('img').length,
    title: document.title,
    h1: document.querySelector('h1').textContent,
  }));
  await page.close();
  assert.deepEqual(dialogs, []);
  assert.equal(seen.scripts, 0);
  assert.equal(seen.images, 0);
  assert.equal(seen.title, h);
  assert.equal(seen.h1, h);
});
