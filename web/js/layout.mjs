// The page's frame: the split between drawing and chat, and the sidebar that can be hidden. Both
// are remembered in the browser's local storage.
import { $, recall, remember } from './ui.mjs';

const CHAT_KEY = 'chatHeight';
const SIDEBAR_KEY = 'sidebar';
const MIN_CHAT = 150;    // the bar, a line of chat and the input
const MIN_PREVIEW = 160; // the bar and a drawing still worth looking at

// The chat's height the user chose, or 0 when none.
function chosenChatHeight() {
  return Math.max(0, parseInt(recall(CHAT_KEY), 10) || 0);
}

// The chat's share of the main area when the user has not chosen one.
function defaultChatHeight() {
  return Math.round(Math.min(340, Math.max(MIN_CHAT, $('main').clientHeight * 0.45)));
}

function clampChat(h) {
  const room = $('main').clientHeight - MIN_PREVIEW;
  return Math.round(Math.max(MIN_CHAT, Math.min(h, Math.max(MIN_CHAT, room))));
}

function setChatHeight(h, save) {
  const section = $('chatSection');
  const v = clampChat(h);
  section.style.height = v + 'px';
  const sp = $('splitter');
  sp.setAttribute('aria-valuenow', String(v));
  sp.setAttribute('aria-valuemin', String(MIN_CHAT));
  sp.setAttribute('aria-valuemax', String(Math.max(MIN_CHAT, $('main').clientHeight - MIN_PREVIEW)));
  if (save) remember(CHAT_KEY, String(v));
}

// Dragging or stepping the split shows the chat: a folded history opens.
function unfold() {
  if ($('chatSection').classList.contains('collapsed')) $('chatToggle').click();
}

function initSplitter() {
  const sp = $('splitter');
  setChatHeight(chosenChatHeight() || defaultChatHeight(), false);
  let start = null;
  sp.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    unfold();
    start = { y: e.clientY, h: $('chatSection').getBoundingClientRect().height };
    sp.setPointerCapture(e.pointerId);
    sp.classList.add('dragging');
    document.body.classList.add('resizing');
  });
  sp.addEventListener('pointermove', (e) => {
    if (start) setChatHeight(start.h + (start.y - e.clientY), false);
  });
  const end = () => {
    if (!start) return;
    start = null;
    sp.classList.remove('dragging');
    document.body.classList.remove('resizing');
    setChatHeight($('chatSection').getBoundingClientRect().height, true);
  };
  sp.addEventListener('pointerup', end);
  sp.addEventListener('pointercancel', end);
  sp.addEventListener('dblclick', () => {
    remember(CHAT_KEY, '0');
    setChatHeight(defaultChatHeight(), false);
  });
  sp.addEventListener('keydown', (e) => {
    const now = $('chatSection').getBoundingClientRect().height;
    const step = e.shiftKey ? 80 : 20;
    let h;
    if (e.key === 'ArrowUp') h = now + step;
    else if (e.key === 'ArrowDown') h = now - step;
    else if (e.key === 'Home') h = Infinity;
    else if (e.key === 'End') h = MIN_CHAT;
    else return;
    e.preventDefault();
    unfold();
    setChatHeight(h, true);
  });
  // A smaller window keeps the chat within it; the chosen height comes back when there is room.
  window.addEventListener('resize', () => setChatHeight(chosenChatHeight() || defaultChatHeight(), false));
}

function setSidebar(hidden, save) {
  document.body.classList.toggle('sidebar-hidden', hidden);
  $('sidebarShowBtn').hidden = !hidden;
  $('sidebarHideBtn').setAttribute('aria-expanded', String(!hidden));
  $('sidebarShowBtn').setAttribute('aria-expanded', String(!hidden));
  if (save) remember(SIDEBAR_KEY, hidden ? 'hidden' : 'shown');
}

function toggleSidebar() {
  const hide = !document.body.classList.contains('sidebar-hidden');
  setSidebar(hide, true);
  // The keyboard stays where the user can go on: the button that brings the other state back.
  (hide ? $('sidebarShowBtn') : $('sidebarHideBtn')).focus();
}

export function initLayout() {
  setSidebar(recall(SIDEBAR_KEY) === 'hidden', false);
  $('sidebarHideBtn').addEventListener('click', toggleSidebar);
  $('sidebarShowBtn').addEventListener('click', toggleSidebar);
  document.addEventListener('keydown', (e) => {
    if ((e.ctrlKey || e.metaKey) && !e.shiftKey && !e.altKey && e.key.toLowerCase() === 'b') {
      e.preventDefault();
      toggleSidebar();
    }
  });
  initSplitter();
}
