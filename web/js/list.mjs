// The diagram list in the sidebar: diagrams grouped by folder, filtered by the search box.
import { api } from './api.mjs';
import { state } from './state.mjs';
import { $, el, notifyError } from './ui.mjs';

const collapsed = new Set(); // folded folder groups
let listSeq = 0;             // only the newest list drawing may replace the list
let listDrawn = false;
let actions = { select() {}, rename() {}, remove() {} };

function listHint(lines, isErr) {
  const box = el('div', 'list-empty' + (isErr ? ' err' : ''));
  lines.forEach((line, i) => { if (i) box.append(document.createElement('br')); box.append(line); });
  $('diagramList').replaceChildren(box);
}

// Rows are cloned from two prototypes and their clicks handled by one listener on the list, so a
// library of hundreds of diagrams redraws in a few milliseconds.
const ROW_PROTO = (() => {
  const row = el('div', 'd-item');
  row.tabIndex = 0;
  const acts = el('span', 'd-actions');
  const ren = el('button', 'icon-btn', '✏️');
  ren.title = '重命名 / 移动';
  ren.dataset.act = 'rename';
  const del = el('button', 'icon-btn', '🗑');
  del.title = '删除';
  del.dataset.act = 'delete';
  acts.append(ren, del);
  row.append(el('span', 'd-icon'), el('span', 'd-name'), acts);
  return row;
})();
const FOLDER_PROTO = (() => {
  const row = el('div', 'f-item');
  row.tabIndex = 0;
  row.append(el('span', 'f-chev'), el('span', 'f-name'));
  return row;
})();

function diagramRow(it, nested) {
  const row = ROW_PROTO.cloneNode(true);
  if (nested) row.classList.add('nested');
  if (it.id === state.curId) row.classList.add('active');
  const name = String(it.name);
  row.dataset.id = it.id;
  row.dataset.name = name;
  row.title = name;
  row.firstChild.textContent = it.icon;
  row.children[1].textContent = name;
  return row;
}

function folderRow(name, count) {
  const row = FOLDER_PROTO.cloneNode(true);
  row.dataset.folder = name;
  row.firstChild.textContent = collapsed.has(name) ? '▶' : '▼';
  row.lastChild.textContent = '📁 ' + name + ' (' + count + ')';
  return row;
}

function onListActivate(e) {
  const target = e.target;
  const btn = target.closest('.icon-btn');
  const row = target.closest('.d-item');
  if (row) {
    if (btn && btn.dataset.act === 'rename') actions.rename(row.dataset.id, row.dataset.name);
    else if (btn && btn.dataset.act === 'delete') actions.remove(row.dataset.id);
    else if (!btn) actions.select(row.dataset.id);
    return;
  }
  const folder = target.closest('.f-item');
  if (folder) {
    const name = folder.dataset.folder;
    if (collapsed.has(name)) collapsed.delete(name); else collapsed.add(name);
    loadList();
  }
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
  if (!items.length) { listHint(['暂无架构图', '点击「新建」创建第一个']); return; }

  const folderList = folders.slice();
  for (const f of state.localFolders) if (!folderList.includes(f)) folderList.push(f);
  const known = new Set(folderList);

  const q = $('searchBox').value.trim().toLowerCase();
  const matches = (it) => !q || String(it.name).toLowerCase().includes(q);

  const frag = document.createDocumentFragment();
  const byFolder = new Map();
  for (const it of items) {
    if (it.folder && known.has(it.folder)) {
      if (!byFolder.has(it.folder)) byFolder.set(it.folder, []);
      byFolder.get(it.folder).push(it);
    } else if (matches(it)) {
      frag.append(diagramRow(it, false));
    }
  }
  let shown = frag.childNodes.length;
  for (const name of folderList) {
    const inside = (byFolder.get(name) || []).filter(matches);
    if (q && !inside.length) continue;
    frag.append(folderRow(name, inside.length));
    shown++;
    if (!collapsed.has(name)) for (const it of inside) frag.append(diagramRow(it, true));
  }
  if (q && !shown) { listHint(['没有名称包含「' + $('searchBox').value.trim() + '」的架构图']); return; }
  $('diagramList').replaceChildren(frag);
}

export function markCurrentRow() {
  for (const row of $('diagramList').querySelectorAll('.d-item')) row.classList.toggle('active', row.dataset.id === state.curId);
}

/** Wires the list; a row's click opens, renames or deletes its diagram through these handlers. */
export function initList(handlers) {
  actions = handlers;
  const list = $('diagramList');
  list.addEventListener('click', onListActivate);
  list.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && e.target.matches('.d-item, .f-item')) onListActivate(e);
  });
  $('searchBox').addEventListener('input', loadList);
}
