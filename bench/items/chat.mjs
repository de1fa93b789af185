// 5. Chat overhead: a chat through the studio (fake provider answering at once, the real
// renderer) minus the provider exchange and the render, each measured alone right after it.
// Runs inside a private keyring session (bench/main.mjs sees to it), as on a desktop, so the
// studio's key look-ups reach a real Secret Service.

import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { ROOT, RUNS, workDir, makeHome, startStudio, startFakeProvider, configureProvider, request, getJSON, stats, now, generatedLibrary } from '../lib/common.mjs';

function timed(cmd, args, opts = {}) {
  const t0 = now();
  const r = spawnSync(cmd, args, { encoding: 'utf8', ...opts });
  const ms = now() - t0;
  return { ms, r };
}

export async function run(log) {
  const lib = await generatedLibrary(500, 100 * 1024);
  const provider = await startFakeProvider();
  const studio = await startStudio(makeHome(lib.dir));
  const scratch = fs.mkdtempSync(path.join(workDir(), 'chat-'));
  const e2e = [], exchange = [], render = [], overhead = [], keychain = [];
  try {
    const cfg = await configureProvider(provider.url);
    const haveKeyring = !!process.env.DBUS_SESSION_BUS_ADDRESS;
    const runs = Math.max(RUNS, 15);
    for (let i = -1; i < runs; i++) {  // i = -1: warm-up, not counted
      const made = JSON.parse((await request('POST', '/api/diagrams', { name: `对话 ${i}`, type: 'architecture' })).body).diagram;
      await provider.reset();

      const t0 = now();
      const r = await request('POST', '/api/chat', { text: '画一个电商系统架构图', diagram_id: made.id });
      const chatMs = now() - t0;
      const reply = JSON.parse(r.body.toString('utf8'));
      if (!reply.html) throw new Error(`the chat made no drawing: ${r.body.toString('utf8').slice(0, 300)}`);

      // The same exchange with the provider, replayed with libcurl (as the studio speaks it).
      const [sent] = await provider.requests();
      const bodyFile = path.join(scratch, 'body.json');
      fs.writeFileSync(bodyFile, Buffer.from(sent.bodyBase64, 'base64'));
      const headers = Object.entries(sent.headers).filter(([k]) => !['host', 'content-length', 'accept-encoding', 'connection'].includes(k))
        .flatMap(([k, v]) => ['-H', `${k}: ${v}`]);
      const c = spawnSync('curl', ['-sS', '-o', '/dev/null', '-w', '%{http_code} %{time_total}', '-X', 'POST', ...headers,
        '--data-binary', `@${bodyFile}`, provider.url + sent.path], { encoding: 'utf8' });
      const [code, secs] = c.stdout.split(' ');
      if (code !== '200') throw new Error(`replaying the provider request: ${c.stdout} ${c.stderr}`);
      const exchangeMs = Number(secs) * 1000;

      // The render of the document the studio drew, as its own process.
      const doc = (await getJSON(`/api/diagrams/${made.id}`)).diagram.json_content;
      const input = path.join(scratch, 'input.architecture.json');
      fs.writeFileSync(input, doc);
      const rd = timed(process.execPath, ['bin/corvane.mjs', 'render', 'architecture', input, path.join(scratch, 'out.html')], { cwd: path.join(ROOT, 'renderer') });
      if (rd.r.status !== 0) throw new Error(`render alone failed: ${rd.r.stderr}`);

      // One key look-up through the secret-tool child process, as the studio made two per chat before it
      // read its one key per chat in process (libsecret); shown for comparison.
      if (haveKeyring) keychain.push(timed('secret-tool', ['lookup', 'service', 'corvanestudio', 'account', `apikey_${cfg}`]).ms);
      if (i < 0) continue;
      e2e.push(chatMs); exchange.push(exchangeMs); render.push(rd.ms); overhead.push(chatMs - exchangeMs - rd.ms);
      log(`  run ${i + 1}/${runs}: chat ${chatMs.toFixed(1)} ms = exchange ${exchangeMs.toFixed(1)} + render ${rd.ms.toFixed(1)} + overhead ${(chatMs - exchangeMs - rd.ms).toFixed(1)}` +
        (keychain.length ? ` (one key look-up alone: ${keychain.at(-1).toFixed(1)} ms)` : ''));
    }
  } finally {
    await studio.stop();
    await provider.stop();
  }
  const med = (xs) => stats(xs).median;
  const rows = [
    { item: '5 chat', what: 'chat end to end ms', studio: stats(e2e), baseline: stats(exchange.map((x, i) => x + render[i])), ratio: stats(e2e.map((x, i) => x / (exchange[i] + render[i]))), goal: 'baseline: exchange + render alone', met: null },
    { item: '5 chat', what: 'provider exchange alone ms (curl)', studio: stats(exchange), goal: '', met: null, absolute: true },
    { item: '5 chat', what: 'render alone ms (whole process)', studio: stats(render), goal: '', met: null, absolute: true },
    { item: '5 chat', what: `overhead ms = median chat − median exchange − median render (${(med(e2e) - med(exchange) - med(render)).toFixed(1)}); per-run spread`,
      studio: stats(overhead), goal: '≤ 5 ms', met: med(e2e) - med(exchange) - med(render) <= 5, absolute: true },
  ];
  // The studio draws with its kept renderer process: what the user waits for once the reply has
  // ended is the chat less the exchange.
  const afterReply = e2e.map((x, i) => x - exchange[i]);
  rows.push({ item: '5 chat', what: "reply's end → drawing in the studio's answer ms (chat − exchange; kept renderer process)", studio: stats(afterReply),
    goal: '≤ 250 ms median', met: med(afterReply) <= 250, absolute: true });
  if (keychain.length) rows.push({ item: '5 chat', what: 'one keychain look-up through secret-tool ms (the studio reads 1 per chat, in process)', studio: stats(keychain), goal: '', met: null, absolute: true });
  return rows;
}

export const about = 'POST /api/chat on a new diagram, fake provider (default reply), real renderer; then the same provider request replayed with curl and the same document rendered alone';
