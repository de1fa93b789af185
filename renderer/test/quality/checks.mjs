// The drawing quality checks: pure functions over what measurePage (measure.mjs) read from the
// browser, plus the facts taken from the document itself (names, which elements a link joins).
// Every check returns a list of human-readable fault descriptions; an empty list means clean.
// All distances are screen px.

const LINKS = { architecture: 'connections', workflow: 'edges', sequence: 'messages', dataflow: 'flows', lifecycle: 'transitions' };
const ELEMENTS = { architecture: 'components', workflow: 'nodes', sequence: 'participants', dataflow: 'nodes', lifecycle: 'states' };

export const KINDS = {
  a: 'label detached',
  b: 'label collision',
  c: 'element overlap',
  d: 'link through element',
  e: 'name broken/cut',
  f: 'loop/detour',
  g: 'label on frame',
  h: 'parallel links',
  i: 'sideways scroll',
  j: 'text < 11px',
  dom: 'not drawn/no hooks',
};

const clean = (s) => (typeof s === 'string' ? s.replace(/\s+/g, ' ').trim() : '');

/** What the checks need from the document: element names and link ends by index. */
export function documentInfo(doc) {
  const type = doc.diagram_type;
  const elements = Array.isArray(doc[ELEMENTS[type]]) ? doc[ELEMENTS[type]] : [];
  const names = {};
  for (const e of elements) if (e && !(e.id in names)) names[e.id] = clean(e.label) || String(e.id);
  const links = (Array.isArray(doc[LINKS[type]]) ? doc[LINKS[type]] : [])
    .map((l, k) => ({ k, from: l.from, to: l.to, label: clean(l.label) }));
  const titles = { zone: [], band: [] };
  const title = (v) => clean(v && typeof v === 'object' ? v.label : v);
  for (const b of Array.isArray(doc.boundaries) ? doc.boundaries : []) titles.zone.push(title(b));
  for (const key of ['lanes', 'phases', 'stages']) {
    for (const b of Array.isArray(doc[key]) ? doc[key] : []) titles.band.push(title(b) || clean(String(b?.id ?? '')));
  }
  return { type, names, links, titles };
}

// ---------------------------------------------------------------- geometry

const right = (b) => b.x + b.w;
const bottom = (b) => b.y + b.h;

/** Width and height of the common part of two boxes (0 when apart). */
export function overlapOf(a, b) {
  return {
    w: Math.max(0, Math.min(right(a), right(b)) - Math.max(a.x, b.x)),
    h: Math.max(0, Math.min(bottom(a), bottom(b)) - Math.max(a.y, b.y)),
  };
}

/** Overlap by more than `tol` px in both directions. */
export function overlaps(a, b, tol = 1) {
  const o = overlapOf(a, b);
  return o.w > tol && o.h > tol;
}

export function pointBoxDistance([x, y], b) {
  const dx = Math.max(b.x - x, 0, x - right(b));
  const dy = Math.max(b.y - y, 0, y - bottom(b));
  return Math.hypot(dx, dy);
}

function pointSegmentDistance([px, py], [ax, ay], [bx, by]) {
  const dx = bx - ax, dy = by - ay;
  const len2 = dx * dx + dy * dy;
  const t = len2 ? Math.max(0, Math.min(1, ((px - ax) * dx + (py - ay) * dy) / len2)) : 0;
  return Math.hypot(px - (ax + t * dx), py - (ay + t * dy));
}

function segmentHitsBox(p, q, b) {
  // Liang-Barsky clipping of the segment against the closed box.
  let t0 = 0, t1 = 1;
  const dx = q[0] - p[0], dy = q[1] - p[1];
  for (const [d, v] of [[-dx, p[0] - b.x], [dx, right(b) - p[0]], [-dy, p[1] - b.y], [dy, bottom(b) - p[1]]]) {
    if (d === 0) { if (v < 0) return false; continue; }
    const t = v / d;
    if (d < 0) t0 = Math.max(t0, t); else t1 = Math.min(t1, t);
    if (t0 > t1) return false;
  }
  return true;
}

/** Shortest distance from a box to a polyline given by its points (0 when they touch). */
export function boxLineDistance(b, pts) {
  if (pts.length === 1) return pointBoxDistance(pts[0], b);
  const corners = [[b.x, b.y], [right(b), b.y], [b.x, bottom(b)], [right(b), bottom(b)]];
  let best = Infinity;
  for (let i = 1; i < pts.length; i++) {
    const p = pts[i - 1], q = pts[i];
    if (segmentHitsBox(p, q, b)) return 0;
    best = Math.min(best, pointBoxDistance(p, b), pointBoxDistance(q, b), ...corners.map((c) => pointSegmentDistance(c, p, q)));
  }
  return best;
}

export function lineLength(pts) {
  let s = 0;
  for (let i = 1; i < pts.length; i++) s += Math.hypot(pts[i][0] - pts[i - 1][0], pts[i][1] - pts[i - 1][1]);
  return s;
}

/**
 * The straight horizontal and vertical runs of a sampled line: maximal stretches of points that
 * stay within 1.5 px of one row or column, at least 4 px long. Rounded corners end a run.
 */
export function straightRuns(pts) {
  const runs = [];
  let s = 0;
  const close = (e) => {
    const xs = pts.slice(s, e + 1).map((p) => p[0]), ys = pts.slice(s, e + 1).map((p) => p[1]);
    const x0 = Math.min(...xs), x1 = Math.max(...xs), y0 = Math.min(...ys), y1 = Math.max(...ys);
    if (y1 - y0 <= 1.5 && x1 - x0 >= 4) runs.push({ o: 'h', at: (y0 + y1) / 2, from: x0, to: x1 });
    else if (x1 - x0 <= 1.5 && y1 - y0 >= 4) runs.push({ o: 'v', at: (x0 + x1) / 2, from: y0, to: y1 });
  };
  let minX = Infinity, maxX = -Infinity, minY = Infinity, maxY = -Infinity;
  for (let i = 0; i < pts.length; i++) {
    const [x, y] = pts[i];
    const nx0 = Math.min(minX, x), nx1 = Math.max(maxX, x), ny0 = Math.min(minY, y), ny1 = Math.max(maxY, y);
    if (i > s && nx1 - nx0 > 1.5 && ny1 - ny0 > 1.5) {
      close(i - 1);
      s = i - 1;
      [minX, maxX, minY, maxY] = [Math.min(pts[s][0], x), Math.max(pts[s][0], x), Math.min(pts[s][1], y), Math.max(pts[s][1], y)];
    } else {
      [minX, maxX, minY, maxY] = [nx0, nx1, ny0, ny1];
    }
  }
  if (pts.length) close(pts.length - 1);
  return runs;
}

// ---------------------------------------------------------------- naming things in messages

const round = (v) => Math.round(v);
const quote = (s) => JSON.stringify(s.length > 48 ? s.slice(0, 47) + '…' : s);

// A drawn link names the document's links it stands for: usually one, several when links
// between the same two elements are drawn as one line.
function linkName(info, ks) {
  return [].concat(ks).map((k) => {
    const l = info.links[k];
    if (!l) return `link ${k}`;
    return (l.label ? `${quote(l.label)} ` : '') + `(${l.from}→${l.to})`;
  }).join(' + ');
}

const shares = (a, b) => a.some((k) => b.includes(k));

function elementName(info, id) { return quote(info.names[id] ?? String(id)); }

function labelName(label) {
  const what = label.kind === 'link' ? 'label' : `${label.kind} label`;
  return `${what} ${quote(label.text)}`;
}

// ---------------------------------------------------------------- the checks

/** a: a link label more than 10 px from its own line, or nearer to another link's line. */
export function detachedLabels(m, info) {
  const out = [];
  for (const lab of m.labels.filter((l) => l.kind === 'link')) {
    const own = m.links.find((l) => shares(l.ks, lab.ks));
    if (!own || !own.pts.length) continue;
    const d = boxLineDistance(lab.box, own.pts);
    if (d > 10) { out.push(`detached ${labelName(lab)} ${round(d)}px from its line`); continue; }
    let nearest = null;
    for (const other of m.links) {
      if (shares(other.ks, lab.ks) || !other.pts.length) continue;
      const e = boxLineDistance(lab.box, other.pts);
      if (e < d - 0.5 && (!nearest || e < nearest.e)) nearest = { ks: other.ks, e };
    }
    if (nearest) out.push(`${labelName(lab)} is ${nearest.e.toFixed(1)}px from link ${linkName(info, nearest.ks)} but ${d.toFixed(1)}px from its own`);
  }
  return out;
}

/**
 * b: a label box overlapping another label, an element, or any arrowhead; and the title of a
 * boundary or band with a link line through it (a link label may sit on another link's line,
 * titles stay clear of lines).
 */
export function labelCollisions(m, info) {
  const out = [];
  const labels = m.labels;
  for (let i = 0; i < labels.length; i++) {
    if (labels[i].kind !== 'link') {
      const b = labels[i].box, inner = { x: b.x + 1, y: b.y + 1, w: b.w - 2, h: b.h - 2 };
      for (const l of m.links) {
        if (inner.w > 0 && inner.h > 0 && l.pts.length && boxLineDistance(inner, l.pts) === 0) out.push(`link ${linkName(info, l.ks)} runs through ${labelName(labels[i])}`);
      }
    }
    for (let j = i + 1; j < labels.length; j++) {
      if (overlaps(labels[i].box, labels[j].box)) out.push(`${labelName(labels[i])} overlaps ${labelName(labels[j])}`);
    }
    for (const n of m.nodes) {
      if (overlaps(labels[i].box, n.box)) out.push(`${labelName(labels[i])} covers element ${elementName(info, n.id)}`);
    }
    for (const l of m.links) {
      if (l.head && overlaps(labels[i].box, l.head)) out.push(`${labelName(labels[i])} covers the arrowhead of ${linkName(info, l.ks)}`);
    }
  }
  return out;
}

/** c: two element shapes overlapping. */
export function elementOverlaps(m, info) {
  const out = [];
  for (let i = 0; i < m.nodes.length; i++) {
    for (let j = i + 1; j < m.nodes.length; j++) {
      const o = overlapOf(m.nodes[i].shape, m.nodes[j].shape);
      if (o.w > 1 && o.h > 1) out.push(`elements ${elementName(info, m.nodes[i].id)} and ${elementName(info, m.nodes[j].id)} overlap by ${round(o.w)}x${round(o.h)}px`);
    }
  }
  return out;
}

/** d: a link line passing inside the shape of an element that is neither of its ends. */
export function linksThroughElements(m, info) {
  const out = [];
  for (const l of m.links) {
    const ends = l.ks.flatMap((k) => (info.links[k] ? [info.links[k].from, info.links[k].to] : []));
    for (const n of m.nodes) {
      if (ends.includes(n.id)) continue;
      const b = n.shape;
      const inside = l.pts.filter(([x, y]) => x > b.x + 2 && x < right(b) - 2 && y > b.y + 2 && y < bottom(b) - 2);
      if (inside.length) out.push(`link ${linkName(info, l.ks)} runs through element ${elementName(info, n.id)}`);
    }
  }
  return out;
}

const IDEOGRAPH = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Hangul}]/u;
const OPENING = /[([{（「『【〈《〔“‘]/u;
const CLOSING = /[)\]}）」』】〉》〕”’、。，．：；！？,.:;!?%]/u;

// May a line end after `a` when the next one starts with `b` (both from inside one word)?
// Full-width brackets behave as CJK characters: a line may end before an opening one and after
// a closing one (never after an opening or before a closing one).
const WIDE_OPENING = /[（「『【〈《〔]/u;
const WIDE_CLOSING = /[）」』】〉》〕]/u;

function breakable(a, b) {
  if (a === '-' || a === '/' || a === '‐') return true;
  if (WIDE_OPENING.test(b) && !OPENING.test(a)) return true;
  if (WIDE_CLOSING.test(a) && !CLOSING.test(b)) return true;
  return (IDEOGRAPH.test(a) && !CLOSING.test(b)) || (IDEOGRAPH.test(b) && !OPENING.test(a));
}

// Where a link label may break a code identifier that is too wide for its pill: after "_", ".",
// ":" or "/", and between a lower-case and an upper-case letter.
const codeBreak = (a, b) => /[_.:/]/.test(a) || (/\p{Ll}/u.test(a) && /\p{Lu}/u.test(b));

/**
 * e, for one element: the shown lines against the document's name. Returns a description of the
 * fault, or null. Lines may break at spaces, after a hyphen or slash, and next to CJK characters;
 * an ellipsis is allowed only for names longer than 40 characters. With `widths` (link labels:
 * per line, the widths of the line, its first and its last word), a word may also break at a
 * code break point when it is wider than every line of the label, so would not fit whole.
 */
export function nameFault(label, lines, widths = null) {
  const chars = Array.from(clean(label));
  const kept = lines.map(clean).map((l, i) => [l, widths && widths.length === lines.length ? widths[i] : null]).filter(([l]) => l);
  const shown = kept.map(([l]) => l);
  const whole = quote(chars.join(''));
  // Where each line starts in the name, and how many of its characters it shows.
  const starts = [], lengths = [];
  for (let i = 0, pos = 0; i < shown.length; i++) {
    if (chars[pos] === ' ') pos++;
    const line = Array.from(shown[i].replace(/…$/, '').trimEnd());
    starts.push(pos);
    lengths.push(line.length);
    pos += line.length;
  }
  // Shown width of the word that runs across the start of line i, from the widths of its parts.
  const wordWidth = (i) => {
    let a = starts[i], b = starts[i];
    while (a > 0 && chars[a - 1] !== ' ') a--;
    while (b < chars.length && chars[b] !== ' ') b++;
    let sum = 0;
    for (let j = 0; j < shown.length; j++) {
      const from = starts[j], to = starts[j] + lengths[j], w = kept[j][1];
      if (to <= a || from >= b) continue;
      sum += a <= from && b >= to ? w.line : a <= from ? w.first : w.last;
    }
    return sum;
  };
  const fitsNoLine = (i) => kept.every(([, w]) => w) && wordWidth(i) > Math.max(...kept.map(([, w]) => w.line));
  let pos = 0;
  for (let i = 0; i < shown.length; i++) {
    let line = Array.from(shown[i]);
    const cut = line[line.length - 1] === '…';
    if (cut) line = Array.from(line.slice(0, -1).join('').trimEnd());
    const spaced = chars[pos] === ' ';
    if (spaced) pos++;
    if (line.some((c, t) => chars[pos + t] !== c)) return `name ${whole} is shown as ${quote(shown.join(' / '))}`;
    if (i > 0 && !spaced && !breakable(chars[pos - 1], chars[pos]) && !(codeBreak(chars[pos - 1], chars[pos]) && fitsNoLine(i))) {
      return `name ${whole} broken inside a word: ${quote(shown[i - 1])} / ${quote(shown[i])}`;
    }
    pos += line.length;
    if (cut) return chars.length <= 40 ? `name ${whole} (${chars.length} chars) cut to ${quote(shown.join(' / '))}` : null;
  }
  if (pos < chars.length) return `name ${whole} shown incomplete as ${quote(shown.join(' / '))}`;
  return null;
}

// Which of the document's titles a band or boundary label shows: the one equal to its text, or,
// when the text ends in an ellipsis, the one it begins. Spaces are ignored so that a title broken
// at the wrong place is still recognised.
export function titleShown(titles, lines) {
  const squash = (s) => s.replace(/\s+/g, '');
  let shown = squash(lines.join(''));
  const cut = shown.endsWith('…');
  if (cut) shown = shown.slice(0, -1);
  if (!shown) return null;
  return titles.find((t) => squash(t) === shown) ?? (cut ? titles.find((t) => squash(t).startsWith(shown)) : undefined) ?? null;
}

/** e: element names, and the texts of labels and frames, against what the document says. */
export function brokenNames(m, info) {
  const out = [];
  for (const n of m.nodes) {
    if (!(n.id in info.names)) continue;
    const fault = nameFault(info.names[n.id], n.lines);
    if (fault) out.push(fault);
  }
  for (const lab of m.labels) {
    // The pill of links drawn as one holds their labels one after the other.
    const text = lab.kind === 'link'
      ? lab.ks.map((k) => info.links[k]?.label).filter(Boolean).join(' ')
      : titleShown(info.titles[lab.kind] || [], lab.lines);
    // A pill holding several links' labels lists them with bullets ("• ").
    const lines = lab.kind === 'link' ? lab.lines.map((l) => l.replace(/^\s*•\s*/, '').trim()) : lab.lines;
    const fault = text ? nameFault(text, lines, lab.kind === 'link' ? lab.widths : null) : null;
    if (fault) out.push(`${lab.kind === 'link' ? 'link label' : lab.kind + ' label'}: ${fault}`);
  }
  return out;
}

/**
 * f: a link drawn longer than 3 x the straight distance between its ends + 80 px. A link from an
 * element to itself is a loop by nature: it counts only when longer than 200 px.
 */
export function detours(m, info) {
  const out = [];
  for (const l of m.links) {
    if (l.pts.length < 2) continue;
    const len = lineLength(l.pts);
    const a = l.pts[0], b = l.pts[l.pts.length - 1];
    const straight = Math.hypot(b[0] - a[0], b[1] - a[1]);
    const self = l.ks.length > 0 && l.ks.every((k) => info.links[k] && info.links[k].from === info.links[k].to);
    if (self) {
      if (len > 200) out.push(`self-loop ${linkName(info, l.ks)} is ${round(len)}px long`);
    } else if (len > 3 * straight + 80) {
      out.push(`link ${linkName(info, l.ks)} drawn ${round(len)}px for ${round(straight)}px between its ends`);
    }
  }
  return out;
}

/** Does the outline of `frame` pass through the inside of `b` shrunk by `tol`? */
export function outlineCrosses(frame, b, tol = 1) {
  const x0 = b.x + tol, x1 = right(b) - tol, y0 = b.y + tol, y1 = bottom(b) - tol;
  if (x0 >= x1 || y0 >= y1) return false;
  const spanX = frame.x < x1 && right(frame) > x0, spanY = frame.y < y1 && bottom(frame) > y0;
  const vertical = (x) => x > x0 && x < x1 && spanY;
  const horizontal = (y) => y > y0 && y < y1 && spanX;
  return vertical(frame.x) || vertical(right(frame)) || horizontal(frame.y) || horizontal(bottom(frame));
}

// A frame named by the band or zone label nearest its top-left corner among those inside it.
function frameName(m, f) {
  let best = null, bestD = Infinity;
  for (const l of m.labels) {
    if (l.kind === 'link' || l.box.x < f.box.x - 1 || l.box.y < f.box.y - 1 || right(l.box) > right(f.box) + 1 || bottom(l.box) > bottom(f.box) + 1) continue;
    const d = Math.hypot(l.box.x - f.box.x, l.box.y - f.box.y);
    if (d < bestD) { bestD = d; best = l.text; }
  }
  return best === null ? `a ${f.kind} frame` : `the ${f.kind} frame ${quote(best)}`;
}

/** g: a label crossed by the outline of a boundary or band frame. */
export function labelsOnFrames(m) {
  const out = [];
  for (const l of m.labels) {
    for (const f of m.frames) {
      if (outlineCrosses(f.box, l.box)) out.push(`${labelName(l)} sits on the border of ${frameName(m, f)}`);
    }
  }
  return out;
}

/**
 * h: two links running side by side (same orientation, <= 6 px apart, > 20 px in common), or
 * arriving at the same port (their arrowheads overlap) however short their common run.
 */
export function parallelLinks(m, info) {
  const out = [];
  const runs = m.links.map((l) => ({ ks: l.ks, runs: straightRuns(l.pts) }));
  for (let i = 0; i < runs.length; i++) {
    for (let j = i + 1; j < runs.length; j++) {
      const hi = m.links[i].head, hj = m.links[j].head;
      if (hi && hj && overlaps(hi, hj)) {
        out.push(`links ${linkName(info, runs[i].ks)} and ${linkName(info, runs[j].ks)} arrive at the same point`);
        continue;
      }
      let best = null;
      for (const p of runs[i].runs) {
        for (const q of runs[j].runs) {
          if (p.o !== q.o || Math.abs(p.at - q.at) > 6) continue;
          const common = Math.min(p.to, q.to) - Math.max(p.from, q.from);
          if (common > 20 && (!best || common > best.common)) best = { common, gap: Math.abs(p.at - q.at) };
        }
      }
      if (best) {
        out.push(`links ${linkName(info, runs[i].ks)} and ${linkName(info, runs[j].ks)} run together for ${round(best.common)}px, ${best.gap.toFixed(1)}px apart`);
      }
    }
  }
  return out;
}

// Windows narrower than this are narrow: a landscape drawing made to fill the studio's preview
// is wider than such a window can show with its text at 11 px. There its figure may scroll
// sideways (it keeps the text legible rather than shrink it); the page itself never does.
export const NARROW_WINDOW = 1000;

/** i: the page, or a box inside it, scrolls sideways (the drawing's figure may in a narrow window). */
export function sidewaysScroll(m) {
  const out = [];
  const p = m.scroll.page;
  if (p.scrollWidth > p.clientWidth) out.push(`page is ${p.scrollWidth}px wide in a ${p.clientWidth}px window`);
  const narrow = m.viewport.w < NARROW_WINDOW;
  for (const b of m.scroll.boxes) {
    if (narrow && b.what === 'figure.drawing') continue;
    out.push(`${b.what} scrolls sideways: ${b.scrollWidth}px in ${b.clientWidth}px`);
  }
  return out;
}

/** j: text shown smaller than 11 px. */
export function smallText(m) {
  return m.texts.filter((t) => t.px < 10.95).map((t) => `${t.where} text ${quote(t.text)} shown at ${t.px.toFixed(2)}px`);
}

/**
 * Every element and link is drawn with the hooks the other checks read; without them a check
 * would see nothing and pass. One fault per element or link.
 */
export function missingHooks(m, info) {
  const out = [];
  if (m.svgCount !== 1) out.push(`${m.svgCount} svg.diagram elements`);
  for (const id of Object.keys(info.names)) {
    const n = m.nodes.find((x) => x.id === id);
    if (!n) out.push(`no g.node for element ${quote(id)}`);
    else if (!n.lines.length) out.push(`element ${quote(id)} has no name lines`);
  }
  for (const l of info.links) {
    if (!m.links.some((x) => x.ks.includes(l.k) && x.pts.length)) out.push(`no path.line for link ${linkName(info, l.k)}`);
    else if (l.label && !m.labels.some((x) => x.kind === 'link' && x.ks.includes(l.k))) out.push(`no g.label for link ${linkName(info, l.k)}`);
  }
  return out;
}

const CHECKS = {
  a: detachedLabels, b: labelCollisions, c: elementOverlaps, d: linksThroughElements, e: brokenNames,
  f: detours, g: labelsOnFrames, h: parallelLinks, i: sidewaysScroll, j: smallText, dom: missingHooks,
};

/** Every fault of one measured page: { kind: [descriptions] } for each kind. */
export function allFaults(m, info) {
  const out = {};
  for (const [kind, check] of Object.entries(CHECKS)) out[kind] = check(m, info);
  return out;
}
