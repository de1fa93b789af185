// The new, rename and confirm dialogs, and deleting a diagram.
import { api } from './api.mjs';
import { closeDiagram, select, stopChatFor } from './chat.mjs';
import { loadList } from './list.mjs';
import { defineModal, openModal, closeModal, initModals } from './modal.mjs';
import { state } from './state.mjs';
import { $, bdi, notifyError } from './ui.mjs';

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
  $('newType').value = 'file';
  toggleNewType();
  openModal('newModal', { focus: 'newFileName' });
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
    closeModal('newModal');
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
  closeModal('newModal');
  loadList();
}

export async function openRename(id, name) {
  renameId = id;
  $('renameInput').value = name;
  await fillFolderSelect($('renameFolder'), '不移动');
  openModal('renameModal', { focus: 'renameInput' });
  $('renameInput').select();
}

async function doRename() {
  const name = $('renameInput').value.trim();
  if (!name) { $('renameInput').focus(); return; }
  const id = renameId;
  const folder = $('renameFolder').value;
  try {
    await api('/diagrams/' + encodeURIComponent(id), { method: 'PUT', body: { name: name, folder: folder } });
  } catch (e) {
    notifyError('重命名失败', e);
    return;
  }
  if (folder) state.localFolders.add(folder);
  closeModal('renameModal');
  loadList();
  if (id === state.curId) select(id);
}

/**
 * Asks a yes/no question, `msg`: a text, or a list of texts and nodes (a name in a bdi, see
 * ui.mjs). `yes` names the action, `danger` marks it as one that destroys
 * something (then "取消" has the focus). Esc, the backdrop and "取消" answer no. A second
 * question replaces the first, whose promise never settles.
 */
export function confirmModal(msg, { yes = '确定', danger = false } = {}) {
  $('confirmMsg').replaceChildren(...[].concat(msg));
  const btn = $('confirmYesBtn');
  btn.textContent = yes;
  btn.className = 'btn ' + (danger ? 'btn-danger' : 'btn-primary');
  openModal('confirmModal', { focus: danger ? 'confirmNoBtn' : btn });
  return new Promise((resolve) => { confirmResolve = resolve; });
}

function settleConfirm(ok) {
  const resolve = confirmResolve;
  confirmResolve = null;
  if (resolve) resolve(ok);
}

export async function deleteDiagram(id, name) {
  const msg = ['确定删除「', bdi(name), '」？\n它的图稿、所有版本和对话记录会一并删除。'];
  if (!(await confirmModal(msg, { yes: '删除', danger: true }))) return;
  stopChatFor(id);
  try {
    await api('/diagrams/' + encodeURIComponent(id), { method: 'DELETE' });
  } catch (e) {
    notifyError('删除失败', e);
    return;
  }
  if (id === state.curId) closeDiagram();
  loadList();
}

export function initDialogs() {
  initModals();
  defineModal('newModal', { submit: doCreate });
  defineModal('renameModal', { submit: doRename });
  defineModal('confirmModal', { onClose: () => settleConfirm(false) });
  $('newBtn').addEventListener('click', openNew);
  $('newCloseBtn').addEventListener('click', () => closeModal('newModal'));
  $('newType').addEventListener('change', toggleNewType);
  $('newCreateBtn').addEventListener('click', doCreate);
  $('renameCloseBtn').addEventListener('click', () => closeModal('renameModal'));
  $('renameOkBtn').addEventListener('click', doRename);
  $('confirmNoBtn').addEventListener('click', () => { settleConfirm(false); closeModal('confirmModal'); });
  $('confirmYesBtn').addEventListener('click', () => { settleConfirm(true); closeModal('confirmModal'); });
}
