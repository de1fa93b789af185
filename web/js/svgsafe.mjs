// Cleaning a drawing's picture for a standalone SVG file. The drawing is untrusted (the model
// writes its labels, and a stored drawing may hold anything), so the picture keeps only what a
// drawing is made of: the elements and attributes below, CSS without anything that loads, and
// references inside the file itself. Everything else is dropped, whatever it is.

const ELEMENTS = new Set([
  'svg', 'g', 'defs', 'title', 'desc', 'style', 'symbol', 'use', 'marker', 'clipPath', 'mask', 'pattern',
  'path', 'rect', 'circle', 'ellipse', 'line', 'polyline', 'polygon', 'text', 'tspan',
  'linearGradient', 'radialGradient', 'stop',
  'filter', 'feDropShadow', 'feGaussianBlur', 'feOffset', 'feFlood', 'feComposite', 'feMerge', 'feMergeNode',
  'feBlend', 'feColorMatrix',
]);

const ATTRIBUTES = new Set([
  'id', 'class', 'style', 'role', 'aria-label', 'aria-hidden', 'xmlns', 'xmlns:xlink', 'xml:space', 'lang',
  'x', 'y', 'x1', 'y1', 'x2', 'y2', 'cx', 'cy', 'r', 'rx', 'ry', 'fx', 'fy', 'dx', 'dy', 'd', 'points',
  'width', 'height', 'viewBox', 'preserveAspectRatio', 'transform', 'pathLength',
  'fill', 'fill-opacity', 'fill-rule', 'stroke', 'stroke-width', 'stroke-opacity', 'stroke-dasharray',
  'stroke-dashoffset', 'stroke-linecap', 'stroke-linejoin', 'stroke-miterlimit', 'opacity', 'color',
  'visibility', 'display', 'clip-path', 'clip-rule', 'mask', 'filter', 'marker-start', 'marker-mid', 'marker-end',
  'font-family', 'font-size', 'font-weight', 'font-style', 'text-anchor', 'dominant-baseline',
  'alignment-baseline', 'baseline-shift', 'letter-spacing', 'word-spacing', 'text-decoration', 'rotate',
  'offset', 'stop-color', 'stop-opacity', 'gradientUnits', 'gradientTransform', 'spreadMethod',
  'patternUnits', 'patternContentUnits', 'patternTransform', 'clipPathUnits', 'maskUnits', 'maskContentUnits',
  'markerWidth', 'markerHeight', 'markerUnits', 'refX', 'refY', 'orient',
  'filterUnits', 'primitiveUnits', 'in', 'in2', 'result', 'stdDeviation', 'flood-color', 'flood-opacity',
  'operator', 'k1', 'k2', 'k3', 'k4', 'mode', 'type', 'values',
]);

// A reference is kept only when it points inside the file.
const LINKS = new Set(['href', 'xlink:href']);
const LINKED = new Set(['use', 'linearGradient', 'radialGradient', 'pattern', 'filter']);

// CSS functions that fetch something or take an image from elsewhere.
const LOADERS = ['image-set(', 'image(', 'cross-fade(', 'element(', 'src(', 'expression(', 'paint('];

/**
 * Whether a CSS value (as the browser serialises it, escapes undone) loads nothing: every url()
 * names a place in the file, and no other loading function appears.
 */
function loadsNothing(value) {
  const v = value.toLowerCase();
  if (LOADERS.some((f) => v.includes(f))) return false;
  for (let at = v.indexOf('url('); at >= 0; at = v.indexOf('url(', at + 4)) {
    let i = at + 4;
    while (v[i] === ' ') i++;
    if (v[i] === '"' || v[i] === "'") i++;
    if (v[i] !== '#') return false;
  }
  return true;
}

// The declarations of a parsed rule that load nothing, as CSS text.
function declarations(style) {
  const out = [];
  for (let i = 0; i < style.length; i++) {
    const name = style[i];
    const value = style.getPropertyValue(name);
    if (loadsNothing(value)) out.push(name + ':' + value + (style.getPropertyPriority(name) ? ' !important' : ''));
  }
  return out.join(';');
}

// Style rules (also inside @media) with their safe declarations; every other rule is dropped.
function rules(list) {
  const out = [];
  for (const rule of list) {
    if (rule instanceof CSSStyleRule) out.push(rule.selectorText + '{' + declarations(rule.style) + '}');
    else if (rule instanceof CSSMediaRule) out.push('@media ' + rule.conditionText + '{' + rules(rule.cssRules) + '}');
  }
  return out.join('\n');
}

/**
 * A style sheet read by the browser's own parser (so CSS escapes and comments are undone just as
 * a viewer would undo them) and written out again with only what loads nothing.
 */
export function cleanSheet(css) {
  const sheet = new CSSStyleSheet();
  sheet.replaceSync(css); // @import is never read here
  return rules(sheet.cssRules);
}

/** A style attribute's declarations that load nothing. */
export function cleanStyle(text) {
  const sheet = new CSSStyleSheet();
  sheet.replaceSync('x{' + text + '}');
  const first = sheet.cssRules[0];
  return first instanceof CSSStyleRule ? declarations(first.style) : '';
}

// A presentation attribute is read as CSS too: an escape could spell url( or image-set(.
const safeValue = (v) => !v.includes('\\') && loadsNothing(v);

const SVG_NS = 'http://www.w3.org/2000/svg';

/** Cleans an svg element (and what it holds) in place. */
export function cleanSVG(root) {
  const walk = (node) => {
    for (const child of [...node.childNodes]) {
      if (child.nodeType === Node.TEXT_NODE || child.nodeType === Node.CDATA_SECTION_NODE) continue;
      const svg = child.nodeType === Node.ELEMENT_NODE && child.namespaceURI === SVG_NS;
      if (svg && child.localName === 'a') {
        // A link is not kept, but what it shows is.
        walk(child);
        child.replaceWith(...child.childNodes);
        continue;
      }
      if (!svg || !ELEMENTS.has(child.localName)) { child.remove(); continue; }
      cleanElement(child);
      walk(child);
    }
  };
  cleanElement(root);
  walk(root);
}

function cleanElement(e) {
  if (e.localName === 'style') {
    const css = cleanSheet(e.textContent);
    for (const a of [...e.attributes]) e.removeAttribute(a.name);
    e.textContent = css;
    return;
  }
  for (const a of [...e.attributes]) {
    const name = a.name;
    let keep;
    if (LINKS.has(name)) keep = LINKED.has(e.localName) && /^#[\w.:-]*$/.test(a.value.trim());
    else if (name === 'style') { e.setAttribute('style', cleanStyle(a.value)); continue; }
    else keep = (ATTRIBUTES.has(name) || name.startsWith('data-')) && safeValue(a.value);
    if (!keep) e.removeAttributeNode(a);
  }
}
