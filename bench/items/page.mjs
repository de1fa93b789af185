// The page with the 500-diagram library in headless Chromium: how long after a click the list
// shows it. A folder row (collapse or expand) redraws the list's rows: timed from the click to the
// list's replacement (MutationObserver) and to the next animation frame after it. A diagram row
// only moves the selection within the list: timed from the click to the clicked row's
// aria-selected becoming "true" (MutationObserver on attributes) and to the next frame after
// it; then, once the diagram has opened, whether the list was fetched or replaced after all.

import path from 'node:path';
import { createRequire } from 'node:module';
import { ROOT, BASE, RUNS, makeHome, startStudio, stats, generatedLibrary } from '../lib/common.mjs';

const require = createRequire(path.join(ROOT, 'package.json'));
const ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'];

// Runs in the page: clicks the element that `pick` selects and times how the list shows it.
async function clickAndTime(pick) {
  const list = document.getElementById('diagramList');
  const target = pick === 'folder' ? list.querySelectorAll('.f-item')[1] || list.querySelector('.f-item')
    : [...list.querySelectorAll('.d-item:not(.active)')][Math.floor(Math.random() * 20)];
  if (!target) return { error: `no ${pick} row in the list` };
  const listFetch = (e) => /\/api\/(diagrams\?|folders)/.test(e.name);
  performance.clearResourceTimings();
  let replacements = 0;
  let resolveShown;
  const shown = new Promise((resolve) => { resolveShown = resolve; });
  const obs = new MutationObserver((records) => {
    for (const r of records) {
      if (r.type === 'childList' && r.target === list) replacements++;
      const done = pick === 'folder' ? r.type === 'childList' && r.target === list
        : r.type === 'attributes' && r.target === target && target.getAttribute('aria-selected') === 'true';
      if (done) resolveShown(performance.now());
    }
  });
  obs.observe(list, pick === 'folder' ? { childList: true } : { childList: true, subtree: true, attributeFilter: ['aria-selected'] });
  const timeout = new Promise((resolve) => setTimeout(() => resolve(null), 30000));
  const t0 = performance.now();
  (pick === 'folder' ? target : target.querySelector('.d-name') || target).click();
  const t1 = await Promise.race([shown, timeout]);
  if (t1 === null) { obs.disconnect(); return { error: `the list did not show the ${pick} click within 30 s` }; }
  const t2 = await new Promise((r) => requestAnimationFrame(() => r(performance.now())));
  if (pick === 'folder') {
    obs.disconnect();
    const api = performance.getEntriesByType('resource').filter((e) => e.name.includes('/api/'));
    const lastByte = api.length ? Math.max(...api.map((e) => e.responseEnd)) : t0;
    return { shown: t1 - t0, frame: t2 - t0, fetches: api.map((e) => `${new URL(e.name).pathname}${new URL(e.name).search} ${(e.responseEnd - e.startTime).toFixed(1)}`),
      fetching: Math.max(0, lastByte - t0), building: t1 - Math.max(lastByte, t0), rows: list.childElementCount };
  }
  // The diagram has opened when the status line names it; a list drawing would have been asked
  // for by then, and is given a moment more to arrive.
  const name = target.dataset.name;
  while (document.getElementById('statusText').textContent !== name) {
    if (performance.now() - t0 > 30000) { obs.disconnect(); return { error: 'the diagram did not open within 30 s' }; }
    await new Promise((r) => setTimeout(r, 10));
  }
  await new Promise((r) => setTimeout(r, 300));
  obs.disconnect();
  const api = performance.getEntriesByType('resource').filter((e) => e.name.includes('/api/'));
  return { shown: t1 - t0, frame: t2 - t0, fetches: api.map((e) => `${new URL(e.name).pathname}${new URL(e.name).search} ${(e.responseEnd - e.startTime).toFixed(1)}`),
    listFetches: api.filter(listFetch).length, replacements, rows: list.childElementCount };
}

export async function run(log) {
  const { chromium } = require('playwright-core');
  const lib = await generatedLibrary(500, 100 * 1024);
  const studio = await startStudio(makeHome(lib.dir));
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ARGS });
  const rows = [];
  try {
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    let encoding = null;
    page.on('request', async (r) => { if (r.url().includes('/api/')) encoding = (await r.allHeaders())['accept-encoding'] || encoding; });
    await page.goto(BASE + '/');
    await page.waitForFunction(() => document.getElementById('diagramList')?.childElementCount > 0, null, { timeout: 60000 });
    const shape = await page.evaluate(() => ({ folders: document.querySelectorAll('#diagramList .f-item').length, diagrams: document.querySelectorAll('#diagramList .d-item').length }));
    log(`  page drew ${shape.diagrams} diagram rows and ${shape.folders} folder rows; the browser asks for Accept-Encoding: ${encoding}`);
    if (!shape.diagrams) throw new Error('the page shows no diagram rows');
    const runs = Math.max(RUNS, 9);
    for (const pick of shape.folders ? ['folder', 'diagram'] : ['diagram']) {
      await page.evaluate(clickAndTime, pick);  // warm-up
      const shown = [], frame = [], fetching = [], building = [];
      let redrawn = 0;
      for (let i = 0; i < runs; i++) {
        const t = await page.evaluate(clickAndTime, pick);
        if (t.error) throw new Error(t.error);
        shown.push(t.shown); frame.push(t.frame);
        if (pick === 'folder') {
          fetching.push(t.fetching); building.push(t.building);
          log(`  folder click ${i + 1}/${runs}: list replaced after ${t.shown.toFixed(1)} ms, next frame ${t.frame.toFixed(1)} ms; fetches: ${t.fetches.join(', ')}; ${t.rows} rows`);
        } else {
          if (t.listFetches || t.replacements) redrawn++;
          log(`  diagram click ${i + 1}/${runs}: row selected after ${t.shown.toFixed(1)} ms, next frame ${t.frame.toFixed(1)} ms; then the list was fetched ${t.listFetches}× and replaced ${t.replacements}×; fetches: ${t.fetches.join(', ')}; ${t.rows} rows`);
        }
        await page.waitForTimeout(200);
      }
      const what = pick === 'folder'
        ? `folder click → list redrawn, ms (next frame: ${stats(frame).median.toFixed(1)}; of which fetching ${stats(fetching).median.toFixed(1)}, building rows ${stats(building).median.toFixed(1)})`
        : `diagram click → selection shown in the list, ms (next frame: ${stats(frame).median.toFixed(1)}; list fetched or redrawn after ${redrawn} of ${runs} clicks)`;
      rows.push({ item: 'page', what, studio: stats(shown), goal: 'feels instant (< 100 ms)', met: stats(frame).median < 100, absolute: true });
    }
    if (errors.length) log(`  page errors: ${errors.join('; ')}`);
  } finally {
    await browser.close();
    await studio.stop();
  }
  return rows;
}

export const about = 'headless Chromium on the embedded page with 500 diagrams (100 KB drawings) in 5 folders and at the top level';
