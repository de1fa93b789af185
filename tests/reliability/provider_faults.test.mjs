// The provider misbehaves mid-chat: it resets the connection, stalls, sends lines a reader must skip
// or cannot hold, or refuses. The chat answers with a clear error (or, where the protocol says such
// lines are skipped, with the text that did arrive), the user's message stays stored, and a stalled
// chat holds up no other request.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { api, request } from '../harness/http.mjs';
import { sleep } from '../harness/processes.mjs';
import { startProvider, activeConfig } from '../harness/provider.mjs';
import { makeSandbox, startStudio } from '../harness/studio.mjs';

const history = async (id) => (await api('GET', `/diagrams/${id}/messages`)).messages.map((m) => [m.role, m.content]);

// Replies and what the chat must make of them; `error` is a pattern of the error text, `response`
// the whole answer when the chat succeeds.
const CASES = [
  { name: 'the connection is reset mid-stream', reply: { pieces: ['half an ans'], after: 'reset' }, error: /reset|closed|connection|recv/i },
  { name: 'garbage lines between the pieces', reply: { pieces: ['one ', 'two'], garbage: true }, response: 'one two' },
  { name: 'CR LF line ends and no end marker', reply: { pieces: ['a', 'b'], crlf: true, endMarker: false }, response: 'ab' },
  { name: 'a line longer than the reader holds', reply: { pieces: ['start '], longLine: 70000 }, error: /too long/ },
  { name: 'an error status', reply: { status: 503, body: '{"error":"busy"}' }, error: /^API error 503: \{"error":"busy"\}$/ },
  { name: 'an error event after some text', protocol: 'claude', reply: { pieces: ['so far '], error: 'overloaded' },
    error: /^Claude error: overloaded$/ },
  { name: 'an error object inside the stream', protocol: 'openai', reply: { pieces: ['so far'], error: 'ignored' },
    response: 'so far' },
];

test('provider faults', { timeout: 120000 }, async (t) => {
  const box = makeSandbox('corvane-provider-');
  const provider = await startProvider();
  let studio;
  try {
    studio = await startStudio(box);
    for (const protocol of ['claude', 'openai']) {
      await activeConfig(provider, { protocol, name: protocol });
      for (const c of CASES.filter((x) => !x.protocol || x.protocol === protocol)) {
        await t.test(`${protocol}: ${c.name}`, async () => {
          await provider.reset();
          const d = (await api('POST', '/diagrams', { name: c.name })).diagram;
          await provider.script([c.reply]);
          const text = `${protocol} ${c.name}`;
          const answer = await api('POST', '/chat', { text, diagram_id: d.id });
          if (c.error) {
            assert.equal(typeof answer.error, 'string', `expected an error, got ${JSON.stringify(answer).slice(0, 300)}`);
            assert.match(answer.error, c.error);
            assert.ok(!['invalid', 'no diagram id', '未配置AI模型'].includes(answer.error), answer.error);
            t.diagnostic(`${protocol}, ${c.name}: "${answer.error.slice(0, 120)}"`);
            assert.deepEqual(await history(d.id), [['user', text]]);
          } else {
            assert.deepEqual(answer, { diagram_id: d.id, html: '', response: c.response });
            assert.deepEqual(await history(d.id), [['user', text], ['assistant', c.response]]);
          }
        });
      }
    }

    await t.test('a stalled provider holds up only its own chat', async () => {
      await provider.reset();
      const a = (await api('POST', '/diagrams', { name: 'stalled' })).diagram;
      const b = (await api('POST', '/diagrams', { name: 'other' })).diagram;
      await provider.script([{ pieces: ['waiting for the rest '], after: 'stall' }, { pieces: ['other answer'] }]);
      let settled = false;
      const stalled = api('POST', '/chat', { text: 'will stall', diagram_id: a.id }).finally(() => { settled = true; });
      const deadline = Date.now() + 10000;
      while ((await provider.state()).open !== 1 || (await provider.requests())[0]?.pieceTimes.length !== 1) {
        assert.ok(Date.now() < deadline, 'the stalled reply never started');
        await sleep(50);
      }

      // Everything else is served while the chat waits; each request gets 10 s at most.
      const quick = { timeoutMs: 10000 };
      assert.deepEqual(await history(a.id), [['user', 'will stall']]);
      assert.equal((await api('GET', '/diagrams', undefined, quick)).diagrams.length >= 2, true);
      const c = (await api('POST', '/diagrams', { name: 'made meanwhile' }, quick)).diagram;
      assert.deepEqual(await api('PUT', `/diagrams/${a.id}`, { name: 'renamed meanwhile' }, quick), { ok: true });
      assert.equal((await api('GET', `/diagrams/${c.id}`, undefined, quick)).diagram.name, 'made meanwhile');
      assert.ok(Array.isArray((await api('GET', '/configs', undefined, quick)).configs));
      assert.equal((await request('GET', '/', undefined, quick)).status, 200);
      assert.deepEqual(await api('POST', '/chat', { text: 'meanwhile', diagram_id: b.id }, quick),
        { diagram_id: b.id, html: '', response: 'other answer' });
      assert.equal(settled, false, 'the stalled chat ended before the stall was lifted');

      // Cutting the stall ends the chat with an error; the user's message stays.
      await provider.reset();
      const answer = await stalled;
      assert.equal(typeof answer.error, 'string', JSON.stringify(answer));
      assert.match(answer.error, /reset|closed|connection|recv/i);
      t.diagnostic(`stall cut: "${answer.error.slice(0, 120)}"`);
      assert.deepEqual(await history(a.id), [['user', 'will stall']]);
      assert.equal((await api('GET', `/diagrams/${a.id}`)).diagram.name, 'renamed meanwhile');
    });
  } finally {
    await studio?.stop();
    await provider.stop();
    box.cleanup();
  }
});
