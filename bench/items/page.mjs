// The page with the 500-diagram library in headless Chromium: how long after a click the list
// is drawn again. Two clicks redraw the list: a folder row (collapse or expand: the page fetches
// the summary list and the folders, then rebuilds the rows) and a diagram row (it fetches the
// diagram, then the list as above). Timed inside the page from the click to the list's
// replacement (MutationObserver) and to the next animation frame after it.

import path from 'node:path';
import { createRequire } from 'node:module';
import { ROOT, BASE, RUNS, makeHome, startStudio, stats, generatedLibrary } from '../lib/common.mjs';

const require = createRequire(path.join(ROOT, 'package.json'));
const ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'];

// Runs in the page: clicks the element that `pick` selects and times the list's redraw.
async function clickAndTime(pick) {
  const list = document.getElementById('diagramList');
  const target = pick === 'folder' ? list.querySelectorAll('.f-item')[1] || list.querySelector('.f-item')
    : [...list.querySelectorAll('.d-item:not(.active)')][Math.floor(Math.random() * 20)];
  if (!target) return { error: `no ${pick} row in the list` };
  performance.clearResourceTimings();
  const t0 = performance.now();
  const replaced = new Promise((resolve) => {
    const obs = new MutationObserver(() => { obs.disconnect(); resolve(performance.now()); });
    obs.observe(list, { childList: true });
  });
  const timeout = new Promise((resolve) => setTimeout(() => resolve(null), 30000));
  (pick === 'folder' ? target : target.querySelector('.d-name') || target).click();
  const t1 = await Promise.race([replaced, timeout]);
  if (t1 === null) return { error: 'the list was not redrawn within 30 s' };
  const t2 = await new Promise((r) => requestAnimationFrame(() => r(performance.now())));
  const api = performance.getEntriesByType('resource').filter((e) => e.name.includes('/api/'));
  const lastByte = Math.max(...api.map((e) => e.responseEnd));
  return { replaced: t1 - t0, frame: t2 - t0, fetches: api.map((e) => `${new URL(e.name).pathname}${new URL(e.name).search} ${(e.responseEnd - e.startTime).toFixed(1)}`),
    fetching: lastByte - t0, building: t1 - lastByte, rows: list.childElementCount };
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
      const replaced = [], frame = [], fetching = [], building = [];
      for (let i = 0; i < runs; i++) {
        const t = await page.evaluate(clickAndTime, pick);
        if (t.error) throw new Error(t.error);
        replaced.push(t.replaced); frame.push(t.frame); fetching.push(t.fetching); building.push(t.building);
        log(`  ${pick} click ${i + 1}/${runs}: list replaced after ${t.replaced.toFixed(1)} ms, next frame ${t.frame.toFixed(1)} ms; fetches: ${t.fetches.join(', ')}; ${t.rows} rows`);
        await page.waitForTimeout(200);
      }
      rows.push({ item: 'page', what: `${pick} click → list redrawn, ms (next frame: ${stats(frame).median.toFixed(1)}; of which fetching ${stats(fetching).median.toFixed(1)}, building rows ${stats(building).median.toFixed(1)})`,
        studio: stats(replaced), goal: 'feels instant (< 100 ms)', met: stats(frame).median < 100, absolute: true });
    }
    if (errors.length) log(`  page errors: ${errors.join('; ')}`);
  } finally {
    await browser.close();
    await studio.stop();
  }
  return rows;
}

export const about = 'headless Chromium on the embedded page with 500 diagrams (100 KB drawings) in 5 folders and at the top level';
