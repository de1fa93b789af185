// The whole chat pipeline of the real studio binary: model configurations with their keys in the
// Secret Service, a chat against a local fake provider in both protocols, the drawing made by the
// renderer tool, the history and the diagram on disk, a restart, and the render retry.
//
// Run inside a private keyring session (the studio stores keys in the Secret Service):
//   scripts/test-keyring-session node --test tests/pipeline/pipeline.test.mjs
// Port 18888 must be free. PIPELINE_LOG=<file> keeps the studios' logs of the run.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { filesHolding } from '../harness/datadir.mjs';
import { client } from '../harness/http.mjs';
import { sleep } from '../harness/processes.mjs';
import { startProvider } from '../harness/provider.mjs';
import {
  BIN, ROOT, keychainLookup, makeSandbox, privateInstall, renderWithRealTool, startStudio,
} from '../harness/studio.mjs';

const INSTRUCTIONS_START = '你是 Corvane 架构图生成助手';

// Recognisable keys: each must turn up where it belongs (the keychain, the provider's request
// header) and nowhere else.
const stamp = `${process.pid}${Date.now().toString(36)}`;
const PROTOCOLS = [
  {
    provider: 'claude', tag: 'Claude', name: 'Claude 测试', model: 'claude-fake-1', key: `sk-ant-PIPELINEKEY-claude-${stamp}`,
    path: '/v1/messages',
    keyHeader: (key) => ['x-api-key', key],
    absentHeader: 'authorization',
  },
  {
    provider: 'openai_compatible', tag: 'OpenAI', name: 'OpenAI 兼容', model: 'gpt-fake-1', key: `sk-PIPELINEKEY-openai-${stamp}`,
    path: '/v1/chat/completions',
    keyHeader: (key) => ['authorization', `Bearer ${key}`],
    absentHeader: 'x-api-key',
  },
];
const TEST_KEYS = { claude: `sk-ant-PIPELINETESTKEY-${stamp}`, openai_compatible: `sk-PIPELINETESTKEY-${stamp}` };
const ALL_KEYS = [...PROTOCOLS.map((p) => p.key), ...Object.values(TEST_KEYS)];

// An architecture document whose texts name the protocol, so a drawing shows which reply it came from.
function documentFor(tag) {
  return {
    schema_version: 1,
    diagram_type: 'architecture',
    meta: { title: `${tag} 下单流程`, subtitle: 'pipeline' },
    components: [
      { id: 'shop', type: 'frontend', label: `Shop ${tag}`, pos: [40, 200], size: [130, 60] },
      { id: 'orders', type: 'backend', label: '订单服务', pos: [380, 200], size: [130, 60] },
      { id: 'db', type: 'database', label: 'Orders DB', pos: [680, 200], size: [130, 60] },
    ],
    boundaries: [{ kind: 'region', label: 'Cloud Region', wraps: ['orders', 'db'] }],
    connections: [
      { from: 'shop', to: 'orders', label: `HTTPS ${tag}`, fromSide: 'right', toSide: 'left', labelDy: -40 },
      { from: 'orders', to: 'db', label: 'SQL', fromSide: 'right', toSide: 'left', labelDy: -40 },
    ],
    cards: [{ dot: 'cyan', title: '说明', items: ['经 HTTPS 下单'] }],
  };
}

// A model reply as a provider streams it: prose, the document in a json fence, more prose.
function replyAround(docText) {
  const full = `好的，这是下单流程的架构图：\n\n\`\`\`json\n${docText}\n\`\`\`\n\n如需调整请告诉我。`;
  const pieces = [];
  for (let i = 0; i < full.length; i += 150) pieces.push(full.slice(i, i + 150));
  return { full, script: { pieces } };
}

/**
 * A diagram document in the form the studio writes after label repair: compact, members sorted,
 * "<", ">", "&", U+2028 and U+2029 as \u escapes. (Only for documents made of plain strings,
 * integers and short decimals, where JavaScript's number text is the same.)
 */
function reencoded(value) {
  const str = (s) => JSON.stringify(s).replace(/[<>&\u2028\u2029]/g,
    (c) => '\\u' + c.charCodeAt(0).toString(16).padStart(4, '0'));
  if (Array.isArray(value)) return '[' + value.map(reencoded).join(',') + ']';
  if (value !== null && typeof value === 'object') {
    return '{' + Object.keys(value).sort().map((k) => str(k) + ':' + reencoded(value[k])).join(',') + '}';
  }
  return typeof value === 'string' ? str(value) : JSON.stringify(value);
}

const CSP_META = '<meta http-equiv="Content-Security-Policy"';
const CHAT_REPLY_SHAPE = /^\{"diagram_id":"(?:[^"\\]|\\.)*","html":"(?:[^"\\]|\\.)*","response":"(?:[^"\\]|\\.)*"\}\n$/s;

let box; // the studio's HOME and TMPDIR, and room for the test's own files
let tmp;
let home;
let renderTmp; // the studio's TMPDIR, where each render makes its working directory
let provider;
let studio;
const http = client();
const made = {}; // per protocol: config id, diagram id, what the first chat left behind
let earlierLogs = ''; // the logs of studios already stopped

async function restartStudio(binary) {
  await studio.stop();
  earlierLogs += studio.log.text() + '\n';
  // The key scan reads the whole log: no line of it may be cut short.
  studio = await startStudio(box, { bin: binary, maxLine: Infinity });
}

function leftRenderDirs() {
  return fs.readdirSync(renderTmp).filter((n) => n.startsWith('corvane-render-'));
}

async function settle() {
  // Log lines that the studio wrote before its reply may still be in the pipe.
  await sleep(150);
}

async function createDiagram(name) {
  const r = await http.post('/api/diagrams', { name, type: 'architecture' });
  assert.equal(r.status, 200);
  assert.ok(r.json?.diagram?.id, `no diagram in ${r.text}`);
  return r.json.diagram.id;
}

async function chat(diagramId, text) {
  const r = await http.post('/api/chat', { text, diagram_id: diagramId });
  assert.equal(r.status, 200);
  assert.equal(r.headers['content-type'], 'application/json');
  return r;
}

before(async () => {
  if (process.env.CORVANE_TEST_KEYRING_SESSION !== '1') {
    throw new Error('this suite stores keys in the Secret Service: run it through ' +
      'scripts/test-keyring-session, which gives it a private, throwaway keyring');
  }
  assert.ok(fs.existsSync(BIN), `no studio binary at ${BIN}: build it first`);
  box = makeSandbox('corvane-pipeline-', { keychain: 'inherit' });
  tmp = box.root;
  home = box.home;
  renderTmp = box.tmp;
  provider = await startProvider();
  studio = await startStudio(box, { maxLine: Infinity });
});

after(async () => {
  await studio?.stop();
  // PIPELINE_LOG=<file> keeps the studios' logs of the run for a look afterwards.
  if (process.env.PIPELINE_LOG) fs.writeFileSync(process.env.PIPELINE_LOG, earlierLogs + (studio?.log.text() ?? ''));
  await provider?.stop();
  box?.cleanup();
});

describe('chat pipeline of the real binary', () => {
  test('a configuration is not active until activated: a chat before that is refused', async () => {
    const r = await http.post('/api/configs', {
      name: 'inactive', provider: 'claude', base_url: provider.url, model_name: 'm', api_key: PROTOCOLS[0].key,
    });
    assert.match(r.text, /^\{"id":"cfg_\d+","ok":true\}\n$/);
    const refused = await chat('no-such-diagram', 'hello');
    assert.equal(refused.text, '{"error":"未配置AI模型"}\n');
    assert.equal((await provider.requests()).length, 0, 'the provider was called without an active configuration');
    // Cleaned up again so the lists below hold only what the protocol tests make.
    const del = await http.request('DELETE', `/api/configs/${r.json.id}`);
    assert.equal(del.text, '{"ok":true}\n');
    assert.equal(keychainLookup(`apikey_${r.json.id}`), null, 'deleting a configuration left its key in the keychain');
  });

  for (const p of PROTOCOLS) {
    test(`${p.provider}: a chat answers with the renderer's drawing of the document in the reply`, async () => {
      // Configuration with its key, then made active.
      const created = await http.post('/api/configs', {
        name: p.name, provider: p.provider, base_url: provider.url, model_name: p.model, api_key: p.key,
        temperature: 0.3, max_tokens: 2048,
      });
      assert.match(created.text, /^\{"id":"cfg_\d+","ok":true\}\n$/);
      const configId = created.json.id;
      let list = await http.get('/api/configs');
      const listed = list.json.configs.find((c) => c.id === configId);
      assert.deepEqual(listed, {
        base_url: provider.url, id: configId, is_active: false, max_tokens: 2048, model_name: p.model,
        name: p.name, provider: p.provider, temperature: 0.3,
      });
      const activated = await http.post(`/api/configs/${configId}/active`);
      assert.equal(activated.text, '{"ok":true}\n');
      list = await http.get('/api/configs');
      assert.deepEqual(list.json.configs.filter((c) => c.is_active).map((c) => c.id), [configId]);

      // The diagram and the chat.
      const diagramId = await createDiagram(`${p.provider} 图`);
      const docText = JSON.stringify(documentFor(p.tag), null, 2);
      const { full, script } = replyAround(docText);
      await provider.reset();
      await provider.script(script);
      const logFrom = studio.log.mark();
      const userText = `画一个 ${p.provider} 的下单流程 <架构> & 数据库`;
      const r = await chat(diagramId, userText);
      assert.match(r.text, CHAT_REPLY_SHAPE, `not a chat answer: ${r.text.slice(0, 300)}`);
      assert.ok(!/[<>&]/.test(r.text), 'angle brackets and ampersands must be escaped in the reply');
      assert.equal(r.json.diagram_id, diagramId);
      assert.equal(r.json.response, full);
      const html = r.json.html;
      assert.ok(html.startsWith('<!DOCTYPE html>'), `not an HTML document: ${html.slice(0, 80)}`);
      assert.ok(html.trimEnd().endsWith('</html>'));
      assert.ok(html.includes(CSP_META), 'the drawing lacks the renderer\'s Content-Security-Policy');
      // A label may be wrapped, one line to a tspan: its words in order, with markup between them.
      const text = html.replace(/<[^>]*>/g, ' ').replace(/\s+/g, ' ');
      for (const label of [`Shop ${p.tag}`, '订单服务', `HTTPS ${p.tag}`, 'Cloud Region']) {
        assert.ok(text.includes(label), `the drawing lacks the label ${label}`);
      }
      assert.equal(html, renderWithRealTool(tmp, 'architecture', docText),
        'the drawing is not the renderer\'s drawing of the document in the reply');
      await settle();
      assert.ok(!studio.log.text(logFrom).includes('渲染'), `a first render that worked logged:\n${studio.log.text(logFrom)}`);

      // The history holds both messages, oldest first.
      const history = await http.get(`/api/diagrams/${diagramId}/messages`);
      assert.deepEqual(history.json.messages.map(({ role, content }) => ({ role, content })), [
        { role: 'user', content: userText },
        { role: 'assistant', content: full },
      ]);
      for (const m of history.json.messages) assert.match(m.timestamp, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d/);

      // The diagram holds the drawing and the document it was made from.
      const diagram = await http.get(`/api/diagrams/${diagramId}`);
      assert.equal(diagram.json.diagram.html_content, html);
      assert.equal(diagram.json.diagram.json_content, docText);
      const exported = await http.get(`/api/diagrams/${diagramId}/export`);
      assert.equal(exported.status, 200);
      assert.equal(exported.text, html);

      // What the provider was sent: the key in its header only, the instructions as system.
      const [sent, ...more] = await provider.requests();
      assert.equal(more.length, 0, 'one chat, one provider request');
      assert.equal(sent.method, 'POST');
      assert.equal(sent.path, p.path);
      const [header, value] = p.keyHeader(p.key);
      assert.equal(sent.headers[header], value);
      assert.equal(sent.headers[p.absentHeader], undefined);
      assert.match(sent.headers['content-type'], /^application\/json/);
      assert.ok(!sent.body.includes(p.key), 'the key is in the request body');
      const body = JSON.parse(sent.body);
      assert.equal(body.model, p.model);
      assert.equal(body.max_tokens, 2048);
      assert.equal(body.temperature, 0.3);
      assert.equal(body.stream, true);
      let instructions;
      if (p.provider === 'claude') {
        assert.equal(sent.headers['anthropic-version'], '2023-06-01');
        instructions = body.system;
        assert.deepEqual(body.messages, [{ role: 'user', content: userText }]);
      } else {
        assert.equal(body.system, undefined);
        assert.equal(body.messages[0].role, 'system');
        instructions = body.messages[0].content;
        assert.deepEqual(body.messages.slice(1), [{ role: 'user', content: userText }]);
      }
      assert.equal(typeof instructions, 'string');
      assert.ok(instructions.startsWith(INSTRUCTIONS_START), `not the instructions: ${String(instructions).slice(0, 60)}`);
      assert.ok(instructions.includes('"diagram_type": "architecture"'));

      // The key is in the keychain under the configuration's account.
      assert.equal(keychainLookup(`apikey_${configId}`), p.key);

      made[p.provider] = { configId, diagramId, instructions, diagram: diagram.json.diagram, messages: history.json.messages };
    });
  }

  test('both protocols send the same instructions', () => {
    const sent = PROTOCOLS.map((p) => made[p.provider]?.instructions);
    assert.ok(sent.every((s) => typeof s === 'string'), 'a protocol test did not get as far');
    assert.equal(sent[0], sent[1]);
  });

  test('connection test: succeeds against the provider with the given key, refuses an empty key', async () => {
    for (const p of PROTOCOLS) {
      await provider.reset();
      const r = await http.post('/api/configs/test', {
        provider: p.provider, base_url: provider.url, model_name: p.model, api_key: TEST_KEYS[p.provider],
      });
      assert.equal(r.text, '{"error":"","ok":true}\n', `${p.provider}: ${r.text}`);
      const [sent, ...more] = await provider.requests();
      assert.equal(more.length, 0);
      assert.equal(sent.path, p.path);
      const [header, value] = p.keyHeader(TEST_KEYS[p.provider]);
      assert.equal(sent.headers[header], value);
      const body = JSON.parse(sent.body);
      assert.equal(body.max_tokens, 10);
      assert.deepEqual(body.messages.filter((m) => m.role !== 'system'), [{ role: 'user', content: "reply with 'ok'" }]);
      assert.equal(keychainLookup('apikey_test'), TEST_KEYS[p.provider]);
    }

    await provider.reset();
    const empty = await http.post('/api/configs/test', {
      provider: 'claude', base_url: provider.url, model_name: 'm', api_key: '',
    });
    assert.equal(empty.text, '{"error":"no API key","ok":false}\n');
    assert.equal((await provider.requests()).length, 0, 'a test without a key reached the provider');

    // Nothing of the tests is stored as a configuration.
    const list = await http.get('/api/configs');
    assert.deepEqual(list.json.configs.map((c) => c.id).sort(),
      PROTOCOLS.map((p) => made[p.provider]?.configId).sort());
  });

  // The real renderer puts every label on its own line, however many want the same spot: a
  // crowded document of 160 labelled links is drawn by the first attempt, labels and all.
  test('real renderer: a crowded document with 160 labels is drawn whole by the first attempt', async () => {
    const components = [];
    const connections = [];
    for (let k = 0; k < 160; k++) {
      const y = -18000 + 90 * k;
      components.push({ id: `a${k}`, type: 'frontend', label: `A${k}`, pos: [0, y], size: [120, 60] });
      components.push({ id: `b${k}`, type: 'backend', label: `B${k}`, pos: [320, y], size: [120, 60] });
      // Every label asks for the same place, near y = 0.
      connections.push({ from: `a${k}`, to: `b${k}`, fromSide: 'right', toSide: 'left', labelDy: -(y + 30),
        label: `一个比较长的标签 ${k} 说明这条连接承载的数据和协议` });
    }
    const doc = { schema_version: 1, diagram_type: 'architecture', meta: { title: '拥挤的标签' }, components, connections };
    const docText = JSON.stringify(doc, null, 1);

    const diagramId = await createDiagram('拥挤的标签');
    const { full, script } = replyAround(docText);
    await provider.reset();
    await provider.script(script);
    const logFrom = studio.log.mark();
    const r = await chat(diagramId, '画很多连接');

    assert.equal(r.json.response, full);
    const diagram = (await http.get(`/api/diagrams/${diagramId}`)).json.diagram;
    assert.equal(diagram.json_content, docText);
    assert.equal(diagram.html_content, r.json.html);
    assert.equal(r.json.html, renderWithRealTool(tmp, 'architecture', docText));
    assert.equal((r.json.html.match(/<g class="label"/g) || []).length, 160, 'every label is drawn');
    const log = studio.log.text(logFrom);
    assert.ok(!log.includes('首次渲染失败'), `the first render failed:\n${log}`);
    assert.deepEqual(leftRenderDirs(), [], 'a render left its directory behind');
  });

  test('after a restart the data survive and the stored key still works', async () => {
    const claude = made.claude;
    const openai = made.openai_compatible;
    assert.ok(claude && openai, 'the protocol tests did not get as far');
    const configsBefore = (await http.get('/api/configs')).json.configs;
    assert.deepEqual(configsBefore.filter((c) => c.is_active).map((c) => c.id), [openai.configId]);

    await restartStudio();

    for (const m of [claude, openai]) {
      const diagram = await http.get(`/api/diagrams/${m.diagramId}`);
      assert.deepEqual(diagram.json.diagram, m.diagram);
      const history = await http.get(`/api/diagrams/${m.diagramId}/messages`);
      assert.deepEqual(history.json.messages, m.messages);
    }
    assert.deepEqual((await http.get('/api/configs')).json.configs, configsBefore);

    // A chat without entering the key again: it comes from the keychain.
    const docText = JSON.stringify(documentFor('restart'), null, 2);
    const { full, script } = replyAround(docText);
    await provider.reset();
    await provider.script(script);
    const r = await chat(openai.diagramId, '再画一次');
    assert.equal(r.json.response, full, r.text.slice(0, 300));
    assert.equal(r.json.html, renderWithRealTool(tmp, 'architecture', docText));
    const [sent] = await provider.requests();
    assert.equal(sent.headers.authorization, `Bearer ${PROTOCOLS[1].key}`);
    assert.deepEqual(JSON.parse(sent.body).messages.slice(1).map((m) => [m.role, m.content]), [
      ...openai.messages.map((m) => [m.role, m.content]),
      ['user', '再画一次'],
    ]);
    const diagram = await http.get(`/api/diagrams/${openai.diagramId}`);
    assert.equal(diagram.json.diagram.json_content, docText);
    assert.equal((await http.get(`/api/diagrams/${openai.diagramId}/messages`)).json.messages.length, 4);
  });
});

// The real renderer draws every label it is given, so the retry is driven by a copy of the binary
// whose renderer directory holds a stricter stand-in (tests/pipeline/picky-renderer) that draws
// with the real renderer's library but refuses labels without offsets and labels over 40
// characters.
describe('render retry of the real binary', () => {
  // Written as a model would: indented, members out of order, 40.0 for 40, "&" in a label.
  const unplacedLabels = `{
  "diagram_type": "architecture",
  "schema_version": 1,
  "meta": {"title": "修复标签", "subtitle": "labels & offsets"},
  "components": [
    {"label": "Web App", "id": "web", "type": "frontend", "pos": [40.0, 120], "size": [130, 60]},
    {"id": "api", "type": "backend", "label": "API", "pos": [360, 120], "size": [130, 60]},
    {"id": "db", "type": "database", "label": "Orders DB", "pos": [360, 320], "size": [130, 60]}
  ],
  "connections": [
    {"from": "web", "to": "api", "label": "REST & JSON", "fromSide": "right", "toSide": "left"},
    {"from": "api", "to": "db", "label": "SQL", "fromSide": "bottom", "toSide": "top"},
    {"from": "web", "to": "db", "variant": "dashed"}
  ]
}`;
  const repaired = JSON.parse(unplacedLabels);
  repaired.connections[0].labelDy = -50; // horizontal: moved up
  repaired.connections[1].labelDx = -70; // any other side: moved left

  const longLabel = `{
  "schema_version": 1,
  "diagram_type": "architecture",
  "meta": {"title": "去掉标签"},
  "components": [
    {"id": "web", "type": "frontend", "label": "Web App", "pos": [40, 120], "size": [130, 60]},
    {"id": "api", "type": "backend", "label": "API", "pos": [360, 120], "size": [130, 60]}
  ],
  "connections": [
    {"from": "web", "to": "api", "fromSide": "right", "toSide": "left", "labelDy": -40,
     "label": "一个非常长的标签，说明这条连接承载的全部数据、协议、超时、重试策略、限流规则以及它为什么放不下"}
  ]
}`;
  const stripped = JSON.parse(longLabel);
  for (const c of stripped.connections) {
    delete c.label;
    delete c.labelDx;
    delete c.labelDy;
  }

  const CASES = [
    {
      name: 'labels without offsets are repaired by the second attempt',
      doc: unplacedLabels, stored: reencoded(repaired),
      logs: ['首次渲染失败: render failed', 'connections[0] has a label but no label offset', '，尝试修正标签...', '修正后渲染成功'],
      notLogged: ['去标签后渲染成功', '渲染彻底失败'],
    },
    {
      name: 'a label that cannot be placed is dropped by the third attempt',
      doc: longLabel, stored: reencoded(stripped),
      logs: ['首次渲染失败: render failed', 'connections[0] has a label too long to place', '，尝试修正标签...', '去标签后渲染成功'],
      notLogged: ['修正后渲染成功', '渲染彻底失败'],
    },
  ];

  let drawn; // a diagram with a drawing from the retry, for the case where every attempt fails

  before(async () => {
    // A copy of the binary finds its renderer beside it, in ../Resources/corvane.
    await restartStudio(privateInstall(path.join(tmp, 'app'), { linkTo: path.join(ROOT, 'tests', 'pipeline', 'picky-renderer') }));
    // The active configuration of the earlier tests is used; activate it again in case they failed.
    const list = await http.get('/api/configs');
    const claude = list.json.configs.find((c) => c.provider === 'claude');
    if (claude) await http.post(`/api/configs/${claude.id}/active`);
    else {
      const r = await http.post('/api/configs', {
        name: 'retry', provider: 'claude', base_url: provider.url, model_name: 'm', api_key: PROTOCOLS[0].key,
      });
      await http.post(`/api/configs/${r.json.id}/active`);
    }
  });

  for (const c of CASES) {
    test(c.name, async () => {
      const diagramId = await createDiagram(c.name);
      const { full, script } = replyAround(c.doc);
      await provider.reset();
      await provider.script(script);
      const logFrom = studio.log.mark();
      const r = await chat(diagramId, '画图');
      assert.match(r.text, CHAT_REPLY_SHAPE, r.text.slice(0, 300));
      assert.equal(r.json.response, full);
      assert.notEqual(r.json.html, '', 'the retry made no drawing');

      const diagram = (await http.get(`/api/diagrams/${diagramId}`)).json.diagram;
      assert.equal(diagram.json_content, c.stored, 'the stored document is not the re-encoded text of the attempt that drew');
      assert.equal(diagram.html_content, r.json.html);
      assert.equal(r.json.html, renderWithRealTool(tmp, 'architecture', c.stored));
      // The history keeps the model's own text, not the repaired document.
      const history = (await http.get(`/api/diagrams/${diagramId}/messages`)).json.messages;
      assert.deepEqual(history.map((m) => [m.role, m.content]), [['user', '画图'], ['assistant', full]]);

      const log = await studio.log.waitFor(c.logs.at(-1), logFrom);
      let at = 0;
      for (const want of c.logs) {
        const found = log.indexOf(want, at);
        assert.ok(found >= 0, `the log lacks "${want}" (in this order):\n${log}`);
        at = found + want.length;
      }
      for (const unwanted of c.notLogged) assert.ok(!log.includes(unwanted), `the log holds "${unwanted}":\n${log}`);
      assert.deepEqual(leftRenderDirs(), []);
      drawn = { id: diagramId, diagram };
    });
  }

  test('when every attempt fails the diagram keeps its drawing and the answer has none', async () => {
    assert.ok(drawn, 'no earlier retry case made a drawing');
    const unknownType = longLabel.replace('"diagram_type": "architecture"', '"diagram_type": "mindmap"');
    const { full, script } = replyAround(unknownType);
    await provider.reset();
    await provider.script(script);
    const logFrom = studio.log.mark();
    const r = await chat(drawn.id, '换成思维导图');
    assert.match(r.text, CHAT_REPLY_SHAPE, r.text.slice(0, 300));
    assert.equal(r.json.html, '');
    assert.equal(r.json.response, full);
    const diagram = (await http.get(`/api/diagrams/${drawn.id}`)).json.diagram;
    assert.deepEqual(diagram, drawn.diagram, 'a failed render changed the diagram');
    const log = await studio.log.waitFor('渲染彻底失败', logFrom);
    const first = log.indexOf('首次渲染失败: render failed');
    const last = log.indexOf('渲染彻底失败: render failed');
    assert.ok(first >= 0 && last > first, `the log lacks the first and the final failure:\n${log}`);
    assert.ok(log.slice(last).includes('unknown diagram_type'), `the final failure does not say why:\n${log}`);
    assert.ok(!log.includes('后渲染成功'));
  });
});

describe('keys', () => {
  test('are in no file under HOME, no reply body and no line of the log', async () => {
    await settle();
    // The list replies are where a key would most likely slip out: they were looked at.
    assert.ok(http.bodies.some((b) => b.startsWith('{"configs":[{')), 'no configuration list was read');
    const log = earlierLogs + studio.log.text();
    for (const key of ALL_KEYS) {
      assert.deepEqual(filesHolding(home, key), [], `the key ${key} is stored in a file`);
      const inReply = http.bodies.find((b) => b.includes(key));
      assert.equal(inReply, undefined, `the key ${key} is in a reply: ${inReply?.slice(0, 200)}`);
      const line = log.split('\n').find((l) => l.includes(key));
      assert.equal(line, undefined, `the key ${key} is in the log: ${line}`);
    }
    // The scan looked at the studio's files: they are there.
    assert.ok(fs.existsSync(path.join(home, 'CorvaneStudio')), 'no data directory under HOME');
  });
});
