// Runs inside the page (passed to page.evaluate, so it must not use anything from this module's
// scope): reads what the browser shows, in CSS px of the viewport, for the pure checks in
// checks.mjs. Boxes come from getBoundingClientRect, link lines are sampled along the path and
// mapped to the screen with getScreenCTM, so nothing here trusts the layout's own numbers.
export function measurePage() {
  const box = (el) => {
    const r = el.getBoundingClientRect();
    return { x: r.left, y: r.top, w: r.width, h: r.height };
  };
  // Text as read: the lines of a multi-line text joined by spaces.
  const lines = (el) => {
    const spans = [...el.querySelectorAll('tspan')];
    return (spans.length ? spans.map((t) => t.textContent) : [el.textContent]).map((s) => s.replace(/\s+/g, ' ').trim());
  };
  const words = (el) => lines(el).filter(Boolean).join(' ');
  // Widths of each line of a text, of its first word and of its last word (a leading bullet of
  // merged labels left out), for telling whether a word broken across lines would fit whole.
  const widths = (el) => [...el.querySelectorAll('tspan')].map((t) => {
    const s = t.textContent;
    const from = s.match(/^\s*(?:•\s*)?/)[0].length, to = s.trimEnd().length;
    if (to <= from) return { line: 0, first: 0, last: 0 };
    const firstEnd = s.slice(from, to).search(/\s/), lastStart = s.slice(from, to).search(/\S+$/);
    const len = (a, b) => t.getSubStringLength(a, b - a);
    return { line: len(from, to), first: len(from, firstEnd < 0 ? to : from + firstEnd), last: len(from + lastStart, to) };
  });
  const scaleOf = (el) => {
    const m = el.getScreenCTM();
    return m ? Math.hypot(m.a, m.b) : 1;
  };
  // Points along a path every ~2 screen px (the endpoints included).
  const sample = (path) => {
    const m = path.getScreenCTM();
    const total = path.getTotalLength();
    if (!m || !(total > 0)) return [];
    const n = Math.max(1, Math.ceil((total * Math.hypot(m.a, m.b)) / 2));
    const pts = [];
    for (let i = 0; i <= n; i++) {
      const p = path.getPointAtLength((total * i) / n);
      const q = new DOMPoint(p.x, p.y).matrixTransform(m);
      pts.push([q.x, q.y]);
    }
    return pts;
  };

  // A drawn link or label may stand for several links of the document: data-link="2 4".
  const indices = (g) => (g.getAttribute('data-link') || '').trim().split(/\s+/).filter(Boolean).map(Number);
  const svg = document.querySelector('svg.diagram');
  const out = {
    viewport: { w: window.innerWidth, h: window.innerHeight },
    svgCount: document.querySelectorAll('svg.diagram').length,
    nodes: [], links: [], labels: [], frames: [], texts: [],
    scroll: {
      page: { scrollWidth: document.documentElement.scrollWidth, clientWidth: document.documentElement.clientWidth },
      boxes: [],
    },
  };
  if (svg) {
    for (const g of svg.querySelectorAll('g.node')) {
      const shape = [...g.children].find((c) => c.tagName.toLowerCase() !== 'title');
      out.nodes.push({
        id: g.getAttribute('data-id'),
        shape: box(shape || g),
        box: box(g),
        lines: g.querySelector('text.name') ? lines(g.querySelector('text.name')) : [],
      });
    }
    for (const g of svg.querySelectorAll('g.link')) {
      const line = g.querySelector('path.line'), head = g.querySelector('path.head');
      out.links.push({ ks: indices(g), pts: line ? sample(line) : [], head: head ? box(head) : null });
    }
    for (const g of svg.querySelectorAll('g.label')) {
      const rect = g.querySelector('rect'), text = g.querySelector('text');
      out.labels.push({ kind: 'link', ks: indices(g), text: text ? words(text) : '', lines: text ? lines(text) : [], widths: text ? widths(text) : [], box: box(rect || g) });
    }
    for (const g of svg.querySelectorAll('g.zone-label')) {
      const rect = g.querySelector('rect'), text = g.querySelector('text');
      out.labels.push({ kind: 'zone', text: text ? words(text) : '', lines: text ? lines(text) : [], box: box(rect || g) });
    }
    for (const t of svg.querySelectorAll('text.band-label')) {
      out.labels.push({ kind: 'band', text: words(t), lines: lines(t), box: box(t) });
    }
    for (const r of svg.querySelectorAll('rect.zone')) out.frames.push({ kind: 'zone', box: box(r) });
    for (const r of svg.querySelectorAll('.band-frame')) {
      const band = r.closest('g.band');
      out.frames.push({ kind: band ? band.getAttribute('data-kind') || 'band' : 'band', box: box(r) });
    }
    for (const t of svg.querySelectorAll('text')) {
      const s = words(t);
      if (s) out.texts.push({ where: 'svg', text: s, px: parseFloat(getComputedStyle(t).fontSize) * scaleOf(t) });
    }
  }
  // HTML text: every element outside the drawing that holds text of its own.
  for (const el of document.body.querySelectorAll('*')) {
    if (el.closest('svg')) continue;
    const own = [...el.childNodes].filter((c) => c.nodeType === 3).map((c) => c.textContent).join('').trim();
    if (own) out.texts.push({ where: 'html', text: own.replace(/\s+/g, ' '), px: parseFloat(getComputedStyle(el).fontSize) });
  }
  for (const el of document.body.querySelectorAll('*')) {
    const ox = getComputedStyle(el).overflowX;
    if ((ox === 'auto' || ox === 'scroll') && el.scrollWidth > el.clientWidth + 1) {
      const cls = el.getAttribute('class');
      out.scroll.boxes.push({ what: el.tagName.toLowerCase() + (cls ? '.' + cls.trim().split(/\s+/).join('.') : ''), scrollWidth: el.scrollWidth, clientWidth: el.clientWidth });
    }
  }
  return out;
}
