#!/usr/bin/env node
// corvane: turns a diagram document (JSON) into a self-contained HTML drawing.
//
//   node bin/corvane.mjs render <type> <input.json> <output.html>
//   node bin/corvane.mjs serve
//
// render: <type> is used only when the document has no diagram_type of its own. Exit status 0 on
// success; 1 with a one-line reason on standard error when the document cannot be drawn.
// serve: one process drawing document after document, requests on standard input and results on
// standard output (see bin/serve.mjs), so that Node and the layout engine start only once.

import { readFileSync, writeFileSync } from 'node:fs';
import { createDrawer } from './draw.mjs';
import { serve } from './serve.mjs';

const USAGE = 'usage: corvane render <type> <input.json> <output.html>';

function fail(message) {
  process.stderr.write(`corvane: ${String(message).replace(/\s*\n\s*/g, ' ')}\n`);
  process.exitCode = 1;
}

function render(type, input, output) {
  let source;
  try {
    source = readFileSync(input, 'utf8');
  } catch (e) {
    return fail(`cannot read ${input}: ${e.code || e.message}`);
  }
  const drawer = createDrawer();
  const drawn = drawer.draw(source, type, (line) => process.stderr.write(`corvane: warning: ${line}\n`));
  if (drawn.error !== undefined) return fail(drawn.error);
  try {
    writeFileSync(output, drawn.html);
  } catch (e) {
    return fail(`cannot write ${output}: ${e.code || e.message}`);
  }
  drawer.keepCache();
}

function main(argv) {
  if (argv.length === 1 && argv[0] === 'serve') return serve();
  if (argv.length !== 4 || argv[0] !== 'render') return fail(USAGE);
  render(argv[1], argv[2], argv[3]);
}

main(process.argv.slice(2));
