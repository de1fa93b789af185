// Attachments in the chat, against the real studio and Chromium with the fake provider: an image
// pasted and files dropped become chips, one is removed, refused files say why, the rest go with
// the message in the provider's own form, and the chips are in the conversation after a reload.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { browserSuite, openPage } from '../harness/browser.mjs';
import { api } from '../harness/http.mjs';
import { activeConfig, DRAWN_PIECES } from '../harness/provider.mjs';
import { axeProblems, selectDiagram, waitFor } from './pagekit.mjs';

let page;
const suite = browserSuite(() => page, () => { page = null; });
const SHOTS = process.env.CORVANE_SHOTS; // a directory for screenshots, when set
const COMPOSE = 'services:\n  web:\n    image: nginx\n  db:\n    image: postgres\n';

/** Hands the page files as a paste (of a canvas drawn as PNG) or a drop, the way a browser does. */
function give(p, how, files) {
  return p.evaluate(async ({ how, files }) => {
    const dt = new DataTransfer();
    for (const f of files) {
      let body;
      if (f.canvas) {
        const c = document.createElement('canvas');
        c.width = 160; c.height = 100;
        const g = c.getContext('2d');
        g.fillStyle = '#fafafa'; g.fillRect(0, 0, 160, 100);
        g.strokeStyle = '#2e5cb8'; g.lineWidth = 4; g.strokeRect(16, 30, 50, 36); g.strokeRect(96, 30, 50, 36);
        g.beginPath(); g.moveTo(66, 48); g.lineTo(96, 48); g.stroke();
        body = await new Promise((resolve) => c.toBlob(resolve, 'image/png'));
      } else {
        body = new Uint8Array(f.bytes);
      }
      dt.items.add(new File([body], f.name, { type: f.type || '' }));
    }
    if (how === 'paste') {
      document.getElementById('inputBox').focus();
      document.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
    } else {
      const zone = document.getElementById('chatBody');
      zone.dispatchEvent(new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true }));
      zone.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
    }
  }, { how, files });
}

const bytes = (s) => [...Buffer.from(s, 'latin1')];
const chips = (p, where) => p.$$eval(where + ' .chip', (cs) => cs.map((c) => ({
  name: c.querySelector('.chip-name').textContent,
  thumb: !!c.querySelector('img.chip-thumb'),
})));

async function shoot(p, name) {
  if (!SHOTS) return;
  for (const theme of ['dark', 'light']) {
    if ((await p.$eval('body', (b) => b.getAttribute('data-theme'))) !== theme) {
      await p.click('#themeBtn');
      await p.waitForTimeout(500); // the colours change with a transition
    }
    await p.screenshot({ path: path.join(SHOTS, `attach-${name}-${theme}.png`) });
  }
}

test('paste an image, drop files, remove one, send; the chips stay in the conversation after a reload', async () => {
  await activeConfig(suite.env.provider, { protocol: 'claude' });
  const { diagram } = await api('POST', '/diagrams', { name: '白板' });
  page = await openPage(suite.browser, { viewport: { width: 1440, height: 900 } });
  await selectDiagram(page, '白板', api);

  await give(page, 'paste', [{ name: 'whiteboard.png', canvas: true }]);
  await give(page, 'drop', [{ name: 'docker-compose.yml', bytes: bytes(COMPOSE) }, { name: 'notes.md', bytes: bytes('# notes\n') }]);
  await waitFor(async () => (await chips(page, '#attachTray')).length === 3, 'three chips');
  assert.deepEqual(await chips(page, '#attachTray'), [
    { name: 'whiteboard.png', thumb: true }, { name: 'docker-compose.yml', thumb: false }, { name: 'notes.md', thumb: false },
  ]);

  // Refused before sending, each with its reason; the chips stay as they were.
  await give(page, 'drop', [
    { name: 'broken.png', bytes: bytes('\x89PNG\r\n\x1a\n' + 'garbage') },
    { name: 'latin1.txt', bytes: bytes('caf\xe9') },
  ]);
  await waitFor(async () => !(await page.$eval('#attachNote', (n) => n.hidden)), 'the refusal note');
  const refusal = await page.$eval('#attachNote', (n) => n.textContent);
  assert.match(refusal, /broken\.png.*图片已损坏/);
  assert.match(refusal, /latin1\.txt.*类型不支持/);
  await give(page, 'drop', [{ name: 'a.md', bytes: bytes('a') }, { name: 'b.md', bytes: bytes('b') }]);
  await waitFor(async () => /b\.md.*最多 4 个附件/.test(await page.$eval('#attachNote', (n) => n.textContent)), 'the fifth refused');
  assert.equal((await chips(page, '#attachTray')).length, 4);

  // Removed with the keyboard: each remove button is named after its file.
  for (const name of ['notes.md', 'a.md']) {
    await page.focus(`#attachTray .chip-remove[aria-label="移除附件 ${name}"]`);
    await page.keyboard.press('Enter');
  }
  assert.deepEqual((await chips(page, '#attachTray')).map((c) => c.name), ['whiteboard.png', 'docker-compose.yml']);
  assert.deepEqual(await axeProblems(page, '#chatSection'), []);
  await page.fill('#inputBox', '照着白板和 compose 文件画');
  await shoot(page, 'before');

  await suite.env.provider.script({ pieces: DRAWN_PIECES });
  await page.focus('#inputBox');
  await page.keyboard.press('Enter');
  await waitFor(async () => !(await page.$eval('#sendBtn', (b) => b.hidden || b.disabled)), 'the chat to end', 30000);
  assert.equal(await page.$eval('#attachTray', (t) => t.hidden), true, 'the tray empties once sent');

  // The provider got the image block and the file as a text part, in Claude's form.
  const [request] = await suite.env.provider.requests();
  const content = JSON.parse(request.body).messages[0].content;
  assert.deepEqual(content.map((c) => c.type), ['image', 'text', 'text']);
  assert.equal(content[0].source.type, 'base64');
  assert.equal(content[0].source.media_type, 'image/png');
  assert.equal(content[1].text, '附件 docker-compose.yml：\n' + COMPOSE);
  assert.equal(content[2].text, '照着白板和 compose 文件画');
  console.log(`request with the image: ${request.body.length} bytes, image ${Buffer.from(content[0].source.data, 'base64').length} bytes`);

  await page.reload();
  await selectDiagram(page, '白板', api);
  await waitFor(async () => (await chips(page, '#chatBody')).length === 2, 'the chips in the history');
  assert.deepEqual(await chips(page, '#chatBody'), [
    { name: 'whiteboard.png', thumb: true }, { name: 'docker-compose.yml', thumb: false },
  ]);
  await waitFor(() => page.$eval('#chatBody img.chip-thumb', (i) => i.complete && i.naturalWidth === 160), 'the thumbnail to load');
  const stored = (await api('GET', '/diagrams/' + diagram.id + '/messages')).messages[0].attachments;
  assert.deepEqual(stored.map((a) => [a.name, a.type]), [['whiteboard.png', 'image/png'], ['docker-compose.yml', 'text/plain']]);
  if (await page.$eval('#chatSection', (s) => s.classList.contains('collapsed'))) await page.click('#chatToggle');
  assert.deepEqual(await axeProblems(page, '#chatSection'), []);
  await shoot(page, 'history');
});
