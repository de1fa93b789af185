// The preview box and its actions: the drawing in a sandboxed frame, placeholders, the generating
// indicator; opening, copying and exporting the drawing.
import { API, api } from './api.mjs';
import { fileName } from './filename.mjs';
import { standaloneSVG, renderPNG } from './picture.mjs';
import { state } from './state.mjs';
import { $, el, setStatus, toast, notifyError } from './ui.mjs';
import { showScaled, dropView, initViewport } from './viewport.mjs';

let frameURL = null;
let frameHook = null; // edit mode's: sees each frame before it is shown

/** Lets `fn(frame, html)` set up every frame of a drawing before it is shown. */
export function onFrame(fn) { frameHook = fn; }

/** The drawing's actions can be used only while there is a drawing to act on. */
export function syncToolbar() {
  const none = !state.html;
  for (const id of ['editBtn', 'openBtn', 'copyBtn', 'exportBtn', 'exportMore']) {
    const b = $(id);
    if (b.dataset.title === undefined) b.dataset.title = b.title;
    b.disabled = none;
    b.title = none ? '还没有图稿：先在下方对话中描述需求，生成后就可以使用' : b.dataset.title;
  }
}

/**
 * Shows a drawing, fitted to the box; with keepZoom at the scale and place of the one before; with
 * overOld the one before stays on show until this one is ready.
 */
export function showFrame(h, keepZoom, overOld = false) {
  delete $('previewBody').dataset.draft;
  const url = URL.createObjectURL(new Blob([h], { type: 'text/html;charset=utf-8' }));
  const frame = document.createElement('iframe');
  // The drawing runs scripts of its own but never shares the page's origin, so it cannot call the API.
  frame.setAttribute('sandbox', 'allow-scripts');
  frame.title = '架构图预览';
  if (frameHook) frameHook(frame, h);
  frame.src = url;
  showScaled(frame, h, keepZoom, { overOld });
  if (overOld) revokeLater(frameURL);
  else if (frameURL) URL.revokeObjectURL(frameURL);
  frameURL = url;
  syncToolbar();
}

// A drawing left on show until the next one is ready still needs its address meanwhile.
function revokeLater(url) {
  if (url) setTimeout(() => URL.revokeObjectURL(url), 10000);
}

export function showPlaceholder(icon, text, hint) {
  delete $('previewBody').dataset.draft;
  const ph = el('div', 'ph');
  ph.append(el('div', 'ph-icon', icon), el('div', 'ph-text', text));
  if (hint) ph.append(el('div', 'ph-hint', hint));
  dropView();
  $('previewBody').replaceChildren(ph);
  if (frameURL) { URL.revokeObjectURL(frameURL); frameURL = null; }
  syncToolbar();
}

export function showGenerating() {
  const g = el('div', 'gen');
  const track = el('div', 'gen-track');
  track.append(el('div', 'gen-bar'));
  g.append(el('div', 'gen-icon', '⏳'), el('div', 'gen-text', 'AI 正在生成架构图...'), track);
  dropView();
  delete $('previewBody').dataset.draft;
  $('previewBody').replaceChildren(g);
  syncToolbar();
}

/** Whether the box shows a draft of the drawing being written. */
export function showingDraft() {
  return $('previewBody').dataset.draft === '1';
}

/**
 * A draft of the drawing while the reply is written, in place of the generating indicator and
 * marked as such. It is not the diagram's drawing: the toolbar's actions keep to the stored one.
 */
export function showDraft(h) {
  const body = $('previewBody');
  if (!body.querySelector('.gen') && !showingDraft()) return;
  const frame = document.createElement('iframe');
  frame.setAttribute('sandbox', 'allow-scripts');
  frame.title = '架构图草稿（生成中）';
  const url = URL.createObjectURL(new Blob([h], { type: 'text/html;charset=utf-8' }));
  frame.src = url;
  // From one draft to the next the view is kept and the last draft stays until the next is ready,
  // so the drawing grows in place without a blank.
  const growing = showingDraft();
  showScaled(frame, h, growing, { overOld: growing });
  revokeLater(frameURL);
  frameURL = url;
  body.dataset.draft = '1';
  body.append(el('div', 'draft-badge', '草稿 · 正在生成'));
  syncToolbar();
}

/** A line under the generating indicator: how far the document has come. */
export function noteGenerating(text) {
  const g = $('previewBody').querySelector('.gen');
  if (!g) return;
  const note = g.querySelector('.gen-note') || g.appendChild(el('div', 'gen-note'));
  if (note.textContent !== text) note.textContent = text;
}

// After a reply without a drawing, or a failed request, the preview must not keep the
// generating indicator: fall back to the drawing on show, or say what happened.
export function leaveGenerating(icon, text, hint) {
  if (!$('previewBody').querySelector('.gen') && !showingDraft()) return;
  if (state.html) showFrame(state.html);
  else showPlaceholder(icon, text, hint);
}

const escapeAttr = (t) => t.replace(/&/g, '&amp;').replace(/"/g, '&quot;');
const escapeText = (t) => t.replace(/&/g, '&amp;').replace(/</g, '&lt;');

/**
 * The page a new window shows for the drawing. A blob: address has this page's origin, so the
 * drawing is not the blob itself: it sits in a frame sandboxed as the preview's (scripts, but an
 * origin of its own), and can reach neither the studio's API nor the window that opened it.
 */
function previewPage(html, name) {
  return '<!DOCTYPE html><html lang="zh-CN"><head><meta charset="utf-8">' +
    '<meta name="viewport" content="width=device-width, initial-scale=1">' +
    '<title>' + escapeText(name ? name + ' · Corvane Studio' : 'Corvane Studio') + '</title>' +
    '</head><body style="margin:0;height:100vh;overflow:hidden">' +
    '<iframe sandbox="allow-scripts" title="架构图" style="display:block;border:0;width:100%;height:100%" srcdoc="' +
    escapeAttr(html) + '"></iframe></body></html>';
}

function openPreview() {
  if (!state.html) return;
  const url = URL.createObjectURL(new Blob([previewPage(state.html, state.curName)], { type: 'text/html;charset=utf-8' }));
  // No opener: the window gets no handle on this one.
  window.open(url, '_blank', 'noopener,noreferrer');
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

async function copyHTML() {
  const html = state.html;
  if (!html) return;
  try {
    await navigator.clipboard.writeText(html);
    setStatus('已复制');
    return;
  } catch (e) { /* fall back to the copy command below */ }
  const ta = document.createElement('textarea');
  ta.value = html;
  ta.setAttribute('readonly', '');
  ta.style.cssText = 'position:fixed;top:0;left:0;width:1px;height:1px;opacity:0;';
  document.body.append(ta);
  ta.select();
  let ok = false;
  try { ok = document.execCommand('copy'); } catch (e) { ok = false; }
  ta.remove();
  if (ok) setStatus('已复制');
  else { setStatus('复制失败'); toast('浏览器不允许访问剪贴板，请改用「导出」保存 HTML 文件。', 'err'); }
}

function exportHTML() {
  if (!state.curId) return;
  if (!state.html) {
    toast('这个架构图还没有图稿，无法导出：先在下方对话中描述需求，生成后再导出。', 'err');
    return;
  }
  window.location.href = API + '/diagrams/' + encodeURIComponent(state.curId) + '/export';
}

// ---------- the picture as SVG or PNG ----------

function saveBlob(blob, name) {
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

// The picture of the drawing on show, or null after saying why there is none.
function picture() {
  if (!state.curId) return null;
  if (!state.html) { exportHTML(); return null; }
  const pic = standaloneSVG(state.html);
  if (!pic) toast('这个图稿里没有可以单独导出的图形，请改用 HTML 导出。', 'err');
  return pic;
}

// The diagram's current name, for the file.
async function currentName(id) {
  try { return (await api('/diagrams/' + encodeURIComponent(id))).diagram.name; } catch (e) { return ''; }
}

// The PNG's background follows the page's look; only a light page gets a white one.
const background = () => (document.body.getAttribute('data-theme') === 'light' ? '#ffffff' : '#1e1e2e');

async function exportAs(kind) {
  if (kind === 'html') { exportHTML(); return; }
  const id = state.curId;
  const pic = picture();
  if (!pic) return;
  try {
    if (kind === 'copy-png') {
      // The promise goes to the clipboard at once, while the click still counts as the user's.
      await navigator.clipboard.write([new ClipboardItem({ 'image/png': renderPNG(pic, 2, background()) })]);
      setStatus('已复制 PNG');
    } else if (kind === 'svg') {
      saveBlob(new Blob([pic.text], { type: 'image/svg+xml' }), fileName(await currentName(id), 'svg'));
    } else if (kind === 'png') {
      const png = await renderPNG(pic, 2, background());
      saveBlob(png, fileName(await currentName(id), 'png'));
    }
  } catch (e) {
    notifyError(kind === 'copy-png' ? '复制 PNG 失败' : '导出失败', e);
  }
}

function setMenu(open) {
  $('exportMenu').hidden = !open;
  $('exportMore').setAttribute('aria-expanded', String(open));
  if (open) $('exportMenu').querySelector('button').focus();
}

function initExportMenu() {
  $('exportMore').addEventListener('click', (e) => {
    e.stopPropagation();
    if (!state.curId) return;
    if (!state.html) { exportHTML(); return; }
    setMenu($('exportMenu').hidden);
  });
  $('exportMenu').addEventListener('click', (e) => {
    const item = e.target.closest('button[data-kind]');
    if (!item) return;
    setMenu(false);
    exportAs(item.dataset.kind);
  });
  document.addEventListener('click', (e) => {
    if (!$('exportMenu').hidden && !e.target.closest('#exportMenu')) setMenu(false);
  });
  $('exportMenu').addEventListener('keydown', (e) => {
    const items = [...$('exportMenu').querySelectorAll('button')];
    const at = items.indexOf(document.activeElement);
    if (e.key === 'Escape') { setMenu(false); $('exportMore').focus(); }
    else if (e.key === 'ArrowDown') items[(at + 1) % items.length].focus();
    else if (e.key === 'ArrowUp') items[(at - 1 + items.length) % items.length].focus();
    else return;
    e.preventDefault();
    e.stopPropagation();
  });
}

export function initPreview() {
  $('openBtn').addEventListener('click', openPreview);
  $('copyBtn').addEventListener('click', copyHTML);
  $('exportBtn').addEventListener('click', exportHTML);
  initExportMenu();
  initViewport();
  syncToolbar();
}
