// The diagram list in the sidebar: diagrams grouped by folder, filtered by the search box.
//
// For assistive technology and the keyboard the list is a tree kept flat in the DOM: folder rows
// and top-level diagrams at level 1, the diagrams inside an open folder at level 2. It has one
// tab stop (the focused row, else the open diagram's row, else the first row); the arrow keys,
// Home and End move between rows, Enter and Space act on a row, F2 renames and Delete deletes.
import { api } from './api.mjs';
import { state } from './state.mjs';
import { $, bdi, el, notifyError } from './ui.mjs';

const ROWS = '.d-item, .f-item';
const collapsed = new Set(); // folded folder groups
let listSeq = 0;             // only the newest list drawing may replace the list
let listDrawn = false;
let shown = null;            // the library as last fetched: folding redraws from it at once
let actions = { select() {}, rename() {}, remove() {} };

// An empty list or a search without a match is a message, not a tree without items: the box
// turns into a labelled group around a status line while it shows one. A line is a text or a list
// of texts and nodes.
function listHint(lines, isErr) {
  const box = el('div', 'list-empty' + (isErr ? ' err' : ''));
  box.setAttribute('role', isErr ? 'alert' : 'status');
  lines.forEach((line, i) => { if (i) box.append(document.createElement('br')); box.append(...[].concat(line)); });
  const list = $('diagramList');
  const hadFocus = focusedRow(list);
  list.setAttribute('role', 'group');
  list.replaceChildren(box);
  // The row that had the focus is gone (the last diagram was deleted): the hint points at 新建.
  if (hadFocus) $('newBtn').focus();
}

// Rows are cloned from two prototypes and their clicks and keys handled by listeners on the list,
// so a library of hundreds of diagrams redraws in a few milliseconds.
const ROW_PROTO = (() => {
  const row = el('div', 'd-item');
  row.tabIndex = -1;
  row.setAttribute('role', 'treeitem');
  row.setAttribute('aria-level', '1');
  const acts = el('span', 'd-actions');
  // Not tab stops of their own: F2 and Delete reach them from the row.
  const ren = el('button', 'icon-btn', '✏️');
  ren.title = '重命名 / 移动';
  ren.dataset.act = 'rename';
  const del = el('button', 'icon-btn', '🗑');
  del.title = '删除';
  del.dataset.act = 'delete';
  for (const b of [ren, del]) { b.type = 'button'; b.tabIndex = -1; }
  acts.append(ren, del);
  const icon = el('span', 'd-icon');
  icon.setAttribute('aria-hidden', 'true');
  row.append(icon, el('span', 'd-name'), acts);
  return row;
})();
const FOLDER_PROTO = (() => {
  const row = el('div', 'f-item');
  row.tabIndex = -1;
  row.setAttribute('role', 'treeitem');
  row.setAttribute('aria-level', '1');
  const chev = el('span', 'f-chev');
  chev.setAttribute('aria-hidden', 'true'); // aria-expanded says it
  // The name in a bdi of its own: a name in a right-to-left script, or with a direction control
  // in it, cannot reorder the count after it.
  const label = el('span', 'f-name');
  label.append('📁 ', bdi(''), '');
  row.append(chev, label);
  return row;
})();

function diagramRow(it, nested) {
  const row = ROW_PROTO.cloneNode(true);
  if (nested) {
    row.classList.add('nested');
    row.setAttribute('aria-level', '2');
  }
  if (it.id === state.curId) {
    row.classList.add('active');
    row.setAttribute('aria-selected', 'true');
  }
  const name = String(it.name);
  row.dataset.id = it.id;
  row.dataset.name = name;
  row.title = name;
  // Named by the diagram's name alone, not by everything inside (the buttons have names too).
  row.setAttribute('aria-label', name);
  row.firstChild.textContent = it.icon;
  row.children[1].textContent = name;
  const [ren, del] = row.lastChild.children;
  ren.setAttribute('aria-label', '重命名「' + name + '」');
  del.setAttribute('aria-label', '删除「' + name + '」');
  return row;
}

function folderRow(name, count) {
  const row = FOLDER_PROTO.cloneNode(true);
  const open = !collapsed.has(name);
  row.dataset.folder = name;
  row.setAttribute('aria-expanded', String(open));
  row.firstChild.textContent = open ? '▼' : '▶';
  const [, nameBox, countText] = row.lastChild.childNodes;
  nameBox.textContent = name;
  countText.data = ' (' + count + ')';
  return row;
}

// Positions within each level, so "3 of 5" can be read out although the rows are siblings.
function numberRows(rows) {
  rows.forEach((row, i) => {
    row.setAttribute('aria-posinset', String(i + 1));
    row.setAttribute('aria-setsize', String(rows.length));
  });
}

// Which row has the keyboard focus, if any, as what finds it again after a redraw.
function focusedRow(list) {
  const at = document.activeElement;
  const row = at && list.contains(at) ? at.closest(ROWS) : null;
  if (!row) return null;
  return { id: row.dataset.id, folder: row.dataset.folder, index: Array.prototype.indexOf.call(list.children, row) };
}

function findRow(list, key) {
  if (key.id !== undefined) return list.querySelector('.d-item[data-id="' + CSS.escape(key.id) + '"]');
  return list.querySelector('.f-item[data-folder="' + CSS.escape(key.folder) + '"]');
}

function setTabStop(list, row) {
  const old = list.querySelector(':scope > [tabindex="0"]');
  if (old === row) return;
  if (old) old.tabIndex = -1;
  if (row) row.tabIndex = 0;
}

// The tab stop after a redraw: the row that had the focus (which keeps it), else the same place
// when that row went away; without focus in the list, the open diagram's row, else the first.
function settleFocus(list, key) {
  let row = null;
  if (key) row = findRow(list, key) || list.children[Math.min(key.index, list.children.length - 1)] || null;
  if (!row) row = list.querySelector(':scope > .d-item.active') || list.firstElementChild;
  if (!row || !row.matches(ROWS)) return;
  setTabStop(list, row);
  if (key) row.focus();
}

function draw(items, folders) {
  if (!items.length) { listHint(['暂无架构图', '点击「新建」创建第一个']); return; }

  const folderList = folders.slice();
  for (const f of state.localFolders) if (!folderList.includes(f)) folderList.push(f);
  const known = new Set(folderList);

  const q = $('searchBox').value.trim().toLowerCase();
  const matches = (it) => !q || String(it.name).toLowerCase().includes(q);

  const frag = document.createDocumentFragment();
  const top = [];
  const byFolder = new Map();
  for (const it of items) {
    if (it.folder && known.has(it.folder)) {
      if (!byFolder.has(it.folder)) byFolder.set(it.folder, []);
      byFolder.get(it.folder).push(it);
    } else if (matches(it)) {
      top.push(frag.appendChild(diagramRow(it, false)));
    }
  }
  for (const name of folderList) {
    const inside = (byFolder.get(name) || []).filter(matches);
    if (q && !inside.length) continue;
    top.push(frag.appendChild(folderRow(name, inside.length)));
    if (!collapsed.has(name)) numberRows(inside.map((it) => frag.appendChild(diagramRow(it, true))));
  }
  if (q && !top.length) { listHint([['没有名称包含「', bdi($('searchBox').value.trim()), '」的架构图']]); return; }
  numberRows(top);
  const list = $('diagramList');
  const key = focusedRow(list);
  list.setAttribute('role', 'tree');
  list.replaceChildren(frag);
  settleFocus(list, key);
}

export async function loadList() {
  const seq = ++listSeq;
  let items, folders;
  try {
    // The summary form leaves out drawings and documents; older services ignore the parameter.
    // Both requests at once: the folders are only used when there are diagrams, but waiting for
    // one before asking for the other would double the time a redraw takes.
    const [d, f] = await Promise.all([api('/diagrams?summary=1'), api('/folders')]);
    items = Array.isArray(d && d.diagrams) ? d.diagrams : [];
    folders = Array.isArray(f && f.folders) ? f.folders : [];
  } catch (e) {
    if (seq !== listSeq) return;
    if (!listDrawn) listHint(['无法加载架构图列表', e.message], true);
    else notifyError('无法刷新架构图列表', e);
    return;
  }
  if (seq !== listSeq) return;
  listDrawn = true;
  shown = { items, folders };
  draw(items, folders);
}

/**
 * The open diagram as just read from the service. Selecting changes only the highlight, which
 * markCurrentRow has moved already, so the list is fetched again only when it is out of date for
 * this diagram: not listed yet, or listed with another name, icon or folder (changed elsewhere).
 */
export function checkListRow(d) {
  const same = (a, b) => (a ?? '') === (b ?? '');
  const it = shown && shown.items.find((x) => x.id === d.id);
  if (!it || !same(it.name, d.name) || !same(it.icon, d.icon) || !same(it.folder, d.folder)) loadList();
}

/** Moves the highlight, the selected state and (unless a row has the focus) the tab stop to the open diagram. */
export function markCurrentRow() {
  const list = $('diagramList');
  // Only the row that was marked and the one to mark are touched, whatever the list's length.
  const was = list.querySelector(':scope > .d-item.active');
  const row = state.curId ? findRow(list, { id: state.curId }) : null;
  if (was !== row) {
    // A single-select tree marks only the selected item.
    if (was) { was.classList.remove('active'); was.removeAttribute('aria-selected'); }
    if (row) { row.classList.add('active'); row.setAttribute('aria-selected', 'true'); }
  }
  if (!focusedRow(list)) settleFocus(list, null);
}

function toggleFolder(name) {
  if (collapsed.has(name)) collapsed.delete(name); else collapsed.add(name);
  if (shown) draw(shown.items, shown.folders); else loadList();
}

function onListClick(e) {
  const target = e.target;
  const btn = target.closest('.icon-btn');
  const row = target.closest('.d-item');
  if (row) {
    if (btn && btn.dataset.act === 'rename') actions.rename(row.dataset.id, row.dataset.name);
    else if (btn && btn.dataset.act === 'delete') actions.remove(row.dataset.id, row.dataset.name);
    else if (!btn) actions.select(row.dataset.id);
    return;
  }
  const folder = target.closest('.f-item');
  if (folder) toggleFolder(folder.dataset.folder);
}

function folderOf(row) {
  let r = row.previousElementSibling;
  while (r && !r.classList.contains('f-item')) r = r.previousElementSibling;
  return r;
}

function onListKey(e) {
  if (e.isComposing || e.altKey || e.ctrlKey || e.metaKey) return;
  const row = e.target.closest(ROWS);
  if (!row) return;
  const list = e.currentTarget;
  const folder = row.classList.contains('f-item') ? row.dataset.folder : null;
  const open = folder !== null && !collapsed.has(folder);
  let to = null;
  switch (e.key) {
    case 'ArrowDown': to = row.nextElementSibling; break;
    case 'ArrowUp': to = row.previousElementSibling; break;
    case 'Home': to = list.firstElementChild; break;
    case 'End': to = list.lastElementChild; break;
    case 'ArrowRight':
      if (folder !== null && !open) toggleFolder(folder);
      else if (open && row.nextElementSibling && row.nextElementSibling.classList.contains('nested')) to = row.nextElementSibling;
      break;
    case 'ArrowLeft':
      if (open) toggleFolder(folder);
      else if (row.classList.contains('nested')) to = folderOf(row);
      break;
    case 'Enter':
    case ' ':
      if (e.target !== row) return; // the row's buttons handle their own keys
      if (folder !== null) toggleFolder(folder); else actions.select(row.dataset.id);
      break;
    case 'F2':
      if (folder === null) actions.rename(row.dataset.id, row.dataset.name);
      break;
    case 'Delete':
      if (folder === null) actions.remove(row.dataset.id, row.dataset.name);
      break;
    default:
      return;
  }
  e.preventDefault();
  if (to && to.matches(ROWS)) to.focus();
}

/** Wires the list; a row's click or keys open, rename or delete its diagram through these handlers. */
export function initList(handlers) {
  actions = handlers;
  const list = $('diagramList');
  list.setAttribute('role', 'tree');
  list.setAttribute('aria-label', '架构图');
  list.addEventListener('click', onListClick);
  list.addEventListener('keydown', onListKey);
  // The tab stop follows the focus, however the row got it.
  list.addEventListener('focusin', (e) => {
    const row = e.target.closest(ROWS);
    if (row) setTabStop(list, row);
  });
  $('searchBox').addEventListener('input', loadList);
}
