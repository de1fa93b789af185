// The local fake model provider (tests/fixtures/fake_provider.mjs) with its control API, and a
// configuration of the studio that talks to it.

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { HOST, api, request } from './http.mjs';
import { sleep, spawnGuarded } from './processes.mjs';

const FAKE_PROVIDER = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'fixtures', 'fake_provider.mjs');

/**
 * Starts the fake provider on a free port. Gives { child, port, url, script(replies), requests(),
 * state(), reset(), release(count), stop() }; a control call that is not answered with 200 throws.
 */
export async function startProvider() {
  if (!fs.existsSync(FAKE_PROVIDER)) throw new Error(`The fake provider ${FAKE_PROVIDER} is missing.`);
  const child = await spawnGuarded(process.execPath, [FAKE_PROVIDER, '--port', '0', '--ignore-stdin']);
  // The provider prints its port on stdout, which the guard sends to the log like everything else.
  const deadline = Date.now() + 10000;
  let port;
  while (!(port = /LISTENING (\d+)/.exec(child.log.text())?.[1])) {
    if (child.done || Date.now() > deadline) {
      await child.stop();
      throw new Error(`The fake provider did not report its port:\n${child.log.text()}`);
    }
    await sleep(20);
  }
  port = Number(port);
  const control = async (method, p, body) => {
    const r = await request(method, p, body, { port, timeoutMs: 10000 });
    if (r.status !== 200) throw new Error(`fake provider ${p}: HTTP ${r.status} ${r.text}`);
    return r.json;
  };
  return {
    child,
    port,
    url: `http://${HOST}:${port}`,
    script: (replies) => control('POST', '/__script', replies),
    requests: () => control('GET', '/__requests'),
    state: () => control('GET', '/__state'),
    reset: () => control('POST', '/__reset', {}),
    release: (count = 1) => control('POST', '/__release', { count }),
    stop: () => child.stop(),
  };
}

/** Creates a configuration that talks to the fake provider and makes it the active one; gives its id. */
export async function activeConfig(provider, { protocol = 'claude', name = 'fake model' } = {}) {
  const body = {
    name, provider: protocol === 'claude' ? 'claude' : 'openai_compatible',
    base_url: provider.url + (protocol === 'claude' ? '' : '/v1'), model_name: 'fake-model', api_key: 'sk-test',
    temperature: 0.2, max_tokens: 1024,
  };
  const { id } = await api('POST', '/configs', body);
  await api('POST', `/configs/${id}/active`);
  return id;
}

// A small document that the real renderer draws, and a model reply that carries it.
export const DOCUMENT = {
  schema_version: 1,
  diagram_type: 'architecture',
  meta: { title: 'Reliability', subtitle: 'test' },
  components: [
    { id: 'web', type: 'frontend', label: 'Web', pos: [40, 100], size: [120, 60] },
    { id: 'api', type: 'backend', label: 'API', pos: [300, 100], size: [120, 60] },
  ],
  connections: [{ from: 'web', to: 'api', label: 'HTTPS', fromSide: 'right', toSide: 'left' }],
};
export const DRAWN_PIECES = ['Here it is:\n', '```json\n', JSON.stringify(DOCUMENT, null, 2), '\n```\n'];
