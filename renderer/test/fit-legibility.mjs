// How large a drawing's smallest text shows once the studio's preview fits it into its box:
//   node renderer/test/fit-legibility.mjs <outdir> [name-filter ...] [--shots]
// Renders each realistic fixture whose name contains a filter (default: wf-, life-), measures
// its natural size as the preview does (laid out in a 4000 px frame: the widest child of the body
// plus the body's padding, and the document's height), and scales it into the preview box at
// 1440x900 (1190x620) and 1280x720 (1030x440), never beyond 1 (the preview does not enlarge on
// fit). The smallest text is the smallest font size of the drawing's SVG text as drawn at natural
// size. (The probe is 150 px tall, an iframe's default, as the height is the document's.)
// With --shots, also writes <name>-fit.png (the drawing fitted into 1190x620) and
// <name>-1200.png (the page in a 1200x900 window).
import { mkdirSync, writeFileSync } from 'node:fs';
import { resolve, join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { FIXTURES, fixtureFiles, renderFixture, launchBrowser } from './quality/browser.mjs';

const args = process.argv.slice(2);
const shots = args.includes('--shots');
const [outArg, ...filters] = args.filter((a) => a !== '--shots');
if (!outArg) {
  console.error('usage: node renderer/test/fit-legibility.mjs <outdir> [name-filter ...] [--shots]');
  process.exit(2);
}
const outDir = resolve(outArg);
mkdirSync(outDir, { recursive: true });
const wanted = filters.length ? filters : ['wf-', 'life-'];
const fixtures = fixtureFiles(join(FIXTURES, 'realistic')).filter((f) => wanted.some((w) => f.name.includes(w)));
const BOXES = [{ name: '1440', w: 1190, h: 620 }, { name: '1280', w: 1030, h: 440 }];
const PAD = 16;
const PROBE = 4000;

const browser = await launchBrowser();
const rows = [];
try {
  const probe = await browser.newPage({ viewport: { width: PROBE, height: 150 } });
  const shot = shots ? await browser.newPage({ viewport: { width: 1200, height: 900 } }) : null;
  for (const f of fixtures) {
    const { file } = renderFixture(f, outDir);
    await probe.goto(pathToFileURL(file).href);
    const m = await probe.evaluate(() => {
      const body = document.body, cs = getComputedStyle(body);
      const padX = parseFloat(cs.paddingLeft) + parseFloat(cs.paddingRight) + parseFloat(cs.marginLeft) + parseFloat(cs.marginRight);
      let inner = 0;
      for (const c of body.children) inner = Math.max(inner, c.getBoundingClientRect().width);
      const svg = document.querySelector('svg.diagram');
      const k = svg.getScreenCTM().a;
      const sizes = [...svg.querySelectorAll('text')].map((t) => parseFloat(getComputedStyle(t).fontSize) * k);
      return { w: Math.ceil(inner + padX), h: Math.ceil(document.documentElement.scrollHeight), font: Math.min(...sizes), drawingW: svg.viewBox.baseVal.width, drawingH: svg.viewBox.baseVal.height };
    });
    const row = { name: f.name, nat: `${m.w}x${m.h}`, drawing: `${Math.round(m.drawingW)}x${Math.round(m.drawingH)}` };
    for (const b of BOXES) {
      const s = Math.min((b.w - 2 * PAD) / m.w, (b.h - 2 * PAD) / m.h, 1);
      row[b.name] = Math.round(s * m.font * 10) / 10;
      if (b.name === '1440') row.scale = s;
    }
    rows.push(row);
    if (shot) {
      const s = row.scale, tx = (1190 - m.w * s) / 2, ty = Math.max(PAD, (620 - m.h * s) / 2);
      const frame = join(outDir, `${f.name}-frame.html`);
      writeFileSync(frame, `<!doctype html><body style="margin:0;background:#dfe3ea"><div style="position:relative;width:1190px;height:620px;overflow:hidden;background:#fff">` +
        `<iframe src="${pathToFileURL(file).href}" style="position:absolute;left:0;top:0;border:0;width:${m.w}px;height:${m.h}px;transform-origin:0 0;transform:translate(${tx}px,${ty}px) scale(${s})"></iframe></div></body>`);
      await shot.setViewportSize({ width: 1190, height: 620 });
      await shot.goto(pathToFileURL(frame).href);
      await shot.waitForTimeout(150);
      await shot.screenshot({ path: join(outDir, `${f.name}-fit.png`) });
      await shot.setViewportSize({ width: 1200, height: 900 });
      await shot.goto(pathToFileURL(file).href);
      await shot.screenshot({ path: join(outDir, `${f.name}-1200.png`), fullPage: true });
    }
  }
} finally {
  await browser.close();
}
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s.length ? (s[(s.length - 1) >> 1] + s[s.length >> 1]) / 2 : 0; };
console.log('fixture'.padEnd(30), 'natural'.padEnd(11), 'drawing'.padEnd(11), '1440x900', '1280x720');
for (const r of rows) console.log(r.name.padEnd(30), r.nat.padEnd(11), r.drawing.padEnd(11), String(r['1440']).padEnd(8), r['1280']);
console.log('median'.padEnd(54), String(median(rows.map((r) => r['1440']))).padEnd(8), median(rows.map((r) => r['1280'])));
