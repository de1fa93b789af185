// Reads server-sent events from text that arrives in arbitrary pieces. Only the fields the
// studio sends matter: "event" names the event (default "message") and "data" lines carry its
// payload, several joined with a line feed. A blank line ends an event; comments (":") and other
// fields are skipped. Lines may end in LF or CR LF.

/** A reader that calls onEvent(name, data) for every complete event pushed into it. */
export function sseReader(onEvent) {
  let partial = []; // the start of a line whose end has not arrived, in pieces
  let name = '';
  let data = null; // the data lines of the event being read, or null before the first one

  function line(l) {
    if (l === '') {
      if (data !== null) onEvent(name || 'message', data.join('\n'));
      name = '';
      data = null;
      return;
    }
    if (l[0] === ':') return;
    const colon = l.indexOf(':');
    const field = colon < 0 ? l : l.slice(0, colon);
    let value = colon < 0 ? '' : l.slice(colon + 1);
    if (value[0] === ' ') value = value.slice(1);
    if (field === 'event') name = value;
    else if (field === 'data') (data || (data = [])).push(value);
  }

  return {
    push(text) {
      // Only the new text is searched for line ends: a long line arriving in many pieces (a
      // whole reply in one event) is joined once, when its end comes.
      let start = 0, nl;
      while ((nl = text.indexOf('\n', start)) >= 0) {
        let l = text.slice(start, nl);
        if (partial.length) { l = partial.join('') + l; partial = []; }
        if (l.endsWith('\r')) l = l.slice(0, -1);
        line(l);
        start = nl + 1;
      }
      if (start < text.length) partial.push(text.slice(start));
    },
  };
}
