// Attachments of the next chat message: the paperclip, paste and drop add files; each waits as a
// chip with a thumbnail or its name and a remove button. A file is checked here before it can be
// sent, by its content as the studio checks it: images PNG, JPEG, WebP or GIF up to 5 MB that
// open as images, text files up to 200 KB in UTF-8, at most four a message.
import { $, el, announce } from './ui.mjs';

export const MAX_FILES = 4;
const MAX_IMAGE = 5 * 1024 * 1024;
const MAX_TEXT = 200 * 1024;

let pending = []; // { name, type, data (base64), url (thumbnail or ''), size }

/** The media type of an image by its leading bytes, or ''. */
export function imageType(b) {
  const is = (at, ...v) => v.every((x, i) => b[at + i] === x);
  if (is(0, 0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a)) return 'image/png';
  if (is(0, 0xff, 0xd8, 0xff)) return 'image/jpeg';
  if (is(0, 0x47, 0x49, 0x46, 0x38) && (b[4] === 0x37 || b[4] === 0x39) && b[5] === 0x61) return 'image/gif';
  if (is(0, 0x52, 0x49, 0x46, 0x46) && is(8, 0x57, 0x45, 0x42, 0x50)) return 'image/webp';
  return '';
}

function base64(bytes) {
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(s);
}

const size = (n) => (n >= 1024 * 1024 ? (n / 1024 / 1024).toFixed(1) + ' MB' : Math.max(1, Math.round(n / 1024)) + ' KB');

/** One file as an attachment, or the reason it cannot be one. */
async function check(file) {
  const bytes = new Uint8Array(await file.arrayBuffer());
  const type = imageType(bytes);
  if (type) {
    if (bytes.length > MAX_IMAGE) return { reason: `图片太大（${size(bytes.length)}），最大 5 MB` };
    try {
      const bitmap = await createImageBitmap(new Blob([bytes], { type }));
      bitmap.close();
    } catch (e) {
      return { reason: '图片已损坏，无法打开' };
    }
    return { item: { name: file.name || '图片', type, data: base64(bytes), url: URL.createObjectURL(file), size: bytes.length } };
  }
  let text;
  try {
    text = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch (e) {
    text = null;
  }
  if (text === null || text.includes('\0')) return { reason: '类型不支持：只能附上 PNG、JPEG、WebP、GIF 图片或 UTF-8 文本文件' };
  if (bytes.length > MAX_TEXT) return { reason: `文本文件太大（${size(bytes.length)}），最大 200 KB` };
  return { item: { name: file.name || '文本', type: 'text/plain', data: base64(bytes), url: '', size: bytes.length } };
}

function note(text) {
  const n = $('attachNote');
  n.textContent = text;
  n.hidden = !text;
}

/** Adds files to the next message; those that cannot go are named with the reason. */
export async function addFiles(files) {
  const refused = [];
  for (const file of files) {
    if (pending.length >= MAX_FILES) {
      refused.push(`「${file.name}」没有添加：一条消息最多 ${MAX_FILES} 个附件`);
      continue;
    }
    const r = await check(file);
    if (r.item) pending.push(r.item);
    else refused.push(`「${file.name}」没有添加：${r.reason}`);
  }
  note(refused.join('；'));
  renderTray();
  const added = files.length - refused.length;
  if (added > 0) announce(`已添加 ${added} 个附件`);
}

/** A chip: the thumbnail or a file mark, the name, and what `extra` adds (a remove button). */
export function chip(a, src) {
  const c = el('li', 'chip');
  if (a.type.startsWith('image/') && src) {
    const img = el('img', 'chip-thumb');
    img.src = src;
    img.alt = '';
    c.append(img);
  } else {
    c.append(el('span', 'chip-icon', a.type.startsWith('image/') ? '🖼' : '📄'));
  }
  const name = el('span', 'chip-name', a.name);
  name.title = a.name + '（' + size(a.size) + '）';
  c.append(name);
  return c;
}

function renderTray() {
  const tray = $('attachTray');
  tray.replaceChildren();
  pending.forEach((a, i) => {
    const c = chip(a, a.url);
    const x = el('button', 'chip-remove', '✕');
    x.type = 'button';
    x.setAttribute('aria-label', '移除附件 ' + a.name);
    x.addEventListener('click', () => {
      if (a.url) URL.revokeObjectURL(a.url);
      pending.splice(i, 1);
      renderTray();
      note('');
      announce('已移除附件 ' + a.name);
      const next = tray.querySelectorAll('.chip-remove')[Math.min(i, pending.length - 1)];
      (next || $('inputBox')).focus();
    });
    c.append(x);
    tray.append(c);
  });
  tray.hidden = pending.length === 0;
}

export function hasAttachments() { return pending.length > 0; }

/** The attachments of the message being sent, for the request and its bubble; the tray empties. */
export function takeAttachments() {
  const taken = pending;
  pending = [];
  renderTray();
  note('');
  return taken;
}

/** The chips of a message: under the user's text, in the conversation. */
export function messageChips(list, srcOf) {
  const ul = el('ul', 'chips msg-chips');
  ul.setAttribute('aria-label', '附件');
  for (const a of list) ul.append(chip(a, srcOf(a)));
  return ul;
}

/** The chips of a stored message, read back from the studio. */
export function storedChips(diagramId, list) {
  return messageChips(list, (a) => '/api/diagrams/' + encodeURIComponent(diagramId) + '/attachments/' + encodeURIComponent(a.file));
}

export function initAttach(canAttach) {
  const input = $('attachInput');
  $('attachBtn').addEventListener('click', () => input.click());
  input.addEventListener('change', () => {
    addFiles([...input.files]);
    input.value = '';
  });
  // Files on the clipboard (a screenshot, a copied file) become attachments, wherever the focus is.
  document.addEventListener('paste', (e) => {
    const files = e.clipboardData ? [...e.clipboardData.files] : [];
    if (!files.length || !canAttach() || document.querySelector('.modal-overlay.show')) return;
    e.preventDefault();
    e.stopPropagation();
    addFiles(files);
  }, true);
  const zone = $('chatSection');
  const carriesFiles = (e) => e.dataTransfer && [...e.dataTransfer.types].includes('Files');
  zone.addEventListener('dragover', (e) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = canAttach() ? 'copy' : 'none';
    zone.classList.add('drop-target');
  });
  zone.addEventListener('dragleave', (e) => {
    if (!zone.contains(e.relatedTarget)) zone.classList.remove('drop-target');
  });
  zone.addEventListener('drop', (e) => {
    zone.classList.remove('drop-target');
    if (!carriesFiles(e)) return;
    e.preventDefault();
    if (canAttach()) addFiles([...e.dataTransfer.files]);
  });
}
