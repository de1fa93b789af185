// Small helpers for the page's elements, the status line, transient messages and the theme.
import { explain } from './errors.mjs';

export function $(id) { return document.getElementById(id); }

export function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

// A name the user gave is kept apart from the text around it: a name in a right-to-left script,
// or with a direction control such as U+202E in it, would otherwise reorder what follows it
// (a count, the page's title, the rest of a question).
/** The name in an element of its own, for text built from nodes. */
export function bdi(name) {
  return el('bdi', '', String(name));
}

/** The name between FIRST STRONG ISOLATE and POP DIRECTIONAL ISOLATE, for plain strings. */
export function isolate(name) {
  return '\u2068' + name + '\u2069';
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

/** Says `text` to screen readers (the live region reads each new text once). */
export function announce(text) {
  const a = $('announcer');
  a.textContent = '';
  // A change in a later task is what makes the region speak a repeated text again.
  setTimeout(() => { a.textContent = text; }, 50);
}

let noticeTimer = 0;
/**
 * A notice at the corner that stays until closed or replaced: `text`, and a button `action` that
 * runs onAction and closes it. Used for news about a diagram the user is not looking at.
 */
export function showNotice(text, { action, onAction, err = false } = {}) {
  const n = $('notice');
  const close = el('button', 'icon-btn', '✕');
  close.setAttribute('aria-label', '关闭提示');
  close.addEventListener('click', hideNotice);
  const parts = [el('span', 'notice-text', text)];
  if (action) {
    const go = el('button', 'btn btn-sm', action);
    go.addEventListener('click', () => { hideNotice(); onAction(); });
    parts.push(go);
  }
  n.replaceChildren(...parts, close);
  n.classList.toggle('err', err);
  n.hidden = false;
  clearTimeout(noticeTimer);
  noticeTimer = setTimeout(hideNotice, 20000);
}

export function hideNotice() {
  clearTimeout(noticeTimer);
  $('notice').hidden = true;
}

/** The page's heading: the open diagram's name and kind, or a hint when none is open. */
export function setHeading(name, kind) {
  const h = $('docTitle');
  h.textContent = name || '未打开架构图';
  h.classList.toggle('none', !name);
  h.title = name || '';
  $('docKind').textContent = kind || '';
  document.title = name ? isolate(name) + ' · Corvane Studio' : 'Corvane Studio';
}

// ---------- what the browser keeps between visits ----------

/** The text kept under `key`, or null (also when the browser keeps nothing for the page). */
export function recall(key) {
  try { return localStorage.getItem(key); } catch (e) { return null; }
}

/** Keeps `value` under `key`; false when the browser refuses (the setting then lasts this visit). */
export function remember(key, value) {
  try { localStorage.setItem(key, value); return true; } catch (e) { return false; }
}

// ---------- theme ----------

export function readTheme() {
  return recall('theme') || 'dark';
}

export function applyTheme(t) {
  document.body.setAttribute('data-theme', t);
  $('themeBtn').textContent = t === 'dark' ? '☀️' : '🌙';
}

export function toggleTheme() {
  const next = document.body.getAttribute('data-theme') === 'dark' ? 'light' : 'dark';
  applyTheme(next);
  if (!remember('theme', next)) toast('浏览器不允许保存设置，主题只在本次打开时有效。', 'err');
}
