// Load: 200 concurrent clients send a mix of API calls for 60 s. No request may fail, every
// client's diagrams must end as that client left them, and afterwards the studio holds no more
// threads or descriptors than before the load and has no child process left.
//
// LOAD_CLIENTS and LOAD_SECONDS change the size of the run.

import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { request, api } from '../harness/http.mjs';
import { resources, sleep } from '../harness/processes.mjs';
import { startProvider, activeConfig, DRAWN_PIECES } from '../harness/provider.mjs';
import { rng } from '../harness/rng.mjs';
import { makeSandbox, startStudio, listenBacklog } from '../harness/studio.mjs';

const CLIENTS = Number(process.env.LOAD_CLIENTS || 200);
const SECONDS = Number(process.env.LOAD_SECONDS || 60);
const SEED = Number(process.env.LOAD_SEED || Math.floor(Math.random() * 2 ** 31));

// Chat replies: mostly text; one in 25 carries a document, so the real renderer runs now and then.
function replies(count) {
  return Array.from({ length: count }, (_, k) => (k % 25 === 0 ? { pieces: DRAWN_PIECES } : { pieces: [`answer ${k}`] }));
}

/** Polls until the studio is back to `baseline` (or `ms` ran out); gives the last reading. */
async function settle(pid, baseline, ms) {
  const deadline = Date.now() + ms;
  let now = resources(pid);
  while (Date.now() < deadline) {
    now = resources(pid);
    if (now.threads <= baseline.threads && now.fds <= baseline.fds && now.children.length <= (baseline.children?.length ?? 0)) break;
    await sleep(200);
  }
  return now;
}

let box, provider, studio;
before(async () => {
  box = makeSandbox('corvane-load-');
  provider = await startProvider();
  studio = await startStudio(box);
  await activeConfig(provider);
});
after(async () => {
  await studio?.stop();
  await provider?.stop();
  box?.cleanup();
});

// A busy machine may not schedule the studio for a moment while many clients connect at once (the
// page's requests, or the clients below). The kernel queues those connections only up to the
// listen backlog; past it, a client can be left with a connection that is never answered.
test('bursts of 200 new connections during 3 s pauses are answered in full', { timeout: 150000 }, async () => {
  const problems = [];
  for (let round = 1; round <= 3; round++) {
    const agent = new http.Agent({ keepAlive: true, maxSockets: Infinity });
    process.kill(studio.pid, 'SIGSTOP');
    const resume = setTimeout(() => process.kill(studio.pid, 'SIGCONT'), 3000);
    try {
      const outcomes = await Promise.all(Array.from({ length: 200 }, async () => {
        try {
          const r = await request('GET', '/api/folders', undefined, { agent, timeoutMs: 30000 });
          return r.status === 200 ? 'ok' : `status ${r.status}`;
        } catch (e) {
          return e.message;
        }
      }));
      const failed = outcomes.filter((o) => o !== 'ok');
      if (failed.length) problems.push(`round ${round}: ${failed.length} of 200 not answered, e.g. ${failed[0]}`);
    } finally {
      clearTimeout(resume);
      try { process.kill(studio.pid, 'SIGCONT'); } catch { /* gone */ }
      agent.destroy();
    }
  }
  assert.deepEqual(problems, [], `listen backlog of the studio: ${listenBacklog()}`);
});

test(`load: ${CLIENTS} clients for ${SECONDS} s`, { timeout: (SECONDS + 180) * 1000 }, async (t) => {
  t.diagnostic(`seed ${SEED} (repeat with LOAD_SEED=${SEED})`);
  const agent = new http.Agent({ keepAlive: true, maxSockets: Infinity });
  try {
    const pid = studio.pid;

    // Warm up every path once (a drawn chat included), on connections that are then closed, so
    // that the baseline holds whatever the studio keeps for good.
    await provider.script([{ pieces: DRAWN_PIECES }]);
    const warm = (await api('POST', '/diagrams', { name: 'warm-up' })).diagram;
    assert.ok((await api('POST', '/chat', { text: 'draw', diagram_id: warm.id })).html);
    await api('GET', '/configs');
    await api('GET', '/diagrams');
    await api('DELETE', `/diagrams/${warm.id}`);
    await sleep(500);
    const baseline = await settle(pid, { threads: 0, fds: 0 }, 2000);
    // The renderer the studio keeps between drawings is its one child.
    assert.ok(baseline.children.length <= 1, `children after a drawn chat: ${JSON.stringify(baseline.children)}`);
    t.diagnostic(`baseline: ${baseline.threads} threads, ${baseline.fds} descriptors`);

    await provider.reset();
    await provider.script(replies(4000));

    // ---- the load ----
    const r = rng(SEED);
    const failures = [];
    const counts = {};
    let peak = { threads: 0, fds: 0, children: 0 };
    const sampler = setInterval(() => {
      try {
        const now = resources(pid);
        peak = { threads: Math.max(peak.threads, now.threads), fds: Math.max(peak.fds, now.fds),
          children: Math.max(peak.children, now.children.length) };
      } catch { /* the studio is gone: the requests say so */ }
    }, 500);
    const end = Date.now() + SECONDS * 1000;

    async function client(k) {
      const own = new Map(); // id -> {name, folder}: this client's diagrams, changed by it only
      let n = 0;
      const call = async (op, method, p, body, check) => {
        counts[op] = (counts[op] ?? 0) + 1;
        let res;
        try {
          res = await request(method, p, body, { agent, timeoutMs: 60000 });
        } catch (e) {
          failures.push(`client ${k} ${op} ${method} ${p}: ${e.message}`);
          return null;
        }
        const problem = check(res);
        if (problem) failures.push(`client ${k} ${op} ${method} ${p}: ${problem} (status ${res.status}, ${res.text.slice(0, 200)})`);
        return problem ? null : res;
      };
      const json200 = (res) => (res.status !== 200 || res.json === undefined ? 'not a JSON reply' : '');
      const ok = (res) => json200(res) || (res.json.ok !== true ? 'not ok' : '');

      while (Date.now() < end) {
        n += 1;
        const ids = [...own.keys()];
        const op = r.weighted({
          list: 6, get: 12, create: ids.length < 3 ? 12 : 0, rename: ids.length ? 10 : 0, move: ids.length ? 5 : 0,
          delete: ids.length > 1 ? 8 : 0, folders: 8, messages: ids.length ? 8 : 0, configs: 3, chat: ids.length ? 3 : 0,
          page: 3, export: ids.length ? 2 : 0, config: 1,
        });
        const id = ids.length ? r.pick(ids) : null;
        if (op === 'list') {
          await call(op, 'GET', '/api/diagrams', undefined, (res) => json200(res) || (!Array.isArray(res.json.diagrams) ? 'no list' : ''));
        } else if (op === 'get') {
          const target = id ?? 'dia_0';
          await call(op, 'GET', `/api/diagrams/${target}`, undefined, (res) => json200(res) ||
            (id ? (res.json.diagram?.name !== own.get(id).name ? 'wrong diagram' : '') : (res.json.error !== 'not found' ? 'found a missing diagram' : '')));
        } else if (op === 'create') {
          const want = { name: `c${k}-${n}`, folder: r.pick(['', 'Alpha', 'Beta']) };
          const res = await call(op, 'POST', '/api/diagrams', want, (x) => json200(x) || (x.json.diagram?.name !== want.name ? 'wrong reply' : ''));
          if (res) own.set(res.json.diagram.id, want);
        } else if (op === 'rename') {
          const name = `c${k}-${n}-renamed`;
          if (await call(op, 'PUT', `/api/diagrams/${id}`, { name }, ok)) own.get(id).name = name;
        } else if (op === 'move') {
          const folder = r.pick(['Alpha', 'Beta', 'Gamma']);
          if (await call(op, 'PUT', `/api/diagrams/${id}`, { folder }, ok)) own.get(id).folder = folder;
        } else if (op === 'delete') {
          if (await call(op, 'DELETE', `/api/diagrams/${id}`, undefined, ok)) own.delete(id);
        } else if (op === 'folders') {
          await call(op, 'GET', '/api/folders', undefined, (res) => json200(res) || (!Array.isArray(res.json.folders) ? 'no list' : ''));
        } else if (op === 'messages') {
          await call(op, 'GET', `/api/diagrams/${id}/messages`, undefined, (res) => json200(res) || (!Array.isArray(res.json.messages) ? 'no list' : ''));
        } else if (op === 'configs') {
          await call(op, 'GET', '/api/configs', undefined, (res) => json200(res) || (!(res.json.configs?.length >= 1) ? 'no configurations' : ''));
        } else if (op === 'chat') {
          await call(op, 'POST', '/api/chat', { text: `hello from ${k}`, diagram_id: id },
            (res) => json200(res) || (typeof res.json.response !== 'string' ? `chat failed: ${res.json.error}` : ''));
        } else if (op === 'page') {
          await call(op, 'GET', '/', undefined, (res) => (res.status !== 200 || !res.text.includes('<html') ? 'no page' : ''));
        } else if (op === 'export') {
          await call(op, 'GET', `/api/diagrams/${id}/export`, undefined, (res) => (res.status === 200 || res.status === 404 ? '' : 'bad export'));
        } else if (op === 'config') {
          const res = await call(op, 'POST', '/api/configs', { name: `tmp ${k}`, provider: 'claude', base_url: provider.url, api_key: 'k' },
            (x) => json200(x) || (x.json.ok !== true ? 'not created' : ''));
          if (res) await call(op, 'DELETE', `/api/configs/${res.json.id}`, undefined, ok);
        }
        await sleep(r.int(0, 20));
      }
      return own;
    }

    const owned = await Promise.all(Array.from({ length: CLIENTS }, (_, k) => client(k)));
    clearInterval(sampler);
    const total = Object.values(counts).reduce((s, c) => s + c, 0);
    t.diagnostic(`${total} requests (${(total / SECONDS).toFixed(0)}/s): ${JSON.stringify(counts)}`);
    t.diagnostic(`peak: ${peak.threads} threads, ${peak.fds} descriptors, ${peak.children} children`);
    assert.deepEqual(failures.slice(0, 20), [], `${failures.length} of ${total} requests failed`);

    // Every client's diagrams are as it left them, and nothing else is there.
    const served = new Map((await api('GET', '/diagrams')).diagrams.map((d) => [d.id, d]));
    const want = new Map(owned.flatMap((m) => [...m]));
    assert.equal(served.size, want.size, 'the studio lists other diagrams than the clients left');
    for (const [id, d] of want) {
      assert.deepEqual([served.get(id)?.name, served.get(id)?.folder], [d.name, d.folder], `diagram ${id}`);
    }

    // ---- afterwards: the connections are closed, so their threads and descriptors must go ----
    agent.destroy();
    const after = await settle(pid, baseline, 15000);
    t.diagnostic(`after: ${after.threads} threads, ${after.fds} descriptors, ${after.children.length} children`);
    assert.ok(after.threads <= baseline.threads, `threads: ${after.threads} after the load, ${baseline.threads} before`);
    assert.ok(after.fds <= baseline.fds, `descriptors: ${after.fds} after the load, ${baseline.fds} before`);
    assert.ok(after.children.length <= baseline.children.length, `child processes left after the load: ${JSON.stringify(after.children)}`);
  } finally {
    agent.destroy();
  }
});
