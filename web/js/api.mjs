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
