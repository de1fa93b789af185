// Joins the modules of lib/ into one script, dist/renderer.js, which bin/corvane.mjs runs.
//
//   node tools/bundle.mjs            (from renderer/) writes dist/renderer.js
//
// Why: every render is a new Node process, and most of its cost beyond starting Node is loading
// and compiling the renderer. One script compiles once and can be compiled from V8's code cache
// on later runs (bin/corvane.mjs keeps that cache); nine ES modules can do neither.
//
// The modules stay the source (tests import them). Each becomes a function scope in strict mode,
// in dependency order; `import { a, b as c } from './x.mjs'` becomes a read of x's exports and
// `export function|const|class|let` a member of its own. Any other import or export form is
// refused, so the script never differs from the modules in meaning. The first line carries a
// hash of the rest, which names the code cache.

import { readFileSync, readdirSync, writeFileSync, mkdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const ROOT = fileURLToPath(new URL('..', import.meta.url));
const ENTRY = 'render';
const EXPOSED = { render: ['renderDocument'], document: ['RefusalError'] };

/** 32-bit FNV-1a of a text's UTF-16 code units, as 8 hex digits. */
export function textHash(text) {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) h = Math.imul(h ^ text.charCodeAt(i), 16777619);
  return (h >>> 0).toString(16).padStart(8, '0');
}

function transform(name, src) {
  const deps = [];
  const exports = [];
  let out = src.replace(/^import \{([^}]*)\} from '\.\/(\w+)\.mjs';[^\S\n]*$/gm, (_, names, mod) => {
    deps.push(mod);
    return `const {${names.replace(/\s+as\s+/g, ': ')}} = __${mod};`;
  });
  out = out.replace(/^export (async function\*?|function\*?|const|let|class) (\w+)/gm, (_, kw, id) => {
    exports.push(id);
    return `${kw} ${id}`;
  });
  const left = /^\s*(import|export)\b.*$/m.exec(out);
  if (left) throw new Error(`lib/${name}.mjs: cannot bundle "${left[0].trim()}"`);
  return { deps, exports, body: out };
}

/** The bundle's text for the modules in `libDir`. */
export function bundle(libDir = ROOT + 'lib/') {
  const modules = new Map();
  for (const file of readdirSync(libDir).filter((f) => f.endsWith('.mjs')).sort()) {
    const name = file.slice(0, -4);
    modules.set(name, transform(name, readFileSync(libDir + file, 'utf8')));
  }
  const order = [];
  const state = new Map(); // 1 visiting, 2 done
  const visit = (name, from) => {
    if (!modules.has(name)) throw new Error(`lib/${from}.mjs imports ./${name}.mjs, which does not exist`);
    if (state.get(name) === 2) return;
    if (state.get(name) === 1) throw new Error(`lib/${name}.mjs: import cycle`);
    state.set(name, 1);
    for (const d of modules.get(name).deps) visit(d, name);
    state.set(name, 2);
    order.push(name);
  };
  visit(ENTRY, ENTRY);
  for (const name of Object.keys(EXPOSED)) visit(name, ENTRY);

  let body = '(function () {\n';
  for (const name of order) {
    const m = modules.get(name);
    body += `// ---- lib/${name}.mjs\nconst __${name} = (() => {\n'use strict';\n${m.body}\nreturn { ${m.exports.join(', ')} };\n})();\n`;
  }
  const api = Object.entries(EXPOSED).flatMap(([mod, ids]) => ids.map((id) => `${id}: __${mod}.${id}`));
  body += `return { ${api.join(', ')} };\n})\n`;
  return `// Generated from lib/*.mjs by tools/bundle.mjs; do not edit. Hash: ${textHash(body)}\n${body}`;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  mkdirSync(ROOT + 'dist', { recursive: true });
  writeFileSync(ROOT + 'dist/renderer.js', bundle());
}
