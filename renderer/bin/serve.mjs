// The long-lived form of the tool: one process, one drawing after another.
//
// Every message, either way, is one frame: a line "<header length> <body length>\n" (decimal byte
// counts), then the header (a JSON object) and the body (raw bytes). Lengths make any document
// and any drawing travel as they are, however large and whatever bytes they hold.
//
//   request:  header {"type": "<type>"}, body the document (decoded as UTF-8, as the file is by
//             `render`)
//   response: header {"ok": true|false, "log": "<what render prints on standard error>",
//             "rss": <bytes of memory in use>}, body the drawing (empty when ok is false)
//
// A drawing is the same bytes as `render` writes for the same document and type; "log" holds the
// same lines, so a caller can report a refusal word for word. The process ends at the end of its
// input. Standard output carries frames alone: console output goes to standard error.
import { writeSync } from 'node:fs';
import { createDrawer } from './draw.mjs';

const MAX_HEADER = 1 << 16;

function writeAll(fd, buffer) {
  let at = 0;
  while (at < buffer.length) {
    try {
      at += writeSync(fd, buffer, at, buffer.length - at);
    } catch (e) {
      if (e.code !== 'EAGAIN') throw e;
      Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 2);  // the reader is behind
    }
  }
}

/** One frame's bytes. */
export function encodeFrame(header, body) {
  const head = Buffer.from(JSON.stringify(header), 'utf8');
  return Buffer.concat([Buffer.from(`${head.length} ${body.length}\n`), head, body]);
}

const writeFrame = (header, body) => writeAll(1, encodeFrame(header, body));

/** Splits the bytes read so far into frames; gives the frames and what is left over. */
export function takeFrames(pending) {
  const frames = [];
  for (;;) {
    const eol = pending.indexOf(10);
    if (eol < 0) {
      if (pending.length > 64) throw new Error('frame line too long');
      break;
    }
    const m = /^(\d{1,9}) (\d{1,15})$/.exec(pending.subarray(0, eol).toString('latin1'));
    if (!m) throw new Error('malformed frame line');
    const headLength = Number(m[1]), bodyLength = Number(m[2]);
    if (headLength > MAX_HEADER) throw new Error('frame header too long');
    const end = eol + 1 + headLength + bodyLength;
    if (pending.length < end) break;
    const header = JSON.parse(pending.subarray(eol + 1, eol + 1 + headLength).toString('utf8'));
    frames.push({ header, body: pending.subarray(eol + 1 + headLength, end) });
    pending = pending.subarray(end);
  }
  return { frames, rest: pending };
}

/**
 * The caller's side, for a `serve` process spawned with piped standard input and output:
 * request(document bytes, type) gives a promise of the response frame. Requests are answered in
 * the order they are written.
 */
export function connect(child) {
  let pending = Buffer.alloc(0);
  const waiting = [];
  child.stdout.on('data', (chunk) => {
    const { frames, rest } = takeFrames(Buffer.concat([pending, chunk]));
    pending = Buffer.from(rest);
    for (const f of frames) waiting.shift()(f);
  });
  const request = (bytes, type) => new Promise((resolve) => {
    waiting.push(resolve);
    child.stdin.write(encodeFrame({ type }, bytes));
  });
  return { request };
}

export function serve() {
  for (const name of ['log', 'info', 'warn', 'error', 'debug']) console[name] = (...args) => process.stderr.write(`${args.join(' ')}\n`);
  const drawer = createDrawer();
  let cacheKept = false;
  let pending = Buffer.alloc(0);
  const answer = ({ header, body }) => {
    let log = '';
    const type = typeof header.type === 'string' ? header.type : '';
    const drawn = drawer.draw(body.toString('utf8'), type, (line) => { log += `corvane: warning: ${line}\n`; });
    if (drawn.error !== undefined) {
      log += `corvane: ${drawer.oneLine(drawn.error)}\n`;
      return writeFrame({ ok: false, log, rss: process.memoryUsage.rss() }, Buffer.alloc(0));
    }
    writeFrame({ ok: true, log, rss: process.memoryUsage.rss() }, Buffer.from(drawn.html, 'utf8'));
    // After the first drawing, as `render` does: the cache then holds what a drawing compiles.
    if (!cacheKept) {
      cacheKept = true;
      drawer.keepCache();
    }
  };
  process.stdin.on('data', (chunk) => {
    let taken;
    try {
      taken = takeFrames(pending.length ? Buffer.concat([pending, chunk]) : chunk);
    } catch (e) {
      process.stderr.write(`corvane: serve: ${e.message}\n`);
      process.exit(2);
    }
    pending = Buffer.from(taken.rest);
    for (const frame of taken.frames) answer(frame);
  });
  process.stdin.on('end', () => process.exit(0));
}
