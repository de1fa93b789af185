// The drawing quality gate: renders every realistic document, opens it in Chromium at 1200x900
// and at 900x700, measures what the browser shows and counts the faults a reader would notice
// (detached or colliding labels, overlapping elements, links through elements, broken names,
// detours, labels on frame borders, links on top of each other, sideways scrolling, tiny text).
// Prints one table of every fault and fails while any remains. Then it measures how large the
// studio's preview shows each drawing (quality/fit.mjs: the smallest text once the drawing's
// page is fitted into the preview box), prints that table, and fails while a drawing shows its
// smallest text under the least that box allows, other than the known limits listed with their
// floors in quality/fit.mjs. QUALITY_ONLY=<pattern> limits the run to the matching fixtures;
// tools/shots.mjs shows the same drawings as images, tools/fit.mjs prints the fit table alone.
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
import { measureFit, fitReport, formatFit, KNOWN_FIT } from './quality/fit.mjs';

const FIXTURE_FILTER = process.env.QUALITY_ONLY || '';
const fixtures = fixtureFiles(join(FIXTURES, 'realistic')).filter((f) => new RegExp(FIXTURE_FILTER).test(f.name));

// Faults the renderer still has, each a known limit rather than a slip: reported as TODO (the
// test still runs and prints them) until the renderer gets past them; any other fault fails.
const KNOWN = {};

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
  const fits = [];
  const probe = await browser.newPage();
  for (const fixture of fixtures) {
    let rendered;
    try {
      rendered = renderFixture(fixture, work);
    } catch (e) {
      for (const v of VIEWPORTS) results.push({ fixture: fixture.name, viewport: v.name, faults: { dom: [`render failed: ${e.message}`] } });
      continue;
    }
    const info = documentInfo(rendered.doc);
    fits.push({ fixture: fixture.name, type: info.type, natural: await measureFit(probe, pathToFileURL(rendered.file).href) });
    for (let i = 0; i < VIEWPORTS.length; i++) {
      await pages[i].goto(pathToFileURL(rendered.file).href);
      const m = await pages[i].evaluate(measurePage);
      results.push({ fixture: fixture.name, viewport: VIEWPORTS[i].name, faults: allFaults(m, info) });
    }
  }
  for (const p of pages) await p.close();
  await probe.close();

  const report = formatReport(results);
  console.log(report.text);
  // Medians are judged only when every document is drawn (QUALITY_ONLY unset).
  const fit = fitReport(fits, KNOWN_FIT, !FIXTURE_FILTER);
  console.log('\n' + formatFit(fit) + [...fit.faults, ...fit.known].map((f) => '\n' + f).join(''));
  for (const r of results) {
    const name = `${r.fixture}@${r.viewport}`;
    await t.test(name, { todo: KNOWN[name] }, () => {
      const found = Object.entries(r.faults).flatMap(([k, list]) => list.map((d) => `[${k}] ${d}`));
      assert.equal(found.length, 0, `${found.length} faults:\n  ${found.join('\n  ')}`);
    });
  }
  await t.test('the studio\'s preview shows every drawing\'s smallest text large enough', () => {
    assert.equal(fit.faults.length, 0, fit.faults.join('\n'));
  });
  if (fit.known.length) {
    await t.test('known limits: drawings the preview still shows under the least', { todo: fit.known.join('; ') }, () => {
      assert.equal(fit.known.length, 0, fit.known.join('\n'));
    });
  }
});
