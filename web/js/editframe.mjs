// The drawing's frame in edit mode. The frame runs no scripts and shares the page's origin (as
// the viewport's measuring frame does), so the page can reach into it: the renderer marks each
// element's group with data-id and each link's with data-link (the indexes of the links it
// draws); those groups become items that a click, Tab or Shift+Tab selects, with an outline,
// and a rename is typed in place over the item.

const STYLE = `
[data-cv-key] { cursor: pointer; }
[data-cv-key]:focus { outline: none; }
.cv-hit { fill: none; stroke: transparent; stroke-width: 14px; pointer-events: stroke; }
.cv-outline { fill: none; stroke: #2563eb; stroke-width: 2.5px; stroke-dasharray: 6 3; pointer-events: none; }
.cv-focus .cv-outline { stroke-dasharray: none; }
g.link.cv-sel path.line { stroke: #2563eb !important; stroke-width: 3.2px !important; }
g.link.cv-sel path.head { fill: #2563eb !important; stroke: #2563eb !important; }
g.label.cv-sel rect { stroke: #2563eb !important; stroke-width: 2px !important; }
g.node.cv-pick:hover { opacity: .75; }
.cv-rename { position: absolute; z-index: 10; box-sizing: border-box; min-width: 140px; padding: 4px 8px;
  font: 600 14px system-ui, -apple-system, "PingFang SC", "Microsoft YaHei", sans-serif; color: #101828;
  background: #fff; border: 2px solid #2563eb; border-radius: 6px; box-shadow: 0 4px 14px rgba(16, 24, 40, .18); outline: none; }
`;

export const keyOf = (item) => (item.kind === 'element' ? 'e:' + item.id : 'l:' + item.index);

function describe(item, labelOf) {
  if (item.kind === 'element') return `组件：${item.label}${item.type ? '（' + item.type + '）' : ''}`;
  const name = item.label ? `「${item.label}」` : '';
  return `连线${name}：${labelOf(item.from)} → ${labelOf(item.to)}`;
}

/**
 * Makes the drawing in `frame` (loaded) editable. `items` are the document's selectable items
 * (itemsOf); `on` holds the callbacks select(item|null), rename(item), key(event, item|null) and
 * pick(item) (a click while a link is being drawn). Gives { select, startRename, has } or null
 * when the drawing holds no picture.
 */
export function wireFrame(frame, items, on) {
  const doc = frame.contentDocument;
  const svg = doc && doc.querySelector('svg.diagram');
  if (!svg) return null;
  const style = doc.createElement('style');
  style.textContent = STYLE;
  doc.head.append(style);
  svg.setAttribute('role', 'group');
  svg.setAttribute('aria-label', '图稿（编辑模式）：Tab 在组件和连线之间移动，Enter 或 F2 重命名，Delete 删除，Alt+方向键移动');

  const nodes = new Map();
  for (const g of doc.querySelectorAll('g.node[data-id]')) {
    if (!nodes.has(g.getAttribute('data-id'))) nodes.set(g.getAttribute('data-id'), g);
  }
  const lines = new Map(), tags = new Map();
  for (const [sel, map] of [['g.link[data-link]', lines], ['g.label[data-link]', tags]]) {
    for (const g of doc.querySelectorAll(sel)) {
      for (const i of g.getAttribute('data-link').split(/\s+/).map(Number)) if (!map.has(i)) map.set(i, g);
    }
  }
  const names = new Map(items.filter((i) => i.kind === 'element').map((i) => [i.id, i.label]));
  const labelOf = (id) => names.get(id) || id;

  // Each item's groups: the first is the one that takes the focus.
  const parts = new Map();
  const byKey = new Map();
  const list = [];
  for (const item of items) {
    const key = keyOf(item);
    const gs = item.kind === 'element' ? [nodes.get(item.id)] : [lines.get(item.index), tags.get(item.index)];
    const own = gs.filter((g) => g && !g.hasAttribute('data-cv-key'));
    if (!own.length) continue;
    own.forEach((g, k) => {
      g.setAttribute('data-cv-key', key);
      if (k > 0) return;
      g.setAttribute('tabindex', '-1');
      g.setAttribute('role', 'button');
      g.setAttribute('aria-label', describe(item, labelOf));
      g.setAttribute('aria-pressed', 'false');
    });
    for (const g of own) {
      // A thin line is hard to hit: a wide, invisible copy takes the clicks.
      for (const p of g.querySelectorAll('path.line')) {
        const hit = p.cloneNode(false);
        hit.setAttribute('class', 'cv-hit');
        for (const a of ['stroke', 'stroke-width', 'stroke-dasharray']) hit.removeAttribute(a);
        g.insertBefore(hit, g.firstChild);
      }
    }
    parts.set(key, own);
    byKey.set(key, item);
    list.push(key);
  }
  if (list.length) parts.get(list[0])[0].setAttribute('tabindex', '0');

  const outline = doc.createElementNS('http://www.w3.org/2000/svg', 'rect');
  outline.setAttribute('class', 'cv-outline');
  outline.setAttribute('rx', '8');
  outline.style.display = 'none';
  svg.append(outline);

  let current = null;
  let picking = false;

  function select(key, { focus = false } = {}) {
    const prev = current && parts.get(current);
    if (prev) {
      for (const g of prev) g.classList.remove('cv-sel');
      prev[0].setAttribute('aria-pressed', 'false');
      prev[0].setAttribute('tabindex', '-1');
    }
    current = key && parts.has(key) ? key : null;
    outline.style.display = 'none';
    if (!current) {
      if (list.length) parts.get(list[0])[0].setAttribute('tabindex', '0');
      return null;
    }
    const gs = parts.get(current);
    for (const g of gs) g.classList.add('cv-sel');
    gs[0].setAttribute('aria-pressed', 'true');
    gs[0].setAttribute('tabindex', '0');
    if (byKey.get(current).kind === 'element') {
      const b = gs[0].getBBox();
      const pad = 5;
      outline.setAttribute('x', String(b.x - pad));
      outline.setAttribute('y', String(b.y - pad));
      outline.setAttribute('width', String(b.width + 2 * pad));
      outline.setAttribute('height', String(b.height + 2 * pad));
      outline.style.display = '';
    }
    if (focus) {
      frame.focus();
      gs[0].focus({ preventScroll: true });
    }
    return byKey.get(current);
  }

  const itemAt = (target) => {
    const g = target && target.closest && target.closest('[data-cv-key]');
    return g ? g.getAttribute('data-cv-key') : null;
  };

  doc.addEventListener('click', (e) => {
    const key = itemAt(e.target);
    if (picking) {
      if (key && byKey.get(key).kind === 'element') on.pick(byKey.get(key));
      return;
    }
    on.select(key ? select(key, { focus: true }) : select(null));
  });
  doc.addEventListener('dblclick', (e) => {
    const key = itemAt(e.target);
    if (key && !picking) on.rename(select(key, { focus: true }));
  });
  doc.addEventListener('focusin', (e) => {
    const key = itemAt(e.target);
    svg.classList.toggle('cv-focus', Boolean(key));
    // While a link is drawn, the click that picks its end must not move the selection there.
    if (key && key !== current && !picking) on.select(select(key));
  });
  doc.addEventListener('keydown', (e) => {
    if (e.target.classList && e.target.classList.contains('cv-rename')) return;
    if (e.key === 'Tab' && !e.altKey && !e.ctrlKey && !e.metaKey) {
      // Through the items in document order; past either end the focus leaves the drawing.
      const at = current ? list.indexOf(current) : -1;
      const next = e.shiftKey ? (at < 0 ? -1 : at - 1) : at + 1;
      if (next < 0 || next >= list.length) return;
      e.preventDefault();
      on.select(select(list[next], { focus: true }));
      return;
    }
    on.key(e, current ? byKey.get(current) : null);
  });

  /** Types a new name over the item; `done(text)` on Enter or leaving it, `done(null)` on Esc. */
  function startRename(item, value, done) {
    const gs = parts.get(keyOf(item));
    if (!gs) return;
    const target = item.kind === 'link' && gs[1] ? gs[1] : gs[0];
    const r = target.getBoundingClientRect();
    const input = doc.createElement('input');
    input.className = 'cv-rename';
    input.value = value;
    input.setAttribute('aria-label', item.kind === 'element' ? '组件的新名称' : '连线的新标签');
    input.title = 'Enter 确认，Esc 取消';
    const width = Math.max(r.width + 16, 140);
    input.style.left = `${r.left + r.width / 2 - width / 2 + doc.defaultView.scrollX}px`;
    input.style.top = `${r.top + r.height / 2 - 17 + doc.defaultView.scrollY}px`;
    input.style.width = `${width}px`;
    doc.body.append(input);
    let over = false;
    const finish = (text) => {
      if (over) return;
      over = true;
      input.remove();
      done(text);
    };
    input.addEventListener('keydown', (e) => {
      e.stopPropagation();
      if (e.key === 'Enter') { e.preventDefault(); finish(input.value); }
      else if (e.key === 'Escape') { e.preventDefault(); finish(null); select(keyOf(item), { focus: true }); }
    });
    input.addEventListener('blur', () => finish(input.value));
    frame.focus();
    input.focus();
    input.select();
  }

  return {
    select,
    startRename,
    has: (key) => parts.has(key),
    setPicking(on_) {
      picking = on_;
      for (const [key, gs] of parts) if (byKey.get(key).kind === 'element') gs[0].classList.toggle('cv-pick', on_);
    },
  };
}
