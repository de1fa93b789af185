// How large the drawings' text shows where users see it: every realistic document drawn through a
// chat (fake provider, real renderer), shown in the studio's preview at 1440x900 and 1280x720,
// measured from outside the drawing: the drawing's box on screen against its layout width, times
// the smallest font it uses at its natural size.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { browserSuite, openPage } from '../harness/browser.mjs';
import { api } from '../harness/http.mjs';
import { waitFor, diagramRow, status } from './pagekit.mjs';
import { PREVIEWS, KNOWN_FIT, MEDIAN_TYPES, median } from '../../renderer/test/quality/fit.mjs';

let page;
const suite = browserSuite(() => page, () => { page = null; });

const DIR = new URL('../../renderer/test/fixtures/realistic/', import.meta.url);
const FIXTURES = fs.readdirSync(DIR).filter((f) => f.endsWith('.json')).sort()
  .filter((f) => !process.env.FIT_ONLY || f.includes(process.env.FIT_ONLY));
// The studio's windows and the preview boxes the quality gate models for them (at the default split).
// FIT_SHOTS=<dir>: also a screenshot of the studio showing each drawing, for looking at them.
const SHOTS = process.env.FIT_SHOTS;
const WINDOWS = [{ name: '1440x900', width: 1440, height: 900, box: PREVIEWS[0] }, { name: '1280x720', width: 1280, height: 720, box: PREVIEWS[1] }];
const TYPES = { arch: 'architecture', flow: 'dataflow', wf: 'workflow', life: 'lifecycle', seq: 'sequence' };
// The gate's floors are what its model of the box showed, less up to 0.1 px; the real box differs
// from the model by a few pixels (1194x619 against 1190x620), which moves a figure by a few
// hundredths of a pixel.
const SLACK = 0.15;

// Runs inside the drawing's frame: the smallest font of any text it shows, in the frame's own
// pixels. SVG text (and HTML inside a foreignObject) is scaled through getCTM, which stops at the
// drawing's own viewport: getScreenCTM would take in the preview's transform of the frame too.
function smallestFont() {
  let smallest = Infinity, what = '';
  for (const el of document.body.querySelectorAll('*')) {
    const own = [...el.childNodes].filter((c) => c.nodeType === 3).map((c) => c.textContent).join('').trim();
    if (!own) continue;
    let px = parseFloat(getComputedStyle(el).fontSize);
    if (el.closest('svg')) {
      const holder = el instanceof SVGGraphicsElement ? el : el.closest('foreignObject');
      const m = holder && holder.getCTM();
      if (m) px *= Math.hypot(m.a, m.b);
    }
    if (px < smallest) { smallest = px; what = own; }
  }
  return { smallest, what };
}

/** Draws every fixture through a chat; gives their names in the list. */
async function drawAll() {
  const { id } = await api('POST', '/configs', {
    name: '本地模型', provider: 'openai_compatible', base_url: suite.env.provider.url + '/v1', model_name: 'fake-model',
    api_key: 'sk-local', temperature: 0.3, max_tokens: 4096,
  });
  await api('POST', '/configs/' + id + '/active');
  for (const f of FIXTURES) {
    const doc = fs.readFileSync(new URL(f, DIR), 'utf8');
    const { diagram } = await api('POST', '/diagrams', { name: path.basename(f, '.json') });
    await suite.env.provider.script([{ pieces: ['好的：\n', '```json\n', doc, '\n```\n'] }]);
    const r = await api('POST', '/chat', { text: '画出来', diagram_id: diagram.id });
    assert.ok(r.html, `${f}: the studio made no drawing: ` + JSON.stringify(r).slice(0, 300));
  }
}

/** Shows a diagram and measures its smallest text on screen. */
async function measure(name) {
  const before = await page.$eval('#previewBody', (b) => b.querySelector('iframe')?.getAttribute('src') ?? '');
  await diagramRow(page, name).click();
  await waitFor(async () => (await status(page)).text === name, `${name} to open`);
  const src = await waitFor(() => page.$eval('#previewBody', (b, old) => {
    const f = b.querySelector('iframe');
    const stage = b.querySelector('.stage[data-natural]');
    return f && stage && f.getAttribute('src') !== old ? f.getAttribute('src') : null;
  }, before), `${name}'s drawing to be placed`);
  const frame = await waitFor(() => page.frames().find((f) => f.url() === src), 'the drawing frame');
  await frame.waitForLoadState();
  // Measured once the frame shows the page at the natural size the preview read for it.
  const natural = await page.$eval('#previewBody .stage', (s) => s.dataset.natural);
  await waitFor(async () => (await frame.evaluate(() => `${innerWidth}x${innerHeight}`)) === natural, `${name} at its natural size`);
  const { smallest, what } = await frame.evaluate(smallestFont);
  const box = await page.$eval('#previewBody', (b) => {
    const f = b.querySelector('iframe');
    const r = b.getBoundingClientRect();
    return { k: f.getBoundingClientRect().width / f.offsetWidth, scale: Number(b.querySelector('.stage').dataset.scale),
      w: Math.round(r.width), h: Math.round(r.height) };
  });
  if (Math.abs(box.k - box.scale) > 0.005) throw new Error(`${name}: shown at ${box.k}, the page says ${box.scale}`);
  return { px: box.k * smallest, scale: box.k, what, box: `${box.w}x${box.h}` };
}

test('every realistic drawing shows its smallest text legibly in the studio, fitted', { timeout: 600000 }, async () => {
  await drawAll();
  const seen = {};
  for (const win of WINDOWS) {
    page = await openPage(suite.browser, { viewport: { width: win.width, height: win.height } });
    for (const f of FIXTURES) {
      const name = path.basename(f, '.json');
      (seen[name] ??= {})[win.name] = await measure(name);
      if (SHOTS) await page.waitForTimeout(400); // the frame paints in its own process
      if (SHOTS) await page.screenshot({ path: path.join(SHOTS, `${name}-studio-${win.name}.png`) });
    }
    await page.context().close();
    page = null;
  }
  const faults = [];
  // Under the least a box asks for is a fault, unless the gate knows the drawing as a limit and it
  // stays at or above the floor recorded there.
  const judge = (key, px, least, what) => {
    if (px >= least - SLACK) return;
    const floor = KNOWN_FIT[key];
    if (floor === undefined || px < floor - SLACK) faults.push(`${what}: ${px.toFixed(1)} px, least ${least}${floor === undefined ? '' : `, floor ${floor}`}`);
  };
  for (const win of WINDOWS) {
    const box = win.box;
    console.log(`# ${win.name} (the gate's box ${box.name}): fixture, preview box, fit scale, smallest text on screen`);
    const byType = {};
    for (const [name, m] of Object.entries(seen)) {
      const r = m[win.name];
      console.log(`#   ${name.padEnd(30)} ${r.box.padEnd(9)} ${(r.scale * 100).toFixed(0).padStart(3)} %  ${r.px.toFixed(1).padStart(5)} px  (${r.what.slice(0, 30)})`);
      judge(`${name}@${box.name}`, r.px, box.min, `${name} at ${win.name}`);
      (byType[TYPES[name.split('-')[0]]] ??= []).push(r.px);
    }
    console.log('#   medians: ' + Object.entries(byType).map(([t, v]) => `${t} ${median(v).toFixed(1)}`).join(', '));
    if (process.env.FIT_ONLY || !box.median) continue;
    for (const type of MEDIAN_TYPES) {
      judge(`median ${type}@${box.name}`, median(byType[type]), box.median, `median of ${type} at ${win.name}`);
    }
  }
  assert.deepEqual(faults, []);
});
