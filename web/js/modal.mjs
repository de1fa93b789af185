// How every dialog of the page behaves: it takes the focus when it opens and keeps Tab inside,
// Esc or a click on the dimmed backdrop closes it, Enter in one of its fields submits it, and on
// closing the focus goes back to whatever opened it. Dialogs can stand on one another (settings
// asks the confirm dialog); only the topmost one listens.
import { $ } from './ui.mjs';

const stack = [];            // open dialogs, the topmost last: { overlay, opener }
const behaviour = new Map(); // overlay id -> { submit, onClose }
const madeInert = new Set(); // what this module made inert, so that only that is given back

const TABBABLE = 'button, [href], input, select, textarea, [tabindex]';
const FIELD = 'input:not([type="hidden"]), select, textarea';

// Can take the focus now: shown, enabled, not behind a dialog.
function focusable(e) {
  return e.isConnected && !e.disabled && e.getClientRects().length > 0 && !e.closest('[inert]');
}

// Is also one of the stops of Tab.
function usable(e) {
  return e.tabIndex >= 0 && focusable(e);
}

function tabbables(box) {
  return [...box.querySelectorAll(TABBABLE)].filter(usable);
}

function top() { return stack[stack.length - 1]; }
function boxOf(overlay) { return overlay.querySelector('.modal') || overlay; }

// While a dialog is open the page behind it (and any dialog under the topmost) takes no focus,
// no pointer and is hidden from assistive technology. Live regions stay, so a message still reads.
function updateInert() {
  const want = new Set();
  if (stack.length) {
    for (const e of document.body.children) {
      if (e.matches('.modal-overlay, [aria-live], [role="status"], [role="alert"], script, template')) continue;
      want.add(e);
    }
    for (const d of stack.slice(0, -1)) want.add(d.overlay);
  }
  for (const e of madeInert) if (!want.has(e)) { e.inert = false; madeInert.delete(e); }
  for (const e of want) if (!e.inert) { e.inert = true; madeInert.add(e); }
}

function resolveEl(x) { return typeof x === 'string' ? $(x) : x; }

/** The first field of the dialog, else its first button: where the focus goes when none is named. */
function firstStop(overlay) {
  const box = boxOf(overlay);
  const body = box.querySelector('.modal-body') || box;
  const field = [...body.querySelectorAll(FIELD)].find(usable);
  if (field) return field;
  const buttons = tabbables(box).filter((e) => !e.classList.contains('modal-close'));
  return buttons[0] || tabbables(box)[0] || box;
}

/** Moves the focus into an open dialog: to `target` when given and usable, else its first stop. */
export function focusInside(id, target) {
  const overlay = $(id);
  const t = resolveEl(target);
  const el = t && overlay.contains(t) && usable(t) ? t : firstStop(overlay);
  if (el === boxOf(overlay) && el.tabIndex < 0) el.tabIndex = -1;
  el.focus();
}

/**
 * Sets how a dialog answers: `submit()` for Enter in one of its fields, `onClose()` after it was
 * closed in any way (Esc, backdrop, ✕ or closeModal).
 */
export function defineModal(id, { submit, onClose } = {}) {
  behaviour.set(id, { submit, onClose });
}

/**
 * Shows a dialog above whatever is open and moves the focus into it (`focus`: an element or id).
 * Opening one that is already open brings it to the top and keeps who opened it first.
 */
export function openModal(id, { focus } = {}) {
  const overlay = $(id);
  let entry = stack.find((d) => d.overlay === overlay);
  if (entry) stack.splice(stack.indexOf(entry), 1);
  else entry = { overlay, opener: document.activeElement };
  stack.push(entry);
  overlay.classList.add('show');
  updateInert();
  focusInside(id, focus);
}

export function isOpen(id) { return stack.some((d) => d.overlay.id === id); }

// Where the focus goes when the element that opened a dialog is gone: into the dialog below, else
// the chat's input box, else the diagram list.
function fallbackFocus() {
  const below = top();
  if (below) { focusInside(below.overlay.id); return; }
  for (const id of ['inputBox', 'diagramList']) {
    const e = $(id);
    if (e && usable(e)) { e.focus(); return; }
  }
  const row = document.querySelector('#diagramList [tabindex="0"]');
  if (row && usable(row)) row.focus();
}

/** Hides a dialog, gives the page back its focus, then tells the dialog's onClose. */
export function closeModal(id) {
  const overlay = $(id);
  const i = stack.findIndex((d) => d.overlay === overlay);
  overlay.classList.remove('show');
  if (i < 0) return;
  const [entry] = stack.splice(i, 1);
  updateInert();
  // Only the topmost dialog hands the focus back; one closed from below leaves it where it is.
  if (i === stack.length) {
    // A button that shows only under the pointer or on its row's focus may be hidden by now;
    // its row (the nearest element that takes the focus) stands in for it.
    const o = entry.opener;
    const back = o && o !== document.body && (focusable(o) ? o : o.parentElement && o.parentElement.closest('[tabindex]'));
    if (back && focusable(back)) back.focus();
    else fallbackFocus();
  }
  const b = behaviour.get(id);
  if (b && b.onClose) b.onClose();
}

// Enter from a field submits; a button, a link or a text area keeps its own Enter, and so does an
// input method that is still composing (its Enter picks the characters).
function onEnter(e, overlay) {
  if (e.key !== 'Enter' || e.isComposing || e.keyCode === 229) return;
  if (e.shiftKey || e.ctrlKey || e.altKey || e.metaKey) return;
  if (!e.target.matches(FIELD) || e.target.matches('textarea')) return;
  const b = behaviour.get(overlay.id);
  if (!b || !b.submit) return;
  e.preventDefault();
  b.submit();
}

function onTab(e, overlay) {
  const stops = tabbables(boxOf(overlay));
  if (!stops.length) { e.preventDefault(); return; }
  const first = stops[0], last = stops[stops.length - 1];
  const inside = overlay.contains(document.activeElement);
  if (e.shiftKey && (!inside || document.activeElement === first)) { e.preventDefault(); last.focus(); }
  else if (!e.shiftKey && (!inside || document.activeElement === last)) { e.preventDefault(); first.focus(); }
}

function onKey(e) {
  const d = top();
  if (!d) return;
  if (e.key === 'Escape' && !e.isComposing) {
    // Taken here, before the page's own Esc (which stops a chat) can see it.
    e.preventDefault();
    e.stopPropagation();
    closeModal(d.overlay.id);
  } else if (e.key === 'Tab') {
    onTab(e, d.overlay);
  } else if (d.overlay.contains(e.target)) {
    onEnter(e, d.overlay);
  }
}

// A click closes the dialog only when it both started and ended on the backdrop: selecting text in
// a field and letting go outside the box is not a request to close.
function watchBackdrop(overlay) {
  let downOnBackdrop = false;
  overlay.addEventListener('pointerdown', (e) => { downOnBackdrop = e.target === overlay; });
  overlay.addEventListener('click', (e) => {
    const hit = downOnBackdrop && e.target === overlay;
    downOnBackdrop = false;
    if (hit && top() && top().overlay === overlay) closeModal(overlay.id);
  });
}

export function initModals() {
  for (const overlay of document.querySelectorAll('.modal-overlay')) watchBackdrop(overlay);
  window.addEventListener('keydown', onKey, true);
}
