// Small readers and actions on the workspace page, shared by the browser tests.

/** The list as plain data: one entry per row, in order. */
export async function listRows(page) {
  return page.$$eval('#diagramList > *', (rows) => rows.map((r) => {
    if (r.classList.contains('d-item')) {
      return { kind: 'diagram', id: r.dataset.id, icon: r.querySelector('.d-icon').textContent,
        name: r.querySelector('.d-name').textContent, nested: r.classList.contains('nested'),
        active: r.classList.contains('active') };
    }
    if (r.classList.contains('f-item')) return { kind: 'folder', text: r.textContent };
    return { kind: 'hint', text: r.innerText };
  }));
}

/** Compact picture of the list: "name", "  nested name", "[▼ 📁 folder (n)]", "hint: ...". */
export async function listShape(page) {
  return (await listRows(page)).map((r) => r.kind === 'diagram' ? (r.nested ? '  ' : '') + r.name
    : r.kind === 'folder' ? '[' + r.text + ']' : 'hint: ' + r.text.replace(/\n/g, ' / '));
}

/** Waits until the list shows exactly this shape (see listShape). */
export async function waitListShape(page, expected, timeout = 10000) {
  const deadline = Date.now() + timeout;
  let last;
  while (Date.now() < deadline) {
    last = await listShape(page);
    if (JSON.stringify(last) === JSON.stringify(expected)) return last;
    await page.waitForTimeout(50);
  }
  throw new Error(`list never became ${JSON.stringify(expected)}; last seen ${JSON.stringify(last)}`);
}

export const text = (page, id) => page.$eval('#' + id, (e) => e.textContent);

export async function status(page) {
  return { text: await text(page, 'statusText'), info: await text(page, 'statusInfo') };
}

/** What the preview box shows: { frame: {src, sandbox} } or { placeholder: [texts] } or { generating: text }. */
export async function preview(page) {
  return page.$eval('#previewBody', (box) => {
    const f = box.querySelector('iframe');
    // A draft of the drawing being written, with the words of its mark.
    if (f && box.dataset.draft === '1') return { draft: box.querySelector('.draft-badge').textContent };
    if (f) return { frame: { src: f.getAttribute('src'), sandbox: f.getAttribute('sandbox') } };
    const g = box.querySelector('.gen');
    if (g) return { generating: g.innerText };
    return { placeholder: [...box.querySelectorAll('.ph > *')].map((e) => e.textContent) };
  });
}

export const isShown = (page, id) => page.$eval('#' + id, (e) => e.classList.contains('show'));

export async function bubbles(page) {
  return page.$$eval('#chatBody .msg', (bs) => bs.map((b) => ({
    role: b.classList.contains('user') ? 'user' : 'ai',
    text: b.textContent.slice(b.querySelector('.msg-prefix').textContent.length),
    id: b.id || undefined,
  })));
}

export function diagramRow(page, name) {
  return page.locator('#diagramList .d-item', { has: page.locator('.d-name', { hasText: name }) });
}

/** Presses one of a row's action buttons, which only show under the pointer. */
export async function rowAction(page, name, icon) {
  const row = diagramRow(page, name);
  await row.hover();
  await row.locator('.icon-btn', { hasText: icon }).click();
}

/** Records the requests the page makes to the API, as { method, path, body }. */
export function recordRequests(page) {
  const seen = [];
  page.on('request', (r) => {
    const u = new URL(r.url());
    if (!u.pathname.startsWith('/api/')) return;
    let body;
    try { body = r.postData() ? JSON.parse(r.postData()) : undefined; } catch { body = r.postData(); }
    seen.push({ method: r.method(), path: u.pathname + u.search, body });
  });
  return seen;
}

export async function waitFor(fn, what, timeout = 10000) {
  const deadline = Date.now() + timeout;
  let last;
  while (Date.now() < deadline) {
    last = await fn();
    if (last) return last;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('timed out waiting for ' + what);
}

/**
 * Clicks a diagram's row and waits until the page shows it: its name in the status line and its
 * whole stored history in the chat area (the history arrives after the diagram itself).
 */
export async function selectDiagram(page, name, api) {
  const row = diagramRow(page, name);
  const id = await row.getAttribute('data-id');
  const stored = (await api('GET', '/diagrams/' + id + '/messages')).messages.length;
  await row.click();
  const shown = () => page.$$eval('#chatBody .msg:not(.no-reply.none)', (ms) => ms.length); // a note is not a message
  await waitFor(async () => (await status(page)).text === name && (await shown()) === stored,
    `the page to show ${name} with its ${stored} messages`);
  return id;
}

/**
 * The list as a tree: one entry per row with its role and tree states, the diagram's name or
 * "📁 folder" as `row`. Attributes that are absent read as null.
 */
export async function treeRows(page) {
  return page.$$eval('#diagramList > *', (rows) => rows.map((r) => ({
    row: r.classList.contains('f-item') ? '📁 ' + r.dataset.folder : r.dataset.name ?? r.innerText,
    role: r.getAttribute('role'),
    level: r.getAttribute('aria-level'),
    expanded: r.getAttribute('aria-expanded'),
    selected: r.getAttribute('aria-selected'),
    pos: r.hasAttribute('aria-posinset') ? r.getAttribute('aria-posinset') + '/' + r.getAttribute('aria-setsize') : null,
  })));
}

/**
 * Where the keyboard focus is: a diagram row's name, "📁 folder" for a folder row, "#id" for an
 * element with an id, else the tag name.
 */
export async function focusedAt(page) {
  return page.evaluate(() => {
    const a = document.activeElement;
    if (!a) return null;
    if (a.matches('#diagramList .f-item')) return '📁 ' + a.dataset.folder;
    if (a.matches('#diagramList .d-item')) return a.dataset.name;
    return a.id ? '#' + a.id : a.tagName.toLowerCase();
  });
}

/** The rows of the list that are in the tab order (tabIndex 0 or more), as focusedAt names them. */
export async function listTabStops(page) {
  return page.$$eval('#diagramList *', (els) => els.filter((e) => e.tabIndex >= 0).map((e) =>
    e.classList.contains('f-item') ? '📁 ' + e.dataset.folder : e.dataset.name ?? e.tagName.toLowerCase()));
}

/**
 * Runs axe-core on the part of the page the selector names and gives its critical and serious
 * violations as "rule: target" lines (empty when there are none).
 */
export async function axeProblems(page, selector) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) {
    await page.addScriptTag({ path: new URL('../../node_modules/axe-core/axe.min.js', import.meta.url).pathname });
  }
  const found = await page.evaluate((sel) => window.axe.run({ include: [sel] }, { resultTypes: ['violations'] })
    .then((r) => r.violations.filter((v) => v.impact === 'critical' || v.impact === 'serious')
      .flatMap((v) => v.nodes.map((n) => v.id + ': ' + n.target.join(' ') + ' — ' + n.failureSummary.replace(/\s+/g, ' ')))), selector);
  return found;
}
