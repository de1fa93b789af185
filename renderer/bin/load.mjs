// Loading the renderer's scripts: the renderer (lib/ joined into dist/renderer.js) and the layout
// engine (elkjs). Each is compiled from V8's code cache when one made by this Node for this very
// script exists: compiling them afresh is most of what a render costs beyond starting Node.
//
// A cache is named after the script's hash and the Node version and architecture; V8 itself also
// refuses a cache that does not fit. Without a usable cache the script is compiled from source,
// and the cache is written after the render, when it holds every function the render compiled.

import { readFileSync, writeFileSync, mkdirSync, renameSync, rmSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { createRequire } from 'node:module';
import vm from 'node:vm';

const CACHE_DIR = new URL('../.cache/', import.meta.url);

function compile(source, filename, hash) {
  const cache = new URL(`${filename.replace(/\W+/g, '-')}-${hash}-${process.version}-${process.arch}.v8`, CACHE_DIR);
  let cachedData;
  try {
    cachedData = readFileSync(cache);
  } catch {
    // no cache yet
  }
  const script = new vm.Script(source, { filename, cachedData });
  const keepCache = () => {
    if (cachedData && !script.cachedDataRejected) return;
    // Written whole under a private name, then renamed: renders running at the same time never
    // read a cache that is half written. A tool directory that cannot be written keeps none.
    const part = new URL(`${cache.href}.${process.pid}`);
    try {
      mkdirSync(CACHE_DIR, { recursive: true });
      writeFileSync(part, script.createCachedData());
      renameSync(part, cache);
    } catch {
      rmSync(part, { force: true });
    }
  };
  return { script, keepCache };
}

/** The renderer's API ({ renderDocument, RefusalError }) and a function that keeps its cache. */
export function loadRenderer() {
  const file = new URL('../dist/renderer.js', import.meta.url);
  const source = readFileSync(file, 'utf8');
  const hash = /Hash: ([0-9a-f]{8})\n/.exec(source.slice(0, 200));
  const { script, keepCache } = compile(source, 'renderer', hash ? hash[1] : 'nohash');
  return { api: script.runInThisContext()(), keepCache };
}

/**
 * The layout engine as a synchronous function: graph in, the same graph laid out. elkjs hands
 * work to a worker; its in-process stand-in answers on the same call stack when its dispatcher is
 * called directly, so no event-loop turn (and no promise) is needed.
 */
export function loadElk() {
  const require = createRequire(import.meta.url);
  const path = require.resolve('elkjs/lib/elk-worker.min.js');
  const body = readFileSync(path, 'utf8');
  const hash = createHash('sha1').update(body).digest('hex').slice(0, 12);
  // CommonJS wrapper, as Node's own loader would add: the worker exports its stand-in class.
  const { script, keepCache } = compile(`(function (module, exports) {${body}\n})`, 'elk-worker', hash);
  const module = { exports: {} };
  script.runInThisContext()(module, module.exports);
  const Worker = module.exports.Worker;
  const worker = new Worker();
  let answer = null;
  worker.onmessage = (message) => { answer = message.data; };
  const call = (data) => {
    answer = null;
    worker.dispatcher.saveDispatch({ data: { id: 0, ...data } });
    if (!answer) throw new Error('the layout engine gave no answer');
    if (answer.error) throw new Error(`layout failed: ${answer.error.message || answer.error}`);
    return answer.data;
  };
  call({ cmd: 'register', algorithms: ['layered'] });
  const layout = (graph, options = {}) => call({ cmd: 'layout', graph, layoutOptions: options, options: {} });
  return { layout, keepCache };
}
