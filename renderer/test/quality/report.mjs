// The gate's printout: one table of fault counts (fixture@viewport x kind), a line of totals,
// then each fault as "fixture@viewport: description", a few per cell.
import { KINDS } from './checks.mjs';

const SHOWN_PER_CELL = 6;

/** results: [{ fixture, viewport, faults: { kind: [descriptions] } }] */
export function formatReport(results) {
  const kinds = Object.keys(KINDS);
  const rows = results.map((r) => [`${r.fixture}@${r.viewport}`, ...kinds.map((k) => (r.faults[k] || []).length)]);
  const totals = kinds.map((k, i) => rows.reduce((s, row) => s + row[i + 1], 0));
  const head = ['fixture@viewport', ...kinds];
  const width = Math.max(head[0].length, ...rows.map((r) => r[0].length), 'total'.length);
  const cell = (v, i) => (i === 0 ? String(v).padEnd(width) : String(v === 0 ? '.' : v).padStart(4));
  const lines = [];
  lines.push('kinds: ' + kinds.map((k) => `${k} = ${KINDS[k]}`).join(', '));
  lines.push(head.map(cell).join(''));
  for (const row of rows) lines.push(row.map(cell).join(''));
  lines.push(['total', ...totals].map((v, i) => (i === 0 ? cell(v, 0) : String(v).padStart(4))).join(''));
  lines.push('');
  for (const r of results) {
    for (const k of kinds) {
      const list = r.faults[k] || [];
      for (const d of list.slice(0, SHOWN_PER_CELL)) lines.push(`${r.fixture}@${r.viewport} [${k}]: ${d}`);
      if (list.length > SHOWN_PER_CELL) lines.push(`${r.fixture}@${r.viewport} [${k}]: … and ${list.length - SHOWN_PER_CELL} more`);
    }
  }
  return { text: lines.join('\n'), totals: Object.fromEntries(kinds.map((k, i) => [k, totals[i]])) };
}
