// The page's address names the open diagram ("#<id>"), so a reload reopens it, a link can be
// shared between tabs, and back and forward move between the diagrams opened before.

/** The diagram the address names, or '' when it names none. */
export function routeId() {
  const h = location.hash.slice(1);
  if (!h) return '';
  try { return decodeURIComponent(h); } catch (e) { return h; }
}

/** Points the address at a diagram (or at none); `replace` keeps the history as it is. */
export function setRoute(id, replace = false) {
  if (routeId() === (id || '')) return;
  const url = id ? '#' + encodeURIComponent(id) : location.pathname + location.search;
  if (replace) history.replaceState(null, '', url);
  else history.pushState(null, '', url);
}

/** Calls onChange(id) when back, forward or an edited address names another diagram. */
export function onRouteChange(onChange) {
  window.addEventListener('popstate', () => onChange(routeId()));
  window.addEventListener('hashchange', () => onChange(routeId()));
}
