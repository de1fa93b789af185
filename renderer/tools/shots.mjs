// Screenshots of every fixture, for looking at the drawings:
//   node renderer/tools/shots.mjs <outdir> [fixture-name-filter] [--dir fixtures-dir]
// renders each test/fixtures/**/*.json and writes <fixture>-1200.png (1200x900 window) and
// <fixture>-900.png (900x700 window), full page, plus the rendered <fixture>.html, into <outdir>;
// and <fixture>-preview.png: the drawing as the studio's preview shows it in its 1190x620 box
// (fitted as the page fits it, so text appears at the size a user first sees).
import { mkdirSync } from 'node:fs';
import { resolve, join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { VIEWPORTS, fixtureFiles, renderFixture, launchBrowser } from '../test/quality/browser.mjs';
import { measureFit, fitScale, PREVIEWS } from '../test/quality/fit.mjs';

const args = process.argv.slice(2);
const at = args.indexOf('--dir');
const dir = at >= 0 ? resolve(args.splice(at, 2)[1]) : undefined;
const [outArg, filter = ''] = args;
if (!outArg) {
  console.error('usage: node renderer/tools/shots.mjs <outdir> [fixture-name-filter]');
  process.exit(2);
}
const outDir = resolve(outArg);
mkdirSync(outDir, { recursive: true });
const fixtures = fixtureFiles(dir).filter((f) => f.name.includes(filter));
if (!fixtures.length) {
  console.error(`no fixture name contains ${JSON.stringify(filter)}`);
  process.exit(1);
}

const browser = await launchBrowser();
let failed = 0;
try {
  const pages = [];
  for (const v of VIEWPORTS) pages.push(await browser.newPage({ viewport: { width: v.width, height: v.height } }));
  const probe = await browser.newPage();
  for (const fixture of fixtures) {
    let file;
    try {
      ({ file } = renderFixture(fixture, outDir));
    } catch (e) {
      failed++;
      console.error(`${fixture.rel}: ${e.message}`);
      continue;
    }
    for (let i = 0; i < VIEWPORTS.length; i++) {
      await pages[i].goto(pathToFileURL(file).href);
      const png = join(outDir, `${fixture.name}-${VIEWPORTS[i].name}.png`);
      await pages[i].screenshot({ path: png, fullPage: true });
    }
    // The preview: the page at its natural size, scaled as the studio scales it into its box.
    const natural = await measureFit(probe, pathToFileURL(file).href);
    const scale = fitScale(natural, PREVIEWS[0]);
    const shot = await browser.newPage({ viewport: { width: natural.w, height: natural.h }, deviceScaleFactor: scale });
    await shot.goto(pathToFileURL(file).href);
    await shot.screenshot({ path: join(outDir, `${fixture.name}-preview.png`) });
    await shot.close();
    console.log(`${fixture.rel} -> ${fixture.name}-{${VIEWPORTS.map((v) => v.name).join(',')}}.png`);
  }
} finally {
  await browser.close();
}
process.exitCode = failed ? 1 : 0;
