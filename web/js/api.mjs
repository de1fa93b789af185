import { sseReader } from './sse.mjs';

// The one way the page talks to the service. The API lives under the page's own origin, so the
// page works whichever of the service's accepted addresses it was opened from.
export const API = '/api';

const MSG_OFFLINE = '无法连接到 Corvane Studio 本地服务（127.0.0.1:18888），请确认它仍在运行';

// Every failed request ends here: the service was unreachable, its reply was not JSON, or it
// answered with an error text. fromService tells the last apart: its message is the service's own
// text, which the page may explain.
class ApiError extends Error {
  constructor(message, fromService) {
    super(message);
    this.name = 'ApiError';
    this.fromService = fromService;
  }
}

export function badReplyMessage(status) {
  if (status === 403) return '本地服务拒绝了请求（HTTP 403）：请从 http://127.0.0.1:18888 或 http://localhost:18888 打开工作台';
  if (status === 404) return '本地服务不认识这个请求（HTTP 404），服务与页面的版本可能不一致';
  return '本地服务的回复无法识别（HTTP ' + status + '）';
}

// Some successful replies carry an empty error field; only a text counts as a failure.
function errorText(reply) {
  if (!reply || typeof reply !== 'object') return '';
  const e = reply.error;
  return e === undefined || e === null ? '' : String(e);
}

// A reply's text read as JSON: its object, or an ApiError.
function readReply(res, text) {
  let reply;
  try {
    reply = JSON.parse(text);
  } catch (e) {
    throw new ApiError(badReplyMessage(res.status), false);
  }
  const err = errorText(reply);
  if (err) throw new ApiError(err, true);
  if (!res.ok) throw new ApiError(badReplyMessage(res.status), false);
  return reply;
}

/** Sends a request and returns the reply's JSON; throws an ApiError for any failure. */
export async function api(path, { method, body } = {}) {
  const init = { method: method || (body !== undefined ? 'POST' : 'GET') };
  if (body !== undefined) {
    init.headers = { 'Content-Type': 'application/json' };
    init.body = JSON.stringify(body);
  }
  let res, text;
  try {
    res = await fetch(API + path, init);
    text = await res.text();
  } catch (e) {
    throw new ApiError(MSG_OFFLINE, false);
  }
  return readReply(res, text);
}

export const MSG_CUT = '与 Corvane Studio 本地服务的连接在回复完成前中断';

function parseData(data) {
  try { return JSON.parse(data); } catch (e) { return null; }
}

/**
 * Sends a chat and reads its reply as it is written: onDelta(text) for each piece, onPreview(html)
 * for each draft of the drawing while the document is written, onThinking()
 * while the model reasons. Returns the finished reply {diagram_id, html, response}; throws an
 * ApiError for a failure, or the fetch's AbortError once `signal` is aborted (which closes the
 * stream, and so stops the chat). A service that answers with plain JSON is read as api() does.
 */
export async function streamChat(body, { signal, onDelta, onThinking, onPreview }) {
  let res;
  try {
    res = await fetch(API + '/chat', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Accept: 'text/event-stream' },
      body: JSON.stringify(body),
      signal,
    });
  } catch (e) {
    if (signal && signal.aborted) throw e;
    throw new ApiError(MSG_OFFLINE, false);
  }
  if (!/^text\/event-stream/i.test(res.headers.get('Content-Type') || '')) {
    let text;
    try { text = await res.text(); } catch (e) {
      if (signal && signal.aborted) throw e;
      throw new ApiError(MSG_OFFLINE, false);
    }
    return readReply(res, text);
  }

  let outcome = null; // {reply} or {error}
  const reader = sseReader((name, data) => {
    if (outcome) return;
    const d = parseData(data);
    if (name === 'delta') {
      if (d && typeof d.text === 'string' && d.text) onDelta(d.text);
    } else if (name === 'thinking') {
      onThinking();
    } else if (name === 'preview') {
      if (onPreview && d && typeof d.html === 'string' && d.html) onPreview(d.html);
    } else if (name === 'done') {
      const err = errorText(d);
      if (err) outcome = { error: err };
      else if (d && typeof d === 'object') outcome = { reply: d };
      else outcome = { bad: true };
    } else if (name === 'error') {
      outcome = { error: errorText(d) || badReplyMessage(res.status) };
    }
  });
  const stream = res.body.getReader();
  const decoder = new TextDecoder();
  try {
    while (!outcome) {
      const { value, done } = await stream.read();
      if (done) break;
      reader.push(decoder.decode(value, { stream: true }));
    }
  } catch (e) {
    if (signal && signal.aborted) throw e;
    throw new ApiError(MSG_CUT, false);
  }
  if (outcome) stream.cancel().catch(() => {});
  if (!outcome) throw new ApiError(MSG_CUT, false);
  if (outcome.bad) throw new ApiError(badReplyMessage(res.status), false);
  if (outcome.error) throw new ApiError(outcome.error, true);
  return outcome.reply;
}
