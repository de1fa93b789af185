// Shared by the quality gate and tools/shots.mjs: the fixtures, rendering them to files, and one
// headless Debian Chromium driven by playwright-core from the repository's node_modules.
import { existsSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, dirname, basename, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { render } from '../render.mjs';

export const TOOL = dirname(dirname(dirname(fileURLToPath(import.meta.url))));
export const FIXTURES = join(TOOL, 'test', 'fixtures');
export const CHROMIUM = '/usr/bin/chromium';
export const VIEWPORTS = [
  { name: '1200', width: 1200, height: 900 },
  { name: '900', width: 900, height: 700 },
];
const TYPES = ['architecture', 'workflow', 'sequence', 'dataflow', 'lifecycle'];

/** The fixture files under `dir` (recursively), sorted by path: { name, path }. */
export function fixtureFiles(dir = FIXTURES) {
  const out = [];
  const walk = (d) => {
    for (const e of readdirSync(d, { withFileTypes: true }).sort((a, b) => a.name.localeCompare(b.name))) {
      if (e.isDirectory()) walk(join(d, e.name));
      else if (e.name.endsWith('.json')) out.push({ name: basename(e.name, '.json'), path: join(d, e.name), rel: relative(dir, join(d, e.name)) });
    }
  };
  walk(dir);
  return out;
}

/**
 * Renders one fixture into `outDir`/<name>.html. The command-line type is only a fallback for
 * documents without diagram_type; the fixture's own name supplies it for the plain examples.
 */
export function renderFixture(fixture, outDir) {
  const source = readFileSync(fixture.path, 'utf8');
  const type = TYPES.find((t) => fixture.name.startsWith(t)) || 'architecture';
  const file = join(outDir, `${fixture.name}.html`);
  writeFileSync(file, render(source, type));
  return { file, doc: JSON.parse(source) };
}

export async function launchBrowser() {
  if (!existsSync(CHROMIUM)) throw new Error(`${CHROMIUM} is missing: install Debian's chromium package`);
  const require = createRequire(join(TOOL, '..', 'package.json'));
  const { chromium } = require('playwright-core');
  return chromium.launch({
    executablePath: CHROMIUM,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}
