// Plain HTTP requests to the studio (or another local server), each on its own connection unless
// the caller passes an agent: a test's requests never queue behind each other in a shared pool.

import http from 'node:http';

export const PORT = 18888;
export const HOST = '127.0.0.1';
export const BASE = `http://${HOST}:${PORT}`;

/**
 * One request. Resolves with { status, headers, body (Buffer), text, json (parsed, or undefined) };
 * rejects on a network error or after `timeoutMs`. A string body is sent as it is, anything else as
 * JSON; either way with a JSON content type.
 */
export function request(method, urlPath, body, { agent, port = PORT, host = HOST, timeoutMs = 120000, headers = {} } = {}) {
  return new Promise((resolve, reject) => {
    const payload = body === undefined ? undefined : Buffer.from(typeof body === 'string' ? body : JSON.stringify(body));
    const req = http.request({
      host, port, method, path: urlPath, agent: agent ?? false,
      headers: {
        ...(payload ? { 'Content-Type': 'application/json', 'Content-Length': payload.length } : {}),
        ...headers,
      },
    }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('error', reject);
      res.on('end', () => {
        clearTimeout(timer);
        const buf = Buffer.concat(chunks);
        const text = buf.toString('utf8');
        let json;
        try { json = text ? JSON.parse(text) : undefined; } catch { json = undefined; }
        resolve({ status: res.statusCode, headers: res.headers, body: buf, text, json });
      });
      res.on('aborted', () => reject(new Error(`${method} ${urlPath}: reply cut short`)));
    });
    let connected = false;
    req.on('socket', (sock) => {
      if (!sock.connecting) connected = true;
      else sock.once('connect', () => { connected = true; });
    });
    const timer = setTimeout(() => req.destroy(new Error(
      `${method} ${urlPath}: no reply within ${timeoutMs} ms (${connected ? 'connected' : 'never connected'})`)), timeoutMs);
    req.on('error', (e) => { clearTimeout(timer); reject(e); });
    if (payload) req.write(payload);
    req.end();
  });
}

/** A JSON API call that must succeed with status 200 and a JSON body; gives the parsed body. */
export async function api(method, p, body, opts) {
  const r = await request(method, '/api' + p, body, opts);
  if (r.status !== 200 || r.json === undefined) {
    throw new Error(`${method} /api${p}: status ${r.status}, body ${r.text.slice(0, 300)}`);
  }
  return r.json;
}

/** Requests whose reply bodies are all kept in `bodies` (for scans of everything the studio sent). */
export function client() {
  const bodies = [];
  async function send(method, route, body) {
    const r = await request(method, route, body);
    bodies.push(r.text);
    return r;
  }
  return {
    bodies,
    get: (route) => send('GET', route),
    post: (route, body) => send('POST', route, body),
    request: send,
  };
}
