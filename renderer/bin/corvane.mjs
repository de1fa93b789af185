#!/usr/bin/env node
// corvane: turns a diagram document (JSON) into a self-contained HTML drawing.
//
//   node bin/corvane.mjs render <type> <input.json> <output.html>
//
// <type> is used only when the document has no diagram_type of its own. Exit status 0 on
// success; 1 with a one-line reason on standard error when the document cannot be drawn.

import { readFileSync, writeFileSync } from 'node:fs';
import { renderDocument } from '../lib/render.mjs';
import { RefusalError } from '../lib/document.mjs';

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
  let html;
  try {
    html = renderDocument(source, type);
  } catch (e) {
    if (e instanceof RefusalError) return fail(e.message);
    return fail(`internal error: ${e && e.message ? e.message : e}`);
  }
  try {
    writeFileSync(output, html);
  } catch (e) {
    return fail(`cannot write ${output}: ${e.code || e.message}`);
  }
}

main(process.argv.slice(2));
