// Small helpers for the page's elements, the status line, transient messages and the theme.
import { explain } from './errors.mjs';

export function $(id) { return document.getElementById(id); }

export function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

export function setStatus(text, info) {
  $('statusText').textContent = text;
  if (info !== undefined) $('statusInfo').textContent = info;
}

let toastTimer = 0;
export function toast(msg, kind) {
  const t = $('toast');
  t.textContent = msg;
  t.className = 'show' + (kind === 'err' ? ' err' : '');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => { t.className = kind === 'err' ? 'err' : ''; }, kind === 'err' ? 6000 : 3000);
}

// Says what failed and why; a text of the service's own comes with what it means, when known.
export function notifyError(what, e) {
  console.error(what, e);
  let msg = what + '：' + (e && e.message ? e.message : String(e));
  const hint = e && e.fromService ? explain(e.message) : '';
  if (hint) msg += ' ' + hint;
  toast(msg, 'err');
}

// ---------- theme ----------

export function readTheme() {
  try { return localStorage.getItem('theme') || 'dark'; } catch (e) { return 'dark'; }
}

export function applyTheme(t) {
  document.body.setAttribute('data-theme', t);
  $('themeBtn').textContent = t === 'dark' ? '☀️' : '🌙';
}

export function toggleTheme() {
  const next = document.body.getAttribute('data-theme') === 'dark' ? 'light' : 'dark';
  applyTheme(next);
  try { localStorage.setItem('theme', next); } catch (e) { toast('浏览器不允许保存设置，主题只在本次打开时有效。', 'err'); }
}
