// Line tables for the viewer of large texts: where each shown row starts,
// found in one pass without cutting the text into strings, so a response of
// megabytes is ready to scroll in the time of a scan over it.

/**
 * The start offsets of the rows of `text`: one per line, and a long line
 * continues on further rows every `width` characters (0: never).
 * The end of row i is the start of row i + 1 (less its line break), or the
 * text's end.
 */
export function rowStarts(text: string, width = 0): Uint32Array {
  let starts = new Uint32Array(Math.max(16, (text.length >> 6) + 16));
  let count = 0;
  const push = (at: number) => {
    if (count === starts.length) {
      const grown = new Uint32Array(starts.length * 2);
      grown.set(starts);
      starts = grown;
    }
    starts[count++] = at;
  };
  let at = 0;
  for (;;) {
    const nl = text.indexOf('\n', at);
    const end = nl < 0 ? text.length : nl;
    push(at);
    if (width > 0) for (let cut = at + width; cut < end; cut += width) push(cut);
    if (nl < 0) break;
    at = nl + 1;
  }
  return starts.subarray(0, count);
}

/** The text of row `i` without its line break. */
export function rowText(text: string, starts: Uint32Array, i: number): string {
  const from = starts[i];
  let to = i + 1 < starts.length ? starts[i + 1] : text.length;
  if (to > from && text.charCodeAt(to - 1) === 10) to--;
  if (to > from && text.charCodeAt(to - 1) === 13) to--;
  return text.slice(from, to);
}

/** The row that holds offset `at` (binary search). */
export function rowOf(starts: Uint32Array, at: number): number {
  let lo = 0;
  let hi = starts.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (starts[mid] <= at) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

export type TokenKind = 'key' | 'string' | 'number' | 'keyword' | 'punct' | 'text';

/** The pieces of one line of indented JSON, for colouring. */
export function jsonTokens(line: string): { kind: TokenKind; text: string }[] {
  const out: { kind: TokenKind; text: string }[] = [];
  const pattern = /("(?:[^"\\]|\\.)*")(\s*:)?|(-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?)|(true|false|null)|([{}[\],:])|(\s+|[^\s"{}[\],:]+)/g;
  for (const m of line.matchAll(pattern)) {
    if (m[1] !== undefined) {
      out.push({ kind: m[2] ? 'key' : 'string', text: m[1] });
      if (m[2]) out.push({ kind: 'punct', text: m[2] });
    } else if (m[3] !== undefined) out.push({ kind: 'number', text: m[3] });
    else if (m[4] !== undefined) out.push({ kind: 'keyword', text: m[4] });
    else if (m[5] !== undefined) out.push({ kind: 'punct', text: m[5] });
    else out.push({ kind: 'text', text: m[0] });
  }
  return out;
}

/**
 * The rows of a JSON text as two-space indentation would lay it out (one
 * member or element per row, an empty object or array kept on its row),
 * found in one pass over the text as it came: row i covers the text from
 * starts[i] to ends[i] at indentation depths[i]. No pretty copy of the whole
 * text is made; `jsonRowText` lays out a row when it is shown. The text must
 * be valid JSON (parse it first).
 */
export interface JsonRows {
  starts: Uint32Array;
  ends: Uint32Array;
  depths: Uint16Array;
}

const isBlank = (c: number) => c === 32 || c === 10 || c === 13 || c === 9;

/** The offset after the string that starts at `at` (the text's end when it never closes). */
function stringEnd(text: string, at: number): number {
  let quote = text.indexOf('"', at + 1);
  while (quote > 0) {
    // A quote after an odd run of backslashes is escaped.
    let slashes = 0;
    while (text.charCodeAt(quote - 1 - slashes) === 92) slashes++;
    if ((slashes & 1) === 0) return quote + 1;
    quote = text.indexOf('"', quote + 1);
  }
  return text.length;
}

class RowTable {
  starts: Uint32Array;
  ends: Uint32Array;
  depths: Uint16Array;
  count = 0;

  constructor(capacity: number) {
    this.starts = new Uint32Array(capacity);
    this.ends = new Uint32Array(capacity);
    this.depths = new Uint16Array(capacity);
  }

  push(start: number, end: number, depth: number): void {
    if (this.count === this.starts.length) this.grow();
    this.starts[this.count] = start;
    this.ends[this.count] = end;
    this.depths[this.count] = depth > 0xffff ? 0xffff : depth;
    this.count++;
  }

  private grow(): void {
    const starts = new Uint32Array(this.starts.length * 2);
    const ends = new Uint32Array(this.starts.length * 2);
    const depths = new Uint16Array(this.starts.length * 2);
    starts.set(this.starts);
    ends.set(this.ends);
    depths.set(this.depths);
    this.starts = starts;
    this.ends = ends;
    this.depths = depths;
  }

  rows(): JsonRows {
    return { starts: this.starts.subarray(0, this.count), ends: this.ends.subarray(0, this.count), depths: this.depths.subarray(0, this.count) };
  }
}

export function jsonRows(text: string): JsonRows {
  const table = new RowTable(Math.max(16, (text.length >> 4) + 16));
  // The row being collected starts at `start` (-1: none yet) at indentation `rowDepth`.
  let start = -1;
  let rowDepth = 0;
  let depth = 0;
  const n = text.length;
  let i = 0;
  while (i < n) {
    const c = text.charCodeAt(i);
    if (c === 32 || c === 10 || c === 13 || c === 9) {
      i++;
      continue;
    }
    if (c === 58 /* : */) {
      i++;
      continue;
    }
    if (c === 44 /* , */) {
      i++;
      if (start >= 0) table.push(start, i, rowDepth);
      start = -1;
      continue;
    }
    if (c === 125 /* } */ || c === 93 /* ] */) {
      if (start >= 0) table.push(start, i, rowDepth);
      depth = depth > 0 ? depth - 1 : 0;
      start = i;
      rowDepth = depth;
      i++;
      continue;
    }
    if (start < 0) {
      start = i;
      rowDepth = depth;
    }
    if (c === 34 /* " */) {
      i = stringEnd(text, i);
    } else if (c === 123 /* { */ || c === 91 /* [ */) {
      let k = i + 1;
      while (k < n && isBlank(text.charCodeAt(k))) k++;
      if (k < n && text.charCodeAt(k) === c + 2) {
        i = k + 1; // "{}" and "[]" stay on their row
      } else {
        i++;
        table.push(start, i, rowDepth);
        start = -1;
        depth++;
      }
    } else {
      while (i < n) {
        const d = text.charCodeAt(i);
        if (d === 32 || d === 10 || d === 13 || d === 9 || d === 44 || d === 58 || d === 93 || d === 125) break;
        i++;
      }
    }
  }
  if (start >= 0) table.push(start, n, rowDepth);
  return table.rows();
}

/** Row i of `jsonRows`, laid out: indentation, the blanks outside strings dropped, ": " after a key. */
export function jsonRowText(text: string, rows: JsonRows, i: number): string {
  const from = rows.starts[i];
  const to = rows.ends[i];
  let out = '  '.repeat(rows.depths[i]);
  let j = from;
  while (j < to) {
    const c = text.charCodeAt(j);
    if (c === 34) {
      let k = j + 1;
      while (k < to) {
        const d = text.charCodeAt(k);
        if (d === 92) k += 2;
        else if (d === 34) break;
        else k++;
      }
      out += text.slice(j, k + 1);
      j = k + 1;
    } else if (isBlank(c)) {
      j++;
    } else if (c === 58) {
      out += ': ';
      j++;
    } else {
      let k = j + 1;
      while (k < to) {
        const d = text.charCodeAt(k);
        if (isBlank(d) || d === 34 || d === 58) break;
        k++;
      }
      out += text.slice(j, k);
      j = k;
    }
  }
  return out;
}
