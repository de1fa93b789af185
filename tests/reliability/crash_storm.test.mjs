// Crash storm: rounds of concurrent creates, renames, moves, deletes, configuration changes,
// chats and documents edited by hand against the real studio, each round ended by SIGKILL at a random moment. After every kill
// the data directory must hold only whole records, every change whose reply had arrived must be
// there, nothing whose deletion was acknowledged may come back, and the next start must load
// exactly what is on disk. An edit cut short leaves the diagram whole: its drawing is always the
// one made from the document stored with it. A delete cut short leaves the diagram whole (and deletable) or removes
// it entirely: never versions without their diagram once the studio has started again. Some
// diagrams are given their full fifty versions between rounds, so that deletes take a while.
//
// CRASH_STORM_SEED=<n> repeats a run; CRASH_STORM_ROUNDS=<n> changes the number of rounds.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { readDataDir } from '../harness/datadir.mjs';
import { request } from '../harness/http.mjs';
import { alive } from '../harness/processes.mjs';
import { startProvider, DRAWN_PIECES } from '../harness/provider.mjs';
import { rng } from '../harness/rng.mjs';
import { makeSandbox, startStudio } from '../harness/studio.mjs';

const ROUNDS = Number(process.env.CRASH_STORM_ROUNDS || 30);
const SEED = Number(process.env.CRASH_STORM_SEED || Math.floor(Math.random() * 2 ** 31));
const CLIENTS = 5;
const MAX_DIAGRAMS = 24;

// One client's view of a request: the parsed reply when it arrived whole, or "lost" when the
// studio died first (the change may or may not have been made).
async function call(method, p, body) {
  try {
    const r = await request(method, '/api' + p, body, { timeoutMs: 30000 });
    return { arrived: true, status: r.status, json: r.json, text: r.text };
  } catch (e) {
    return { arrived: false, error: e.message };
  }
}

// A document edited by hand, told apart from every other by its mark, which the drawing shows too.
const editMark = (round, n) => `edit${round}x${n}`;
const MARK = /edit\d+x\d+/;
const editedDocument = (mark) => ({
  diagram_type: 'architecture',
  components: [{ id: 'a', type: 'frontend', label: mark, pos: [0, 0] }, { id: 'b', type: 'database', label: 'Store', pos: [300, 0] }],
  connections: [{ from: 'a', to: 'b', label: 'reads' }],
});

function providerScript(r, round) {
  const replies = [];
  const texts = new Set();
  // More than a round can ask for: past the script the provider answers with its default reply,
  // which no round scripted (with the renderer kept warm, a round holds about 90 chats).
  for (let k = 0; k < 300; k++) {
    const roll = r.next();
    if (roll < 0.45) {
      replies.push({ pieces: DRAWN_PIECES, pieceDelayMs: r.int(0, 60) });
      texts.add(DRAWN_PIECES.join(''));
    } else if (roll < 0.9) {
      const pieces = [`round ${round} answer ${k}: `, 'no drawing this time'];
      replies.push({ pieces, pieceDelayMs: r.int(0, 150) });
      texts.add(pieces.join(''));
    } else {
      replies.push({ status: 500, body: '{"error":{"message":"overloaded"}}' });
    }
  }
  return { replies, texts };
}

const sameMessages = (a, b) => a.role === b.role && a.content === b.content;

// Fills a diagram's versions up to the fifty kept, as a long-used diagram has them.
function fillVersions(dataDir, id, have) {
  const dir = path.join(dataDir, `${id}.versions`);
  fs.mkdirSync(dir, { recursive: true });
  const html = `<html>${'x'.repeat(20000)}</html>`;
  let n = have.length ? have[have.length - 1] : 0;
  for (let k = have.length; k < 50; k++) {
    n += 1;
    const v = { number: n, created_at: '2024-01-01T00:00:00Z', elements: 0, request: 'filled', json_content: '{}', html_content: html };
    fs.writeFileSync(path.join(dir, `${n}.json`), JSON.stringify(v));
  }
}

test(`the studio keeps every acknowledged change through ${ROUNDS} SIGKILLs`, { timeout: 420000 }, async (t) => {
  t.diagnostic(`seed ${SEED} (repeat with CRASH_STORM_SEED=${SEED})`);
  console.log(`crash storm seed: ${SEED}`);
  const r = rng(SEED);
  const box = makeSandbox('corvane-storm-');
  const provider = await startProvider();
  let studio;
  // What is known to be stored, as verified on disk after the last kill.
  const model = {
    // drawn: it holds a drawing; versioned: a drawing of it was acknowledged or a version of it was
    // seen on disk, so it must keep at least one version (a kill between storing a drawing and
    // adding its version may leave an unacknowledged drawing without one).
    diagrams: new Map(), // id -> {name, folder, type, drawn, versioned}
    histories: new Map(), // id -> [{role, content}]
    configs: new Map(), // id -> {name, active}
    // Diagrams whose delete a kill cut short and that are still there: deleted again after the
    // next start.
    redelete: [],
  };
  const stats = { edits: 0, deleteKills: 0, redeleted: 0, acked: 0, lost: 0, chatsOK: 0, chatsFailed: 0, chatErrors: {}, drawn: 0, temps: 0 };
  const fail = (round, what) => assert.fail(`round ${round} (seed ${SEED}): ${what}`);

  try {
    // A configuration that chats can use from the first round on.
    studio = await startStudio(box);
    const cfg = await call('POST', '/configs', {
      name: 'storm-initial', provider: 'claude', base_url: provider.url, model_name: 'm', api_key: 'k',
    });
    await call('POST', `/configs/${cfg.json.id}/active`);
    model.configs.set(cfg.json.id, { name: 'storm-initial', active: true });

    for (let round = 1; round <= ROUNDS; round++) {
      const filled = new Set();
      if (round > 1) {
        const before = readDataDir(box.dataDir);
        for (const [id, d] of model.diagrams) {
          if (r.next() >= 0.3) continue;
          fillVersions(box.dataDir, id, before.versions.get(id) ?? []);
          filled.add(id);
          d.versioned = true;
        }
        studio = await startStudio(box);
        await checkLoaded(round, model, fail, box.dataDir);
        for (const id of model.redelete) {
          const res = await call('DELETE', `/diagrams/${id}`);
          if (res.status !== 200 || res.json?.ok !== true) fail(round, `deleting ${id} again after a cut-short delete answered ${res.text}`);
          const disk = readDataDir(box.dataDir);
          if (disk.diagrams.has(id) || disk.histories.has(id) || disk.versions.has(id)) fail(round, `deleting ${id} again left some of it`);
          model.diagrams.delete(id);
          model.histories.delete(id);
          stats.redeleted += 1;
        }
        model.redelete = [];
      }
      await provider.reset();
      const { replies, texts: replyTexts } = providerScript(r, round);
      await provider.script(replies);

      // ---- the storm ----
      const live = new Map([...model.diagrams].map(([id, d]) => [id, {
        ...d, pending: null, chats: 0, deleted: false,
      }]));
      const pendingCreates = []; // {name, folder, type, done}
      const sent = new Map(); // diagram id -> Set of texts sent this round
      const ackedMsgs = new Map(); // diagram id -> [{role, content}] acknowledged this round
      const configs = new Map([...model.configs].map(([id, c]) => [id, { ...c }]));
      let configOp = null; // the one configuration change in flight: {kind, id, name}
      let stopping = false;
      const unexpected = [];
      let seq = 0;

      const idle = (pred) => [...live].filter(([, d]) => !d.deleted && !d.pending && pred(d)).map(([id]) => id);
      const note = (res, what) => {
        if (!res.arrived) {
          if (!stopping) unexpected.push(`${what}: ${res.error} before the kill`);
          stats.lost += 1;
          return false;
        }
        if (res.status !== 200 || res.json === undefined) {
          unexpected.push(`${what}: status ${res.status} ${res.text.slice(0, 200)}`);
          return false;
        }
        stats.acked += 1;
        return true;
      };

      async function del(id) {
        const d = live.get(id);
        d.pending = { kind: 'delete' };
        const res = await call('DELETE', `/diagrams/${id}`);
        if (note(res, `delete ${id}`)) {
          d.deleted = true;
          d.pending = null;
        }
      }

      async function oneOp(client) {
        const n = ++seq;
        const liveCount = [...live.values()].filter((d) => !d.deleted).length;
        const op = r.weighted({
          create: liveCount < MAX_DIAGRAMS ? 3 : 0, rename: 3, move: 2, delete: liveCount > 4 ? 2 : 0.5, chat: 3, edit: 2,
          cfgCreate: configOp ? 0 : 0.6, cfgActivate: configOp ? 0 : 0.6,
          cfgDelete: configOp || configs.size < 2 ? 0 : 0.4, list: 1,
        });
        if (op === 'create') {
          const c = { name: `r${round}-c${n}`, folder: r.pick(['', '', 'Alpha', 'beta', '项目']), type: r.pick(['architecture', 'workflow', 'sequence']), done: false };
          pendingCreates.push(c);
          const res = await call('POST', '/diagrams', { name: c.name, folder: c.folder, type: c.type });
          if (note(res, `create ${c.name}`)) {
            const d = res.json.diagram;
            if (d?.name !== c.name || typeof d?.id !== 'string') return void unexpected.push(`create ${c.name} answered ${res.text.slice(0, 200)}`);
            c.done = true;
            live.set(d.id, { name: c.name, folder: c.folder, type: c.type, drawn: false, versioned: false, pending: null, chats: 0, deleted: false });
          }
        } else if (op === 'rename' || op === 'move') {
          const ids = idle(() => true);
          if (!ids.length) return;
          const id = r.pick(ids);
          const d = live.get(id);
          const value = op === 'rename' ? `r${round}-n${n}` : r.pick(['Alpha', 'beta', 'Gamma', '项目', `f${n}`]);
          d.pending = { kind: op, value };
          const res = await call('PUT', `/diagrams/${id}`, op === 'rename' ? { name: value } : { folder: value });
          if (note(res, `${op} ${id}`)) {
            if (res.json.ok !== true) unexpected.push(`${op} ${id} answered ${res.text}`);
            if (op === 'rename') d.name = value;
            else d.folder = value;
            d.pending = null;
          }
        } else if (op === 'delete') {
          const ids = idle((d) => d.chats === 0);
          if (!ids.length) return;
          await del(r.pick(ids));
        } else if (op === 'edit') {
          const ids = idle(() => true);
          if (!ids.length) return;
          const id = r.pick(ids);
          const d = live.get(id);
          const mark = editMark(round, n);
          d.pending = { kind: 'edit' };
          d.editMark = null;
          const chatsBefore = d.chatsBegun ?? 0;
          const res = await call('PUT', `/diagrams/${id}/document`, { document: editedDocument(mark) });
          if (note(res, `edit ${id}`)) {
            const back = res.json.diagram;
            if (!back || !back.html_content.includes(mark) || !back.json_content.includes(mark)) return void unexpected.push(`edit ${id} answered ${res.text.slice(0, 200)}`);
            d.drawn = true;
            d.versioned = true;
            // Stays the diagram's document unless a chat begun since stores its own.
            d.editMark = (d.chatsBegun ?? 0) === chatsBefore && d.chats === 0 ? mark : null;
            d.pending = null;
            stats.edits += 1;
          }
        } else if (op === 'chat') {
          const ids = [...live].filter(([, d]) => !d.deleted && d.pending?.kind !== 'delete').map(([id]) => id);
          if (!ids.length) return;
          const id = r.pick(ids);
          const d = live.get(id);
          const text = `r${round}-m${n} draw something`;
          if (!sent.has(id)) sent.set(id, new Set());
          sent.get(id).add(text);
          d.chats += 1;
          d.chatsBegun = (d.chatsBegun ?? 0) + 1;
          d.editMark = null;
          const res = await call('POST', '/chat', { text, diagram_id: id });
          d.chats -= 1;
          if (note(res, `chat ${id}`)) {
            if (!ackedMsgs.has(id)) ackedMsgs.set(id, []);
            ackedMsgs.get(id).push({ role: 'user', content: text });
            if (typeof res.json.error === 'string') {
              stats.chatsFailed += 1;
              stats.chatErrors[res.json.error.slice(0, 40)] = (stats.chatErrors[res.json.error.slice(0, 40)] ?? 0) + 1;
            } else {
              stats.chatsOK += 1;
              ackedMsgs.get(id).push({ role: 'assistant', content: res.json.response });
              if (res.json.html) {
                d.drawn = true;
                d.versioned = true;
                stats.drawn += 1;
              } else if (res.json.response.includes('```json')) {
                unexpected.push(`chat ${id}: a reply with a document came back without a drawing`);
              }
            }
          }
        } else if (op === 'cfgCreate') {
          const name = `r${round}-cfg${n}`;
          configOp = { kind: 'create', name };
          const res = await call('POST', '/configs', { name, provider: 'claude', base_url: provider.url, model_name: 'm', api_key: `key-${n}` });
          if (note(res, `config create ${name}`)) {
            if (typeof res.json.id !== 'string') unexpected.push(`config create answered ${res.text}`);
            configs.set(res.json.id, { name, active: false });
            configOp = null;
          }
        } else if (op === 'cfgActivate') {
          const id = r.pick([...configs.keys()]);
          if (!id) return;
          configOp = { kind: 'activate', id };
          const res = await call('POST', `/configs/${id}/active`);
          if (note(res, `activate ${id}`)) {
            for (const [cid, c] of configs) c.active = cid === id;
            configOp = null;
          }
        } else if (op === 'cfgDelete') {
          // Mostly an inactive one, so that most chats find a configuration.
          const inactive = [...configs].filter(([, c]) => !c.active).map(([id]) => id);
          const id = r.next() < 0.85 && inactive.length ? r.pick(inactive) : r.pick([...configs.keys()]);
          configOp = { kind: 'delete', id };
          const res = await call('DELETE', `/configs/${id}`);
          if (note(res, `config delete ${id}`)) {
            configs.delete(id);
            configOp = null;
          }
        } else {
          note(await call('GET', '/diagrams'), 'list');
        }
      }

      const quick = r.next() < 0.15;
      const killAfter = quick ? r.int(0, 60) : r.int(150, 2500);
      const clients = Array.from({ length: CLIENTS }, async (_, k) => {
        while (!stopping) await oneOp(k);
      });
      await new Promise((res) => setTimeout(res, killAfter));
      // Now and then the kill lands a few milliseconds into the delete of a diagram with all its
      // versions, where a delete takes longest.
      const full = [...filled].filter((id) => live.has(id) && !live.get(id).deleted && !live.get(id).pending && live.get(id).chats === 0);
      if (full.length && r.next() < 0.5) {
        stats.deleteKills += 1;
        void del(r.pick(full));
        await new Promise((res) => setTimeout(res, r.int(0, 4)));
      }
      stopping = true;
      studio.kill('SIGKILL');
      const exit = await studio.exited;
      await Promise.all(clients);
      await studio.stop();
      if (exit.signal !== 'SIGKILL') fail(round, `the studio ended on its own before the kill: ${JSON.stringify(exit)}\n${studio.log.text()}`);
      assert.equal(alive(studio.pid), false);
      if (unexpected.length) fail(round, `requests failed while the studio ran:\n${unexpected.join('\n')}`);

      // ---- what is on disk ----
      const disk = readDataDir(box.dataDir);
      stats.temps = disk.temps.length;
      if (disk.problems.length) fail(round, `the data directory holds what the next start would misread:\n${disk.problems.join('\n')}`);

      const created = new Map(); // ids of diagrams whose creation was in flight
      for (const [id, onDisk] of disk.diagrams) {
        if (live.has(id)) continue;
        const i = pendingCreates.findIndex((c) => !c.done && c.name === onDisk.name);
        if (i < 0) fail(round, `diagram ${id} "${onDisk.name}" is on disk but was never created or was deleted earlier`);
        const c = pendingCreates[i];
        c.done = true;
        if (onDisk.folder !== c.folder || onDisk.type !== c.type) fail(round, `diagram ${id} was stored as ${JSON.stringify(onDisk)}, asked for ${JSON.stringify(c)}`);
        created.set(id, onDisk);
      }
      for (const [id, d] of live) {
        const onDisk = disk.diagrams.get(id);
        if (d.deleted) {
          if (onDisk) fail(round, `diagram ${id} was deleted (acknowledged) but its file is back`);
          if (disk.histories.has(id)) fail(round, `diagram ${id} was deleted (acknowledged) but its history file is still there`);
          if (disk.versions.has(id)) fail(round, `diagram ${id} was deleted (acknowledged) but its versions are still there`);
          continue;
        }
        if (!onDisk) {
          if (d.pending?.kind === 'delete') {
            // Its history goes before the diagram file; its versions are looked at after the start.
            if (disk.histories.has(id)) fail(round, `a cut-short delete of ${id} removed the diagram but left its history`);
            continue;
          }
          fail(round, `acknowledged diagram ${id} "${d.name}" is missing from disk`);
        }
        if (d.pending?.kind === 'delete') model.redelete.push(id);
        const names = [d.name, ...(d.pending?.kind === 'rename' ? [d.pending.value] : [])];
        const folders = [d.folder, ...(d.pending?.kind === 'move' ? [d.pending.value] : [])];
        if (!names.includes(onDisk.name)) fail(round, `diagram ${id} is named "${onDisk.name}" on disk; acknowledged "${d.name}"${names[1] ? `, in flight "${names[1]}"` : ''}`);
        if (!folders.includes(onDisk.folder)) fail(round, `diagram ${id} is in folder "${onDisk.folder}" on disk; acknowledged "${d.folder}"${folders[1] ? `, in flight "${folders[1]}"` : ''}`);
        if (onDisk.type !== d.type) fail(round, `diagram ${id} has type "${onDisk.type}" on disk, created as "${d.type}"`);
        if (d.drawn && (!onDisk.html_content || !onDisk.json_content)) fail(round, `diagram ${id} lost its acknowledged drawing`);
        if (d.editMark && !onDisk.json_content.includes(d.editMark)) fail(round, `diagram ${id} lost its acknowledged edit ${d.editMark}`);
        // A delete in flight removes the versions first.
        if (d.versioned && d.pending?.kind !== 'delete' && !disk.versions.get(id)?.length) fail(round, `diagram ${id} lost the versions of its acknowledged drawings`);
      }

      // Drawing and document are stored together: an edit's mark is in both or in neither.
      for (const [id, onDisk] of disk.diagrams) {
        const inDoc = MARK.exec(onDisk.json_content)?.[0] ?? null;
        const inDrawing = MARK.exec(onDisk.html_content)?.[0] ?? null;
        if (inDoc !== inDrawing) fail(round, `diagram ${id} is torn: its document holds ${inDoc}, its drawing ${inDrawing}`);
      }

      for (const [id, history] of disk.histories) {
        const before = model.histories.get(id) ?? [];
        if (!live.has(id) && !model.histories.has(id)) fail(round, `a history file for ${id} appeared, but no chat ever named it`);
        if (history.length < before.length || !before.every((m, i) => sameMessages(m, history[i]))) {
          fail(round, `the history of ${id} lost or changed messages stored before this round`);
        }
        const added = history.slice(before.length);
        for (const m of added) {
          if (m.diagram_id !== id) fail(round, `a message in ${id}.messages.json names ${m.diagram_id}`);
          const known = m.role === 'user' ? sent.get(id)?.has(m.content) : m.role === 'assistant' && replyTexts.has(m.content);
          if (!known) fail(round, `the history of ${id} holds a message nobody sent: ${JSON.stringify(m).slice(0, 200)}`);
        }
        const pool = [...added];
        for (const m of ackedMsgs.get(id) ?? []) {
          const i = pool.findIndex((x) => sameMessages(x, m));
          if (i < 0) fail(round, `an acknowledged ${m.role} message of ${id} is missing: ${m.content.slice(0, 80)}`);
          pool.splice(i, 1);
        }
      }
      for (const [id, history] of model.histories) {
        if (history.length && !disk.histories.has(id)) {
          const d = live.get(id);
          if (!d || !(d.deleted || d.pending?.kind === 'delete')) fail(round, `the history file of ${id} disappeared`);
        }
      }
      for (const [id, msgs] of ackedMsgs) {
        const d = live.get(id);
        if (msgs.length && !disk.histories.has(id) && !d.deleted && d.pending?.kind !== 'delete') fail(round, `acknowledged messages of ${id} have no history file`);
      }

      // Configurations: the acknowledged table, or that table with the one change in flight applied.
      const observed = new Map(Object.entries(disk.configs ?? {}).map(([id, c]) => [id, { name: c.name, active: c.is_active }]));
      const candidates = [configs];
      if (configOp) {
        const next = new Map([...configs].map(([id, c]) => [id, { ...c }]));
        if (configOp.kind === 'create') next.set('?', { name: configOp.name, active: false });
        if (configOp.kind === 'activate') for (const [cid, c] of next) c.active = cid === configOp.id;
        if (configOp.kind === 'delete') next.delete(configOp.id);
        candidates.push(next);
      }
      const matches = (want) => {
        if (want.size !== observed.size) return false;
        for (const [id, c] of want) {
          const got = id === '?' ? [...observed.values()].find((o) => o.name === c.name) : observed.get(id);
          if (!got || got.name !== c.name || got.active !== c.active) return false;
        }
        return true;
      };
      if (!candidates.some(matches)) {
        fail(round, `configs.json does not hold the acknowledged configurations.\n on disk: ${JSON.stringify([...observed])}\n` +
          ` acknowledged: ${JSON.stringify([...configs])}\n in flight: ${JSON.stringify(configOp)}`);
      }

      // The verified disk state is what the next start must load.
      model.diagrams = new Map([...disk.diagrams].map(([id, d]) => [id, {
        name: d.name, folder: d.folder, type: d.type, drawn: Boolean(d.html_content),
        versioned: Boolean(disk.versions.get(id)?.length),
      }]));
      model.histories = new Map([...disk.histories].map(([id, h]) => [id, h.map((m) => ({ role: m.role, content: m.content }))]));
      model.configs = observed;
    }

    studio = await startStudio(box);
    await checkLoaded(ROUNDS + 1, model, fail, box.dataDir);
  } finally {
    await studio?.stop();
    await provider.stop();
    box.cleanup();
  }
  t.diagnostic(`acknowledged ${stats.acked} requests, ${stats.lost} cut by a kill; chats: ${stats.chatsOK} answered ` +
    `(${stats.drawn} with a drawing), ${stats.chatsFailed} with an error reply; temporary files left by kills: ${stats.temps}`);
  console.log(`crash storm: ${JSON.stringify(stats)}`);
});

// After a start: the studio serves exactly the records that were verified on disk, and no versions
// are left without their diagram.
async function checkLoaded(round, model, fail, dataDir) {
  const disk = readDataDir(dataDir);
  for (const id of disk.versions.keys()) {
    if (!disk.diagrams.has(id)) fail(round, `after the restart ${id}.versions is there without its diagram`);
  }
  const list = await request('GET', '/api/diagrams');
  const served = new Map(list.json.diagrams.map((d) => [d.id, d]));
  const want = [...model.diagrams.keys()].sort();
  const got = [...served.keys()].sort();
  if (JSON.stringify(want) !== JSON.stringify(got)) fail(round, `after the restart the studio lists ${got.join(',')}; on disk: ${want.join(',')}`);
  for (const [id, d] of model.diagrams) {
    const s = served.get(id);
    if (s.name !== d.name || s.folder !== d.folder || s.type !== d.type || Boolean(s.html_content) !== d.drawn) {
      fail(round, `after the restart diagram ${id} is served as ${JSON.stringify({ name: s.name, folder: s.folder, type: s.type })}; on disk ${JSON.stringify(d)}`);
    }
  }
  for (const [id, history] of model.histories) {
    const m = await request('GET', `/api/diagrams/${encodeURIComponent(id)}/messages`);
    const servedHistory = m.json.messages.map((x) => ({ role: x.role, content: x.content }));
    if (JSON.stringify(servedHistory) !== JSON.stringify(history)) fail(round, `after the restart the history of ${id} differs from its file`);
  }
  const cfg = await request('GET', '/api/configs');
  const servedConfigs = cfg.json.configs.map((c) => [c.id, c.name, c.is_active]).sort();
  const wantConfigs = [...model.configs].map(([id, c]) => [id, c.name, c.active]).sort();
  if (JSON.stringify(servedConfigs) !== JSON.stringify(wantConfigs)) {
    fail(round, `after the restart the configurations are ${JSON.stringify(servedConfigs)}; configs.json holds ${JSON.stringify(wantConfigs)}`);
  }
}
