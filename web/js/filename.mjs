// The file name suggested when the drawing is saved, made from the diagram's name.

// Most file systems take at most 255 bytes for a name (ext4, APFS); 255 UTF-8 bytes also stay
// within NTFS's 255 UTF-16 units.
const MAX_BYTES = 255;

// Left out of a name: what Windows or any file system refuses (separators, : * ? " < > | and
// control characters), the controls that reorder text (a name "invoice<RLO>gnp.exe" would show as
// "invoiceexe.png"), and halves of surrogate pairs, which no encoding of a file name can hold.
const DROPPED = /[\u0000-\u001f\u007f-\u009f\\/:*?"<>|\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]|\p{Cs}/gu;
// Windows drops trailing dots and spaces itself, and a leading dot hides a file elsewhere.
const EDGES = /^[\s.]+|[\s.]+$/g;

const utf8 = new TextEncoder();
const graphemes = new Intl.Segmenter(undefined, { granularity: 'grapheme' });

// The longest start of `text` that takes at most `max` bytes in UTF-8, cut between whole
// characters as the reader sees them (an emoji with its modifiers, a letter with its accents).
function cutToBytes(text, max) {
  let bytes = 0, end = 0;
  for (const { segment } of graphemes.segment(text)) {
    bytes += utf8.encode(segment).length;
    if (bytes > max) break;
    end += segment.length;
  }
  return text.slice(0, end);
}

/** The file name for a diagram called `name`, with the extension `ext` ("svg", "png"). */
export function fileName(name, ext) {
  const suffix = '.' + ext;
  const clean = String(name ?? '').replace(DROPPED, '').replace(EDGES, '');
  const base = cutToBytes(clean, MAX_BYTES - utf8.encode(suffix).length).replace(EDGES, '');
  return (base || 'diagram') + suffix;
}
