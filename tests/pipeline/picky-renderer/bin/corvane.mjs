#!/usr/bin/env node
// A stricter stand-in for the renderer tool, used to drive the studio's render retry: it draws with
// the real renderer's library, but first refuses
//   - a labelled connection (one with a "label" member) that has neither "labelDx" nor "labelDy";
//   - a connection label longer than 40 characters.
// The real renderer places every label it is given, so it never refuses a document for its labels.
//
//   node bin/corvane.mjs render <type> <input.json> <output.html>   (same contract as the real tool)

import { readFileSync, writeFileSync } from 'node:fs';
import { renderDocument } from '../../../../renderer/lib/render.mjs';
import { loadElk } from '../../../../renderer/bin/load.mjs';

function fail(message) {
  process.stderr.write(`picky renderer: ${message}\n`);
  process.exitCode = 1;
}

function refusal(source) {
  let doc;
  try {
    doc = JSON.parse(source);
  } catch {
    return ''; // the real renderer says why
  }
  const links = doc && Array.isArray(doc.connections) ? doc.connections : [];
  for (const [i, c] of links.entries()) {
    if (c === null || typeof c !== 'object' || !('label' in c)) continue;
    if (!('labelDx' in c) && !('labelDy' in c)) return `connections[${i}] has a label but no label offset`;
    if (typeof c.label === 'string' && [...c.label].length > 40) return `connections[${i}] has a label too long to place`;
  }
  return '';
}

const [cmd, type, input, output, ...rest] = process.argv.slice(2);
if (cmd !== 'render' || output === undefined || rest.length > 0) {
  fail('usage: corvane render <type> <input.json> <output.html>');
} else {
  const source = readFileSync(input, 'utf8');
  const why = refusal(source);
  if (why) {
    fail(why);
  } else {
    try {
      writeFileSync(output, renderDocument(source, type, { layout: (g, o) => loadElk().layout(g, o) }));
    } catch (e) {
      fail(e && e.message ? e.message : String(e));
    }
  }
}
