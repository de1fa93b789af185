// The code view ("</> 代码"): the diagram document as JSON text with line numbers. Text that is
// not JSON, or a document the renderer refuses, is shown with its error at its line and nothing
// is stored; a valid one is applied as any other edit.
import { $, el } from './ui.mjs';

let hooks = { apply: async () => {}, onToggle: () => {} };
let shownText = ''; // the text as last filled in, to tell the user's own changes apart

export const codeOpen = () => !$('codeView').hidden;

/** Opens the view with `doc` (the user's unapplied changes stay); null closes it. */
export function showCode(doc) {
  const view = $('codeView');
  if (doc === null || doc === undefined) {
    if (!view.hidden) { view.hidden = true; hooks.onToggle(false); }
    return;
  }
  const text = JSON.stringify(doc, null, 2);
  const box = $('codeText');
  const wasOpen = !view.hidden;
  if (!wasOpen || box.value === shownText) {
    box.value = text;
    shownText = text;
    showError(null);
  }
  view.hidden = false;
  numberLines();
  if (!wasOpen) { hooks.onToggle(true); box.focus(); box.setSelectionRange(0, 0); box.scrollTop = 0; }
}

function numberLines(errLine = 0) {
  const count = $('codeText').value.split('\n').length;
  const rows = [];
  for (let n = 1; n <= count; n++) rows.push(el('div', n === errLine ? 'err' : '', String(n)));
  $('codeLines').replaceChildren(...rows);
  $('codeLines').scrollTop = $('codeText').scrollTop;
}

function showError(err) {
  const box = $('codeError');
  box.hidden = !err;
  box.textContent = err ? `第 ${err.line} 行：${err.message}` : '';
  $('codeText').setAttribute('aria-invalid', String(Boolean(err)));
  numberLines(err ? err.line : 0);
  if (!err) return;
  // The line with the error is brought into view and the caret put at its start.
  const t = $('codeText');
  const lines = t.value.split('\n');
  const at = lines.slice(0, err.line - 1).reduce((n, l) => n + l.length + 1, 0);
  t.focus();
  t.setSelectionRange(at, at + (lines[err.line - 1] || '').length);
  const lh = parseFloat(getComputedStyle(t).lineHeight) || 18;
  t.scrollTop = Math.max(0, (err.line - 3) * lh);
  $('codeLines').scrollTop = t.scrollTop;
}

const lineAt = (text, pos) => text.slice(0, Math.max(0, pos)).split('\n').length;

/** Where JSON.parse stopped, as the engine words it: a line and column, or a position. */
export function jsonErrorLine(text, message) {
  const lc = /line (\d+) column \d+/.exec(message);
  if (lc) return Number(lc[1]);
  const pos = /position (\d+)/.exec(message);
  if (pos) return lineAt(text, Number(pos[1]));
  return lineAt(text, text.length);
}

/**
 * The line a renderer's reason points at: the first member or value it quotes that the text
 * holds (a "nodes" list that is missing names the type's line instead); else line 1.
 */
export function refusalLine(text, message) {
  const quoted = [...message.matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((m) => m[1]);
  const words = [...message.matchAll(/\b([a-z][a-z_]*)\b/g)].map((m) => m[1]);
  for (const q of quoted) {
    const at = text.indexOf(JSON.stringify(q));
    if (at >= 0) return lineAt(text, at);
  }
  for (const w of ['diagram_type', ...words]) {
    const m = new RegExp('"' + w + '"\\s*:').exec(text);
    if (m) return lineAt(text, m.index);
  }
  return 1;
}

async function apply() {
  const text = $('codeText').value;
  let doc;
  try {
    doc = JSON.parse(text);
  } catch (e) {
    showError({ line: jsonErrorLine(text, String(e.message)), message: 'JSON 格式有误，没有保存。（' + String(e.message) + '）' });
    return;
  }
  if (!doc || typeof doc !== 'object' || Array.isArray(doc)) {
    showError({ line: 1, message: '图稿文档必须是一个 JSON 对象 { ... }，没有保存' });
    return;
  }
  try {
    await hooks.apply(doc);
  } catch (e) {
    const why = e && e.message ? e.message : String(e);
    const refused = e && e.fromService;
    showError({ line: refused ? refusalLine(text, why) : 1, message: (refused ? '无法绘制这个文档：' : '') + why + '，没有保存' });
    return;
  }
  shownText = $('codeText').value;
  showError(null);
}

export function initCodeView(h) {
  hooks = h;
  const t = $('codeText');
  // An error is about the text as it was applied: once the text changes it no longer applies.
  t.addEventListener('input', () => {
    if (!$('codeError').hidden) { $('codeError').hidden = true; t.setAttribute('aria-invalid', 'false'); }
    numberLines();
  });
  t.addEventListener('scroll', () => { $('codeLines').scrollTop = t.scrollTop; });
  t.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) { e.preventDefault(); apply(); }
    else if (e.key === 'Escape') { e.preventDefault(); showCode(null); $('codeBtn').focus(); }
  });
  $('codeApplyBtn').addEventListener('click', apply);
  $('codeCloseBtn').addEventListener('click', () => { showCode(null); $('codeBtn').focus(); });
}
