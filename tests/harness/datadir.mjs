// Readers of what the studio leaves on disk: its data directory, its render directories, and any
// file below a directory that holds a given text.

import fs from 'node:fs';
import path from 'node:path';

const DIAGRAM_FIELDS = { id: 'string', name: 'string', type: 'string', folder: 'string', json_content: 'string',
  html_content: 'string', tags: 'array', created_at: 'string', updated_at: 'string' };
const MESSAGE_FIELDS = { id: 'string', diagram_id: 'string', role: 'string', content: 'string', timestamp: 'string' };
const CONFIG_FIELDS = { id: 'string', name: 'string', provider: 'string', base_url: 'string', model_name: 'string',
  temperature: 'number', max_tokens: 'number', is_active: 'boolean', created_at: 'string' };

const kind = (v) => (Array.isArray(v) ? 'array' : v === null ? 'null' : typeof v);
function shapeProblems(what, obj, fields) {
  if (kind(obj) !== 'object') return [`${what}: not a JSON object`];
  return Object.entries(fields).filter(([k, t]) => kind(obj[k]) !== t).map(([k, t]) => `${what}: "${k}" is not a ${t}`);
}

/**
 * Reads every entry of a data directory and classifies it. Returns
 * { diagrams: Map id -> record, histories: Map id -> [messages], configs: object or null,
 *   versions: Map id -> [version numbers, ascending], temps: [names], problems: [texts] }.
 * A problem is anything the next start would misread: a record file that does not decode or has the
 * wrong shape, a diagram file not named after its id, a file set aside as unreadable, a stray name
 * ending in ".json", or a temporary file whose name the loader would take for a record.
 */
export function readDataDir(dir) {
  const out = { diagrams: new Map(), histories: new Map(), configs: null, versions: new Map(), temps: [], problems: [] };
  for (const name of fs.readdirSync(dir).sort()) {
    const file = path.join(dir, name);
    if (fs.statSync(file).isDirectory()) {
      if (name.endsWith('.versions')) readVersions(file, name.slice(0, -'.versions'.length), out);
      else out.problems.push(`${name}: unexpected directory`);
      continue;
    }
    if (name.startsWith('.') && name.includes('.tmp-')) {
      out.temps.push(name);
      if (name.endsWith('.json')) out.problems.push(`${name}: a temporary file that loading would read as a record`);
      continue;
    }
    if (name.includes('.unreadable-')) {
      out.problems.push(`${name}: a record file was found torn at start and set aside`);
      continue;
    }
    if (!name.endsWith('.json')) {
      if (!name.startsWith('.filler')) out.problems.push(`${name}: unexpected file`);
      continue;
    }
    let value;
    try {
      value = JSON.parse(fs.readFileSync(file, 'utf8'));
    } catch (e) {
      out.problems.push(`${name}: does not decode (${e.message})`);
      continue;
    }
    if (name === 'configs.json') {
      if (kind(value) !== 'object') { out.problems.push('configs.json: not an object'); continue; }
      for (const [id, c] of Object.entries(value)) {
        out.problems.push(...shapeProblems(`configs.json member ${id}`, c, CONFIG_FIELDS));
        if (c && c.id !== id) out.problems.push(`configs.json member ${id}: its id is ${c.id}`);
        if (c && 'api_key' in c) out.problems.push(`configs.json member ${id}: holds a key`);
      }
      out.configs = value;
    } else if (name.endsWith('.messages.json')) {
      const id = name.slice(0, -'.messages.json'.length);
      if (kind(value) !== 'array') { out.problems.push(`${name}: not an array`); continue; }
      value.forEach((m, i) => out.problems.push(...shapeProblems(`${name}[${i}]`, m, MESSAGE_FIELDS)));
      out.histories.set(id, value);
    } else {
      const id = name.slice(0, -'.json'.length);
      const p = shapeProblems(name, value, DIAGRAM_FIELDS);
      if (!p.length && value.id !== id) p.push(`${name}: holds the diagram ${value.id}`);
      if (!/^dia_\d+$/.test(id)) p.push(`${name}: not a diagram identifier`);
      out.problems.push(...p);
      if (!p.length) out.diagrams.set(id, value);
    }
  }
  return out;
}

const VERSION_FIELDS = { number: 'number', created_at: 'string', elements: 'number', request: 'string',
  json_content: 'string', html_content: 'string' };

// A diagram's versions: "<n>.json" files that decode with the right shape and number, and perhaps
// a crash's temporary file (never read as a version).
function readVersions(dir, id, out) {
  const numbers = [];
  for (const name of fs.readdirSync(dir).sort()) {
    if (name.startsWith('.') && name.includes('.tmp-')) {
      out.temps.push(`${id}.versions/${name}`);
      continue;
    }
    const m = /^([1-9][0-9]*)\.json$/.exec(name);
    if (!m) {
      out.problems.push(`${id}.versions/${name}: unexpected file`);
      continue;
    }
    let v;
    try {
      v = JSON.parse(fs.readFileSync(path.join(dir, name), 'utf8'));
    } catch (e) {
      out.problems.push(`${id}.versions/${name}: does not decode (${e.message})`);
      continue;
    }
    const shape = shapeProblems(`${id}.versions/${name}`, v, VERSION_FIELDS);
    if (shape.length) out.problems.push(...shape);
    else if (v.number !== Number(m[1])) out.problems.push(`${id}.versions/${name}: holds number ${v.number}`);
    else numbers.push(v.number);
  }
  out.versions.set(id, numbers.sort((a, b) => a - b));
}

/** The bytes of every file in a directory, by name (for "nothing changed on disk" checks). */
export function snapshotFiles(dir) {
  const snap = new Map();
  for (const name of fs.readdirSync(dir).sort()) {
    const file = path.join(dir, name);
    if (fs.statSync(file).isFile() && !name.startsWith('.filler')) snap.set(name, fs.readFileSync(file));
  }
  return snap;
}

/** Render directories that the studio left in its TMPDIR. */
export function renderDirs(tmp) {
  return fs.readdirSync(tmp).filter((n) => n.startsWith('corvane-render-'));
}

/** Every regular file below `dir`, hidden ones included. */
export function filesBelow(dir) {
  const out = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, entry.name);
    if (entry.isDirectory()) out.push(...filesBelow(p));
    else if (entry.isFile()) out.push(p);
  }
  return out;
}

/** Files below `dir` whose bytes contain `needle`. */
export function filesHolding(dir, needle) {
  const want = Buffer.from(needle);
  return filesBelow(dir).filter((f) => fs.readFileSync(f).includes(want));
}
