// The smallest text of each realistic drawing in the studio's preview boxes, as the quality gate
// measures it (test/quality/fit.mjs), without the gate's other checks:
//   node renderer/tools/fit.mjs [fixture-name-pattern] [--dir fixtures-dir]
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { FIXTURES, fixtureFiles, renderFixture, launchBrowser } from '../test/quality/browser.mjs';
import { measureFit, fitReport, formatFit } from '../test/quality/fit.mjs';

const args = process.argv.slice(2);
const at = args.indexOf('--dir');
const dir = at >= 0 ? resolve(args.splice(at, 2)[1]) : join(FIXTURES, 'realistic');
const filter = args[0] || '';
const fixtures = fixtureFiles(dir).filter((f) => new RegExp(filter).test(f.name));
const work = mkdtempSync(join(tmpdir(), 'corvane-fit-'));
const browser = await launchBrowser();
try {
  const page = await browser.newPage();
  const measured = [];
  for (const f of fixtures) {
    const t = process.hrtime.bigint();
    const r = renderFixture(f, work);
    const ms = Number(process.hrtime.bigint() - t) / 1e6;
    measured.push({ fixture: f.name, type: r.doc.diagram_type, natural: await measureFit(page, pathToFileURL(r.file).href), ms });
  }
  const report = fitReport(measured);
  console.log(formatFit(report));
  if (report.faults.length) console.log('\n' + report.faults.join('\n'));
} finally {
  await browser.close();
  rmSync(work, { recursive: true, force: true });
}
