// The studio stops in order on SIGINT and SIGTERM: it stops listening, a chat waiting on its
// provider ends at once (its user message kept, nothing more stored), idle kept-alive connections
// are closed, saves are complete on disk, and the process exits 0 saying so. A reader that has
// stopped reading its chat's events does not hold the stop.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import net from 'node:net';
import { HOST, PORT, api, request } from '../harness/http.mjs';
import fs from 'node:fs';
import path from 'node:path';
import { alive, sleep } from '../harness/processes.mjs';
import { startProvider, activeConfig, DOCUMENT } from '../harness/provider.mjs';
import { readDataDir } from '../harness/datadir.mjs';
import { makeSandbox, startStudio, privateInstall } from '../harness/studio.mjs';

for (const signal of ['SIGTERM', 'SIGINT']) {
  test(`${signal} stops the studio in order`, { timeout: 120000 }, async () => {
    const box = makeSandbox('corvane-stop-');
    const provider = await startProvider();
    let studio;
    try {
      studio = await startStudio(box);
      await activeConfig(provider);
      const d = (await api('POST', '/diagrams', { name: 'kept' })).diagram;
      await api('PUT', `/diagrams/${d.id}`, { name: 'renamed before the stop' });

      // An idle kept-alive connection, as a browser leaves one.
      const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
      assert.equal((await request('GET', '/api/folders', undefined, { agent })).status, 200);

      // A chat whose provider answers only after a minute.
      await provider.script({ headDelayMs: 60000, pieces: ['too late'] });
      const chat = request('POST', '/api/chat', { diagram_id: d.id, text: 'draw it' }).catch((e) => e);
      for (let i = 0; i < 500 && (await provider.state()).open === 0; i++) await sleep(10);
      assert.equal((await provider.state()).open, 1, 'the chat reached the provider');

      const t0 = Date.now();
      studio.kill(signal);
      const exit = await studio.exited;
      const took = Date.now() - t0;
      assert.deepEqual(exit, { code: 0, signal: null }, studio.log.text());
      assert.match(studio.log.text(), new RegExp(`stopping \\(${signal}\\)`));
      assert.match(studio.log.text(), /\bstopped\b/);
      // Not a timing check of speed: a stop that waited for the provider would take a minute.
      assert.ok(took < 30000, `the stop waited ${took} ms for the provider`);

      const reply = await chat;
      if (!(reply instanceof Error)) assert.deepEqual(JSON.parse(reply.body), { error: 'chat stopped' });
      for (let i = 0; i < 500 && (await provider.state()).open !== 0; i++) await sleep(10);
      assert.equal((await provider.state()).open, 0, 'the provider exchange was ended');

      const data = readDataDir(box.dataDir);
      assert.deepEqual(data.problems, []);
      assert.deepEqual(data.temps, [], 'no save was left half done');
      assert.equal(data.diagrams.get(d.id).name, 'renamed before the stop');
      assert.deepEqual(data.histories.get(d.id).map((m) => [m.role, m.content]), [['user', 'draw it']]);
      agent.destroy();
    } finally {
      await studio?.stop();
      await provider.stop();
      box.cleanup();
    }
  });
}

test('a reader that stops reading holds neither its chat nor the stop', { timeout: 120000 }, async () => {
  const box = makeSandbox('corvane-stop-');
  const provider = await startProvider();
  let studio;
  let socket;
  try {
    studio = await startStudio(box);
    await activeConfig(provider);
    const d = (await api('POST', '/diagrams', { name: 'streamed' })).diagram;
    // Far more than the connection's buffers hold, and then the provider falls silent.
    const pieces = Array.from({ length: 200 }, () => 'x'.repeat(32 * 1024));
    await provider.script({ pieces, after: 'stall' });

    // A client that reads the start of the event stream and then nothing more, its socket open.
    socket = net.connect(PORT, HOST);
    const body = JSON.stringify({ diagram_id: d.id, text: 'draw it' });
    socket.write(`POST /api/chat HTTP/1.1\r\nHost: ${HOST}:${PORT}\r\nAccept: text/event-stream\r\n` +
      `Content-Type: application/json\r\nContent-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`);
    let got = 0;
    await new Promise((resolve, reject) => {
      socket.on('error', reject);
      socket.on('data', (chunk) => {
        got += chunk.length;
        if (got >= 2048) {
          socket.pause();
          resolve();
        }
      });
    });
    for (let i = 0; i < 1500; i++) {
      const sent = (await provider.requests())[0]?.pieceTimes.length ?? 0;
      if (sent === pieces.length) break;
      await sleep(20);
    }
    assert.equal((await provider.requests())[0].pieceTimes.length, pieces.length, 'the provider sent its reply');
    await sleep(1000); // the studio writes what the connection takes

    const t0 = Date.now();
    studio.kill('SIGTERM');
    const exit = await Promise.race([studio.exited, sleep(15000).then(() => 'still running')]);
    const took = Date.now() - t0;
    // Not a timing check of speed: a stop held by the reader would wait until the reader left.
    assert.deepEqual(exit, { code: 0, signal: null }, `after ${took} ms:\n${studio.log.text()}`);
  } finally {
    socket?.destroy();
    await studio?.stop();
    await provider.stop();
    box.cleanup();
  }
});

// A stand-in renderer whose kept process takes a render and never answers, deaf to SIGTERM.
const HANGING_RENDERER = `
import fs from 'node:fs';
if (process.argv[2] === 'serve') {
  process.on('SIGTERM', () => {});
  process.stdin.once('data', () => fs.writeFileSync(process.env.CORVANE_STANDIN_PID, String(process.pid)));
  setInterval(() => {}, 1000);
}
`;

test('a render in flight when the studio stops ends with it: no renderer process is left', { timeout: 120000 }, async () => {
  const box = makeSandbox('corvane-stop-');
  const pidFile = path.join(box.root, 'renderer.pid');
  const bin = privateInstall(path.join(box.root, 'app'), { script: HANGING_RENDERER });
  const provider = await startProvider();
  let studio;
  try {
    studio = await startStudio(box, { bin, env: { CORVANE_STANDIN_PID: pidFile } });
    await activeConfig(provider);
    const d = (await api('POST', '/diagrams', { name: 'drawing' })).diagram;
    await provider.script({ pieces: ['```json\n' + JSON.stringify(DOCUMENT) + '\n```\n'] });
    const chat = request('POST', '/api/chat', { diagram_id: d.id, text: 'draw it' }).catch((e) => e);
    for (let i = 0; i < 1500 && !fs.existsSync(pidFile); i++) await sleep(20);
    assert.ok(fs.existsSync(pidFile), 'the render reached the kept renderer process');
    const renderer = Number(fs.readFileSync(pidFile, 'utf8'));

    studio.kill('SIGTERM');
    const exit = await studio.exited;
    assert.deepEqual(exit, { code: 0, signal: null }, studio.log.text());
    assert.equal(alive(renderer), false, 'the renderer process outlived the studio');
    await chat;
    // The reply was stored before the drawing; the stop drew nothing.
    const data = readDataDir(box.dataDir);
    assert.deepEqual(data.problems, []);
    assert.equal(data.diagrams.get(d.id).html_content ?? '', '');
  } finally {
    await studio?.stop();
    await provider.stop();
    box.cleanup();
  }
});
