// Wires the page's parts together and draws the first state.
import { initChat, select } from './chat.mjs';
import { initDialogs, openRename, deleteDiagram } from './dialogs.mjs';
import { initList, loadList } from './list.mjs';
import { initPreview } from './preview.mjs';
import { initSettings, loadModels } from './settings.mjs';
import { initVersions } from './versions.mjs';
import { $, applyTheme, readTheme, toggleTheme } from './ui.mjs';

window.onerror = function (msg, src, line) {
  $('statusText').textContent = 'JS错误:' + msg + ' line:' + line;
  return false;
};

initList({ select, rename: openRename, remove: deleteDiagram });
initPreview();
initVersions();
initChat();
initDialogs();
initSettings();
$('themeBtn').addEventListener('click', toggleTheme);

applyTheme(readTheme());
loadList().then(loadModels);
