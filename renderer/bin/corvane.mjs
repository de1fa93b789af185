#!/usr/bin/env node
// corvane: turns a diagram document (JSON) into a self-contained HTML drawing.
//
//   node bin/corvane.mjs render <type> <input.json> <output.html>
//
// <type> is used only when the document has no diagram_type of its own. Exit status 0 on
// success; 1 with a one-line reason on standard error when the document cannot be drawn.

import { readFileSync, writeFileSync } from 'node:fs';
import { loadRenderer, loadElk } from './load.mjs';

const USAGE = 'usage: corvane render <type> <input.json> <output.html>';

function fail(message) {
  process.stderr.write(`corvane: ${String(message).replace(/\s*\n\s*/g, ' ')}\n`);
  process.exitCode = 1;
}

function main(argv) {
  if (argv.length !== 4 || argv[0] !== 'render') return fail(USAGE);
  const [, type, input, output] = argv;
  let source;
  try {
    source = readFileSync(input, 'utf8');
  } catch (e) {
    return fail(`cannot read ${input}: ${e.code || e.message}`);
  }
  let renderer;
  try {
    renderer = loadRenderer();
  } catch (e) {
    return fail(`cannot load the renderer: ${e.code || e.message}`);
  }
  // The layout engine is loaded only by the drawings that use it.
  let elk = null;
  let elkMissing = null;
  const layout = (graph, options) => {
    if (!elk) {
      try {
        elk = loadElk();
      } catch (e) {
        elkMissing = e;
        throw e;
      }
    }
    return elk.layout(graph, options);
  };
  const { renderDocument, RefusalError } = renderer.api;
  const warn = (line) => process.stderr.write(`corvane: warning: ${String(line).replace(/\s*\n\s*/g, ' ')}\n`);
  let html;
  try {
    html = renderDocument(source, type, { layout, warn });
  } catch (e) {
    if (e instanceof RefusalError) return fail(e.message);
    if (elkMissing) return fail(`cannot load the layout engine elkjs (run "npm ci" in the tool directory): ${elkMissing.code || elkMissing.message}`);
    return fail(`internal error: ${e && e.message ? e.message : e}`);
  }
  try {
    writeFileSync(output, html);
  } catch (e) {
    return fail(`cannot write ${output}: ${e.code || e.message}`);
  }
  renderer.keepCache();
  if (elk) elk.keepCache();
}

main(process.argv.slice(2));
