// The smallest text of a drawing as the studio's preview shows it, fitted to its box. The page
// (web/js/viewport.mjs) measures the drawing's natural size in a frame 4000 px wide, then scales
// it to fit the preview box less a 16 px margin on each side, never above 100 %. So the smallest
// text on screen is that scale times the smallest text at natural size. A tall strip in a wide
// box, or a band far wider than the box, is shown as a thumbnail; a drawing shaped like its box
// is shown large.

// Preview boxes (CSS px): the studio at 1440x900 with the default split, and at 1280x720. `min`
// is the least smallest-text-at-fit every drawing must reach there, `median` the least median of
// the types in MEDIAN_TYPES.
export const PREVIEWS = [
  { name: '1190x620', w: 1190, h: 620, min: 9, median: 11 },
  { name: '1030x440', w: 1030, h: 440, min: 8 },
];
// The types whose layouts are made to fill a landscape preview (graph layouts): their median is
// judged too.
export const MEDIAN_TYPES = ['architecture', 'dataflow'];

// Drawings (and medians) that do not reach the least of a preview box yet, each a known limit of
// the layout rather than a slip: reported as TODO while they stay at or above the floor written
// here (what they showed when it was written, less up to 0.1 px), a fault when they fall below it.
// Take an entry out once it reaches the least. Graph drawings: dense documents (two nested
// boundaries, twelve elements, two cards) are too tall for the short box. Sequences of twenty
// messages are tall however their labels are laid out, and so are grids of many rows and columns
// (a workflow of seven phases of long names, five lanes of Git steps).
export const KNOWN_FIT = {
  'arch-cn-payments@1030x440': 7.2, 'arch-ho-cn-food-delivery@1030x440': 7.4,
  'arch-ho-cn-hospital-his@1030x440': 7.8, 'arch-ho-cn-live-commerce@1030x440': 7.8,
  'arch-ho-cqrs-banking@1030x440': 6.8, 'arch-ho-k8s-platform@1030x440': 7.2,
  'arch-iot-telemetry@1030x440': 7.9, 'arch-saas-crowded@1030x440': 7.3,
  'flow-analytics@1030x440': 7.3, 'flow-ho-cn-dw-etl@1030x440': 7.8,
  'flow-ho-ml-training@1030x440': 7.8, 'flow-ho-video-transcode@1030x440': 7.6,
  'seq-checkout-8@1190x620': 7.8, 'seq-checkout-8@1030x440': 5.4,
  'seq-ho-cn-2fa-login@1190x620': 8.3, 'seq-ho-cn-2fa-login@1030x440': 5.7,
  'seq-ho-offline-sync@1190x620': 8.3, 'seq-ho-offline-sync@1030x440': 5.7,
  'seq-ho-payment-webhook@1190x620': 6.3, 'seq-ho-payment-webhook@1030x440': 4.4,
  'seq-oauth-login@1030x440': 6.3,
  'life-ho-cn-delivery-order@1030x440': 6.9, 'life-ho-support-ticket@1030x440': 6.6,
  'wf-cn-approval@1030x440': 6.9, 'wf-ho-cn-hiring@1030x440': 6.4,
  'wf-ho-gitops-cicd@1190x620': 7.6, 'wf-ho-gitops-cicd@1030x440': 5.3,
  'wf-ho-signup-saga@1030x440': 6.6, 'wf-incident@1030x440': 7.5, 'wf-release-6cols@1030x440': 7.2,
  'wf-stress-long@1190x620': 6.8, 'wf-stress-long@1030x440': 4.7,
  'median architecture@1190x620': 10.6,
};
// As web/js/viewport.mjs: the probe frame's width and the margin kept inside the box.
export const PROBE_WIDTH = 4000;
const PAD = 16;

/**
 * Runs inside a page PROBE_WIDTH px wide showing the drawing (passed to page.evaluate: uses
 * nothing of this module's scope): the width the page reads as the drawing's natural width.
 */
export function naturalWidth() {
  const PROBE = 4000;
  const body = document.body;
  const cs = getComputedStyle(body);
  const padX = (parseFloat(cs.paddingLeft) + parseFloat(cs.paddingRight) +
    parseFloat(cs.marginLeft) + parseFloat(cs.marginRight)) || 0;
  let inner = 0;
  for (const c of body.children) inner = Math.max(inner, c.getBoundingClientRect().width);
  let w = Math.ceil(inner + padX);
  if (w >= PROBE - 2 || w < 50) {
    const svg = document.querySelector('svg.diagram') || document.querySelector('svg');
    const sw = svg ? parseFloat(svg.getAttribute('width')) || svg.viewBox.baseVal.width : 0;
    w = Math.ceil((sw || 1200) + padX);
  }
  return w;
}

/**
 * Runs inside the page once its window is as wide as naturalWidth said (the page gives its probe
 * frame that width before reading the height): the natural height and the smallest text, in the
 * drawing and in the HTML around it, in px at natural size.
 */
export function naturalRest() {
  const h = Math.max(50, Math.ceil(document.documentElement.scrollHeight));
  let svgText = Infinity, htmlText = Infinity;
  // Every element that holds text of its own; in a drawing (SVG text, or HTML inside a
  // foreignObject) its size scaled as the drawing is shown.
  for (const el of document.body.querySelectorAll('*')) {
    if (![...el.childNodes].some((c) => c.nodeType === 3 && c.textContent.trim())) continue;
    const size = parseFloat(getComputedStyle(el).fontSize);
    const svg = el.closest('svg');
    if (!svg) { htmlText = Math.min(htmlText, size); continue; }
    const holder = el instanceof SVGGraphicsElement ? el : svg;
    const m = holder.getScreenCTM();
    svgText = Math.min(svgText, size * (m ? Math.hypot(m.a, m.b) : 1));
  }
  const svg = document.querySelector('svg.diagram') || document.querySelector('svg');
  const r = svg ? svg.getBoundingClientRect() : { width: 0, height: 0 };
  return { h, svg: { w: r.width, h: r.height }, svgText, htmlText, text: Math.min(svgText, htmlText) };
}

/**
 * Natural size and smallest text of the drawing at `url`, read as the studio's page reads them
 * (with no `url`: of the page already shown, PROBE_WIDTH px wide).
 */
export async function measureFit(page, url) {
  if (url) {
    await page.setViewportSize({ width: PROBE_WIDTH, height: 100 });
    await page.goto(url);
  }
  const w = await page.evaluate(naturalWidth);
  await page.setViewportSize({ width: w, height: 100 });
  return { w, ...(await page.evaluate(naturalRest)) };
}

/** The preview's scale for a drawing of natural size {w, h} in a box {w, h}. */
export function fitScale(natural, box) {
  return Math.min((box.w - 2 * PAD) / natural.w, (box.h - 2 * PAD) / natural.h, 1);
}

/** Smallest text on screen (px) when the drawing is fitted to `box`. */
export function textAtFit(natural, box) {
  return fitScale(natural, box) * natural.text;
}

export const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  if (!s.length) return NaN;
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

/**
 * The fit faults of a set of measured drawings: [{fixture, type, natural}]. Returns
 * { rows: [{fixture, type, natural, at: {box: px}}], medians: {type: {box: px}}, faults: [text],
 * known: [text] } (`known`: under the least but not under the floor KNOWN_FIT records, `faults`:
 * the others). A median is judged only over a type's whole set of documents (`whole`).
 */
export function fitReport(measured, known = KNOWN_FIT, whole = true) {
  const rows = measured.map((m) => ({ ...m, at: Object.fromEntries(PREVIEWS.map((p) => [p.name, textAtFit(m.natural, p)])) }));
  const medians = {};
  const faults = [], knownFaults = [];
  const judge = (name, px, least, what) => {
    if (px >= least) return;
    const floor = known[name];
    const text = `${what}: ${px.toFixed(1)}px (least ${least}px${floor !== undefined ? `, known limit, floor ${floor}px` : ''})`;
    (floor !== undefined && px >= floor ? knownFaults : faults).push(text);
  };
  for (const type of [...new Set(rows.map((r) => r.type))]) {
    const mine = rows.filter((r) => r.type === type);
    medians[type] = Object.fromEntries(PREVIEWS.map((p) => [p.name, median(mine.map((r) => r.at[p.name]))]));
    for (const p of PREVIEWS) {
      for (const r of mine) {
        judge(`${r.fixture}@${p.name}`, r.at[p.name], p.min, `${r.fixture}: smallest text in the ${p.name} preview (natural ${r.natural.w}x${r.natural.h})`);
      }
      if (p.median && whole && MEDIAN_TYPES.includes(type)) judge(`median ${type}@${p.name}`, medians[type][p.name], p.median, `${type}: median smallest text in the ${p.name} preview`);
    }
  }
  return { rows, medians, faults, known: knownFaults };
}

/** The table of fitReport's rows, for the gate's printout. */
export function formatFit({ rows, medians }) {
  const width = Math.max(8, ...rows.map((r) => r.fixture.length));
  const lines = [];
  lines.push(`smallest text at fit (px) in the preview boxes; natural size of the drawing's page`);
  lines.push('fixture'.padEnd(width) + PREVIEWS.map((p) => p.name.padStart(10)).join('') + '   natural     svg');
  for (const r of rows) {
    lines.push(r.fixture.padEnd(width) + PREVIEWS.map((p) => r.at[p.name].toFixed(1).padStart(10)).join('') +
      `   ${`${r.natural.w}x${r.natural.h}`.padEnd(10)}${Math.round(r.natural.svg.w)}x${Math.round(r.natural.svg.h)}`);
  }
  for (const [type, m] of Object.entries(medians)) {
    lines.push(`median ${type}`.padEnd(width) + PREVIEWS.map((p) => m[p.name].toFixed(1).padStart(10)).join(''));
  }
  return lines.join('\n');
}
