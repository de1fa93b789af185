// How large the studio's preview shows a drawing: an estimate of the drawing page's natural size
// (the page that draw.mjs writes: title, legend, the picture, the cards) and of the smallest text
// on screen once the preview has fitted that page into its box. Layouts compare their candidates
// by it; the page's plan (how much the picture grows, where the cards go) comes from it too.
//
// The preview (web/js/viewport.mjs) reads the page's width in a frame 4000 px wide, then its
// height at that width, and scales it to its box less 16 px on each side, never above 100 %.

import { measure, wrap } from './text.mjs';
import { SMALLEST, HUES } from './theme.mjs';

// Preview boxes in CSS px: the studio at 1440x900 with the default split, and at 1280x720.
export const PREVIEWS = [{ w: 1190, h: 620, want: 11 }, { w: 1030, h: 440, want: 8 }];
const PREVIEW_PAD = 16;
const WINDOW = 1200; // a common browser window's width, where the drawing must not scroll

// The page's fixed parts, as draw.mjs styles them (px).
const BODY_Y = 30;
export const BODY_X = 32;                // body padding, down and across
const HEAD_GAP = 12, HEAD_COL_GAP = 24, HEAD_ROW_GAP = 10;
const CARD_COLUMN = 230, BODY_GAP = 16;  // cards beside the picture: their column and the gap
export const CARDS_BESIDE = CARD_COLUMN + BODY_GAP;
const CARD_MIN = 210, CARD_GAP = 12;
// The legend's smallest type is the page's smallest HTML text.
const HTML_SMALLEST = 12;

function linesOf(text, width, size, bold) {
  if (!text) return 0;
  return wrap(text, width, size, bold, 99, true).length;
}

const headMemo = new WeakMap();
/** Height of the heading: title and subtitle on the left, legend on the right or under them. */
function headHeight(model, legend, width) {
  let m = headMemo.get(model);
  if (!m) headMemo.set(model, (m = new Map()));
  const key = `${Math.round(width)}|${legend.join(',')}`;
  if (!m.has(key)) m.set(key, headHeightAt(model, legend, width));
  return m.get(key);
}

function headHeightAt(model, legend, width) {
  const titleW = Math.min(width, Math.max(measure(model.title, 20, true), measure(model.subtitle, 13.5)));
  let h = 0;
  if (model.title) h += linesOf(model.title, width, 20, true) * 26;
  if (model.subtitle) h += 4 + linesOf(model.subtitle, width, 13.5) * 19.6;
  if (!legend.length) return h;
  const items = legend.map((name) => 14 + 6 + measure(name, 12));
  const legendW = items.reduce((s, w) => s + w, 0) + 14 * (items.length - 1);
  if (!h) return legendW <= width ? 16 : 16 * Math.ceil(legendW / width) + 6;
  if (titleW + HEAD_COL_GAP + legendW <= width) return Math.max(h, 16);
  return h + HEAD_ROW_GAP + 16 * Math.ceil(legendW / width) + 6 * (Math.ceil(legendW / width) - 1);
}

// Heights of a card at a width, kept: layouts ask for the same few many times.
const cardMemo = new WeakMap();
function cardHeight(card, width) {
  let m = cardMemo.get(card);
  if (!m) cardMemo.set(card, (m = new Map()));
  if (!m.has(width)) m.set(width, cardHeightAt(card, width));
  return m.get(width);
}

function cardHeightAt(card, width) {
  const text = width - 2 - 28;
  let h = 2 + 25 + linesOf(card.title, text - 17, 13, true) * 17.55;
  if (card.items.length) h += 7 + card.items.reduce((s, item) => s + linesOf(item, text - 17, 12.5) * 19.4, 0);
  return h;
}

/** Height of the cards laid out in rows under the picture, across `width`. */
function cardsBelowHeight(cards, width) {
  const perRow = Math.max(1, Math.min(cards.length, Math.floor((width + CARD_GAP) / (CARD_MIN + CARD_GAP))));
  const cw = (width - CARD_GAP * (perRow - 1)) / perRow;
  let h = 0;
  for (let i = 0; i < cards.length; i += perRow) {
    h += Math.max(...cards.slice(i, i + perRow).map((c) => cardHeight(c, cw))) + (i ? CARD_GAP : 0);
  }
  return h;
}

/** The page's natural size for a picture of `view` ({w, h}) grown by `grow`, cards beside or below. */
export function naturalPage(model, view, legend, grow, cardsBelow) {
  const pw = Math.round(view.w * grow), ph = view.h * grow;
  const cards = model.cards || [];
  const beside = cards.length && !cardsBelow;
  const sheet = pw + (beside ? CARDS_BESIDE : 0);
  let body = ph;
  if (cards.length) {
    body = beside ? Math.max(ph, cards.reduce((s, c, i) => s + cardHeight(c, CARD_COLUMN) + (i ? CARD_GAP : 0), 0))
      : ph + BODY_GAP + cardsBelowHeight(cards, pw);
  }
  const head = headHeight(model, legend, sheet);
  const note = (model.omissions || []).length ? 10 + 18 * (model.omissions.length + 1) : 0;
  return { w: sheet + BODY_X, h: BODY_Y + head + HEAD_GAP + body + note, text: Math.min(HTML_SMALLEST, SMALLEST * (view.k || 1) * grow) };
}

/** Smallest text on screen (px) for a page of natural size `page` in each preview box. */
export function previewText(page) {
  return PREVIEWS.map((b) => Math.min((b.w - 2 * PREVIEW_PAD) / page.w, (b.h - 2 * PREVIEW_PAD) / page.h, 1) * page.text);
}

/**
 * One figure for comparing layouts: mostly the least of the preview texts, each against what it
 * wants; partly their mean, so that of two layouts equally limited by one box the one the other
 * box shows larger wins.
 */
export function previewScore(texts) {
  const r = texts.map((t, i) => t / PREVIEWS[i].want);
  return 0.8 * Math.min(...r) + 0.2 * r.reduce((s, v) => s + v, 0) / r.length;
}

/**
 * The page's plan for a picture of `view`: how much the picture grows beyond its drawn size (up
 * to 1.3, so that a small drawing fills the preview, never so much that it shows smaller) and
 * whether the cards go beside or under it: the plan whose smallest text in the previews is largest.
 */
export function planPage(model, view, legend) {
  const grows = [1, Math.min(1.3, Math.max(1, 760 / view.h))];
  const below = (model.cards || []).length ? [false, true] : [false];
  let best = null;
  for (const grow of grows) {
    for (const cardsBelow of below) {
      const page = naturalPage(model, view, legend, grow, cardsBelow);
      const texts = previewText(page);
      const score = previewScore(texts);
      if (!best || score > best.score + 1e-6) best = { grow, cardsBelow, page, texts, score };
    }
  }
  // The page keeps the picture's text at 11 px or more in any window: a picture wider than a
  // 1200 px window then holds scrolls sideways in it.
  best.scrolls = Math.min(view.w, Math.ceil((view.w * 11) / (SMALLEST * (view.k || 1)))) > WINDOW - BODY_X;
  return best;
}

/** The names the drawing's legend lists: the element types, when there are more than three. */
export function legendOf(nodes) {
  const types = [...new Set(nodes.map((n) => n.type))];
  return types.length > 3 ? types.map((t) => (HUES[t] ? HUES[t].name : t)) : [];
}
