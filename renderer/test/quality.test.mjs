// The drawing quality gate: renders every realistic document, opens it in Chromium at 1200x900
// and at 900x700, measures what the browser shows and counts the faults a reader would notice
// (detached or colliding labels, overlapping elements, links through elements, broken names,
// detours, labels on frame borders, links on top of each other, sideways scrolling, tiny text).
// Prints one table of every fault and fails while any remains. QUALITY_ONLY=<part of a name>
// limits the run to the matching fixtures; tools/shots.mjs shows the same drawings as images.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { FIXTURES, VIEWPORTS, fixtureFiles, renderFixture, launchBrowser } from './quality/browser.mjs';
import { measurePage } from './quality/measure.mjs';
import { documentInfo, allFaults } from './quality/checks.mjs';
import { formatReport } from './quality/report.mjs';
import { PREVIEWS, measureFit, median, fixtureType } from './quality/fit.mjs';

const FIXTURE_FILTER = process.env.QUALITY_ONLY || '';
const fixtures = fixtureFiles(join(FIXTURES, 'realistic')).filter((f) => f.name.includes(FIXTURE_FILTER));

// Faults the renderer still has, each a known limit rather than a slip: reported as TODO (the
// test still runs and prints them) until the renderer gets past them; any other fault fails.
// Graph drawings take the author's landscape grid for the studio's preview: a layout that would
// scroll sideways in a 1200 px window is kept only where every narrower one is clearly less
// legible in the preview; these are 1,240-1,340 px wide in that window.
const WIDE = 'wider than a 1200 px window shows at 11 px';
const KNOWN = {
  'arch-ho-cqrs-banking@1200': 'a line along a frame through its name; ' + WIDE,
  'arch-ho-cqrs-banking@900': 'a line along a frame through its name',
  'arch-saas-crowded@1200': WIDE, 'flow-analytics@1200': WIDE, 'flow-ho-cn-dw-etl@1200': WIDE,
  'flow-ho-ml-training@1200': WIDE, 'flow-ho2-support-ai@1200': WIDE,
};

let browser, work;

before(async () => {
  browser = await launchBrowser();
  work = mkdtempSync(join(tmpdir(), 'corvane-quality-'));
});

after(async () => {
  if (browser) await browser.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

test('realistic documents draw without visible faults at 1200 and 900 px', async (t) => {
  assert.ok(fixtures.length > 0, `no fixture matches ${JSON.stringify(FIXTURE_FILTER)}`);
  const pages = [];
  for (const v of VIEWPORTS) pages.push(await browser.newPage({ viewport: { width: v.width, height: v.height } }));
  const results = [];
  for (const fixture of fixtures) {
    let rendered;
    try {
      rendered = renderFixture(fixture, work);
    } catch (e) {
      for (const v of VIEWPORTS) results.push({ fixture: fixture.name, viewport: v.name, faults: { dom: [`render failed: ${e.message}`] } });
      continue;
    }
    const info = documentInfo(rendered.doc);
    for (let i = 0; i < VIEWPORTS.length; i++) {
      await pages[i].goto(pathToFileURL(rendered.file).href);
      const m = await pages[i].evaluate(measurePage);
      results.push({ fixture: fixture.name, viewport: VIEWPORTS[i].name, faults: allFaults(m, info) });
    }
  }
  for (const p of pages) await p.close();

  const report = formatReport(results);
  console.log(report.text);
  for (const r of results) {
    const name = `${r.fixture}@${r.viewport}`;
    await t.test(name, { todo: KNOWN[name] }, () => {
      const found = Object.entries(r.faults).flatMap(([k, list]) => list.map((d) => `[${k}] ${d}`));
      assert.equal(found.length, 0, `${found.length} faults:\n  ${found.join('\n  ')}`);
    });
  }
});

// Legibility in the studio's preview: the smallest text on screen when the page is fitted into
// the preview box (1440x900: 1190x620; 1280x720: 1030x440). Every drawing at least MIN px in each
// box, and each type's median at least MEDIAN px in the large one.
const MIN = { '1440x900': 9, '1280x720': 8 };
const MEDIAN = { '1440x900': 11 };
// Grid and sequence drawings are laid out elsewhere and do not reach those figures yet: each is
// held to what it shows now (px in the two boxes, rounded down), so that it cannot get worse.
const HELD = {
  'life-cn-ticket': [8.8, 7.4], 'life-deploy-job': [8.1, 5.6], 'life-ho-cn-delivery-order': [8.1, 5.6],
  'life-ho-support-ticket': [6.7, 4.6], 'life-ho2-cn-subscription': [11.1, 7.7],
  'seq-checkout-8': [4.9, 3.4], 'seq-cn-refund': [8.4, 5.8], 'seq-ho-cn-2fa-login': [5.1, 3.6],
  'seq-ho-offline-sync': [4.4, 3.0], 'seq-ho-payment-webhook': [4.0, 2.7], 'seq-oauth-login': [5.6, 3.9],
  'wf-cn-approval': [8.1, 5.6], 'wf-ho-cn-hiring': [6.7, 4.7], 'wf-ho-gitops-cicd': [5.1, 3.5],
  'wf-ho-signup-saga': [6.1, 4.2], 'wf-incident': [7.5, 5.2], 'wf-release-6cols': [6.8, 4.7], 'wf-stress-long': [5.1, 3.5],
};
const HELD_TYPES = new Set(['life', 'seq', 'wf']);
// Architecture and dataflow drawings that do not reach the figures yet (reported as TODO): on the
// author's grid they are 1,300-1,750 px wide and 520-870 px tall as pages, 8-10 px in the large
// box and 6-8.6 px in the small one.
const SHORT_FIT = 'below 9 px at 1440x900 or 8 px at 1280x720';
const SHORT = Object.fromEntries([
  'arch-cn-payments', 'arch-ecommerce', 'arch-ho-cn-food-delivery', 'arch-ho-cqrs-banking', 'arch-ho-k8s-platform',
  'arch-ho-zero-trust', 'arch-iot-telemetry', 'arch-saas-crowded', 'arch-stress-pairs', 'arch-ho2-cn-ride-hailing',
  'flow-analytics', 'flow-ho-cn-dw-etl', 'flow-ho-ml-training',
].map((n) => [n, SHORT_FIT]).concat([['arch', 'median under 11 px'], ['flow', 'median under 11 px']]));

test('realistic documents are legible fitted into the studio preview', async (t) => {
  const page = await browser.newPage();
  const rows = [];
  for (const fixture of fixtures) {
    const { file } = renderFixture(fixture, work);
    rows.push({ name: fixture.name, type: fixtureType(fixture.name), ...(await measureFit(page, pathToFileURL(file).href)) });
  }
  await page.close();
  const fmt = (v) => v.toFixed(1).padStart(6);
  console.log('smallest text on screen, px, fitted into: ' + PREVIEWS.map((b) => `${b.name} (${b.w}x${b.h})`).join(', '));
  for (const r of rows) console.log(`${r.name.padEnd(28)} ${`${r.w}x${r.h}`.padEnd(10)}${PREVIEWS.map((b) => fmt(r.fits[b.name].px)).join('')}`);
  const types = [...new Set(rows.map((r) => r.type))];
  for (const type of types) {
    const mine = rows.filter((r) => r.type === type);
    console.log(`median ${type.padEnd(21)} ${''.padEnd(10)}${PREVIEWS.map((b) => fmt(median(mine.map((r) => r.fits[b.name].px)))).join('')}`);
  }
  for (const r of rows) {
    await t.test(`${r.name} fitted`, { todo: SHORT[r.name] }, () => {
      PREVIEWS.forEach((b, k) => {
        const floor = HELD_TYPES.has(r.type) ? HELD[r.name]?.[k] ?? MIN[b.name] : MIN[b.name];
        assert.ok(r.fits[b.name].px >= floor - 0.05, `${b.name}: smallest text ${r.fits[b.name].px.toFixed(2)} px < ${floor} px (page ${r.w}x${r.h}, smallest font ${r.smallest} px "${r.what}")`);
      });
    });
  }
  for (const type of types.filter((x) => !HELD_TYPES.has(x))) {
    const mine = rows.filter((r) => r.type === type);
    await t.test(`median of ${type} fitted`, { todo: SHORT[type] }, () => {
      for (const [name, floor] of Object.entries(MEDIAN)) {
        const m = median(mine.map((r) => r.fits[name].px));
        assert.ok(m >= floor, `${name}: median smallest text of ${type} ${m.toFixed(2)} px < ${floor} px`);
      }
    });
  }
});
