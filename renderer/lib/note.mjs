// The note under a drawing that says what of the document could not be drawn as written, so a
// user who misses an element or a link learns why without reading warnings.

import { esc } from './text.mjs';
import { MUTED } from './theme.mjs';

// Lines of the note, in this order: [group, singular, plural].
const GROUPS = [
  ['link', 'link left out', 'links left out'],
  ['entry', 'entry left out', 'entries left out'],
  ['boundary-out', 'boundary left out', 'boundaries left out'],
  ['boundary-part', 'boundary drawn in part', 'boundaries drawn in part'],
  ['duplicate', 'repeated id', 'repeated ids'],
  ['default', 'value replaced by a default', 'values replaced by defaults'],
];
const SHOWN = 6; // items named per line; the rest are counted

/** The note as HTML ('' when everything was drawn as written). */
export function noteHTML(model) {
  const all = model.omissions || (model.omitted || []).map((line) => ({ group: 'other', line }));
  if (!all.length) return '';
  const known = new Set(GROUPS.map((g) => g[0]));
  const lines = [];
  for (const [group, one, many] of [...GROUPS, ['other', 'item not drawn as written', 'items not drawn as written']]) {
    const items = all.filter((o) => (known.has(o.group) ? o.group : 'other') === group);
    if (!items.length) continue;
    const named = items.slice(0, SHOWN).map((o) => (o.item ? `${esc(o.item)} (${esc(o.why)})` : esc(o.line)));
    if (items.length > SHOWN) named.push(`and ${items.length - SHOWN} more`);
    lines.push(`<p>${items.length} ${items.length === 1 ? one : many}: ${named.join('; ')}</p>`);
  }
  return `<figcaption class="omitted">${lines.join('')}</figcaption>`;
}

export const NOTE_CSS = `.omitted{margin:10px 0 0;font-size:12px;line-height:1.5;color:${MUTED};overflow-wrap:anywhere}
.omitted p{margin:0}
`;
