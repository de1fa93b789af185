// The tool that joins the page's sources into the one served page: how it resolves modules, what
// it refuses, and that the real page comes out self-contained.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import vm from 'node:vm';
import { ROOT } from '../harness/studio.mjs';
import { bundle, buildPage, STYLE_TAG, SCRIPT_TAG } from '../../web/build.mjs';

const TMP = fs.mkdtempSync(path.join(os.tmpdir(), 'page-build-'));
process.on('exit', () => fs.rmSync(TMP, { recursive: true, force: true }));

/** A temporary folder with these files; returns its path. */
function fixture(files) {
  const dir = fs.mkdtempSync(path.join(TMP, 'case-'));
  for (const [name, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(dir, name)), { recursive: true });
    fs.writeFileSync(path.join(dir, name), text);
  }
  return dir;
}

/** Runs a bundle and returns what its modules wrote into `log`. */
function run(script) {
  const log = [];
  vm.runInNewContext(script, { log });
  return log;
}

test('modules run once each, after the modules they import, and see what those export', () => {
  const dir = fixture({
    'main.mjs': "import { twice, state } from './b.mjs';\nimport { base as start } from './a.mjs';\n" +
      "log.push('main ' + twice(start) + ' ' + state.n);\n",
    'b.mjs': "import { base } from './a.mjs';\nexport const state = { n: base };\n" +
      "export function twice(x) { return 2 * x; }\nlog.push('b');\n",
    'a.mjs': "export const base = 21;\nexport async function later() {}\nexport class Thing {}\nlog.push('a');\n",
  });
  assert.deepEqual(run(bundle(path.join(dir, 'main.mjs'))), ['a', 'b', 'main 42 21']);
  // Names private to a module stay private: two modules may use the same one.
  const same = fixture({
    'main.mjs': "import { f } from './x.mjs';\nconst secret = 1;\nlog.push(f() + secret);\n",
    'x.mjs': "const secret = 2;\nexport function f() { return secret; }\n",
  });
  assert.deepEqual(run(bundle(path.join(same, 'main.mjs'))), [3]);
  // A module from elsewhere in the repository, by its relative path, joins once under that path,
  // and its own imports are read from its own folder.
  const far = fixture({
    'web/js/main.mjs': "import { kinds } from '../../lib/shape.mjs';\nimport { n } from './b.mjs';\nlog.push(kinds.join() + n);\n",
    'web/js/b.mjs': "import { kinds } from '../../lib/shape.mjs';\nexport const n = kinds.length;\n",
    'lib/shape.mjs': "import { first } from './names.mjs';\nexport const kinds = [first, 'y'];\n",
    'lib/names.mjs': "export const first = 'x';\n",
  });
  const script = bundle(path.join(far, 'web/js/main.mjs'));
  assert.deepEqual(run(script), ['x,y2']);
  assert.equal(script.split('// ---- ../../lib/shape.mjs ----').length, 2, 'joined once');
});

test('what the tool cannot join faithfully is refused with the place named', () => {
  const cases = [
    [{ 'main.mjs': "import { a } from './a.mjs';\n", 'a.mjs': "import { m } from './main.mjs';\nexport const a = 1;\n" }, /import cycle: main.mjs -> a.mjs -> main.mjs/],
    [{ 'main.mjs': "import { nope } from './a.mjs';\n", 'a.mjs': 'export const a = 1;\n' }, /main.mjs imports nope from a.mjs, which does not export it/],
    [{ 'main.mjs': "import { a } from './gone.mjs';\n" }, /imports gone.mjs, which does not exist/],
    [{ 'main.mjs': 'export default 1;\n' }, /main.mjs:1: unsupported export form/],
    [{ 'main.mjs': 'const a = 1;\nexport { a };\n' }, /main.mjs:2: unsupported export form/],
    [{ 'main.mjs': 'export let a = 1;\n' }, /unsupported export form/],
    [{ 'main.mjs': "import x from './a.mjs';\n" }, /unsupported import form/],
    [{ 'main.mjs': "import { a } from 'https://example.com/a.mjs';\n" }, /unsupported import form/],
  ];
  for (const [files, want] of cases) {
    const dir = fixture(files);
    assert.throws(() => bundle(path.join(dir, 'main.mjs')), want, JSON.stringify(files));
  }
});

test('the page is assembled literally and refuses what would end its elements early', () => {
  const page = `<head>${STYLE_TAG}</head><body>${SCRIPT_TAG}</body>`;
  const ok = fixture({ 'page.html': page, 'styles.css': 'a::after { content: "$&"; }\n', 'js/main.mjs': "log.push('$1');\n" });
  const html = buildPage(ok);
  assert.ok(html.includes('<style>\na::after { content: "$&"; }\n</style>'), html);
  assert.deepEqual(run(/<script>\n([\s\S]*)<\/script>/.exec(html)[1]), ['$1']);

  // A second sheet, linked on its own line, joins the one <style> after styles.css.
  const two = `<head>${STYLE_TAG}\n<link rel="stylesheet" href="more.css">\n</head><body>${SCRIPT_TAG}</body>`;
  const joined = buildPage(fixture({ 'page.html': two, 'styles.css': 'a{}\n', 'more.css': 'b{}\n', 'js/main.mjs': '' }));
  assert.match(joined, /<style>\na\{\}\n\nb\{\}\n<\/style>\n<\/head>/);
  assert.doesNotMatch(joined, /<link/);
  assert.throws(() => buildPage(fixture({ 'page.html': two, 'styles.css': '', 'more.css': '</style>', 'js/main.mjs': '' })), /style sheets must not contain/);

  const cases = [
    [{ 'page.html': page.replace(SCRIPT_TAG, ''), 'styles.css': '', 'js/main.mjs': '' }, /exactly once/],
    [{ 'page.html': page + SCRIPT_TAG, 'styles.css': '', 'js/main.mjs': '' }, /exactly once/],
    [{ 'page.html': page, 'styles.css': '</style>', 'js/main.mjs': '' }, /style sheets must not contain/],
    [{ 'page.html': page, 'styles.css': '', 'js/main.mjs': "log.push('</SCRIPT>');\n" }, /must not contain/],
  ];
  for (const [files, want] of cases) assert.throws(() => buildPage(fixture(files)), want);
});

test('the served page is self-contained: no file, network request or inline handler', () => {
  const html = buildPage(path.join(ROOT, 'web'));
  assert.equal((html.match(/<style>/g) || []).length, 1);
  assert.equal((html.match(/<script\b[^>]*>/g) || []).join(), '<script>');
  for (const m of html.matchAll(/\b(?:src|href)\s*=\s*"([^"]*)"/g)) {
    assert.match(m[1], /^(data:|#)/, 'a reference outside the page: ' + m[0]);
  }
  assert.doesNotMatch(html, /\son[a-z]+\s*=\s*["']/, 'inline event handler');
  const script = /<script>\n([\s\S]*)<\/script>/.exec(html)[1];
  assert.doesNotThrow(() => new vm.Script(script));
  // The API is reached under the page's own origin, never at a fixed address.
  assert.doesNotMatch(script, /https?:\/\/(127\.0\.0\.1|localhost)[^'"]*\/api/);
});
