// The live chat in headless Chromium: how long a piece of the reply takes from leaving the (fake)
// provider to being text in the page, and how long from the end of the reply to the drawing on
// screen (the studio renders the document after the reply ends; the real renderer runs). Times
// are epoch milliseconds on both sides: the provider records when it wrote each piece, the page
// when a MutationObserver saw the piece's marker in the chat, and when the drawing's frame had
// loaded and the next frame was painted.

import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { ROOT, BASE, RUNS, makeHome, startStudio, startFakeProvider, configureProvider, request, stats } from '../lib/common.mjs';

const require = createRequire(path.join(ROOT, 'package.json'));
const ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'];

const PROSE = 20;        // prose pieces per reply, each with a marker the page is watched for
const DELAY_MS = 60;     // between pieces, as a model writing steadily
const DOC = {
  schema_version: 1, diagram_type: 'architecture', meta: { title: '基准', subtitle: 'stream' },
  components: [
    { id: 'web', type: 'frontend', label: 'Web', pos: [40, 100], size: [120, 60] },
    { id: 'api', type: 'backend', label: 'API', pos: [300, 100], size: [120, 60] },
    { id: 'db', type: 'database', label: 'DB', pos: [560, 100], size: [120, 60] },
  ],
  connections: [
    { from: 'web', to: 'api', label: 'HTTPS', fromSide: 'right', toSide: 'left' },
    { from: 'api', to: 'db', label: 'SQL', fromSide: 'right', toSide: 'left' },
  ],
};
const docText = JSON.stringify(DOC, null, 2);
// Drafts: a 12-element architecture written one element per piece, 300 ms apart; piece 0 completes
// the first element.
const GROWING = JSON.stringify(JSON.parse(fs.readFileSync(path.join(ROOT, 'renderer', 'test', 'fixtures', 'realistic', 'arch-ho-k8s-platform.json'), 'utf8')), null, 2);
const GROWING_CUTS = JSON.parse(GROWING).components.map((c) => GROWING.indexOf(`"id": ${JSON.stringify(c.id)}`));
const GROWING_PIECES = ['```json\n' + GROWING.slice(0, GROWING_CUTS[1]),
  ...GROWING_CUTS.slice(1).map((at, i) => GROWING.slice(at, GROWING_CUTS[i + 2] ?? GROWING.length)), '\n```\n'];
const PIECES = [
  ...Array.from({ length: PROSE }, (_, i) => `【${i}】这是一段说明文字，`),
  '\n```json\n', docText.slice(0, docText.length >> 1), docText.slice(docText.length >> 1), '\n```\n',
];

// Runs in the page: watches the chat for the markers and the preview for the drawing.
function watch(count) {
  const seen = new Array(count).fill(0);
  const w = { seen, done: 0, drawn: 0, draft: 0 };
  // The send button comes back when the reply has been read to its end, before the drawing is made.
  const send = document.getElementById('sendBtn');
  new MutationObserver(() => {
    if (!send.hidden && !w.done) w.done = performance.timeOrigin + performance.now();
  }).observe(send, { attributes: true, attributeFilter: ['hidden'] });
  window.__bench = w;
  const chat = document.getElementById('chatBody');
  new MutationObserver(() => {
    const t = performance.timeOrigin + performance.now();
    const live = chat.querySelector('#loadingMsg .msg-body');
    const text = live ? live.textContent : '';
    for (let i = 0; i < count; i++) if (!seen[i] && text.includes(`【${i}】`)) seen[i] = t;
  }).observe(chat, { subtree: true, childList: true, characterData: true });
  const box = document.getElementById('previewBody');
  new MutationObserver(() => {
    // Drafts of the drawing come first (marked on the box); the drawing is the first frame after them.
    const stages = box.querySelectorAll('.stage');
    const frame = stages.length ? stages[stages.length - 1].querySelector('iframe') : null;
    if (!frame || w.drawn || frame.__watched) return;
    frame.__watched = true;
    const key = box.dataset.draft === '1' ? 'draft' : 'drawn';
    if (key === 'draft' && w.draft) return;
    frame.addEventListener('load', () => requestAnimationFrame(() => { w[key] = performance.timeOrigin + performance.now(); }));
  }).observe(box, { childList: true });
}

export async function run(log) {
  const { chromium } = require('playwright-core');
  const provider = await startFakeProvider();
  const studio = await startStudio(makeHome());
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ARGS });
  const toDom = [], toDrawing = [], inPage = [], toDraft = [];
  try {
    await configureProvider(provider.url);
    const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto(BASE + '/');
    await page.waitForFunction(() => document.getElementById('diagramList')?.childElementCount > 0);
    const runs = Math.max(RUNS, 5);
    for (let i = -1; i < runs; i++) { // i = -1: warm-up, not counted
      const made = JSON.parse((await request('POST', '/api/diagrams', { name: `流式 ${i}`, type: 'architecture' })).body).diagram;
      await provider.reset();
      await provider.script([{ pieces: PIECES, pieceDelayMs: DELAY_MS }]);
      await page.reload();
      await page.waitForFunction(() => document.getElementById('diagramList')?.childElementCount > 0);
      await page.click(`#diagramList .d-item[data-id="${made.id}"]`);
      await page.waitForFunction(() => document.getElementById('statusText').textContent.startsWith('流式'));
      await page.evaluate(watch, PROSE);
      await page.fill('#inputBox', '画一个三层架构');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => window.__bench.drawn > 0, null, { timeout: 60000 });
      const w = await page.evaluate(() => window.__bench);
      const [sent] = await provider.requests();
      if (!sent || sent.pieceTimes.length !== PIECES.length) throw new Error('the provider did not send every piece');
      const lat = w.seen.map((t, k) => (t ? t - sent.pieceTimes[k] : NaN));
      if (lat.some(Number.isNaN)) throw new Error(`a piece never showed in the page: ${JSON.stringify(w.seen)}`);
      const end = sent.pieceTimes.at(-1);
      log(`  run ${i + 1}/${runs}: piece → page median ${stats(lat).median.toFixed(1)} ms (max ${Math.max(...lat).toFixed(1)}); ` +
        `end of reply → drawing ${(w.drawn - end).toFixed(1)} ms, of which the page after the last event ${(w.drawn - w.done).toFixed(1)} ms` +
        (w.draft ? ' (a draft was shown first)' : ''));
      if (i < 0) continue;
      toDom.push(...lat);
      toDrawing.push(w.drawn - end);
      inPage.push(w.drawn - w.done);
    }
    for (let i = 0; i < 3; i++) {
      const made = JSON.parse((await request('POST', '/api/diagrams', { name: `生长 ${i}`, type: 'architecture' })).body).diagram;
      await provider.reset();
      await provider.script([{ pieces: GROWING_PIECES, pieceDelayMs: 300 }]);
      await page.reload();
      await page.waitForFunction(() => document.getElementById('diagramList')?.childElementCount > 0);
      await page.click(`#diagramList .d-item[data-id="${made.id}"]`);
      await page.waitForFunction(() => document.getElementById('statusText').textContent.startsWith('生长'));
      await page.evaluate(watch, 0);
      await page.fill('#inputBox', '画一个平台架构');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => window.__bench.drawn > 0, null, { timeout: 60000 });
      const w = await page.evaluate(() => window.__bench);
      const [sent] = await provider.requests();
      const ms = w.draft ? w.draft - sent.pieceTimes[0] : NaN;
      log(`  12 elements, one every 300 ms, run ${i + 1}/3: first element written → first draft on screen ${w.draft ? ms.toFixed(1) + ' ms' : 'no draft'}; ` +
        `end of reply → drawing ${(w.drawn - sent.pieceTimes.at(-1)).toFixed(1)} ms`);
      if (w.draft) toDraft.push(ms);
    }
    if (errors.length) log(`  page errors: ${errors.join('; ')}`);
  } finally {
    await browser.close();
    await studio.stop();
    await provider.stop();
  }
  return [
    { item: 'stream', what: `piece leaves the provider → its text in the page's DOM, ms (${toDom.length} pieces)`, studio: stats(toDom), goal: '< 30 ms median', met: stats(toDom).median < 30, absolute: true },
    { item: 'stream', what: 'end of the reply → drawing on screen (frame loaded, next paint), ms; includes the render', studio: stats(toDrawing), goal: '≤ 250 ms median', met: stats(toDrawing).median <= 250, absolute: true },
    { item: 'stream', what: 'of which in the page: reply read to its end → drawing on screen, ms', studio: stats(inPage), goal: '', met: null, absolute: true },
  ].concat(toDraft.length ? [{ item: 'stream', what: `12 elements written one every 300 ms: first element written → first draft on screen, ms (${toDraft.length} of 3 runs)`,
    studio: stats(toDraft), goal: '≤ 1000 ms', met: stats(toDraft).median <= 1000, absolute: true }] : []);
}

export const about = 'headless Chromium: a streamed chat (fake provider, 60 ms between pieces, real renderer); piece → DOM and end of reply → drawing; then a 12-element document written element by element: first element → first draft on screen';
