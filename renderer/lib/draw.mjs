// Drawing: the laid-out scene as one self-contained HTML document with inline SVG and CSS.

import { esc, num, measure } from './text.mjs';
import { CANVAS, INK, MUTED, FONT_STACK, SMALLEST, HUES, DOTS, arrowLength, variantOf } from './theme.mjs';
import { cylinderCap, pipeEnd } from './nodes.mjs';
import { noteHTML, NOTE_CSS } from './note.mjs';
import { CARDS_BESIDE, BODY_X } from './page.mjs';

const CSP = "default-src 'none'; style-src 'unsafe-inline'; img-src data:; font-src 'none'; " +
  "connect-src 'none'; script-src 'none'; base-uri 'none'; form-action 'none'";

const n = num;

// ---------------------------------------------------------------- marks

// 16-unit marks drawn in the element's hue, top-left corner at (x, y), scaled by k.
function icon(kind, x, y, color, k = 1) {
  const a = `fill="none" stroke="${color}" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round"`;
  const t = `transform="translate(${n(x)} ${n(y)})${k === 1 ? '' : ` scale(${Math.round(k * 1000) / 1000})`}"`;
  switch (kind) {
    case 'frontend':
      return `<g ${t} ${a}><rect x="1" y="2.5" width="14" height="11" rx="2"/><path d="M1 6h14"/><path d="M3.5 4.3h.01M5.5 4.3h.01" stroke-width="1.2"/></g>`;
    case 'backend':
      return `<g ${t} ${a}><rect x="1.5" y="1.5" width="13" height="5.5" rx="1.5"/><rect x="1.5" y="9" width="13" height="5.5" rx="1.5"/><path d="M4.5 4.25h.01M4.5 11.75h.01" stroke-width="2"/></g>`;
    case 'cloud':
      return `<g ${t} ${a}><path d="M4.6 13h7.2a3.1 3.1 0 0 0 .5-6.2 4.4 4.4 0 0 0-8.4 1A2.6 2.6 0 0 0 4.6 13z"/></g>`;
    case 'security':
      return `<g ${t} ${a}><path d="M8 1.3l5.6 2.1v4.1c0 3.5-2.4 6-5.6 7.2-3.2-1.2-5.6-3.7-5.6-7.2V3.4z"/><path d="M5.6 8l1.7 1.7 3.1-3.3"/></g>`;
    case 'external':
      return `<g ${t} ${a}><circle cx="8" cy="8" r="6.5"/><path d="M1.5 8h13M8 1.5c2 2 2.8 4.2 2.8 6.5S10 12.5 8 14.5C6 12.5 5.2 10.3 5.2 8S6 3.5 8 1.5"/></g>`;
    case 'start':
      return `<g ${t}><circle cx="8" cy="8" r="6.2" fill="none" stroke="${color}" stroke-width="1.5"/><circle cx="8" cy="8" r="3.2" fill="${color}"/></g>`;
    case 'active':
      return `<g ${t} ${a}><circle cx="8" cy="8" r="6.5"/><path d="M6.6 5.4l3.8 2.6-3.8 2.6z" fill="${color}"/></g>`;
    case 'waiting':
      return `<g ${t} ${a}><circle cx="8" cy="8" r="6.5"/><path d="M8 4.6V8l2.3 1.5"/></g>`;
    case 'success':
      return `<g ${t} ${a}><circle cx="8" cy="8" r="6.5"/><path d="M5.2 8.2l2 2 3.6-3.9"/></g>`;
    case 'failure':
      return `<g ${t} ${a}><circle cx="8" cy="8" r="6.5"/><path d="M5.7 5.7l4.6 4.6M10.3 5.7l-4.6 4.6"/></g>`;
    case 'lock':
      return `<g ${t} ${a}><rect x="3" y="7" width="10" height="7.5" rx="1.8"/><path d="M5.3 7V5.2a2.7 2.7 0 0 1 5.4 0V7"/></g>`;
    case 'region':
      return `<g ${t} ${a}><path d="M2 5.5L8 2.3l6 3.2v5L8 13.7 2 10.5z"/><path d="M2 5.5l6 3.2 6-3.2M8 8.7v5"/></g>`;
    default:
      return '';
  }
}

// ---------------------------------------------------------------- elements

function shape(node, hue) {
  const { x, y, w, h } = node;
  const base = `fill="${hue.fill}" stroke="${hue.stroke}" stroke-width="1.5"`;
  if (node.kind === 'state') {
    const r = node.type === 'start' ? h / 2 : 12;
    return `<rect x="${n(x)}" y="${n(y)}" width="${n(w)}" height="${n(h)}" rx="${n(r)}" ${base}/>`;
  }
  switch (node.type) {
    case 'database': {
      const c = cylinderCap(node), rx = w / 2;
      return `<path d="M${n(x)} ${n(y + c)}A${n(rx)} ${n(c)} 0 0 1 ${n(x + w)} ${n(y + c)}V${n(y + h - c)}A${n(rx)} ${n(c)} 0 0 1 ${n(x)} ${n(y + h - c)}Z" ${base}/>` +
        `<ellipse cx="${n(x + rx)}" cy="${n(y + c)}" rx="${n(rx)}" ry="${n(c)}" fill="#ffffff" fill-opacity="0.7" stroke="${hue.stroke}" stroke-width="1.5"/>`;
    }
    case 'messagebus': {
      const rx = pipeEnd(node), ry = h / 2;
      return `<path d="M${n(x + rx)} ${n(y)}H${n(x + w - rx)}A${n(rx)} ${n(ry)} 0 0 1 ${n(x + w - rx)} ${n(y + h)}H${n(x + rx)}A${n(rx)} ${n(ry)} 0 0 1 ${n(x + rx)} ${n(y)}Z" ${base}/>` +
        `<ellipse cx="${n(x + w - rx)}" cy="${n(y + ry)}" rx="${n(rx)}" ry="${n(ry)}" fill="#ffffff" fill-opacity="0.7" stroke="${hue.stroke}" stroke-width="1.5"/>`;
    }
    case 'external':
      return `<rect x="${n(x)}" y="${n(y)}" width="${n(w)}" height="${n(h)}" rx="10" fill="${hue.fill}" stroke="${hue.stroke}" stroke-width="1.5" stroke-dasharray="5 4"/>`;
    case 'security':
      return `<rect x="${n(x)}" y="${n(y)}" width="${n(w)}" height="${n(h)}" rx="10" ${base}/>` +
        `<rect x="${n(x + 3)}" y="${n(y + 3)}" width="${n(w - 6)}" height="${n(h - 6)}" rx="7.5" fill="none" stroke="${hue.stroke}" stroke-opacity="0.35" stroke-width="1"/>`;
    default:
      return `<rect x="${n(x)}" y="${n(y)}" width="${n(w)}" height="${n(h)}" rx="10" ${base}/>`;
  }
}

function nodeSVG(node, T) {
  const hue = HUES[node.type] || HUES.backend;
  const plain = node.kind === 'state';
  let out = `<g class="node" data-id="${esc(node.id)}">` + (node.cut ? `<title>${esc(node.label)}</title>` : '') + shape(node, hue);
  const textW = Math.max(0, ...node.lines.map((l) => measure(l, T.name, true)));
  const blockW = textW + (node.icon ? T.iconSpace : 0);
  let cx = node.x + node.w / 2;
  let cy = node.y + node.h / 2;
  if (!plain && node.type === 'database') cy += cylinderCap(node) * 0.75;
  if (!plain && node.type === 'messagebus') cx -= pipeEnd(node) / 2;
  const left = cx - blockW / 2;
  if (node.icon) out += icon(node.type, left, cy - 8 * T.k, hue.stroke, T.k);
  const tx = left + (node.icon ? T.iconSpace : 0) + textW / 2;
  const top = cy - (node.lines.length * T.nameLine) / 2 + T.nameLine / 2;
  out += `<text class="name" x="${n(tx)}" text-anchor="middle" fill="${hue.ink}" font-size="${n(T.name)}" font-weight="600">`;
  node.lines.forEach((line, k) => {
    out += `<tspan x="${n(tx)}" y="${n(top + k * T.nameLine)}" dominant-baseline="central">${esc(line)}</tspan>`;
  });
  out += `</text>`;
  if (node.step) {
    const r = 12 * T.k, size = measure(node.step, T.badge, true) > 17 * T.k ? T.badge * 0.85 : T.badge;
    out += `<g class="badge"><circle cx="${n(node.x + 2)}" cy="${n(node.y + 2)}" r="${n(r)}" fill="${hue.stroke}" stroke="${CANVAS}" stroke-width="2.5"/>` +
      `<text x="${n(node.x + 2)}" y="${n(node.y + 2.5)}" text-anchor="middle" dominant-baseline="central" fill="#ffffff" font-size="${n(size)}" font-weight="700">${esc(node.step)}</text></g>`;
  }
  return out + `</g>`;
}

// ---------------------------------------------------------------- links

function pathData(points, endCut) {
  const pts = points.map((p) => [p[0], p[1]]);
  // Pull the end back so the stroke stops inside the arrowhead.
  const m = pts.length - 1;
  const dx = Math.sign(pts[m][0] - pts[m - 1][0]), dy = Math.sign(pts[m][1] - pts[m - 1][1]);
  pts[m] = [pts[m][0] - dx * endCut, pts[m][1] - dy * endCut];
  let d = `M${n(pts[0][0])} ${n(pts[0][1])}`;
  for (let k = 1; k < m; k++) {
    const [px, py] = pts[k - 1], [cx, cy] = pts[k], [nx, ny] = pts[k + 1];
    const l1 = Math.abs(cx - px) + Math.abs(cy - py), l2 = Math.abs(nx - cx) + Math.abs(ny - cy);
    const r = Math.min(9, l1 / 2, l2 / 2);
    const ax = cx - Math.sign(cx - px) * r, ay = cy - Math.sign(cy - py) * r;
    const bx = cx + Math.sign(nx - cx) * r, by = cy + Math.sign(ny - cy) * r;
    d += `L${n(ax)} ${n(ay)}Q${n(cx)} ${n(cy)} ${n(bx)} ${n(by)}`;
  }
  return d + `L${n(pts[m][0])} ${n(pts[m][1])}`;
}

function arrowHead(points, v) {
  const m = points.length - 1;
  const [tx, ty] = points[m];
  const dx = Math.sign(tx - points[m - 1][0]), dy = Math.sign(ty - points[m - 1][1]);
  const len = arrowLength(v.width), half = len * 0.45;
  const bx = tx - dx * len, by = ty - dy * len;
  const p1 = [bx - dy * half, by + dx * half], p2 = [bx + dy * half, by - dx * half];
  if (v.open) {
    return `<path class="head" d="M${n(p1[0])} ${n(p1[1])}L${n(tx)} ${n(ty)}L${n(p2[0])} ${n(p2[1])}" fill="none" stroke="${v.stroke}" stroke-width="${v.width}" stroke-linecap="round" stroke-linejoin="round"/>`;
  }
  const ix = tx - dx * len * 0.72, iy = ty - dy * len * 0.72;
  return `<path class="head" d="M${n(tx)} ${n(ty)}L${n(p1[0])} ${n(p1[1])}L${n(ix)} ${n(iy)}L${n(p2[0])} ${n(p2[1])}Z" fill="${v.stroke}" stroke="${v.stroke}" stroke-width="1" stroke-linejoin="round"/>`;
}

function linkSVG(link, type) {
  const name = link.variant || 'default';
  const v = variantOf(type === 'sequence' && name === 'return' ? 'return' : name === 'return' ? 'dashed' : name);
  const cut = v.open ? 0.5 : arrowLength(v.width) * 0.6;
  const dash = v.dash ? ` stroke-dasharray="${v.dash}"` : '';
  return `<g class="link" data-link="${[link.index, ...(link.merged || [])].join(' ')}"><path class="line" d="${pathData(link.points, cut)}" fill="none" stroke="${v.stroke}" stroke-width="${v.width}"${dash} stroke-linecap="round" stroke-linejoin="round"/>` +
    arrowHead(link.points, v) + `</g>`;
}

function labelSVG(tag, T) {
  const v = variantOf(tag.variant || 'default');
  // The labels of merged links are a bulleted list, read from the left.
  const list = tag.lines.length > 1 && tag.lines[0].startsWith('• ');
  const cx = list ? tag.x + 8 * T.k : tag.x + tag.w / 2;
  const top = tag.y + tag.h / 2 - ((tag.lines.length - 1) * T.linkLine) / 2;
  let out = `<g class="label" data-link="${tag.link}"><rect x="${n(tag.x)}" y="${n(tag.y)}" width="${n(tag.w)}" height="${n(tag.h)}" rx="${n(Math.min(tag.h / 2, 10))}" fill="${CANVAS}" stroke="#d9dde5" stroke-width="1"/>`;
  out += `<text x="${n(cx)}" text-anchor="${list ? 'start' : 'middle'}" xml:space="preserve" fill="${v.ink}" font-size="${n(T.link)}" font-weight="500">`;
  tag.lines.forEach((line, k) => {
    out += `<tspan x="${n(cx)}" y="${n(top + k * T.linkLine)}" dominant-baseline="central">${esc(line)}</tspan>`;
  });
  return out + `</text></g>`;
}

// ---------------------------------------------------------------- zones and bands

const ZONE = {
  region: { stroke: '#7d9fd8', fill: '#3b7ddd', opacity: 0.05, ink: '#2c4f8c', mark: 'region' },
  'security-group': { stroke: '#e09090', fill: '#d64545', opacity: 0.05, ink: '#8f2d2d', mark: 'lock' },
};

function zoneSVG(z) {
  const s = ZONE[z.kind];
  return `<rect class="zone" x="${n(z.x)}" y="${n(z.y)}" width="${n(z.w)}" height="${n(z.h)}" rx="14" fill="${s.fill}" fill-opacity="${s.opacity}" stroke="${s.stroke}" stroke-width="1.3" stroke-dasharray="7 5"/>`;
}

function zoneTagSVG(z, T) {
  const s = ZONE[z.kind], t = z.tag;
  return `<g class="zone-label"><rect x="${n(t.x)}" y="${n(t.y)}" width="${n(t.w)}" height="${n(t.h)}" rx="7" fill="${CANVAS}" stroke="${s.stroke}" stroke-width="1"/>` +
    icon(s.mark, t.x + 6 * T.k, t.y + t.h / 2 - 8 * T.k, s.ink, T.k) +
    `<text x="${n(t.x + 26 * T.k)}" y="${n(t.y + t.h / 2)}" dominant-baseline="central" fill="${s.ink}" font-size="${n(T.band)}" font-weight="650">${esc(t.lines[0])}</text></g>`;
}

function bandSVG(b) {
  return `<g class="band" data-kind="${b.kind}">${bandShape(b)}</g>`;
}

function bandShape(b) {
  const { x, y, w, h } = b;
  if (b.headLeft && b.kind !== 'phase') {
    const r = 12, hx = x + b.head;
    return `<rect class="band-frame" x="${n(x)}" y="${n(y)}" width="${n(w)}" height="${n(h)}" rx="${r}" fill="#ffffff" stroke="#e1e5ec"/>` +
      `<path d="M${n(hx)} ${n(y + 0.5)}H${n(x + r)}A${r - 0.5} ${r - 0.5} 0 0 0 ${n(x + 0.5)} ${n(y + r)}V${n(y + h - r)}A${r - 0.5} ${r - 0.5} 0 0 0 ${n(x + r)} ${n(y + h - 0.5)}H${n(hx)}Z" fill="#f0f2f6"/>` +
      `<path d="M${n(hx)} ${n(y)}V${n(y + h)}" stroke="#e1e5ec"/>`;
  }
  if (b.kind === 'lane') {
    // A lane drawn as a column: its heading on top.
    const r = 12, hy = y + b.head;
    return `<rect class="band-frame" x="${n(x)}" y="${n(y)}" width="${n(w)}" height="${n(h)}" rx="${r}" fill="#ffffff" stroke="#e1e5ec"/>` +
      `<path d="M${n(x + 0.5)} ${n(hy)}V${n(y + r)}A${r - 0.5} ${r - 0.5} 0 0 1 ${n(x + r)} ${n(y + 0.5)}H${n(x + w - r)}A${r - 0.5} ${r - 0.5} 0 0 1 ${n(x + w - 0.5)} ${n(y + r)}V${n(hy)}Z" fill="#f0f2f6"/>` +
      `<path d="M${n(x)} ${n(hy)}H${n(x + w)}" stroke="#e1e5ec"/>`;
  }
  if (b.kind === 'phase') {
    // A tinted stripe across the lanes, its two edges dashed lines from the heading to the lanes'
    // far edge: the lanes' own frames stay the only boxes, so no two outlines run side by side.
    const head = b.headLeft ? `width="${n(b.head)}" height="${n(h)}"` : `width="${n(w)}" height="${n(b.head)}"`;
    const stroke = `stroke="${b.alt ? '#8fd3c8' : '#b9b9ee'}" stroke-width="1" stroke-dasharray="4 4"`;
    const edges = b.headLeft
      ? `<path d="M${n(x + b.head)} ${n(y + 0.5)}H${n(x + w)}M${n(x + b.head)} ${n(y + h - 0.5)}H${n(x + w)}" ${stroke}/>`
      : `<path d="M${n(x + 0.5)} ${n(y + b.head)}V${n(y + h)}M${n(x + w - 0.5)} ${n(y + b.head)}V${n(y + h)}" ${stroke}/>`;
    return `<rect class="band-frame" x="${n(x)}" y="${n(y)}" width="${n(w)}" height="${n(h)}" fill="${b.alt ? '#0e9f8e' : '#5b5bd6'}" fill-opacity="0.035"/>` +
      edges + `<rect x="${n(x)}" y="${n(y)}" ${head} rx="9" fill="${b.alt ? '#dff3ef' : '#e8e8fb'}"/>`;
  }
  return `<rect class="band-frame" x="${n(x)}" y="${n(y)}" width="${n(w)}" height="${n(h)}" rx="12" fill="${b.alt ? '#fbfcfd' : '#ffffff'}" stroke="#e3e7ee"/>` +
    `<path d="M${n(x + 12)} ${n(y + b.head)}H${n(x + w - 12)}" stroke="#e3e7ee"/>`;
}

function bandLabelSVG(b, T) {
  if (!b.lines.length) return '';
  const color = b.kind === 'phase' ? (b.alt ? '#11675c' : '#3d3d99') : '#4a5366';
  if (b.headLeft) {
    const t = b.text;
    let out = `<text class="band-label" x="${n(t.x)}" fill="${color}" font-size="${n(T.band)}" font-weight="650">`;
    b.lines.forEach((line, k) => {
      out += `<tspan x="${n(t.x)}" y="${n(t.y + T.linkLine / 2 + k * T.linkLine)}" dominant-baseline="central">${esc(line)}</tspan>`;
    });
    return out + `</text>`;
  }
  if (b.lines.length > 1) {
    const cx = n(b.x + b.w / 2);
    return `<text class="band-label" x="${cx}" text-anchor="middle" fill="${color}" font-size="${n(T.band)}" font-weight="650">` +
      b.lines.map((line, k) => `<tspan x="${cx}" y="${n(b.text.y + T.linkLine / 2 + k * T.linkLine)}" dominant-baseline="central">${esc(line)}</tspan>`).join('') + `</text>`;
  }
  return `<text class="band-label" x="${n(b.x + b.w / 2)}" y="${n(b.text.y + T.linkLine / 2)}" text-anchor="middle" dominant-baseline="central" fill="${color}" font-size="${n(T.band)}" font-weight="650">${esc(b.lines[0])}</text>`;
}

// ---------------------------------------------------------------- page

function legendHTML(model, scene) {
  const types = [];
  for (const node of scene.nodes) if (!types.includes(node.type)) types.push(node.type);
  if (types.length <= 3) return '';
  const order = Object.keys(HUES);
  types.sort((a, b) => order.indexOf(a) - order.indexOf(b));
  return `<ul class="legend" aria-label="Legend">` + types.map((t) => {
    const h = HUES[t];
    const dash = t === 'external' ? ';border-style:dashed' : '';
    return `<li><i style="background:${h.fill};border-color:${h.stroke}${dash}"></i>${esc(h.name)}</li>`;
  }).join('') + `</ul>`;
}

function cardsHTML(model) {
  if (!model.cards.length) return '';
  return `<aside class="cards">` + model.cards.map((c) => {
    const dot = Object.prototype.hasOwnProperty.call(DOTS, c.dot) ? DOTS[c.dot] : '#94a3b8';
    const items = c.items.length ? `<ul>${c.items.map((i) => `<li>${esc(i)}</li>`).join('')}</ul>` : '';
    return `<section class="card"><h2><span class="dot" style="background:${dot}"></span>${esc(c.title)}</h2>${items}</section>`;
  }).join('') + `</aside>`;
}

// The page follows the plan render.mjs made for it (page.mjs: how much the picture grows beyond
// its drawn size, whether the cards go under it rather than beside it), so that the studio's
// preview, which fits the whole page into its box, shows it as large as it can. The page keeps
// narrow margins of its own: the preview has its own around it.
function css(view, T, cards, plan) {
  const w = Math.ceil(view.w);
  const GROW = plan.grow;
  const below = cards && plan.cardsBelow;
  // Cards beside the picture until the window is narrower than the page with them beside it
  // (so never at the page's own width); under it, in a row of columns, at every width when the
  // plan puts them there (the columns then share the row out between the cards, as page.mjs
  // reckons their height).
  const under = (fill) => `.cards{flex:1 1 100%;grid-template-columns:repeat(${fill},minmax(210px,1fr))}`;
  const cardsCSS = below ? `${under('auto-fit')}\n` : `@media (max-width:${Math.round(w * GROW) + CARDS_BESIDE + BODY_X - 1}px){${under('auto-fill')}}\n`;
  // Never smaller than 11 px for the smallest text of the drawing.
  const minW = Math.ceil((w * 11) / (SMALLEST * T.k));
  return `:root{color-scheme:light}
*{box-sizing:border-box}
html,body{margin:0;background:${CANVAS};color:${INK}}
body{font-family:${FONT_STACK};-webkit-font-smoothing:antialiased;text-rendering:optimizeLegibility;padding:14px ${BODY_X / 2}px 16px}
.sheet{margin:0 auto;max-width:${Math.round(w * GROW) + (cards && !below ? CARDS_BESIDE : 0)}px}
.head{display:flex;flex-wrap:wrap;align-items:flex-end;justify-content:space-between;gap:10px 24px;margin:0 0 12px}
h1{font-size:20px;line-height:1.3;font-weight:650;letter-spacing:-0.01em;margin:0;overflow-wrap:anywhere}
.sub{font-size:13.5px;line-height:1.45;color:${MUTED};margin:4px 0 0;overflow-wrap:anywhere}
.legend{display:flex;flex-wrap:wrap;gap:6px 14px;list-style:none;margin:0;padding:0;font-size:12px;color:${MUTED}}
.legend li{display:flex;align-items:center;gap:6px;white-space:nowrap}
.legend i{width:14px;height:11px;border-radius:3px;border:1.5px solid}
.body{display:flex;flex-wrap:wrap;align-items:flex-start;gap:16px}
.drawing{flex:1 1 ${Math.min(w, 560)}px;min-width:0;margin:0;overflow-x:auto}
svg{display:block;width:100%;height:auto;max-width:${Math.round(w * GROW)}px;min-width:${Math.min(w, minW)}px}
svg text{font-family:${FONT_STACK}}
.cards{flex:0 1 230px;display:grid;gap:12px;min-width:200px}
.card{background:#ffffff;border:1px solid #e2e6ec;border-radius:12px;padding:12px 14px 13px;box-shadow:0 1px 2px rgba(16,24,40,.04)}
.card h2{display:flex;align-items:center;gap:8px;font-size:13px;line-height:1.35;font-weight:650;margin:0;overflow-wrap:anywhere}
.card ul{margin:7px 0 0;padding:0 0 0 17px;font-size:12.5px;line-height:1.55;color:#3a4252;overflow-wrap:anywhere}
.dot{flex:none;width:9px;height:9px;border-radius:50%;box-shadow:0 0 0 3px rgba(0,0,0,.04)}
${NOTE_CSS}${cardsCSS}`;
}

/** The complete HTML document for a laid-out scene. */
export function drawHTML(model, scene) {
  const v = scene.view, T = scene.T;
  const title = model.title || '';
  const head = title || model.subtitle || '' ? `<div class="titles">${title ? `<h1>${esc(title)}</h1>` : ''}${model.subtitle ? `<p class="sub">${esc(model.subtitle)}</p>` : ''}</div>` : '<div></div>';
  const legend = legendHTML(model, scene);

  let svg = `<svg class="diagram" xmlns="http://www.w3.org/2000/svg" viewBox="${n(v.x)} ${n(v.y)} ${n(v.w)} ${n(v.h)}" width="${n(v.w)}" height="${n(v.h)}" role="img" aria-label="${esc(title || model.type + ' diagram')}">`;
  svg += `<defs><filter id="lift" x="-10%" y="-10%" width="120%" height="140%"><feDropShadow dx="0" dy="1" stdDeviation="1.4" flood-color="#101828" flood-opacity="0.09"/></filter></defs>`;
  svg += `<rect x="${n(v.x)}" y="${n(v.y)}" width="${n(v.w)}" height="${n(v.h)}" fill="${CANVAS}"/>`;
  const lanes = scene.bands.filter((b) => b.kind !== 'phase');
  const phases = scene.bands.filter((b) => b.kind === 'phase');
  svg += lanes.map(bandSVG).join('') + phases.map(bandSVG).join('');
  svg += scene.bands.map((b) => bandLabelSVG(b, T)).join('');
  svg += scene.zones.map(zoneSVG).join('');
  svg += scene.lifelines.map((f) => `<path class="lifeline" d="M${n(f.x)} ${n(f.y1)}V${n(f.y2)}" stroke="#b4bccb" stroke-width="1.3" stroke-dasharray="4 5"/>` +
    `<circle cx="${n(f.x)}" cy="${n(f.y2)}" r="3" fill="#b4bccb"/>`).join('');
  svg += `<g filter="url(#lift)">` + scene.nodes.map((node) => nodeSVG(node, T)).join('') + `</g>`;
  svg += scene.links.map((l) => linkSVG(l, model.type)).join('');
  svg += scene.zones.filter((z) => z.tag).map((z) => zoneTagSVG(z, T)).join('');
  svg += scene.labels.filter((t) => !t.zone).map((t) => labelSVG(t, T)).join('');
  svg += `</svg>`;

  return `<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="${CSP}">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="color-scheme" content="light">
<title>${esc(title || 'Diagram')}</title>
<style>
${css(v, T, model.cards.length > 0, scene.page)}</style>
</head>
<body>
<main class="sheet">
<header class="head">${head}${legend}</header>
<div class="body">
<figure class="drawing">${svg}${noteHTML(model)}</figure>
${cardsHTML(model)}</div>
</main>
</body>
</html>
`;
}
