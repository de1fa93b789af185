// How a model's reply is read for display: the prose around the diagram document, the document
// itself, and what the document holds so far. Works on partial text, so a reply can be shown
// while it streams in; nothing here touches the page.

export const TYPE_NAMES = {
  architecture: '架构图', workflow: '工作流', sequence: '时序图', dataflow: '数据流', lifecycle: '生命周期',
};

// A fence opens or closes on a line of its own: up to three blanks, three backticks, the info text.
const FENCE = /(^|\n)[ \t]{0,3}```([^\n`]*)(\n|$)/g;
const CLOSE = /(^|\n)[ \t]{0,3}```[ \t]*(\n|$)/g;

// The index just after the brace that closes the one at `start`, or -1 while it is still open.
function closingBrace(text, start) {
  let depth = 0, inStr = false, esc = false;
  for (let i = start; i < text.length; i++) {
    const c = text[i];
    if (inStr) {
      if (esc) esc = false;
      else if (c === '\\') esc = true;
      else if (c === '"') inStr = false;
    } else if (c === '"') inStr = true;
    else if (c === '{') depth++;
    else if (c === '}' && --depth === 0) return i + 1;
  }
  return -1;
}

function isDocument(info, body) {
  const lang = info.trim().toLowerCase();
  if (lang !== 'json' && lang !== '') return false;
  const head = body.trimStart();
  return head === '' || head[0] === '{'; // an empty block may still become a document
}

/**
 * The reply in display order: {kind: 'text', text}, {kind: 'doc', text, open} for a diagram
 * document (a ```json fence, or the outermost braces of a reply that is only JSON; open while its
 * end has not arrived) and {kind: 'code', text} for any other fenced block.
 */
export function splitReply(content) {
  const segs = [];
  const text = (t) => { if (t) segs.push({ kind: 'text', text: t }); };

  if (content.trimStart()[0] === '{') {
    const start = content.indexOf('{');
    const end = closingBrace(content, start);
    segs.push({ kind: 'doc', text: content.slice(start, end < 0 ? content.length : end), open: end < 0 });
    if (end >= 0) text(content.slice(end));
    return tidy(segs);
  }

  let last = 0, m;
  FENCE.lastIndex = 0;
  while ((m = FENCE.exec(content))) {
    const at = m.index + m[1].length;
    text(content.slice(last, at));
    if (!m[3]) { last = content.length; break; } // the fence's first line is still arriving
    const bodyStart = FENCE.lastIndex;
    CLOSE.lastIndex = bodyStart - 1; // a closing fence right after the opening line counts too
    const close = CLOSE.exec(content);
    const open = !close;
    let body = open ? content.slice(bodyStart) : content.slice(bodyStart, Math.max(bodyStart, close.index));
    if (open) body = body.replace(/\n`{0,2}$/, ''); // the line that may be the closing fence
    segs.push({ kind: isDocument(m[2], body) ? 'doc' : 'code', text: body, open });
    last = open ? content.length : CLOSE.lastIndex;
    // The closing line's end may begin the next fence's line.
    FENCE.lastIndex = content[last - 1] === '\n' ? last - 1 : last;
    if (open) break;
  }
  // One or two backticks alone at the end may be a fence's start still arriving.
  text(content.slice(last).replace(/(^|\n)[ \t]{0,3}`{1,2}$/, '$1'));
  return tidy(segs);
}

// Line breaks that only separate prose from a block would show as empty lines beside it.
function tidy(segs) {
  const out = [];
  segs.forEach((s, i) => {
    if (s.kind !== 'text') return out.push(s);
    let t = s.text;
    if (i > 0) t = t.replace(/^[ \t]*\n/, '');
    if (i < segs.length - 1) t = t.replace(/\n\s*$/, '');
    if (t.trim()) out.push({ kind: 'text', text: t });
  });
  return out;
}

const SPACE = new Set([32, 9, 10, 13]);

/**
 * What a document holds so far, read tolerantly from text that may stop anywhere: its diagram
 * type, its elements (members named "id") and its links (members named "from").
 */
export function docSummary(text) {
  let elements = 0, links = 0, type = '';
  let inStr = false, esc = false, start = 0;
  let key = null;        // the string just read, while it may still turn out to be a member name
  let wantType = false;  // the next string is the value of "diagram_type"
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (inStr) {
      if (esc) esc = false;
      else if (c === 92) esc = true;
      else if (c === 34) {
        inStr = false;
        if (wantType) { type = text.slice(start, i); wantType = false; key = null; }
        else key = i - start <= 12 ? text.slice(start, i) : '';
      }
      continue;
    }
    if (c === 34) { inStr = true; start = i + 1; continue; }
    if (SPACE.has(c)) continue;
    if (c === 58 && key !== null) {
      if (key === 'id') elements++;
      else if (key === 'from') links++;
      else if (key === 'diagram_type') wantType = true;
    }
    key = null;
  }
  return { type, elements, links };
}

/** The type's name for people: the page's own name for the known types, else as written. */
export function typeName(type) {
  return TYPE_NAMES[type] || type || '图表';
}
