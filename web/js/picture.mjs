// The drawing's picture on its own: a standalone SVG file made from the document's
// <svg class="diagram"> and its styles, and a PNG rendered from that SVG at twice its size.
//
// The drawing is untrusted, so it is only ever parsed into an inert document here (never shown
// in the page), and the SVG keeps nothing that could run or reach out: no scripts, no event
// handler attributes, no references outside the file itself.
import { cleanSVG } from './svgsafe.mjs';

const SVG_NS = 'http://www.w3.org/2000/svg';
const XLINK_NS = 'http://www.w3.org/1999/xlink';

/** The picture's size in CSS pixels, from its width and height or else its viewBox. */
function sizeOf(svg) {
  const vb = (svg.getAttribute('viewBox') || '').trim().split(/[\s,]+/).map(Number);
  const w = parseFloat(svg.getAttribute('width')) || vb[2] || 0;
  const h = parseFloat(svg.getAttribute('height')) || vb[3] || 0;
  return { w, h };
}

/**
 * The drawing's picture as a standalone SVG document: { text, width, height }, or null when the
 * drawing holds no svg.diagram.
 */
export function standaloneSVG(html) {
  const doc = new DOMParser().parseFromString(html, 'text/html');
  const src = doc.querySelector('svg.diagram');
  if (!src) return null;
  const svg = src.cloneNode(true);
  const { w, h } = sizeOf(svg);
  if (!(w > 0 && h > 0)) return null;
  svg.setAttribute('xmlns', SVG_NS);
  svg.setAttribute('width', String(w));
  svg.setAttribute('height', String(h));
  // The page's rules sized the picture to its column; on its own it keeps its drawn size.
  const css = [...doc.querySelectorAll('style')].map((s) => s.textContent).join('\n') +
    `\nsvg.diagram{width:${w}px;height:${h}px;max-width:none;min-width:0}\n`;
  const style = doc.createElementNS(SVG_NS, 'style');
  style.textContent = css;
  svg.insertBefore(style, svg.firstChild);
  cleanSVG(svg);
  let text = new XMLSerializer().serializeToString(svg);
  // A stray xlink:href needs its prefix declared for the file to be well-formed.
  if (/\sxlink:/.test(text) && !/xmlns:xlink=/.test(text)) text = text.replace('<svg', `<svg xmlns:xlink="${XLINK_NS}"`);
  return { text: '<?xml version="1.0" encoding="UTF-8"?>\n' + text + '\n', width: w, height: h };
}

/** Draws the SVG at `scale` times its size onto a canvas filled with `background`; gives a PNG blob. */
export async function renderPNG(pic, scale, background) {
  const url = URL.createObjectURL(new Blob([pic.text], { type: 'image/svg+xml;charset=utf-8' }));
  try {
    const img = new Image();
    img.decoding = 'sync';
    await new Promise((resolve, reject) => {
      img.onload = resolve;
      img.onerror = () => reject(new Error('图稿无法绘制为图片'));
      img.src = url;
    });
    const canvas = document.createElement('canvas');
    canvas.width = Math.round(pic.width * scale);
    canvas.height = Math.round(pic.height * scale);
    const ctx = canvas.getContext('2d');
    ctx.fillStyle = background;
    ctx.fillRect(0, 0, canvas.width, canvas.height);
    ctx.drawImage(img, 0, 0, canvas.width, canvas.height);
    return await new Promise((resolve, reject) => {
      canvas.toBlob((b) => (b ? resolve(b) : reject(new Error('无法生成 PNG'))), 'image/png');
    });
  } finally {
    URL.revokeObjectURL(url);
  }
}
