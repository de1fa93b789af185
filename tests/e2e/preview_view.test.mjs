// The preview's viewport (fit, zoom, 100 %, pan) and the picture exports (SVG, PNG, copy as
// PNG), against the real studio, renderer and Chromium, with drawings made by the fake provider.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { browserSuite, openPage } from '../harness/browser.mjs';
import { api } from '../harness/http.mjs';
import { preview, waitFor, selectDiagram } from './pagekit.mjs';

let page;
const suite = browserSuite(() => page, () => { page = null; });

const DOCUMENT = JSON.parse(fs.readFileSync(new URL('../fixtures/examples/architecture.json', import.meta.url), 'utf8'));
const REPLY = ['好的：\n', '```json\n', JSON.stringify(DOCUMENT, null, 2), '\n```\n'];
const SHOTS = process.env.CORVANE_SHOTS; // a directory for screenshots, when set

async function drawnDiagram(name) {
  const { id } = await api('POST', '/configs', {
    name: '本地模型', provider: 'openai_compatible', base_url: suite.env.provider.url + '/v1', model_name: 'fake-model',
    api_key: 'sk-local', temperature: 0.3, max_tokens: 4096,
  });
  await api('POST', '/configs/' + id + '/active');
  const { diagram } = await api('POST', '/diagrams', { name });
  await suite.env.provider.script([{ pieces: REPLY }]);
  const r = await api('POST', '/chat', { text: '画出来', diagram_id: diagram.id });
  assert.ok(r.html, 'the studio made no drawing: ' + JSON.stringify(r).slice(0, 300));
  return (await api('GET', '/diagrams/' + diagram.id)).diagram;
}

/** Opens the page on a diagram and waits until its drawing is measured and placed. */
async function showDiagram(name, opts) {
  page = await openPage(suite.browser, { viewport: { width: 1440, height: 900 }, ...opts });
  await selectDiagram(page, name, api);
  await page.waitForSelector('#previewBody .stage[data-natural]');
  const { src } = (await preview(page)).frame;
  const frame = await waitFor(() => page.frames().find((f) => f.url() === src), 'the drawing frame');
  await frame.waitForLoadState();
  return frame;
}

const zoomText = () => page.$eval('#previewBody .zoom-pct', (e) => e.textContent);
const scale = () => page.$eval('#previewBody .stage', (s) => Number(s.dataset.scale));
const paneBox = () => page.locator('#previewBody').boundingBox();
const sheetBox = () => page.locator('#previewBody .sheet-wrap').boundingBox();
const near = (a, b, tol, what) => assert.ok(Math.abs(a - b) <= tol, `${what}: ${a} vs ${b}`);

test('a drawing is fitted into the pane, zooms by button, key and Ctrl+wheel, shows 100 %, and pans by dragging', async () => {
  await drawnDiagram('支付网关');
  const frame = await showDiagram('支付网关');
  // Where the node is on the screen: its place in the drawing's own layout, carried through the
  // frame's box as the page lays it out (Playwright's element boxes ignore a scaled frame).
  const node = async () => {
    const r = await frame.evaluate(() => {
      const t = [...document.querySelectorAll('svg text')].find((e) => e.textContent.includes('API Server'));
      const b = t.getBoundingClientRect();
      return { x: b.x, y: b.y, width: b.width, height: b.height };
    });
    const f = await page.$eval('#previewBody iframe', (e) => {
      const b = e.getBoundingClientRect();
      return { x: b.x, y: b.y, k: b.width / e.offsetWidth };
    });
    return { x: f.x + r.x * f.k, y: f.y + r.y * f.k, width: r.width * f.k, height: r.height * f.k };
  };
  const pane = await paneBox();

  // Fitted: the whole sheet inside the pane, at most its natural size, and the label says how much.
  const fit = await scale();
  assert.ok(fit > 0 && fit <= 1, `fit scale ${fit}`);
  assert.equal(await zoomText(), Math.round(fit * 100) + '%');
  const sheet = await sheetBox();
  assert.ok(sheet.x >= pane.x - 1 && sheet.y >= pane.y - 1, 'the sheet starts inside the pane');
  assert.ok(sheet.x + sheet.width <= pane.x + pane.width + 1 && sheet.y + sheet.height <= pane.y + pane.height + 1,
    'the sheet ends inside the pane');
  const [natW] = (await page.$eval('#previewBody .stage', (s) => s.dataset.natural)).split('x').map(Number);
  near(sheet.width, natW * fit, 1, 'the sheet is its natural width times the scale');
  const atFit = await node();

  // Each way of zooming changes what is visible by the scale it reports.
  const steps = [
    ['the + button', () => page.click('#previewBody .zoom-btn[aria-label^="放大"]'), 1.25],
    ['the − button', () => page.click('#previewBody .zoom-btn[aria-label^="缩小"]'), 1 / 1.25],
    ['Ctrl+=', () => page.keyboard.press('Control+Equal'), 1.25],
    ['Ctrl+-', () => page.keyboard.press('Control+Minus'), 1 / 1.25],
  ];
  for (const [what, act, factor] of steps) {
    const before = await scale(), box = await node();
    await act();
    const after = await scale();
    near(after / before, factor, 0.001, what);
    near((await node()).width / box.width, factor, 0.02, `${what}: the node's width`);
    assert.equal(await zoomText(), Math.round(after * 100) + '%', what);
  }

  // 100 %: the node is drawn at its natural size.
  await page.click('#previewBody .zoom-pct');
  assert.equal(await zoomText(), '100%');
  near((await node()).width, atFit.width / fit, 2, 'the node at 100 %');

  // Ctrl+wheel zooms around the pointer: the point under it stays put.
  const b = await node();
  const cx = b.x + b.width / 2, cy = b.y + b.height / 2;
  await page.mouse.move(cx, cy);
  await page.keyboard.down('Control');
  await page.mouse.wheel(0, -300);
  await page.keyboard.up('Control');
  await waitFor(async () => (await scale()) > 1.05, 'the wheel zoom');
  const z = await node();
  assert.ok(z.width > b.width * 1.05, 'the node grew');
  near(z.x + z.width / 2, cx, 3, 'the node stays under the pointer (x)');
  near(z.y + z.height / 2, cy, 3, 'the node stays under the pointer (y)');

  // Dragging moves the drawing by the distance dragged, wherever the press starts on it.
  const start = await node();
  await page.mouse.move(pane.x + pane.width / 2, pane.y + pane.height / 2);
  await page.mouse.down();
  await page.mouse.move(pane.x + pane.width / 2 - 120, pane.y + pane.height / 2 - 70, { steps: 5 });
  await page.mouse.up();
  const moved = await node();
  near(moved.x - start.x, -120, 2, 'dragged left');
  near(moved.y - start.y, -70, 2, 'dragged up');
  if (SHOTS) await page.screenshot({ path: SHOTS + '/zoomed.png' });

  // Fit brings the whole drawing back.
  await page.click('#previewBody .zoom-fit');
  near(await scale(), fit, 0.0001, 'fitted again');
  near((await node()).x, atFit.x, 1, 'the node back where fitting put it');
  // The frame is still the sandboxed one, without the page's origin.
  assert.equal((await preview(page)).frame.sandbox, 'allow-scripts');
  assert.equal(await frame.evaluate(() => self.origin), 'null');
});

// A drawing that tries everything an exported SVG must not carry, with a transparent picture so
// the PNG's background shows.
const HOSTILE = `<!DOCTYPE html><html><head><style>
@import url("https://example.com/x.css");
.diagram .n{fill:#3366cc} .diagram text{font-size:14px;fill:#123456;background:url(http://example.com/bg.png)}
</style></head><body><h1>外面的标题</h1>
<svg class="diagram" viewBox="0 0 300 120" width="300" height="120" onload="alert(1)">
<script>alert(2)</script><rect class="n" x="100" y="30" width="100" height="60" filter="url(#f)"/>
<image href="https://example.com/spy.png" width="10" height="10"/>
<a href="javascript:alert(3)"><text x="110" y="65">网关节点</text></a>
<foreignObject width="10" height="10"><img src="https://example.com/x.png"/></foreignObject>
<use xlink:href="#f"/><filter id="f"><feGaussianBlur stdDeviation="0"/></filter></svg></body></html>`;

/** Serves `html` as the drawing of diagram `id` to the page. */
async function serveDrawing(id, html) {
  await page.route('**/api/diagrams/' + id, async (route) => {
    const res = await route.fetch();
    const body = await res.json();
    body.diagram.html_content = html;
    await route.fulfill({ response: res, json: body });
  });
}

async function exportFile(label) {
  await page.click('#exportMore');
  if (SHOTS && label === 'SVG 矢量图') await page.screenshot({ path: SHOTS + '/export-menu.png' });
  const [download] = await Promise.all([page.waitForEvent('download'), page.click(`#exportMenu >> text=${label}`)]);
  return { name: download.suggestedFilename(), bytes: fs.readFileSync(await download.path()) };
}

// Reads an SVG text as the browser does: parse errors, labels, what could run or load, and its
// size once loaded as an image.
const readSVG = (text) => page.evaluate(async (t) => {
  const doc = new DOMParser().parseFromString(t, 'image/svg+xml');
  const all = [...doc.querySelectorAll('*')];
  const url = URL.createObjectURL(new Blob([t], { type: 'image/svg+xml' }));
  const img = new Image();
  const loaded = await new Promise((res) => { img.onload = () => res(true); img.onerror = () => res(false); img.src = url; });
  return {
    error: doc.querySelector('parsererror')?.textContent || '',
    root: [doc.documentElement.localName, doc.documentElement.namespaceURI],
    text: doc.documentElement.textContent,
    scripts: all.filter((e) => /^(script|foreignObject)$/i.test(e.localName)).length,
    handlers: all.flatMap((e) => [...e.attributes].filter((a) => /^on/i.test(a.name)).map((a) => a.name)),
    refs: all.flatMap((e) => [...e.attributes].filter((a) => /(^|:)(href|src)$/.test(a.name)).map((a) => a.value)),
    image: loaded ? [img.naturalWidth, img.naturalHeight] : null,
  };
}, text);

// The PNG's size and the colour of its top left pixel, decoded by the browser.
const readPNG = (bytes) => page.evaluate(async (b64) => {
  const img = new Image();
  img.src = 'data:image/png;base64,' + b64;
  await img.decode();
  const c = document.createElement('canvas');
  c.width = img.naturalWidth; c.height = img.naturalHeight;
  const ctx = c.getContext('2d');
  ctx.drawImage(img, 0, 0);
  return { size: [img.naturalWidth, img.naturalHeight], corner: [...ctx.getImageData(1, 1, 1, 1).data].slice(0, 3),
    node: [...ctx.getImageData(300, 120, 1, 1).data].slice(0, 3) };
}, Buffer.from(bytes).toString('base64'));

test('SVG and PNG exports of a rendered drawing: valid, labelled, named after the diagram, twice the size', async () => {
  const d = await drawnDiagram('支付网关');
  await showDiagram('支付网关');
  const svgW = Number(/<svg class="diagram"[^>]*\swidth="([\d.]+)"/.exec(d.html_content)[1]);
  const svgH = Number(/<svg class="diagram"[^>]*\sheight="([\d.]+)"/.exec(d.html_content)[1]);

  const svg = await exportFile('SVG 矢量图');
  assert.equal(svg.name, '支付网关.svg');
  const read = await readSVG(svg.bytes.toString('utf8'));
  assert.equal(read.error, '');
  assert.deepEqual(read.root, ['svg', 'http://www.w3.org/2000/svg']);
  for (const label of ['Users', 'API Server', 'PostgreSQL', 'HTTPS']) assert.ok(read.text.includes(label), label);
  assert.equal(read.scripts, 0);
  assert.deepEqual(read.refs.filter((r) => !r.startsWith('#')), []);
  assert.deepEqual(read.image, [svgW, svgH], 'Chromium opens it as an image of the drawing\'s size');

  const png = await exportFile('PNG 图片');
  assert.equal(png.name, '支付网关.png');
  assert.deepEqual((await readPNG(png.bytes)).size, [svgW * 2, svgH * 2]);

  // Copy as PNG puts the same picture on the clipboard.
  await page.click('#exportMore');
  await page.click('#exportMenu >> text=复制为 PNG');
  await waitFor(async () => (await page.$eval('#statusText', (e) => e.textContent)) === '已复制 PNG', 'the copy');
  const copied = await page.evaluate(async () => {
    const [item] = await navigator.clipboard.read();
    const blob = await item.getType('image/png');
    const bmp = await createImageBitmap(blob);
    return [item.types, bmp.width, bmp.height];
  });
  assert.deepEqual(copied, [['image/png'], svgW * 2, svgH * 2]);
});

test('an exported SVG keeps the picture but nothing that runs or loads; the PNG background follows the theme', async () => {
  const d = await drawnDiagram('不可信');
  page = await openPage(suite.browser, { viewport: { width: 1440, height: 900 } });
  await serveDrawing(d.id, HOSTILE);
  await selectDiagram(page, '不可信', api);
  await page.waitForSelector('#previewBody .stage[data-natural]');

  const svg = await exportFile('SVG 矢量图');
  const text = svg.bytes.toString('utf8');
  const read = await readSVG(text);
  assert.equal(read.error, '');
  assert.ok(read.text.includes('网关节点'), 'the label is kept');
  assert.ok(!read.text.includes('外面的标题'), 'only the picture, not the page around it');
  assert.equal(read.scripts, 0);
  assert.deepEqual(read.handlers, []);
  assert.deepEqual(read.refs, ['#f'], 'only references inside the file');
  assert.doesNotMatch(text, /example\.com|javascript:|@import/);
  assert.match(text, /\.diagram \.n\{fill:(#3366cc|rgb\(51, 102, 204\))\}/, 'the document\'s styles are inlined');
  assert.deepEqual(read.image, [300, 120]);

  for (const [theme, corner] of [['dark', [30, 30, 46]], ['light', [255, 255, 255]]]) {
    if ((await page.$eval('body', (b) => b.dataset.theme)) !== theme) await page.click('#themeBtn');
    const png = await readPNG((await exportFile('PNG 图片')).bytes);
    assert.deepEqual(png.size, [600, 240]);
    assert.deepEqual(png.corner, corner, `${theme}: the background`);
    assert.deepEqual(png.node, [0x33, 0x66, 0xcc], 'the inlined style colours the node');
  }
});
