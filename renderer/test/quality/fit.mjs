// How large a drawing's smallest text shows in the studio's preview. The preview measures the
// drawing's natural size in a wide frame (the widest child of the body plus the body's padding,
// then the document's height at that width), and fits it into its box with 16 px of padding, never
// enlarging it. The smallest text on screen is then that scale times the smallest font the page
// uses at its natural size.

// Preview boxes in CSS px: the studio at 1440x900, and at 1280x720.
export const PREVIEWS = [
  { name: '1440x900', w: 1190, h: 620 },
  { name: '1280x720', w: 1030, h: 440 },
];
const PAD = 16;
const PROBE_WIDTH = 4000;

/** The scale at which a drawing of natural size `nat` fits `box`; 1 at most. */
export function fitScale(nat, box) {
  return Math.min((box.w - 2 * PAD) / nat.w, (box.h - 2 * PAD) / nat.h, 1);
}

// Runs inside the page: the natural width as the preview reads it in its wide probe frame.
function naturalWidth() {
  const body = document.body;
  const cs = getComputedStyle(body);
  const padX = (parseFloat(cs.paddingLeft) + parseFloat(cs.paddingRight) +
    parseFloat(cs.marginLeft) + parseFloat(cs.marginRight)) || 0;
  let inner = 0;
  for (const c of body.children) inner = Math.max(inner, c.getBoundingClientRect().width);
  return Math.ceil(inner + padX);
}

// Runs inside the page at its natural width: its height, and the smallest font of any text shown
// (SVG text in screen px through its transform, HTML text by its computed size).
function naturalText() {
  let smallest = Infinity, what = '';
  for (const t of document.querySelectorAll('svg text')) {
    if (!t.textContent.trim()) continue;
    const m = t.getScreenCTM();
    const px = parseFloat(getComputedStyle(t).fontSize) * (m ? Math.hypot(m.a, m.b) : 1);
    if (px < smallest) { smallest = px; what = t.textContent.trim(); }
  }
  for (const el of document.body.querySelectorAll('*')) {
    if (el.closest('svg')) continue;
    const own = [...el.childNodes].filter((c) => c.nodeType === 3).map((c) => c.textContent).join('').trim();
    if (!own) continue;
    const px = parseFloat(getComputedStyle(el).fontSize);
    if (px < smallest) { smallest = px; what = own; }
  }
  return { h: Math.max(50, Math.ceil(document.documentElement.scrollHeight)), smallest, what };
}

/**
 * Opens `url` in `page` as the preview would and returns its natural size, its smallest font and,
 * for each preview box, the fit scale and the smallest text on screen: { w, h, smallest, what,
 * fits: { [box name]: { scale, px } } }. Changes the page's viewport.
 */
export async function measureFit(page, url) {
  await page.setViewportSize({ width: PROBE_WIDTH, height: 1000 });
  await page.goto(url);
  const w = await page.evaluate(naturalWidth);
  // A short viewport, so that the document's height is its content's (the probe frame is short too).
  await page.setViewportSize({ width: w, height: 100 });
  const t = await page.evaluate(naturalText);
  const nat = { w, h: t.h };
  const fits = {};
  for (const b of PREVIEWS) {
    const scale = fitScale(nat, b);
    fits[b.name] = { scale, px: scale * t.smallest };
  }
  return { ...nat, smallest: t.smallest, what: t.what, fits };
}

export function median(values) {
  const s = [...values].sort((a, b) => a - b);
  if (!s.length) return NaN;
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

/** The type of a fixture by its name: arch-, flow-, wf-, life-, seq-. */
export function fixtureType(name) {
  return name.split('-')[0];
}
