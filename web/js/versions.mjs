// The strip of a diagram's versions under the preview: newest first, the one on file marked;
// a click looks at a version (at the same zoom), "恢复" makes it the drawing on file again,
// Alt+← / Alt+→ step to an older / newer one.
import { api } from './api.mjs';
import { showFrame } from './preview.mjs';
import { state } from './state.mjs';
import { $, el, setStatus, notifyError } from './ui.mjs';

let list = [];       // the versions as listed, newest first
let viewing = 0;     // the number of the version on show; the newest when 0
let forId = null;    // the diagram the strip belongs to
let asked = 0;       // the number of the version being fetched to be shown; 0 when none
let looks = 0;       // counts the looks: an answer for an older one is dropped, only the last shows

function when(v) {
  const t = typeof v === 'number' ? new Date(v < 1e12 ? v * 1000 : v) : new Date(v);
  if (Number.isNaN(t.getTime())) return String(v || '');
  const p = (n) => String(n).padStart(2, '0');
  return `${p(t.getMonth() + 1)}-${p(t.getDate())} ${p(t.getHours())}:${p(t.getMinutes())}`;
}

const newest = () => (list.length ? list[0].number : 0);
const shown = () => viewing || newest();

function draw() {
  const strip = $('versionStrip');
  strip.hidden = list.length === 0;
  const chips = list.map((v) => {
    const b = el('button', 'v-chip');
    b.type = 'button';
    b.dataset.n = String(v.number);
    b.setAttribute('role', 'option');
    b.setAttribute('aria-selected', String(v.number === shown()));
    if (v.number === newest()) b.classList.add('current');
    if (v.number === shown()) b.classList.add('viewing');
    b.title = (v.request || '') + (v.number === newest() ? '（当前）' : '');
    b.append(el('span', 'v-num', 'v' + v.number), el('span', 'v-time', when(v.created_at)),
      el('span', 'v-req', v.request || '—'));
    return b;
  });
  $('versionList').replaceChildren(...chips);
  $('restoreBtn').hidden = shown() === newest();
  const on = $('versionList').querySelector('.viewing');
  if (on) on.scrollIntoView({ block: 'nearest', inline: 'nearest' });
}

/** Reads the current diagram's versions into the strip; the newest is shown as on file. */
export async function loadVersions() {
  const id = state.curId;
  if (forId !== id) { viewing = 0; forId = id; dropLook(); }
  if (!id) { list = []; draw(); return; }
  let r;
  try { r = await api('/diagrams/' + encodeURIComponent(id) + '/versions'); } catch (e) { r = null; }
  if (state.curId !== id) return;
  list = r && Array.isArray(r.versions) ? r.versions : [];
  if (!list.some((v) => v.number === viewing)) viewing = 0;
  draw();
}

/** Forgets what was looked at: the drawing on file is on show again (after a new one or a switch). */
export function resetVersions() {
  viewing = 0;
  dropLook();
  loadVersions();
}

// A version still on its way must not replace what was shown after it was asked for.
function dropLook() {
  looks++;
  asked = 0;
}

async function look(n) {
  const id = state.curId;
  if (!id) return;
  if (n === shown()) {
    if (asked) dropLook(); // back to the one on show before another one arrived
    return;
  }
  if (n === newest()) {
    dropLook();
    viewing = 0;
    if (state.html) showFrame(state.html, true);
    draw();
    return;
  }
  const mine = ++looks;
  asked = n;
  let r;
  try { r = await api('/diagrams/' + encodeURIComponent(id) + '/versions/' + n); } catch (e) {
    if (mine === looks) { asked = 0; notifyError('无法读取版本', e); }
    return;
  }
  if (mine !== looks) return;
  asked = 0;
  if (state.curId !== id || !r || !r.version) return;
  viewing = n;
  showFrame(r.version.html_content || '', true);
  draw();
}

async function restore() {
  const id = state.curId, n = shown();
  if (!id || n === newest()) return;
  dropLook();
  let r;
  try {
    r = await api('/diagrams/' + encodeURIComponent(id) + '/versions/' + n + '/restore', { method: 'POST', body: {} });
  } catch (e) { notifyError('恢复失败', e); return; }
  if (state.curId !== id || !r || !r.diagram) return;
  state.html = r.diagram.html_content || '';
  viewing = 0;
  if (state.html) showFrame(state.html, true);
  setStatus('已恢复 v' + n);
  await loadVersions();
}

function step(by) {
  if (!list.length) return;
  // From the one on its way, so that quick presses each take a step.
  const at = list.findIndex((v) => v.number === (asked || shown()));
  const next = list[Math.min(list.length - 1, Math.max(0, at + by))];
  if (next) look(next.number);
}

export function initVersions() {
  $('versionList').addEventListener('click', (e) => {
    const chip = e.target.closest('.v-chip');
    if (chip) look(Number(chip.dataset.n));
  });
  $('restoreBtn').addEventListener('click', restore);
  document.addEventListener('keydown', (e) => {
    if (!e.altKey || e.ctrlKey || e.metaKey || e.shiftKey || !list.length) return;
    if (e.target.closest && e.target.closest('input, textarea, select')) return;
    if (e.key === 'ArrowLeft') step(1);        // older
    else if (e.key === 'ArrowRight') step(-1); // newer
    else return;
    e.preventDefault();
  });
}
