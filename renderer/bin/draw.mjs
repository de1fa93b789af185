// One drawing from a document's text, shared by the one-shot command and the long-lived server:
// the renderer and the layout engine are loaded on first use and kept for the next drawing.
import { loadRenderer, loadElk } from './load.mjs';

const oneLine = (text) => String(text).replace(/\s*\n\s*/g, ' ');

/**
 * A drawer: draw(source, type, warn) gives { html } or { error }, where error is the one-line reason
 * the command prints after "corvane: ". keepCache() writes the code caches once a drawing compiled
 * what a render needs.
 */
export function createDrawer() {
  let renderer = null;
  let elk = null;
  let elkMissing = null;
  // The layout engine is loaded only by the drawings that use it.
  const layout = (graph, options) => {
    if (!elk) {
      try {
        elk = loadElk();
      } catch (e) {
        elkMissing = e;
        throw e;
      }
    }
    return elk.layout(graph, options);
  };
  const draw = (source, type, warn) => {
    if (!renderer) {
      try {
        renderer = loadRenderer();
      } catch (e) {
        return { error: `cannot load the renderer: ${e.code || e.message}` };
      }
    }
    const { renderDocument, RefusalError } = renderer.api;
    elkMissing = null;
    try {
      return { html: renderDocument(source, type, { layout, warn: (line) => warn(oneLine(line)) }) };
    } catch (e) {
      if (e instanceof RefusalError) return { error: e.message };
      if (elkMissing) return { error: `cannot load the layout engine elkjs (run "npm ci" in the tool directory): ${elkMissing.code || elkMissing.message}` };
      return { error: `internal error: ${e && e.message ? e.message : e}` };
    }
  };
  const keepCache = () => {
    if (renderer) renderer.keepCache();
    if (elk) elk.keepCache();
  };
  return { draw, keepCache, oneLine };
}
