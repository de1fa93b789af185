// The drawing's viewport in the preview box: fit to the box, zoom, 100 %, pan by dragging.
//
// The drawing lives in a frame without the page's origin, so the page cannot look inside it.
// Its natural size is measured once in a second, hidden frame that shares the page's origin
// but may run no scripts; the visible frame is then given exactly that size and scaled and
// moved from outside with a CSS transform on its wrapper.
import { $, el } from './ui.mjs';

const MIN = 0.1, MAX = 4, STEP = 1.25, PAD = 16;
const PROBE_WIDTH = 4000; // wide enough that a drawing's layout stops growing

// The view on show: natural size, scale and offset in the box; `fit` while it follows the box.
const view = { natW: 0, natH: 0, s: 1, tx: 0, ty: 0, fit: true, ready: false };
let stage = null, wrap = null, label = null, token = 0;

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

/** Reads a drawing's natural size from a frame whose document the page may read. */
export function naturalSize(doc, frame) {
  const body = doc.body;
  if (!body) return { w: 800, h: 600 };
  const cs = doc.defaultView.getComputedStyle(body);
  const padX = (parseFloat(cs.paddingLeft) + parseFloat(cs.paddingRight) +
    parseFloat(cs.marginLeft) + parseFloat(cs.marginRight)) || 0;
  let inner = 0;
  for (const c of body.children) inner = Math.max(inner, c.getBoundingClientRect().width);
  let w = Math.ceil(inner + padX);
  if (w >= PROBE_WIDTH - 2 || w < 50) {
    // The content stretches to any width: take the picture's own width instead.
    const svg = doc.querySelector('svg.diagram') || doc.querySelector('svg');
    const sw = svg ? parseFloat(svg.getAttribute('width')) || svg.viewBox.baseVal.width : 0;
    w = Math.ceil((sw || 1200) + padX);
  }
  frame.style.width = w + 'px';
  const h = Math.max(50, Math.ceil(doc.documentElement.scrollHeight));
  return { w, h };
}

// Loads the drawing into a hidden frame of the page's origin, without scripts, and measures it.
function measure(html) {
  return new Promise((resolve) => {
    const url = URL.createObjectURL(new Blob([html], { type: 'text/html;charset=utf-8' }));
    const probe = document.createElement('iframe');
    probe.setAttribute('sandbox', 'allow-same-origin');
    probe.setAttribute('aria-hidden', 'true');
    probe.tabIndex = -1;
    probe.className = 'probe';
    probe.style.width = PROBE_WIDTH + 'px';
    let done = false;
    const finish = (size) => {
      if (done) return;
      done = true;
      probe.remove();
      URL.revokeObjectURL(url);
      resolve(size);
    };
    probe.addEventListener('load', () => {
      try { finish(naturalSize(probe.contentDocument, probe)); } catch (e) { finish(null); }
    });
    setTimeout(() => finish(null), 10000);
    probe.src = url;
    document.body.append(probe);
  });
}

function apply() {
  if (!wrap) return;
  wrap.style.transform = `translate(${view.tx}px, ${view.ty}px) scale(${view.s})`;
  label.textContent = Math.round(view.s * 100) + '%';
  stage.dataset.scale = String(view.s);
}

function box() {
  return { w: stage.clientWidth, h: stage.clientHeight };
}

// Keeps at least a strip of the drawing inside the box, so it cannot be dragged out of sight.
function keepInside() {
  const { w, h } = box();
  const keep = 60;
  view.tx = clamp(view.tx, keep - view.natW * view.s, w - keep);
  view.ty = clamp(view.ty, keep - view.natH * view.s, h - keep);
}

export function fitView() {
  if (!view.ready) return;
  const { w, h } = box();
  view.s = clamp(Math.min((w - 2 * PAD) / view.natW, (h - 2 * PAD) / view.natH, 1), MIN, MAX);
  view.tx = (w - view.natW * view.s) / 2;
  view.ty = Math.max(PAD, (h - view.natH * view.s) / 2);
  view.fit = true;
  apply();
}

/** Sets the scale to s, keeping the point (x, y) of the box where it is (the centre by default). */
export function zoomTo(s, x, y) {
  if (!view.ready) return;
  const { w, h } = box();
  if (x === undefined) { x = w / 2; y = h / 2; }
  const ns = clamp(s, MIN, MAX);
  view.tx = x - ((x - view.tx) * ns) / view.s;
  view.ty = y - ((y - view.ty) * ns) / view.s;
  view.s = ns;
  view.fit = false;
  keepInside();
  apply();
}

const zoomIn = () => zoomTo(view.s * STEP);
const zoomOut = () => zoomTo(view.s / STEP);

function panBy(dx, dy) {
  view.tx += dx;
  view.ty += dy;
  view.fit = false;
  keepInside();
  apply();
}

function controls() {
  const bar = el('div', 'zoom');
  const btn = (text, title, fn, cls) => {
    const b = el('button', 'zoom-btn' + (cls ? ' ' + cls : ''), text);
    b.type = 'button';
    b.title = title;
    b.setAttribute('aria-label', title);
    b.addEventListener('click', fn);
    return b;
  };
  label = btn('100%', '实际大小 (100%)', () => zoomTo(1), 'zoom-pct');
  // Its name is the scale it shows; the title says what a press does.
  label.removeAttribute('aria-label');
  bar.append(btn('−', '缩小 (Ctrl+-)', zoomOut), label, btn('+', '放大 (Ctrl+=)', zoomIn),
    btn('适应', '适应窗口', fitView, 'zoom-fit'));
  // Presses on the controls are not the start of a drag.
  bar.addEventListener('pointerdown', (e) => e.stopPropagation());
  return bar;
}

function wireStage() {
  let drag = null;
  stage.addEventListener('pointerdown', (e) => {
    if (e.button !== 0 || !view.ready) return;
    drag = { x: e.clientX, y: e.clientY, id: e.pointerId };
    stage.setPointerCapture(e.pointerId);
    stage.classList.add('dragging');
  });
  stage.addEventListener('pointermove', (e) => {
    if (!drag || e.pointerId !== drag.id) return;
    panBy(e.clientX - drag.x, e.clientY - drag.y);
    drag.x = e.clientX;
    drag.y = e.clientY;
  });
  const end = () => { drag = null; stage.classList.remove('dragging'); };
  stage.addEventListener('pointerup', end);
  stage.addEventListener('pointercancel', end);
  stage.addEventListener('wheel', (e) => {
    if (!view.ready) return;
    e.preventDefault();
    if (e.ctrlKey || e.metaKey) {
      const r = stage.getBoundingClientRect();
      zoomTo(view.s * Math.exp(-e.deltaY * 0.002), e.clientX - r.left, e.clientY - r.top);
    } else {
      panBy(-e.deltaX, -e.deltaY);
    }
  }, { passive: false });
  new ResizeObserver(() => {
    if (!view.ready) return;
    if (view.fit) fitView();
    else { keepInside(); apply(); }
  }).observe(stage);
}

/**
 * Shows `frame` (already pointing at the drawing `html`) in the box, scaled. With keepZoom the
 * scale and offset of the drawing shown before stay, as when stepping through versions.
 */
export function showScaled(frame, html, keepZoom, { overOld = false } = {}) {
  const keep = keepZoom && view.ready && stage && stage.isConnected;
  stage = el('div', 'stage');
  wrap = el('div', 'sheet-wrap');
  wrap.append(frame);
  stage.append(wrap, controls());
  // overOld: what the box shows stays until the new drawing has loaded and is placed, so a drawing
  // that replaces another (a draft growing) never leaves the box blank in between.
  const old = overOld ? [...$('previewBody').children] : null;
  // (A frame that never reports its load is shown after a few seconds all the same.)
  const loaded = old && new Promise((resolve) => {
    frame.addEventListener('load', resolve, { once: true });
    setTimeout(resolve, 3000);
  });
  if (old) {
    stage.style.visibility = 'hidden';
    $('previewBody').append(stage);
  } else {
    $('previewBody').replaceChildren(stage);
  }
  wireStage();
  const mine = ++token;
  if (!keep) { view.ready = false; wrap.style.visibility = 'hidden'; } else {
    wrap.style.width = view.natW + 'px';
    wrap.style.height = view.natH + 'px';
    apply();
  }
  measure(html).then((size) => {
    if (mine !== token) return;
    const { w, h } = size || box();
    view.natW = w;
    view.natH = h;
    wrap.style.width = w + 'px';
    wrap.style.height = h + 'px';
    view.ready = true;
    wrap.style.visibility = '';
    if (keep && !view.fit) { keepInside(); apply(); } else fitView();
    stage.dataset.natural = w + 'x' + h;
    if (!old) return;
    const shown = stage;
    loaded.then(() => {
      if (mine !== token) return;
      for (const n of old) n.remove();
      shown.style.visibility = '';
    });
  });
}

/** The box no longer shows a drawing: zoom keys and wheel do nothing. */
export function dropView() {
  token++;
  view.ready = false;
  stage = wrap = label = null;
}

// Ctrl+= / Ctrl+- zoom and Ctrl+0 fits while a drawing is on show, wherever the focus is.
export function initViewport() {
  document.addEventListener('keydown', (e) => {
    if (!(e.ctrlKey || e.metaKey) || e.altKey || !view.ready || !stage || !stage.isConnected) return;
    if (e.key === '=' || e.key === '+') zoomIn();
    else if (e.key === '-' || e.key === '_') zoomOut();
    else if (e.key === '0') fitView();
    else return;
    e.preventDefault();
  });
}
