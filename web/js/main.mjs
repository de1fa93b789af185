// Wires the page's parts together and draws the first state.
import { initChat, select, closeDiagram } from './chat.mjs';
import { initDialogs, openRename, deleteDiagram } from './dialogs.mjs';
import { initEditMode } from './editmode.mjs';
import { initLayout } from './layout.mjs';
import { initList, loadList } from './list.mjs';
import { initPreview } from './preview.mjs';
import { onRouteChange, routeId } from './route.mjs';
import { initSettings, loadModels } from './settings.mjs';
import { state } from './state.mjs';
import { initVersions } from './versions.mjs';
import { $, applyTheme, readTheme, toggleTheme } from './ui.mjs';

window.onerror = function (msg, src, line) {
  $('statusText').textContent = 'JS错误:' + msg + ' line:' + line;
  return false;
};

initLayout();
initList({ select, rename: openRename, remove: deleteDiagram });
initPreview();
initVersions();
initEditMode();
initChat();
initDialogs();
initSettings();
$('themeBtn').addEventListener('click', toggleTheme);

// Back, forward and an edited address open the diagram they name.
onRouteChange((id) => {
  if (id === (state.curId || '')) return;
  if (id) select(id, { fromRoute: true });
  else closeDiagram();
});

applyTheme(readTheme());
loadList().then(loadModels);
// A reload, or a link, reopens the diagram the address names.
if (routeId()) select(routeId(), { fromRoute: true });
