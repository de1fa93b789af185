// The preview box and its actions: the drawing in a sandboxed frame, placeholders, the generating
// indicator; opening, copying and exporting the drawing.
import { API } from './api.mjs';
import { state } from './state.mjs';
import { $, el, setStatus, toast } from './ui.mjs';

let frameURL = null;

export function showFrame(h) {
  const url = URL.createObjectURL(new Blob([h], { type: 'text/html;charset=utf-8' }));
  const frame = document.createElement('iframe');
  // The drawing runs scripts of its own but never shares the page's origin, so it cannot call the API.
  frame.setAttribute('sandbox', 'allow-scripts');
  frame.title = '架构图预览';
  frame.src = url;
  $('previewBody').replaceChildren(frame);
  if (frameURL) URL.revokeObjectURL(frameURL);
  frameURL = url;
}

export function showPlaceholder(icon, text, hint) {
  const ph = el('div', 'ph');
  ph.append(el('div', 'ph-icon', icon), el('div', 'ph-text', text));
  if (hint) ph.append(el('div', 'ph-hint', hint));
  $('previewBody').replaceChildren(ph);
  if (frameURL) { URL.revokeObjectURL(frameURL); frameURL = null; }
}

export function showGenerating() {
  const g = el('div', 'gen');
  const track = el('div', 'gen-track');
  track.append(el('div', 'gen-bar'));
  g.append(el('div', 'gen-icon', '⏳'), el('div', 'gen-text', 'AI 正在生成架构图...'), track);
  $('previewBody').replaceChildren(g);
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
  if (!$('previewBody').querySelector('.gen')) return;
  if (state.html) showFrame(state.html);
  else showPlaceholder(icon, text, hint);
}

function openPreview() {
  if (!state.html) return;
  const url = URL.createObjectURL(new Blob([state.html], { type: 'text/html;charset=utf-8' }));
  // No opener: the drawing gets no handle on this window.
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

export function initPreview() {
  $('openBtn').addEventListener('click', openPreview);
  $('copyBtn').addEventListener('click', copyHTML);
  $('exportBtn').addEventListener('click', exportHTML);
}
