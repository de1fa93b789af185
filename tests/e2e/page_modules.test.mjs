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
