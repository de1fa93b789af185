#!/usr/bin/env node
// Joins the workspace page's sources into the one self-contained page the studio serves:
// page.html with its style sheets (styles.css first, then any other sheet it links, in order)
// inside one <style>, and the modules under js/ inside one <script>.
//
//   node web/build.mjs <out.html>
//
// The modules keep to a small subset of the module syntax, which this tool checks:
//   import { a, b as c } from './other.mjs';        (one line, a file next to it, or a relative
//                                                    path to a module elsewhere in the repository,
//                                                    as the renderer's description of documents)
//   export function | async function | const | class name ...
// Each module becomes a function scope that returns its exports, placed after the modules it
// imports; an import becomes a destructuring of those exports. Import cycles are refused.

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const STYLE_TAG = '<link rel="stylesheet" href="styles.css">';
export const SCRIPT_TAG = '<script type="module" src="js/main.mjs"></script>';

const IMPORT = /^import\s*\{([^}]*)\}\s*from\s*'(\.\.?\/(?:\.\.\/)*(?:[\w-]+\/)*[\w-]+\.mjs)';[ \t]*$/gm;
const EXPORT = /^export\s+((?:async\s+)?function\*?\s*|const\s+|class\s+)([A-Za-z_$][\w$]*)/gm;
const LEFTOVER = /^[ \t]*(import|export)\b.*$/m;
const IDENT = /^[A-Za-z_$][\w$]*$/;
// A style sheet beside page.html, linked on a line of its own.
const SHEET_LINK = /^[ \t]*<link rel="stylesheet" href="([\w-]+\.css)">[ \t]*\n/gm;

function lineOf(text, index) {
  return text.slice(0, index).split('\n').length;
}

function parseImportList(list, where) {
  return list.split(',').map((s) => s.trim()).filter(Boolean).map((spec) => {
    const m = /^([A-Za-z_$][\w$]*)(?:\s+as\s+([A-Za-z_$][\w$]*))?$/.exec(spec);
    if (!m) throw new Error(`${where}: cannot read the import "${spec}"`);
    return { name: m[1], local: m[2] || m[1] };
  });
}

// A module's name: its path from the entry's directory ("a.mjs" for one next to the entry).
const nameOf = (dir, file) => path.relative(dir, file).split(path.sep).join('/');

// Reads one module: what it imports from where, what it exports, and its body without the
// import and export keywords.
function readModule(file, base) {
  const text = fs.readFileSync(file, 'utf8');
  const here = path.dirname(file);
  const imports = [];
  let body = text.replace(IMPORT, (all, list, from, offset) => {
    imports.push({ from: path.resolve(here, from), names: parseImportList(list, `${base}:${lineOf(text, offset)}`) });
    return `\u0000import ${imports.length - 1}`;
  });
  const exports = [];
  body = body.replace(EXPORT, (all, kind, name) => {
    exports.push(name);
    return kind + name;
  });
  const left = LEFTOVER.exec(body);
  if (left) {
    throw new Error(`${base}:${lineOf(body, left.index)}: unsupported ${left[1]} form: ${left[0].trim()}`);
  }
  return { base, imports, exports, body };
}

const varName = (base) => 'module_' + base.replace(/\.mjs$/, '').replace(/^(\.\.\/)+/, '').replace(/\W/g, '_');

/** The modules reachable from entry as one classic script, each after the modules it imports. */
export function bundle(entry) {
  const dir = path.dirname(entry);
  const done = new Map(); // module name -> module, in the order they are placed
  const stack = [];
  const visit = (file) => {
    const base = nameOf(dir, file);
    if (done.has(base)) return done.get(base);
    if (stack.includes(base)) throw new Error('import cycle: ' + [...stack.slice(stack.indexOf(base)), base].join(' -> '));
    if (!fs.existsSync(file)) throw new Error(`${stack.at(-1) || 'entry'} imports ${base}, which does not exist`);
    stack.push(base);
    const mod = readModule(file, base);
    for (const imp of mod.imports) {
      const dep = visit(imp.from);
      imp.base = dep.base;
      for (const { name } of imp.names) {
        if (!dep.exports.includes(name)) throw new Error(`${base} imports ${name} from ${dep.base}, which does not export it`);
      }
    }
    stack.pop();
    done.set(base, mod);
    return mod;
  };
  visit(path.resolve(entry));

  const parts = [];
  for (const mod of done.values()) {
    const body = mod.body.replace(/\u0000import (\d+)/g, (all, i) => {
      const imp = mod.imports[Number(i)];
      const names = imp.names.map(({ name, local }) => (name === local ? name : `${name}: ${local}`));
      return `const { ${names.join(', ')} } = ${varName(imp.base)};`;
    });
    parts.push(`// ---- ${mod.base} ----\nconst ${varName(mod.base)} = (() => {\n${body.trimEnd()}\nreturn { ${mod.exports.join(', ')} };\n})();\n`);
  }
  return `(() => {\n'use strict';\n${parts.join('\n')}})();\n`;
}

// Puts text in place of the one occurrence of marker; the text is taken literally.
function replaceOnce(html, marker, text) {
  const at = html.indexOf(marker);
  if (at < 0 || html.indexOf(marker, at + 1) >= 0) throw new Error(`page.html must hold ${marker} exactly once`);
  return html.slice(0, at) + text + html.slice(at + marker.length);
}

/** The served page, built from the sources in webDir. */
export function buildPage(webDir) {
  const html = fs.readFileSync(path.join(webDir, 'page.html'), 'utf8');
  const js = bundle(path.join(webDir, 'js', 'main.mjs'));
  // Every sheet joins the first one's <style>, in the order the page links them.
  const sheets = [];
  let out = html.replace(SHEET_LINK, (line, file) => {
    if (line.includes(STYLE_TAG)) return line;
    sheets.push(file);
    return '';
  });
  let css = fs.readFileSync(path.join(webDir, 'styles.css'), 'utf8');
  for (const file of sheets) css += '\n' + fs.readFileSync(path.join(webDir, file), 'utf8');
  // Either text would end its element early inside the page.
  if (/<\/style/i.test(css)) throw new Error('the style sheets must not contain "</style"');
  if (/<\/script|<!--/i.test(js)) throw new Error('the modules must not contain "</script" or "<!--"');
  out = replaceOnce(out, STYLE_TAG, '<style>\n' + css + '</style>');
  out = replaceOnce(out, SCRIPT_TAG, '<script>\n' + js + '</script>');
  return out;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const out = process.argv[2];
  if (!out || process.argv.length > 3) {
    console.error('usage: node build.mjs <out.html>');
    process.exit(2);
  }
  try {
    const page = buildPage(path.dirname(fileURLToPath(import.meta.url)));
    fs.mkdirSync(path.dirname(path.resolve(out)), { recursive: true });
    fs.writeFileSync(out, page);
  } catch (e) {
    console.error('build.mjs: ' + e.message);
    process.exit(1);
  }
}
