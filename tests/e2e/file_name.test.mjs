// The file name the page suggests when it saves a drawing: one that file systems take, whatever
// the diagram is called. (No browser: the function is plain script.)

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fileName } from '../../web/js/filename.mjs';

const bytes = (s) => Buffer.byteLength(s, 'utf8');

// [what, name, extension, expected name]
const CASES = [
  ['a plain name stays', '订单服务 v2', 'svg', '订单服务 v2.svg'],
  ['long ASCII: cut to 255 bytes with the extension', 'a'.repeat(100_000), 'svg', 'a'.repeat(251) + '.svg'],
  ['long Chinese: whole 3-byte characters only', '图'.repeat(100), 'png', '图'.repeat(83) + '.png'],
  ['an emoji across the cut is left out whole', 'a'.repeat(249) + '😀b', 'svg', 'a'.repeat(249) + '.svg'],
  ['an emoji just inside the cut stays', 'a'.repeat(247) + '😀b', 'svg', 'a'.repeat(247) + '😀.svg'],
  ['a flag is not split into its halves', 'a'.repeat(245) + '🇨🇳', 'svg', 'a'.repeat(245) + '.svg'],
  ['an emoji with its skin tone stays one', 'a'.repeat(245) + '👍🏽', 'svg', 'a'.repeat(245) + '.svg'],
  ['a cut that ends in a space loses it', 'a'.repeat(250) + ' bbbbbb', 'svg', 'a'.repeat(250) + '.svg'],
  ['bidi override: no reordered name', 'invoice\u202Egnp.exe', 'png', 'invoicegnp.exe.png'],
  ['every bidi control goes', '\u2066a\u2067b\u2068c\u2069d\u202Ae\u202Bf\u202Cg\u202Dh\u200Ei\u200Fj\u061Ck', 'svg', 'abcdefghijk.svg'],
  ['characters file systems refuse go', 'a/b\\c:d*e?f"g<h>i|j', 'svg', 'abcdefghij.svg'],
  ['control characters go', 'a\u0000b\u001fc\u007fd\u0085e\tf\ng', 'png', 'abcdefg.png'],
  ['a lone half of a surrogate pair goes', 'a\uD83Db\uDE00c', 'svg', 'abc.svg'],
  ['no leading or trailing dots and spaces', ' ..隐藏. ', 'svg', '隐藏.svg'],
  ['nothing left: a fallback name', '/\\:*?"<>|', 'svg', 'diagram.svg'],
  ['only controls: the fallback', '\u202E\u2066\u0001', 'png', 'diagram.png'],
  ['empty name: the fallback', '', 'svg', 'diagram.svg'],
  ['no name at all: the fallback', undefined, 'svg', 'diagram.svg'],
];

test('the suggested file name: cut to a length file systems take, without refused or reordering characters', () => {
  for (const [what, name, ext, expected] of CASES) {
    const got = fileName(name, ext);
    // Length first, so a name that is far too long fails with a short message.
    assert.ok(bytes(got) <= 255, `${what}: ${bytes(got)} bytes`);
    assert.ok(got.isWellFormed(), `${what}: a lone surrogate`);
    assert.equal(got, expected, what);
  }
});

test('a 100 KB name of mixed scripts never gives more than 255 bytes or a broken character', () => {
  const piece = '架构图 Order-Service 😀👨‍👩‍👧 ';
  const name = piece.repeat(Math.ceil(100_000 / piece.length));
  for (const ext of ['svg', 'png']) {
    const got = fileName(name, ext);
    assert.ok(bytes(got) <= 255 && bytes(got) > 220, `${bytes(got)} bytes`);
    assert.ok(got.isWellFormed());
    assert.ok(name.startsWith(got.slice(0, -(ext.length + 1))), 'a start of the name');
    assert.ok(got.endsWith('.' + ext));
  }
});
