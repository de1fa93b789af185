// The new, rename and confirm dialogs, and deleting a diagram.
import { api } from './api.mjs';
import { select, stopChatFor } from './chat.mjs';
import { loadList } from './list.mjs';
import { showPlaceholder } from './preview.mjs';
import { state } from './state.mjs';
import { resetVersions } from './versions.mjs';
import { $, setStatus, notifyError } from './ui.mjs';

let renameId = '';
let confirmResolve = null;

async function fillFolderSelect(sel, firstLabel) {
  let folders = [];
  try {
    const r = await api('/folders');
    folders = Array.isArray(r && r.folders) ? r.folders : [];
  } catch (e) {
    notifyError('无法读取目录列表', e);
  }
  const all = [...new Set([...folders, ...state.localFolders])].sort();
  sel.replaceChildren(new Option(firstLabel, ''), ...all.map((f) => new Option(f, f)));
}

function openNew() {
  $('newModal').classList.add('show');
  $('newType').value = 'file';
  toggleNewType();
  $('newFileName').focus();
  fillFolderSelect($('newFolder'), '根目录');
}

function toggleNewType() {
  const folder = $('newType').value === 'folder';
  $('newFileFields').hidden = folder;
  $('newFolderFields').hidden = !folder;
}

async function doCreate() {
  if ($('newType').value === 'folder') {
    const name = $('newFolderName').value.trim();
    if (name) { state.localFolders.add(name); loadList(); }
    closeNew();
    return;
  }
  const name = $('newFileName').value.trim() || '未命名';
  const btn = $('newCreateBtn');
  if (btn.disabled) return;
  btn.disabled = true;
  let r;
  try {
    r = await api('/diagrams', { body: { name: name, type: $('newDiagramType').value, folder: $('newFolder').value } });
  } catch (e) {
    notifyError('创建失败', e);
    return;
  } finally {
    btn.disabled = false;
  }
  if (r && r.diagram) select(r.diagram.id);
  closeNew();
  loadList();
}

function closeNew() { $('newModal').classList.remove('show'); }

export async function openRename(id, name) {
  renameId = id;
  $('renameInput').value = name;
  await fillFolderSelect($('renameFolder'), '不移动');
  $('renameModal').classList.add('show');
  $('renameInput').focus();
  $('renameInput').select();
}

async function doRename() {
  const name = $('renameInput').value.trim();
  if (!name) return;
  const id = renameId;
  const folder = $('renameFolder').value;
  try {
    await api('/diagrams/' + encodeURIComponent(id), { method: 'PUT', body: { name: name, folder: folder } });
  } catch (e) {
    notifyError('重命名失败', e);
    return;
  }
  if (folder) state.localFolders.add(folder);
  closeRename();
  loadList();
  if (id === state.curId) select(id);
}

function closeRename() { $('renameModal').classList.remove('show'); }

/** Asks a yes/no question; a second question replaces the first, whose promise never settles. */
export function confirmModal(msg) {
  $('confirmMsg').textContent = msg;
  $('confirmModal').classList.add('show');
  return new Promise((resolve) => { confirmResolve = resolve; });
}

function onConfirm(ok) {
  $('confirmModal').classList.remove('show');
  const resolve = confirmResolve;
  confirmResolve = null;
  if (resolve) resolve(ok);
}

export async function deleteDiagram(id) {
  if (!(await confirmModal('确定删除这个架构图？'))) return;
  stopChatFor(id);
  try {
    await api('/diagrams/' + encodeURIComponent(id), { method: 'DELETE' });
  } catch (e) {
    notifyError('删除失败', e);
    return;
  }
  if (id === state.curId) {
    state.curId = null;
    state.html = '';
    showPlaceholder('📊', '选择架构图或输入需求生成');
    setStatus('就绪', '');
    resetVersions();
  }
  loadList();
}

// Enter in a dialog's text field presses its button.
function onEnter(id, action) {
  $(id).addEventListener('keydown', (e) => { if (e.key === 'Enter' && !e.isComposing) action(); });
}

export function initDialogs() {
  $('newBtn').addEventListener('click', openNew);
  $('newCloseBtn').addEventListener('click', closeNew);
  $('newType').addEventListener('change', toggleNewType);
  $('newCreateBtn').addEventListener('click', doCreate);
  $('renameCloseBtn').addEventListener('click', closeRename);
  $('renameOkBtn').addEventListener('click', doRename);
  $('confirmNoBtn').addEventListener('click', () => onConfirm(false));
  $('confirmYesBtn').addEventListener('click', () => onConfirm(true));
  onEnter('newFileName', doCreate);
  onEnter('newFolderName', doCreate);
  onEnter('renameInput', doRename);
}
