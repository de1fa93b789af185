// How the page reads a reply for display and reads the chat's event stream: run in Node on the
// page's own modules, on whole replies and on every prefix of them (a reply shown while it streams).

import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { splitReply, docSummary } from '../../web/js/reply.mjs';
import { sseReader } from '../../web/js/sse.mjs';

const DOC = fs.readFileSync(new URL('../fixtures/examples/architecture.json', import.meta.url), 'utf8').trim();
const shape = (segs) => segs.map((s) => (s.kind === 'text' ? s.text : `[${s.kind}${s.open ? ' open' : ''}]`));

test('a reply is split into prose, the diagram document and other code', () => {
  const cases = [
    ['prose only', '这次只聊天，\n不画图。', ['这次只聊天，\n不画图。']],
    ['a json fence between prose', '好的：\n```json\n{"a":1}\n```\n包含一个组件。', ['好的：', '[doc]', '包含一个组件。']],
    ['a fence without a language holding JSON', '```\n{"a":1}\n```', ['[doc]']],
    ['another language is code', '看：\n```python\nprint(1)\n```\n完', ['看：', '[code]', '完']],
    ['a fence that was never closed', '好的：\n```json\n{"a":', ['好的：', '[doc open]']],
    ['a reply that is only JSON', '  {"a": "}", "b": {"c": 1}}', ['[doc]']],
    ['JSON followed by prose', '{"a": 1}\n以上。', ['[doc]', '以上。']],
    ['JSON still arriving', '{"a": {"b": 1}, "c": "{', ['[doc open]']],
    ['two blocks in a row', '```py\nx\n```\n```json\n{}\n```', ['[code]', '[doc]']],
    ['a brace inside prose is prose', '用 {} 表示空对象', ['用 {} 表示空对象']],
  ];
  for (const [what, reply, want] of cases) assert.deepEqual(shape(splitReply(reply)), want, what);
  const [, doc] = splitReply('好的：\n```json\n' + DOC + '\n```\n完');
  assert.equal(doc.text, DOC, 'the document is exactly the fence\'s content');
  assert.equal(splitReply('  {"a": 1}  以上')[0].text, '{"a": 1}');
});

test('every prefix of a streaming reply shows its prose and never a fence marker', () => {
  const reply = '好的，这是架构图：\n```json\n' + DOC + '\n```\n包含三个组件。';
  let sawOpen = false;
  for (let n = 0; n <= reply.length; n++) {
    const segs = splitReply(reply.slice(0, n));
    for (const s of segs) {
      if (s.kind === 'text') assert.doesNotMatch(s.text, /`/, `prefix ${n}: ${JSON.stringify(s.text)}`);
      if (s.kind === 'doc') {
        assert.ok(DOC.startsWith(s.text), `prefix ${n}: the card holds the document so far`);
        sawOpen ||= s.open;
      }
    }
    assert.ok(segs.filter((s) => s.kind === 'doc').length <= 1, `prefix ${n}: one document`);
  }
  assert.ok(sawOpen, 'the document was shown while still open');
  assert.deepEqual(shape(splitReply(reply)), ['好的，这是架构图：', '[doc]', '包含三个组件。']);
});

test('the document summary counts elements and links as the text grows, ignoring look-alikes in strings', () => {
  assert.deepEqual(docSummary(DOC), { type: 'architecture', elements: 3, links: 2 });
  let last = { elements: 0, links: 0 };
  for (let n = 0; n <= DOC.length; n += 7) {
    const s = docSummary(DOC.slice(0, n));
    assert.ok(s.elements >= last.elements && s.links >= last.links, `prefix ${n} never counts down`);
    last = s;
  }
  const tricky = '{"diagram_type": "sequence", "meta": {"title": "\\"id\\": and \\"from\\": in a label"},' +
    ' "participants": [{"id": "a"}, {"id": "b", "note": "id"}], "messages": [{"from": "a", "to": "b", "label": "from:"}]}';
  assert.deepEqual(docSummary(tricky), { type: 'sequence', elements: 2, links: 1 });
  // A member name cut off before its colon is not counted yet.
  assert.deepEqual(docSummary('{"components": [{"id": "a"}, {"id"'), { type: '', elements: 1, links: 0 });
  for (const name of ['workflow', 'dataflow', 'lifecycle', 'sequence']) {
    const doc = fs.readFileSync(new URL(`../fixtures/examples/${name}.json`, import.meta.url), 'utf8');
    const s = docSummary(doc);
    assert.equal(s.type, name);
    assert.ok(s.elements > 0 && s.links > 0, `${name}: ${JSON.stringify(s)}`);
  }
});

test('server-sent events are read whatever the pieces they arrive in', () => {
  const stream = 'event: delta\r\ndata: {"text":"a"}\r\n\r\n: a comment\nevent: thinking\ndata: {}\n\n' +
    'id: 3\nevent: done\ndata: line one\ndata: line two\n\ndata: plain\n\nevent: nodata\n\n';
  const want = [['delta', '{"text":"a"}'], ['thinking', '{}'], ['done', 'line one\nline two'], ['message', 'plain']];
  for (const size of [1, 2, 5, 13, stream.length]) {
    const seen = [];
    const r = sseReader((name, data) => seen.push([name, data]));
    for (let i = 0; i < stream.length; i += size) r.push(stream.slice(i, i + size));
    assert.deepEqual(seen, want, `pieces of ${size}`);
  }
  const seen = [];
  sseReader((name, data) => seen.push(name)).push('event: delta\ndata: {}\n');
  assert.deepEqual(seen, [], 'an event without its blank line is not complete');
});
