// The whole page under an accessibility checker (axe-core) in each of its main states, in both
// themes: no critical or serious violation anywhere. The drawing inside the preview frame is the
// renderer's own document and is checked by its own suites.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { browserSuite, openPage } from '../harness/browser.mjs';
import { api } from '../harness/http.mjs';
import { activeConfig, DRAWN_PIECES } from '../harness/provider.mjs';
import { clearLibrary } from '../harness/studio.mjs';
import { diagramRow, waitFor } from './pagekit.mjs';

let page;
const suite = browserSuite(() => page, () => { page = null; });

const AXE = new URL('../../node_modules/axe-core/axe.min.js', import.meta.url).pathname;

/** The critical and serious violations on the page as it stands, as "rule: target — why" lines. */
async function violations(p) {
  if (!(await p.evaluate(() => typeof window.axe === 'object'))) await p.addScriptTag({ path: AXE });
  return p.evaluate(() => window.axe.run({ exclude: [['#previewBody iframe']] }, { resultTypes: ['violations'], iframes: false })
    .then((r) => r.violations.filter((v) => v.impact === 'critical' || v.impact === 'serious')
      .flatMap((v) => v.nodes.map((n) => v.id + ': ' + n.target.join(' ') + ' — ' + n.failureSummary.replace(/\s+/g, ' ')))));
}

const shown = (p, id) => waitFor(() => p.$eval('#' + id, (m) => m.classList.contains('show')), id);

async function openDiagram(p, name) {
  await diagramRow(p, name).click();
  await waitFor(async () => (await p.$eval('#docTitle', (h) => h.textContent)) === name, name);
}

// Each state: how to reach it from a freshly opened page on the library set up below.
const STATES = [
  ['the list with a drawing open', async (p) => { await openDiagram(p, '可读性'); await p.waitForSelector('#previewBody iframe'); }],
  ['the chat unfolded with its history', async (p) => {
    await openDiagram(p, '可读性');
    await p.click('#chatToggle');
  }],
  ['a chat being written', async (p) => {
    await openDiagram(p, '空白');
    await suite.env.provider.script([{ pieces: DRAWN_PIECES, gateEach: true, gateTimeoutMs: 30000 }]);
    await p.fill('#inputBox', '画');
    await p.keyboard.press('Enter');
    await p.waitForSelector('#stopBtn:not([hidden])');
  }, async (p) => { await p.click('#stopBtn'); await p.waitForSelector('#sendBtn:not([hidden])'); }],
  ['a failed chat', async (p) => {
    await openDiagram(p, '空白');
    await suite.env.provider.script([{ status: 500, body: '{"error":{"message":"overloaded"}}' }]);
    await p.fill('#inputBox', '画');
    await p.keyboard.press('Enter');
    await p.waitForSelector('#chatBody .msg.failed');
  }],
  ['the new dialog', async (p) => { await p.click('#newBtn'); await shown(p, 'newModal'); }],
  ['the rename dialog', async (p) => {
    await diagramRow(p, '可读性').hover();
    await p.click('#diagramList .d-item[data-name="可读性"] [data-act="rename"]');
    await shown(p, 'renameModal');
  }],
  ['the delete confirmation', async (p) => {
    await diagramRow(p, '可读性').hover();
    await p.click('#diagramList .d-item[data-name="可读性"] [data-act="delete"]');
    await shown(p, 'confirmModal');
  }],
  ['the settings dialog', async (p) => { await p.click('#settingsBtn'); await shown(p, 'settingsModal'); await p.waitForSelector('#cfgName'); }],
  ['the export menu', async (p) => {
    await openDiagram(p, '可读性');
    await p.click('#exportMore');
    await p.waitForSelector('#exportMenu:not([hidden])');
  }],
  ['the sidebar hidden and an unknown diagram', async (p) => {
    await p.click('#sidebarHideBtn');
    await p.evaluate(() => { location.hash = '#dia_0'; });
    await waitFor(async () => (await p.$eval('#previewBody', (b) => b.textContent)).includes('找不到'), 'the unknown diagram');
  }],
];

test('axe-core finds no critical or serious violation in any main state, in either theme', async () => {
  await clearLibrary();
  await suite.env.provider.reset();
  for (const c of (await api('GET', '/configs')).configs) await api('DELETE', '/configs/' + c.id);
  const problems = [];

  // The first run: no model, no diagram.
  for (const theme of ['dark', 'light']) {
    page = await openPage(suite.browser, { theme });
    await waitFor(() => page.$eval('#setupCard', (c) => !c.hidden), 'the first-run card');
    problems.push(...(await violations(page)).map((v) => `${theme}, first run: ${v}`));
    await page.context().close();
    page = null;
  }

  await activeConfig(suite.env.provider);
  const drawn = (await api('POST', '/diagrams', { name: '可读性', folder: '文件夹' })).diagram;
  await api('POST', '/diagrams', { name: '空白' });
  await suite.env.provider.script([{ pieces: DRAWN_PIECES }]);
  await api('POST', '/chat', { text: '画一个系统', diagram_id: drawn.id });

  for (const theme of ['dark', 'light']) {
    for (const [name, reach, leave] of STATES) {
      page = await openPage(suite.browser, { theme });
      await reach(page);
      problems.push(...(await violations(page)).map((v) => `${theme}, ${name}: ${v}`));
      if (leave) await leave(page);
      assert.deepEqual(page.errors, [], `${theme}, ${name}`);
      await page.context().close();
      page = null;
    }
  }
  assert.deepEqual(problems, []);
});

test('motion stops for those who asked for less', async () => {
  page = await openPage(suite.browser);
  await page.emulateMedia({ reducedMotion: 'reduce' });
  const d = await page.evaluate(() => {
    const probe = document.createElement('div');
    probe.className = 'gen-bar';
    document.body.append(probe);
    const s = getComputedStyle(probe);
    const out = parseFloat(s.animationDuration) * (s.animationDuration.endsWith('ms') ? 1 : 1000);
    probe.remove();
    return out;
  });
  assert.ok(d < 1, `the generating bar still moves for ${d} ms per cycle`);
});
