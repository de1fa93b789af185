#!/usr/bin/env node
// corvane: turns a diagram document (JSON) into a self-contained HTML drawing.
//
//   node bin/corvane.mjs render <type> <input.json> <output.html>
//
// <type> is used only when the document has no diagram_type of its own. Exit status 0 on
// success; 1 with a one-line reason on standard error when the document cannot be drawn.

import { readFileSync, writeFileSync, mkdirSync, renameSync, rmSync } from 'node:fs';
import vm from 'node:vm';

// The renderer is lib/ joined into one script (tools/bundle.mjs). It is compiled from V8's code
// cache when a cache made by this Node for this very script exists: compiling it afresh is most
// of what a render costs beyond starting Node. The cache is named after the script's hash and
// the Node version and architecture; V8 itself also refuses a cache that does not fit. Without a
// usable cache the script is compiled from source, and the cache is written after the render,
// when it holds every function the render compiled.
const SCRIPT = new URL('../dist/renderer.js', import.meta.url);

function loadRenderer() {
  const source = readFileSync(SCRIPT, 'utf8');
  const hash = /Hash: ([0-9a-f]{8})\n/.exec(source.slice(0, 200));
  const cache = hash && new URL(`../.cache/renderer-${hash[1]}-${process.version}-${process.arch}.v8`, import.meta.url);
  let cachedData;
  try {
    if (cache) cachedData = readFileSync(cache);
  } catch {
    // no cache yet
  }
  const script = new vm.Script(source, { filename: SCRIPT.href, cachedData });
  const keepCache = () => {
    if (!cache || (cachedData && !script.cachedDataRejected)) return;
    // Written whole under a private name, then renamed: renders running at the same time never
    // read a cache that is half written. A tool directory that cannot be written keeps none.
    const part = new URL(`${cache.href}.${process.pid}`);
    try {
      mkdirSync(new URL('.', cache), { recursive: true });
      writeFileSync(part, script.createCachedData());
      renameSync(part, cache);
    } catch {
      rmSync(part, { force: true });
    }
  };
  return { ...script.runInThisContext()(), keepCache };
}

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
  const { renderDocument, RefusalError, keepCache } = renderer;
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
  keepCache();
}

main(process.argv.slice(2));
