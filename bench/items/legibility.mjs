// How large the studio's preview shows the realistic architecture and dataflow drawings, against
// the same documents drawn by Mermaid with its default layout (a flowchart, left to right, as a
// careful user would write it: boundaries and stages as subgraphs, databases as cylinders,
// labelled links, dashed and thick ones as such). Both pages are measured as the quality gate
// measures ours (renderer/test/quality/fit.mjs): the page's natural size as the studio's preview
// reads it, fitted into the preview box, times its smallest text = the smallest text on screen.
// Mermaid runs in headless Chromium from bench/legibility/node_modules (npm ci there; it is a
// dependency of this bench only and never shipped).

import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { pathToFileURL } from 'node:url';
import { ROOT, workDir } from '../lib/common.mjs';
import { launchBrowser, fixtureFiles, FIXTURES } from '../../renderer/test/quality/browser.mjs';
import { measureFit, textAtFit, PREVIEWS } from '../../renderer/test/quality/fit.mjs';

const HERE = path.join(ROOT, 'bench', 'legibility');
const MERMAID = path.join(HERE, 'node_modules', 'mermaid', 'dist', 'mermaid.min.js');

const esc = (s) => String(s ?? '').replace(/"/g, '#quot;').replace(/[\r\n]+/g, ' ');
const html = (s) => String(s ?? '').replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[c]);

/** A document as Mermaid flowchart text. */
export function toMermaid(doc) {
  const arch = doc.diagram_type === 'architecture';
  const elements = (arch ? doc.components : doc.nodes) || [];
  const links = (arch ? doc.connections : doc.flows) || [];
  const id = new Map(elements.map((e, i) => [e.id, `n${i}`]));
  const shape = (e) => {
    const t = `"${esc(e.label || e.id)}"`;
    if (e.type === 'database') return `[(${t})]`;
    if (e.type === 'messagebus') return `[[${t}]]`;
    if (e.type === 'external') return `([${t}])`;
    return `(${t})`;
  };
  const out = ['flowchart LR'];
  const node = (e, pad) => out.push(`${pad}${id.get(e.id)}${shape(e)}`);
  if (arch) {
    // Boundaries as nested subgraphs: each element in the smallest boundary that wraps it.
    const bs = (doc.boundaries || []).map((b, k) => ({ k, label: b.label, wraps: new Set(b.wraps || []) }));
    const parent = (b) => bs.filter((o) => o !== b && [...b.wraps].every((w) => o.wraps.has(w)) && o.wraps.size > b.wraps.size)
      .sort((p, q) => p.wraps.size - q.wraps.size)[0] || null;
    const home = (e) => bs.filter((b) => b.wraps.has(e.id)).sort((p, q) => p.wraps.size - q.wraps.size)[0] || null;
    const emit = (b, pad) => {
      out.push(`${pad}subgraph z${b.k}["${esc(b.label)}"]`);
      for (const e of elements) if (home(e) === b) node(e, pad + '  ');
      for (const c of bs) if (parent(c) === b) emit(c, pad + '  ');
      out.push(`${pad}end`);
    };
    for (const e of elements) if (!home(e)) node(e, '  ');
    for (const b of bs) if (!parent(b)) emit(b, '  ');
  } else {
    // Stages as subgraphs, in order.
    const stages = doc.stages || [];
    const count = Math.max(stages.length, ...elements.map((e) => (e.stage ?? 0) + 1));
    for (let s = 0; s < count; s++) {
      const label = typeof stages[s] === 'object' ? stages[s]?.label : stages[s];
      out.push(`  subgraph s${s}["${esc(label || `Stage ${s + 1}`)}"]`);
      for (const e of elements.filter((x) => (x.stage ?? 0) === s).sort((p, q) => (p.row ?? 0) - (q.row ?? 0))) node(e, '    ');
      out.push('  end');
    }
  }
  for (const l of links) {
    if (!id.has(l.from) || !id.has(l.to)) continue;
    const arrow = l.variant === 'dashed' ? '-.->' : l.variant === 'emphasis' ? '==>' : '-->';
    out.push(`  ${id.get(l.from)} ${arrow}${l.label ? `|"${esc(l.label)}"|` : ''} ${id.get(l.to)}`);
  }
  return out.join('\n');
}

// A page like ours around the Mermaid drawing: title and subtitle above it (no cards).
function mermaidPage(doc, source) {
  const meta = doc.meta || {};
  return `<!DOCTYPE html><html><head><meta charset="utf-8"><style>
body{margin:0;padding:22px 24px 26px;background:#f6f7f9;font-family:system-ui,sans-serif}
h1{font-size:20px;line-height:1.3;margin:0}.sub{font-size:13.5px;margin:4px 0 16px;color:#5b6475}
</style></head><body><div><h1>${html(meta.title)}</h1><p class="sub">${html(meta.subtitle)}</p></div><div id="out"></div>
<script src="${pathToFileURL(MERMAID).href}"></script>
<script>
mermaid.initialize({ startOnLoad: false, flowchart: { useMaxWidth: false } });
mermaid.render('m', ${JSON.stringify(source)}).then(({ svg }) => { document.getElementById('out').innerHTML = svg; document.body.dataset.done = '1'; },
  (e) => { document.body.dataset.done = 'error: ' + e.message; });
</script></body></html>`;
}

export async function run(log) {
  if (!fs.existsSync(MERMAID)) {
    log('  installing Mermaid for this bench (npm ci in bench/legibility)');
    const r = spawnSync('npm', ['ci', '--no-audit', '--no-fund'], { cwd: HERE, stdio: ['ignore', 'ignore', 'inherit'] });
    if (r.status !== 0 || !fs.existsSync(MERMAID)) throw new Error('npm ci in bench/legibility failed');
  }
  const docs = fixtureFiles(path.join(FIXTURES, 'realistic')).filter((f) => /^(arch|flow)-/.test(f.name));
  const dir = fs.mkdtempSync(path.join(workDir(), 'legibility-'));
  const browser = await launchBrowser();
  const rows = [];
  const table = [];
  try {
    const page = await browser.newPage();
    for (const f of docs) {
      const doc = JSON.parse(fs.readFileSync(f.path, 'utf8'));
      const ours = path.join(dir, `${f.name}.html`);
      const r = spawnSync(process.execPath, ['bin/corvane.mjs', 'render', doc.diagram_type, f.path, ours], { cwd: path.join(ROOT, 'renderer'), encoding: 'utf8' });
      if (r.status !== 0) throw new Error(`render of ${f.name} failed: ${r.stderr}`);
      const theirs = path.join(dir, `${f.name}.mermaid.html`);
      fs.writeFileSync(theirs, mermaidPage(doc, toMermaid(doc)));
      const a = await measureFit(page, pathToFileURL(ours).href);
      await page.setViewportSize({ width: 4000, height: 100 });
      await page.goto(pathToFileURL(theirs).href);
      await page.waitForFunction(() => document.body.dataset.done, null, { timeout: 30000 });
      const done = await page.evaluate(() => document.body.dataset.done);
      if (done !== '1') throw new Error(`Mermaid could not draw ${f.name}: ${done}`);
      const b = await measureFit(page, null);
      const at = (n) => PREVIEWS.map((p) => textAtFit(n, p));
      table.push({ name: f.name, ours: at(a), theirs: at(b), a, b });
    }
  } finally {
    await browser.close();
  }
  const pad = Math.max(...table.map((t) => t.name.length));
  log(`  smallest text on screen, px (studio | Mermaid), preview ${PREVIEWS.map((p) => p.name).join(' and ')}; natural page sizes`);
  for (const t of table) {
    log(`  ${t.name.padEnd(pad)}  ${t.ours.map((v) => v.toFixed(1).padStart(5)).join(' ')} | ${t.theirs.map((v) => v.toFixed(1).padStart(5)).join(' ')}   ${t.a.w}x${t.a.h} | ${t.b.w}x${t.b.h}`);
  }
  const one = (v) => ({ n: 1, median: v, p25: v, p75: v, min: v, max: v });
  const med = (xs) => { const s = [...xs].sort((p, q) => p - q); return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2; };
  for (const type of ['arch', 'flow']) {
    const mine = table.filter((t) => t.name.startsWith(type));
    PREVIEWS.forEach((p, i) => {
      const ours = med(mine.map((t) => t.ours[i])), theirs = med(mine.map((t) => t.theirs[i]));
      rows.push({ item: 'legibility', what: `${type === 'arch' ? 'architecture' : 'dataflow'}: median smallest text px in the ${p.name} preview (${mine.length} documents; baseline: Mermaid's default layout)`,
        studio: one(ours), baseline: one(theirs), ratio: one(ours / theirs), goal: 'larger than Mermaid', met: ours > theirs });
    });
  }
  return rows;
}

export const about = 'realistic architecture and dataflow documents: smallest text in the studio\'s preview, ours vs Mermaid\'s default layout';
