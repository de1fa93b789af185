// Edit mode ("编辑"): the drawing changed by hand. Every change makes a new document, which the
// studio draws and stores (PUT /diagrams/<id>/document) as a version; the selection is kept
// across the redraw. Ctrl+Z / Ctrl+Shift+Z step back and forth through the versions.
import { api } from './api.mjs';
import { initCodeView, showCode, codeOpen } from './codeview.mjs';
import { addElement, connect, docType, groupOf, groupsOf, itemsOf, labelOf, linkVariants, move, placeOf, removeElement, removeLink, rename, reverseLink, setElementType, setGroup, setLinkVariant, typesFor } from './docedit.mjs';
import { wireFrame, keyOf } from './editframe.mjs';
import { onFrame, showFrame } from './preview.mjs';
import { state } from './state.mjs';
import { resetVersions } from './versions.mjs';
import { $, setStatus, toast, notifyError, announce } from './ui.mjs';

const TYPE_NAMES = {
  frontend: '前端', backend: '后端服务', database: '数据库', cloud: '云服务', security: '安全',
  messagebus: '消息总线', external: '外部系统', start: '开始', active: '进行中', waiting: '等待',
  success: '成功', failure: '失败',
};
const VARIANT_NAMES = { default: '普通', emphasis: '强调', security: '安全', dashed: '虚线', return: '返回' };
const GROUP_NAMES = { groups: '边界', lanes: '泳道', stages: '阶段' };

let on = false;
// The document being edited, for the diagram `id`; `html` is the drawing made from it.
const cur = { id: null, doc: null, type: 'architecture', html: '' };
let frameUI = null;        // the wired frame on show
let selected = null;       // the selected item's key ('e:<id>' or 'l:<index>'), kept across redraws
let focusAfter = false;    // give the selection the focus once the redraw is wired
let chain = Promise.resolve(); // edits are sent one after another, each from the one before
const undo = [], redo = []; // version numbers, per diagram (cleared on a switch)
let newest = 0;            // the newest version's number as last seen

// The document on hand belongs to the diagram on show.
const mine = () => Boolean(cur.doc) && cur.id === state.curId;
const item = () => (selected && mine() ? itemsOf(cur.doc, cur.type).find((i) => keyOf(i) === selected) || null : null);

async function loadDocument() {
  const id = state.curId;
  if (!id) return false;
  const r = await api('/diagrams/' + encodeURIComponent(id));
  if (state.curId !== id) return false;
  let doc = null;
  try { doc = JSON.parse(r.diagram.json_content || ''); } catch (e) { doc = null; }
  if (cur.id !== id) { undo.length = 0; redo.length = 0; newest = 0; selected = null; }
  cur.id = id;
  cur.doc = doc && typeof doc === 'object' && !Array.isArray(doc) ? doc : null;
  cur.type = docType(cur.doc, r.diagram.type);
  cur.html = r.diagram.html_content || '';
  // The version on file before any edit here: the first edit's undo goes back to it.
  await noteVersion(true).catch(() => {});
  return true;
}

// Every drawing shown while editing comes through here, before it is shown.
function prepare(frame, html) {
  frameUI = null;
  if (!on) return;
  // Without scripts, with the page's origin: the page can reach into it (the drawing has none).
  frame.setAttribute('sandbox', 'allow-same-origin');
  frame.title = '架构图（编辑模式）';
  frame.addEventListener('load', async () => {
    if (!on || html !== state.html) return; // an older version looked at: not edited here
    if (cur.id !== state.curId || cur.html !== html) {
      try { if (!(await loadDocument())) return; } catch (e) { notifyError('无法读取图稿文档', e); return; }
      if (codeOpen()) showCode(cur.doc);
    }
    if (!frame.isConnected) return;
    frameUI = cur.doc ? wireFrame(frame, itemsOf(cur.doc, cur.type), handlers) : null;
    if (frameUI && selected && frameUI.has(selected)) frameUI.select(selected, { focus: focusAfter });
    else selected = null;
    focusAfter = false;
    sync();
  });
}

const handlers = {
  select(i) {
    selected = i ? keyOf(i) : null;
    sync();
  },
  rename: (i) => startRename(i),
  key: onKey,
  pick: (target) => finishLink(target.id),
};

/** Sends a new document; the selection moves to `select` (a key) once it is drawn. */
function commit(next, { select = selected, message = '已保存修改', quiet = false } = {}) {
  if (cur.id !== state.curId) return Promise.reject(new Error('图稿已切换'));
  const before = cur.doc;
  cur.doc = next;
  selected = select;
  return queue(async () => {
    const id = cur.id;
    try {
      const r = await api('/diagrams/' + encodeURIComponent(id) + '/document', { method: 'PUT', body: { document: next } });
      if (state.curId !== id) return;
      await shown(r.diagram);
      await noteVersion(false);
      setStatus('✏️ ' + message, '手动编辑');
      announce(message);
    } catch (e) {
      if (cur.doc === next) cur.doc = before;
      if (!quiet) notifyError('修改没有保存', e);
      if (state.curId === id && !quiet) redraw();
      throw e;
    }
  });
}

function queue(fn) {
  const run = chain.then(fn);
  chain = run.catch(() => {});
  return run;
}

async function shown(d) {
  state.html = d.html_content || '';
  cur.html = state.html;
  focusAfter = focusAfter || Boolean(document.activeElement && document.activeElement.tagName === 'IFRAME');
  showFrame(state.html, true);
  resetVersions();
  if (codeOpen()) showCode(cur.doc);
}

function redraw() {
  focusAfter = true;
  if (state.html) showFrame(state.html, true);
}

// After an edit (or a step through the versions): the newest version's number. An edit merged
// into the version of the edit before it leaves the number as it was.
async function noteVersion(stepped) {
  const r = await api('/diagrams/' + encodeURIComponent(cur.id) + '/versions');
  const n = r.versions && r.versions[0] ? r.versions[0].number : 0;
  if (!stepped && newest && n !== newest) { undo.push(newest); redo.length = 0; }
  newest = n;
  return r.versions || [];
}

// Back (-1) or forward (+1) through the versions: the one before is made the drawing again.
function step(dir) {
  if (!cur.id) return;
  queue(async () => {
    const id = cur.id;
    // With nothing undone in this page yet, undo steps back through the stored versions.
    if (dir < 0 && !undo.length) {
      const list = await noteVersion(true);
      if (list[1]) undo.push(list[1].number);
    }
    const from = dir < 0 ? undo : redo;
    const to = dir < 0 ? redo : undo;
    if (!from.length) { setStatus(dir < 0 ? '没有可以撤销的修改' : '没有可以重做的修改'); return; }
    const n = from.pop();
    let r;
    try {
      r = await api('/diagrams/' + encodeURIComponent(id) + '/versions/' + n + '/restore', { method: 'POST', body: {} });
    } catch (e) { from.push(n); notifyError(dir < 0 ? '撤销失败' : '重做失败', e); return; }
    if (state.curId !== id) return;
    to.push(newest);
    cur.html = '';
    await shown(r.diagram);
    await noteVersion(true);
    const what = dir < 0 ? '已撤销' : '已重做';
    setStatus('✏️ ' + what);
    announce(what);
  });
}

// ---- the actions ----

function startRename(i) {
  if (!i || !frameUI) return;
  frameUI.startRename(i, labelOf(cur.doc, cur.type, i), (text) => {
    if (text === null || text.trim() === labelOf(cur.doc, cur.type, i)) { if (text !== null) redraw(); return; }
    if (i.kind === 'element' && !text.trim()) { toast('名称不能为空', 'err'); redraw(); return; }
    focusAfter = true;
    commit(rename(cur.doc, cur.type, i, text), { message: i.kind === 'element' ? '已重命名为「' + text.trim() + '」' : '已修改连线标签' });
  });
}

function remove(i) {
  if (!i) return;
  focusAfter = true;
  if (i.kind === 'link') {
    commit(removeLink(cur.doc, cur.type, i.index), { select: null, message: '已删除连线' });
    return;
  }
  const { doc, links } = removeElement(cur.doc, cur.type, i.id);
  const message = `已删除「${i.label}」` + (links ? `及 ${links} 条相连的连线` : '');
  toast(message);
  commit(doc, { select: null, message });
}

function moveSel(i, dir) {
  const next = i && move(cur.doc, cur.type, i, dir);
  if (!next) { setStatus('这个方向没有可以移动的位置'); return; }
  focusAfter = true;
  commit(next, { message: '已移动' });
}

function onKey(e, i) {
  const ctrl = e.ctrlKey || e.metaKey;
  if (ctrl && (e.key === 'z' || e.key === 'Z' || e.key === 'y')) {
    e.preventDefault();
    step(e.key === 'y' || e.shiftKey ? 1 : -1);
  } else if (!i) {
    return;
  } else if (e.key === 'F2' || (e.key === 'Enter' && !ctrl)) {
    e.preventDefault();
    startRename(i);
  } else if (e.key === 'Delete' || e.key === 'Backspace') {
    e.preventDefault();
    remove(i);
  } else if (e.altKey && e.key.startsWith('Arrow')) {
    e.preventDefault();
    moveSel(i, e.key.slice(5).toLowerCase());
  } else if (e.key === 'Escape') {
    frameUI && frameUI.select(null);
    handlers.select(null);
  }
}

function openForm(id) {
  for (const f of ['addForm', 'linkForm']) $(f).hidden = f !== id;
  if (frameUI) frameUI.setPicking(id === 'linkForm');
}

function startAdd() {
  const kinds = typesFor(cur.type);
  $('addKind').replaceChildren(...kinds.map((k) => new Option(TYPE_NAMES[k] || k, k)));
  $('addKind').value = kinds[1];
  $('addName').value = '';
  openForm('addForm');
  $('addName').focus();
}

function finishAdd() {
  const label = $('addName').value.trim();
  if (!label) { $('addName').focus(); toast('请填写组件名称', 'err'); return; }
  const i = item();
  const { doc, id } = addElement(cur.doc, cur.type, { label, kind: $('addKind').value, near: i && i.kind === 'element' ? i.id : null });
  openForm(null);
  focusAfter = true;
  commit(doc, { select: 'e:' + id, message: '已添加「' + label + '」' });
}

function startLink() {
  const i = item();
  if (!i || i.kind !== 'element') return;
  const others = itemsOf(cur.doc, cur.type).filter((o) => o.kind === 'element' && o.id !== i.id);
  $('linkTarget').replaceChildren(...others.map((o) => new Option(o.label, o.id)));
  openForm('linkForm');
  $('linkTarget').focus();
  setStatus('连接：选择目标组件，或在图中点击它');
}

function finishLink(to) {
  const i = item();
  openForm(null);
  if (!i || i.kind !== 'element' || !to || to === i.id) return;
  const { doc, index } = connect(cur.doc, cur.type, i.id, to);
  focusAfter = true;
  commit(doc, { select: 'l:' + index, message: '已添加连线' });
}

// ---- the toolbar ----

function sync() {
  const i = item();
  const ready = on && mine();
  const isEl = Boolean(i && i.kind === 'element');
  $('addBtn').disabled = !ready;
  $('linkBtn').disabled = !isEl;
  $('renameBtn').disabled = !i;
  $('removeBtn').disabled = !i;
  $('reverseBtn').hidden = !(i && i.kind === 'link');
  $('codeBtn').disabled = !on || !cur.id;
  // The small menu: an element's type, or a link's look.
  const kinds = isEl ? typesFor(cur.type) : i ? linkVariants : [];
  $('kindField').hidden = !i;
  $('kindLabel').textContent = isEl ? '类型' : '样式';
  $('kindSelect').replaceChildren(...kinds.map((k) => new Option((isEl ? TYPE_NAMES : VARIANT_NAMES)[k] || k, k)));
  if (i) $('kindSelect').value = isEl ? (kinds.includes(i.type) ? i.type : kinds[1]) : i.variant || 'default';
  // Where the element sits: a boundary, a lane or a stage, by type.
  const p = placeOf(cur.type);
  const groupKind = p.groups ? 'groups' : p.lanes ? 'lanes' : p.stages ? 'stages' : '';
  const groups = isEl && groupKind ? groupsOf(cur.doc, cur.type) : [];
  $('groupField').hidden = !groups.length;
  if (groups.length) {
    $('groupLabel').textContent = GROUP_NAMES[groupKind];
    const opts = groups.map((g) => new Option(g.label, g.id));
    if (groupKind === 'groups') opts.unshift(new Option('（不在边界内）', ''));
    $('groupSelect').replaceChildren(...opts);
    $('groupSelect').value = groupOf(cur.doc, cur.type, i.id);
  }
  const keys = isEl ? ' · F2 重命名 · Delete 删除 · Alt+方向键 移动' : ' · F2 改标签 · Delete 删除';
  $('editSel').textContent = !on ? '' : !ready ? '这张图稿没有可以编辑的文档'
    : i ? (isEl ? '已选中「' + i.label + '」' : '已选中连线') + keys : '点击或按 Tab 选中组件和连线';
}

function setMode(v) {
  on = v;
  document.body.classList.toggle('editing', on);
  $('editBtn').setAttribute('aria-pressed', String(on));
  $('editBar').hidden = !on;
  openForm(null);
  if (!on) { showCode(null); selected = null; }
  cur.html = '';
  if (state.html) showFrame(state.html, true);
  sync();
  announce(on ? '已进入编辑模式' : '已退出编辑模式');
}

export function initEditMode() {
  onFrame(prepare);
  $('editBtn').addEventListener('click', () => setMode(!on));
  $('addBtn').addEventListener('click', startAdd);
  $('addOkBtn').addEventListener('click', finishAdd);
  $('addCancelBtn').addEventListener('click', () => openForm(null));
  $('addName').addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); finishAdd(); } });
  $('linkBtn').addEventListener('click', startLink);
  $('linkOkBtn').addEventListener('click', () => finishLink($('linkTarget').value));
  $('linkCancelBtn').addEventListener('click', () => openForm(null));
  for (const f of ['addForm', 'linkForm']) {
    $(f).addEventListener('keydown', (e) => { if (e.key === 'Escape') { e.stopPropagation(); openForm(null); $('editBtn').focus(); } });
  }
  $('renameBtn').addEventListener('click', () => startRename(item()));
  $('removeBtn').addEventListener('click', () => remove(item()));
  $('reverseBtn').addEventListener('click', () => {
    const i = item();
    if (i && i.kind === 'link') commit(reverseLink(cur.doc, cur.type, i.index), { message: '已反转连线方向' });
  });
  $('kindSelect').addEventListener('change', () => {
    const i = item();
    if (!i) return;
    const v = $('kindSelect').value;
    commit(i.kind === 'element' ? setElementType(cur.doc, cur.type, i.id, v) : setLinkVariant(cur.doc, cur.type, i.index, v),
      { message: '已修改' + (i.kind === 'element' ? '类型' : '样式') });
  });
  $('groupSelect').addEventListener('change', () => {
    const i = item();
    if (i && i.kind === 'element') commit(setGroup(cur.doc, cur.type, i.id, $('groupSelect').value), { message: '已移动到「' + $('groupSelect').selectedOptions[0].textContent + '」' });
  });
  $('undoBtn').addEventListener('click', () => step(-1));
  $('redoBtn').addEventListener('click', () => step(1));
  $('codeBtn').addEventListener('click', () => showCode(codeOpen() ? null : cur.doc));
  initCodeView({
    apply: (doc) => commit(doc, { message: '已应用代码', quiet: true }),
    onToggle: (open) => $('codeBtn').setAttribute('aria-pressed', String(open)),
  });
  document.addEventListener('keydown', (e) => {
    if (!on || !(e.ctrlKey || e.metaKey) || e.altKey) return;
    if (e.target.closest && e.target.closest('input, textarea, select')) return;
    if (e.key === 'z' || e.key === 'Z' || e.key === 'y') { e.preventDefault(); step(e.key === 'y' || e.shiftKey ? 1 : -1); }
  });
  sync();
}
