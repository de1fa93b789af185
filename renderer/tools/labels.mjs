// How clearly each link label belongs to its own line, in every realistic drawing at 1200x900
// (as the browser shows it): labels set beside their line instead of on it, labels another link's
// line runs under or passes within a few px of, and labels crowded against another label.
// A reader cannot tell which line such a label names; the quality gate lets them pass.
//   node renderer/tools/labels.mjs [fixture-name-pattern] [-v]
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { FIXTURES, fixtureFiles, renderFixture, launchBrowser } from '../test/quality/browser.mjs';
import { measurePage } from '../test/quality/measure.mjs';
import { boxLineDistance } from '../test/quality/checks.mjs';

const NEAR = 6; // px: another line this close to a label reads as a candidate owner
const args = process.argv.slice(2);
const verbose = args.includes('-v');
const filter = args.find((a) => a !== '-v') || '';
const fixtures = fixtureFiles(join(FIXTURES, 'realistic')).filter((f) => new RegExp(filter).test(f.name));
const gap = (a, b) => Math.max(a.x - (b.x + b.w), b.x - (a.x + a.w), a.y - (b.y + b.h), b.y - (a.y + a.h));
const shares = (a, b) => a.some((k) => b.includes(k));

const work = mkdtempSync(join(tmpdir(), 'corvane-labels-'));
const browser = await launchBrowser();
const totals = { labels: 0, beside: 0, under: 0, near: 0, crowded: 0 };
try {
  const page = await browser.newPage({ viewport: { width: 1200, height: 900 } });
  console.log('fixture'.padEnd(28) + ['labels', 'beside', 'under', 'near', 'crowded'].map((h) => h.padStart(8)).join(''));
  for (const f of fixtures) {
    const r = renderFixture(f, work);
    await page.goto(pathToFileURL(r.file).href);
    const m = await page.evaluate(measurePage);
    const labels = m.labels.filter((l) => l.kind === 'link');
    const row = { labels: labels.length, beside: 0, under: 0, near: 0, crowded: 0 };
    const notes = [];
    for (const lab of labels) {
      const own = m.links.find((l) => shares(l.ks, lab.ks));
      if (!own || !own.pts.length) continue;
      if (boxLineDistance(lab.box, own.pts) > 0.5) { row.beside++; notes.push(`beside: ${lab.text}`); }
      let under = false, near = false;
      for (const other of m.links) {
        if (shares(other.ks, lab.ks) || !other.pts.length) continue;
        const e = boxLineDistance(lab.box, other.pts);
        if (e === 0) under = true; else if (e <= NEAR) near = true;
      }
      if (under) { row.under++; notes.push(`under another line: ${lab.text}`); }
      if (near) { row.near++; notes.push(`another line near: ${lab.text}`); }
      if (labels.some((o) => o !== lab && gap(o.box, lab.box) < NEAR)) { row.crowded++; notes.push(`crowded: ${lab.text}`); }
    }
    for (const k of Object.keys(totals)) totals[k] += row[k];
    console.log(f.name.padEnd(28) + Object.values(row).map((v) => String(v || '.').padStart(8)).join(''));
    if (verbose) for (const n of notes) console.log('    ' + n);
  }
  console.log('total'.padEnd(28) + Object.values(totals).map((v) => String(v).padStart(8)).join(''));
} finally {
  await browser.close();
  rmSync(work, { recursive: true, force: true });
}
