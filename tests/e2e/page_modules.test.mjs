// The page's modules on their own in Chromium, served straight from web/ (no studio): a long
// reply streamed into a message, and the cleaning of a drawing's picture for an SVG file.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser } from '../harness/browser.mjs';

const ROOT = new URL('../../', import.meta.url).pathname;
const WEB = path.join(ROOT, 'web');
let server, browser, page;

before(async () => {
  server = http.createServer((req, res) => {
    const p = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    if (p === '/') {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end('<!DOCTYPE html><html><head><link rel="stylesheet" href="/styles.css"></head><body><div id="chatBody" style="height:300px"></div></body></html>');
      return;
    }
    const file = path.join(WEB, path.normalize(p));
    if (!file.startsWith(WEB + '/') || !fs.existsSync(file)) { res.writeHead(404); res.end(); return; }
    res.writeHead(200, { 'Content-Type': file.endsWith('.mjs') ? 'text/javascript' : file.endsWith('.css') ? 'text/css' : 'text/plain' });
    res.end(fs.readFileSync(file));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  browser = await launchBrowser();
  page = await browser.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  await page.goto(`http://127.0.0.1:${server.address().port}/`);
});

after(async () => {
  await browser?.close();
  await new Promise((r) => server?.close(r) ?? r());
});

// A long reply: prose, a large document in a fence, then a lot more prose.
function bigReply(components, proseLines) {
  const parts = ['好的，这是架构图：\n\n```json\n{"diagram_type": "workflow", "steps": ['];
  for (let i = 0; i < components; i++) parts.push((i ? ',\n' : '\n') + `  {"id": "s${i}", "label": "步骤 ${i}"}`);
  parts.push('\n], "transitions": [');
  for (let i = 1; i < components; i++) parts.push((i > 1 ? ',' : '') + `\n  {"from": "s${i - 1}", "to": "s${i}"}`);
  parts.push('\n]}\n```\n\n');
  for (let i = 0; i < proseLines; i++) parts.push(`第 ${i} 行说明：这一步把结果交给下一步。\n`);
  return parts.join('');
}

test('a long reply streams into a message at the same cost per piece throughout, and shows as the whole does', async () => {
  const reply = bigReply(12000, 25000); // about 1.6 MB, half document, half prose
  const result = await page.evaluate(async (reply) => {
    const { liveMsg, addMsg } = await import('/js/messages.mjs');
    // Characters the page's text nodes are given, copied or read: the work the DOM does for text.
    let dom = 0;
    const cd = CharacterData.prototype, nd = Node.prototype;
    const append = cd.appendData;
    cd.appendData = function (t) { dom += this.length + t.length; return append.call(this, t); };
    const data = Object.getOwnPropertyDescriptor(cd, 'data');
    Object.defineProperty(cd, 'data', { get() { const v = data.get.call(this); dom += v.length; return v; },
      set(v) { dom += String(v).length; data.set.call(this, v); }, configurable: true });
    const tc = Object.getOwnPropertyDescriptor(nd, 'textContent');
    Object.defineProperty(nd, 'textContent', { get() { const v = tc.get.call(this); dom += v ? v.length : 0; return v; },
      set(v) { dom += v == null ? 0 : String(v).length; tc.set.call(this, v); }, configurable: true });
    const create = document.createTextNode;
    document.createTextNode = function (t) { dom += String(t).length; return create.call(this, t); };

    const PIECE = 40, n = Math.ceil(reply.length / PIECE), tenth = Math.floor(n / 10);
    const view = liveMsg();
    const decile = [];   // time and DOM work of each tenth of the pieces
    let t0 = performance.now(), d0 = dom;
    for (let k = 0; k < n; k++) {
      view.append(reply.slice(k * PIECE, (k + 1) * PIECE));
      // Pieces come in bursts between the page's frames, as they do from the network.
      if (k % 50 === 49) await new Promise((r) => requestAnimationFrame(r));
      if ((k + 1) % tenth === 0 || k === n - 1) {
        decile.push({ ms: performance.now() - t0, dom: dom - d0 });
        // A reply whose cost grows with its length is far behind by now: no need to wait for it.
        if (decile.length > 1 && decile.at(-1).ms > 8 * decile[0].ms + 2000) return { decile, cut: true };
        t0 = performance.now(); d0 = dom;
      }
    }
    view.end();
    cd.appendData = append;
    Object.defineProperty(cd, 'data', data);
    Object.defineProperty(nd, 'textContent', tc);
    document.createTextNode = create;
    const describe = (bubble) => [...bubble.querySelector('.msg-body').children].map((c) => (c.dataset.kind === 'doc'
      ? { doc: [...c.querySelector('.doc-head').children].slice(0, 3).map((e) => e.textContent), writing: c.classList.contains('writing') }
      : { [c.dataset.kind]: c.textContent }));
    return { decile, live: describe(view.bubble), whole: describe(addMsg('ai', reply)) };
  }, reply);
  const { decile } = result;
  assert.ok(!result.cut, `streaming slowed down as the reply grew: ${JSON.stringify(decile)}`);
  // The first half of the pieces carries the document, the second the prose: within each, the
  // last tenth costs no more than the first, in work given to the DOM and (generously) in time.
  const dom = decile.map((d) => d.dom), ms = decile.map((d) => Math.round(d.ms));
  for (const [a, b] of [[0, 4], [6, 9]]) {
    assert.ok(dom[b] <= 1.5 * dom[a] + 20000, `DOM work per tenth: ${dom.join(', ')}`);
    assert.ok(ms[b] <= 8 * ms[a] + 2000, `time per tenth: ${ms.join(', ')} ms`);
  }
  assert.deepEqual(result.live, result.whole, 'the streamed message shows what the whole reply shows');
  assert.deepEqual(result.whole[1], { doc: ['🔀', '工作流', '12000 个元素 · 11999 条连线'], writing: false });
  assert.deepEqual(page.errors, []);
});

// Hostile parts of a drawing, each with a marker that must not survive in the exported SVG.
const HOSTILE = [
  ['animate sets a javascript: link', '<a><animate attributeName="href" to="javascript:alert(1)" begin="0s"/><set attributeName="href" to="javascript:alert(2)"/><text x="1" y="9">L</text></a>', /javascript|animate|<set/],
  ['an escaped url() in a style attribute', '<rect width="5" height="5" style="fill:red;background:u\\72l(http://evil.test/a.png)"/>', /evil\.test/],
  ['image-set in a style sheet', '<style>.x{background-image:image-set("http://evil.test/b.png" 1x)}</style>', /evil\.test|image-set/],
  ['an escaped @import and url in a style sheet', '<style>@\\69mport "http://evil.test/c.css"; .y{cursor:\\75rl(http://evil.test/d.cur),auto;fill:blue}</style>', /evil\.test|import/],
  ['a presentation attribute loading from elsewhere', '<rect width="5" height="5" fill="url(http://evil.test/e#g)" filter="u\\72l(http://evil.test/f#x)"/>', /evil\.test/],
  ['scripts, handlers, foreign content and outside references', '<script>alert(3)</script><rect width="5" height="5" onclick="alert(4)"/><foreignObject><iframe src="http://evil.test/g"></iframe></foreignObject><use href="http://evil.test/h.svg#x"/><image href="http://evil.test/i.png"/>', /script|alert|onclick|foreignObject|iframe|evil\.test|<image/],
  ['a feImage filter and a style element with a media rule', '<filter id="q"><feImage href="http://evil.test/j.png"/></filter><style>@media screen{.z{mask-image:url(http://evil.test/k.png);stroke:green}}</style>', /evil\.test|feImage/],
];

test('the SVG export drops every hostile part of a drawing and keeps what a drawing is made of', async () => {
  for (const [what, inner, banned] of HOSTILE) {
    const html = `<html><body><svg class="diagram" width="40" height="20" viewBox="0 0 40 20">${inner}<rect class="keep" x="1" y="1" width="3" height="3" fill="url(#q)"/></svg></body></html>`;
    const out = await page.evaluate(async (h) => (await import('/js/picture.mjs')).standaloneSVG(h).text, html);
    assert.doesNotMatch(out, banned, what);
    assert.match(out, /<rect class="keep" x="1" y="1" width="3" height="3" fill="url\(#q\)"/, `${what}: the drawing's own parts stay`);
  }
  // The one piece of CSS with a loader is dropped, the rest of the rule stays.
  const mixed = await page.evaluate(async () => (await import('/js/picture.mjs')).standaloneSVG(
    '<svg class="diagram" width="9" height="9"><style>@media screen{.z{mask-image:url(http://evil.test/k.png);stroke:green}}</style></svg>').text);
  assert.match(mixed, /@media screen\{\.z\{stroke:green\}\}/);
});

test('the SVG export of real drawings keeps every element, attribute and style rule they use', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-svg-'));
  try {
    for (const type of ['architecture', 'workflow', 'sequence', 'dataflow', 'lifecycle']) {
      const out = path.join(dir, type + '.html');
      execFileSync(process.execPath, ['bin/corvane.mjs', 'render', type, path.join(ROOT, 'tests/fixtures/examples', type + '.json'), out],
        { cwd: path.join(ROOT, 'renderer'), stdio: 'ignore' });
      const lost = await page.evaluate(async (html) => {
        const { standaloneSVG } = await import('/js/picture.mjs');
        const parse = (text, type) => new DOMParser().parseFromString(text, type);
        const src = parse(html, 'text/html');
        const svg = parse(standaloneSVG(html).text, 'image/svg+xml');
        const inventory = (root) => [...root.querySelectorAll('*')].filter((e) => e.localName !== 'style')
          .map((e) => e.localName + [...e.attributes].map((a) => ` ${a.name}=${a.value}`).sort().join(''));
        const have = new Set(inventory(svg.documentElement));
        const missing = inventory(src.querySelector('svg.diagram')).filter((e) => !have.has(e));
        // Every rule of the drawing's style sheet comes through whole.
        const rules = (css) => { const s = new CSSStyleSheet(); s.replaceSync(css); return [...s.cssRules].map((r) => r.cssText); };
        const kept = new Set(rules(svg.querySelector('style').textContent));
        const dropped = rules(src.querySelector('style').textContent).filter((r) => !kept.has(r));
        return { missing, dropped };
      }, fs.readFileSync(out, 'utf8'));
      assert.deepEqual(lost, { missing: [], dropped: [] }, type);
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
