// Sequence drawings: participants with lifelines, messages in order from top to bottom.

import { measure } from './text.mjs';
import { makeNode, fitName } from './nodes.mjs';

// ---------------------------------------------------------------- sequence

export function sequence(model, T) {
  const W = 140, H = 48;
  // Lifelines far enough apart for the longest label between neighbours.
  const widest = Math.max(0, ...model.links.map((l) => measure(l.label, T.link) + 40));
  const GAP = Math.max(176, Math.min(260, widest));
  const nodes = model.elements.map((e, k) => {
    const n = makeNode(e, 'participant', k * GAP + (GAP - W) / 2, 0, W, H);
    n.h = Math.max(H, fitName(n, T, false));
    return n;
  });
  const headH = Math.max(H, ...nodes.map((n) => n.h));
  for (const n of nodes) n.y = (headH - n.h) / 2;

  // Messages keep their order by `y`; gaps follow the document but stay between 40 and 90.
  let lastDocY = null;
  const withY = model.links.map((l) => {
    const y = l.y ?? (lastDocY === null ? 160 : lastDocY + 50);
    lastDocY = y;
    return { l, y };
  });
  withY.sort((a, b) => a.y - b.y || a.l.index - b.l.index);
  let prevDoc = null, prev = headH + 24;
  const out = [];
  for (const { l, y } of withY) {
    const gap = prevDoc === null ? 40 : Math.max(40, Math.min(90, y - prevDoc));
    const self = l.from === l.to;
    const at = prev + gap;
    prevDoc = y;
    prev = at + (self ? 26 : 0);
    out.push({ ...l, fromSide: null, toSide: null, at, self });
  }
  out.sort((a, b) => a.index - b.index);
  for (const l of out) {
    const a = nodes[l.from], b = nodes[l.to];
    const xa = a.x + a.w / 2, xb = b.x + b.w / 2;
    l.points = l.self
      ? [[xa, l.at], [xa + 44, l.at], [xa + 44, l.at + 26], [xa, l.at + 26]]
      : [[xa, l.at], [xb, l.at]];
  }
  const end = prev + 40;
  const lifelines = nodes.map((n) => ({ x: n.x + n.w / 2, y1: n.y + n.h, y2: end }));
  return { nodes, zones: [], bands: [], lifelines, links: out };
}

