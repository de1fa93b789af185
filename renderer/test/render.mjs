// Rendering inside a test process: the renderer's modules with the real layout engine.
import { renderDocument } from '../lib/render.mjs';
import { loadElk } from '../bin/load.mjs';

let elk = null;

/** The layout engine, loaded once per test process. */
export function layoutEngine() {
  if (!elk) elk = loadElk().layout;
  return elk;
}

/** Document text to HTML; throws RefusalError as the tool does. `warn` gets each warning line. */
export function render(source, type, warn = () => {}) {
  return renderDocument(source, type, { layout: layoutEngine(), warn });
}
