// How the page reads a reply for display and reads the chat's event stream: run in Node on the
// page's own modules, on whole replies and on every prefix of them (a reply shown while it streams).

import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { splitReply, docSummary, replyReader } from '../../web/js/reply.mjs';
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

// A long reply as a model writes one: prose, a large document in a fence, a code block, prose.
function bigReply(components) {
  const parts = ['好的，这是架构图：\n\n```json\n{"diagram_type": "architecture", "components": ['];
  for (let i = 0; i < components; i++) {
    parts.push((i ? ',\n' : '\n') + `  {"id": "c${i}", "label": "服务 ${i} \\"x\\" {}", "note": "id: from: \`\`\`"}`);
  }
  parts.push('\n], "connections": [');
  for (let i = 1; i < components; i++) parts.push((i > 1 ? ',' : '') + `\n  {"from": "c${i - 1}", "to": "c${i}"}`);
  parts.push('\n]}\n```\n\n说明：\n```sh\nmake run\n```\n' + '每个服务各司其职。\n'.repeat(2000) + '  \n\n');
  return parts.join('');
}

test('a reply read piece by piece costs the same per piece however long it grows, and reads as the whole does', () => {
  const reply = bigReply(30000); // about 3 MB
  assert.ok(reply.length > 3e6, `${reply.length} characters`);
  const reader = replyReader();
  const PIECE = 40, pieces = Math.ceil(reply.length / PIECE);
  const costs = [];
  const checkAt = new Set([1, 2, 3, 50, Math.floor(pieces / 3), Math.floor(pieces / 2), pieces - 7, pieces - 1]);
  for (let k = 0; k < pieces; k++) {
    const before = reader.work;
    reader.push(reply.slice(k * PIECE, (k + 1) * PIECE));
    costs.push(reader.work - before);
    if (checkAt.has(k)) assert.deepEqual(reader.segments(), splitReply(reply.slice(0, (k + 1) * PIECE)), `after piece ${k}`);
  }
  // The work of a piece is bounded by the piece, not by what came before it.
  const worst = Math.max(...costs);
  assert.ok(worst <= 4 * PIECE, `the costliest piece looked at ${worst} characters`);
  assert.ok(reader.work <= 2 * reply.length, `${reader.work} characters looked at for ${reply.length}`);

  // What the pieces gave is what the whole gives: the text shown, the document, its counts.
  const whole = splitReply(reply);
  assert.deepEqual(reader.segments(), whole);
  assert.deepEqual(whole.map((s) => s.kind), ['text', 'doc', 'text', 'code', 'text']);
  const doc = reader.parts().find((p) => p.kind === 'doc');
  assert.deepEqual(doc.summary(), docSummary(whole[1].text));
  assert.deepEqual(doc.summary(), { type: 'architecture', elements: 30000, links: 29999 });
});

// Pieces of every size, cut anywhere, give what the whole gives, at every step.
test('a reply cut into pieces anywhere reads as its prefix does', () => {
  const replies = [
    '好的：\n```json\n' + DOC + '\n```\n包含三个组件。',
    '  ' + DOC + '\n\n以上。 ',
    'a\n ``\n```\n```\n  ```py\nx\n ```  \ny\n````\n```\n\n',
    '```json\n`\n``\n  `\n```',
  ];
  for (const reply of replies) {
    for (const size of [1, 2, 3, 7]) {
      const reader = replyReader();
      for (let i = 0; i < reply.length; i += size) {
        reader.push(reply.slice(i, i + size));
        const prefix = reply.slice(0, i + size);
        assert.deepEqual(reader.segments(), splitReply(prefix), `${JSON.stringify(prefix)} in pieces of ${size}`);
        for (const p of reader.parts()) if (p.kind === 'doc') assert.deepEqual(p.summary(), docSummary(p.text));
      }
    }
  }
});

// Long runs of white space and line breaks made the old patterns backtrack for minutes. The
// bound, on the process's own processor time, is far above what reading them takes (well under a
// second) and far below what backtracking takes.
test('a megabyte of white space or line breaks anywhere in a reply reads at once', () => {
  const runs = ['\n' + ' '.repeat(1 << 20) + 'x', '\n'.repeat(1 << 20) + 'x', '\n '.repeat(1 << 19) + 'x', ' \n\t'.repeat(1 << 18)];
  for (const run of runs) {
    const replies = [run, 'a' + run + '\n```json\n{}\n```\n' + run, '```\n' + run + '\n```\nb' + run, '{"a":1}' + run];
    for (const reply of replies) {
      const c0 = process.cpuUsage();
      const segs = splitReply(reply);
      const { user, system } = process.cpuUsage(c0);
      assert.ok(user + system < 5e6, `${((user + system) / 1000).toFixed(0)} ms for ${reply.length} characters`);
      assert.equal(segs.map((s) => s.text).join('').replace(/\s/g, ''), reply.replace(/\s/g, '').replace(/```(json)?/g, ''));
    }
  }
});
