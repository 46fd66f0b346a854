import { describe, expect, it } from 'vitest';
import { jsonRows, jsonRowText, jsonTokens, rowOf, rowStarts, rowText } from './lines';

const layout = (text: string) => {
  const rows = jsonRows(text);
  return Array.from(rows.starts, (_, i) => jsonRowText(text, rows, i)).join('\n');
};

describe('the rows of the large-text viewer', () => {
  it.each([
    ['{"a":1,"b":[true,null,"x"],"c":{}}'],
    ['[]'],
    ['{"nested":{"deep":[[1,2],[],{"k":"v"}]},"e":[]}'],
    ['"just a string"'],
    ['-1.5'],
    ['{"quote \\" and \\\\":"a, b: {c}","ü":"ü"}'],
    ['[{"id":1,"tags":["a","b"],"active":false},{"id":2,"tags":[],"active":true}]'],
  ])('lays out %s as two-space indentation would', (text) => {
    // Numbers and escapes stay as sent; these use the forms JSON.stringify keeps.
    expect(layout(text)).toBe(JSON.stringify(JSON.parse(text), null, 2));
  });

  it('shows numbers and escapes as the server sent them', () => {
    expect(layout('{"n":1e3,"s":"\\u00fc"}')).toBe('{\n  "n": 1e3,\n  "s": "\\u00fc"\n}');
  });

  it('reads a text that is already indented, or has blanks anywhere, to the same rows', () => {
    const value = { a: [1, { b: 'x y' }], c: {} };
    const spaced = ' {\n "a" :  [ 1 ,\t{ "b" : "x y" } ] , "c" : { } } ';
    expect(layout(spaced)).toBe(JSON.stringify(value, null, 2));
    expect(layout(JSON.stringify(value, null, 4))).toBe(JSON.stringify(value, null, 2));
  });

  it('cuts long lines into rows of a width and finds the row of an offset', () => {
    const text = 'abcdefghij\n\nxyz';
    const starts = rowStarts(text, 4);
    expect(Array.from(starts, (_, i) => rowText(text, starts, i))).toEqual(['abcd', 'efgh', 'ij', '', 'xyz']);
    expect(rowOf(starts, 0)).toBe(0);
    expect(rowOf(starts, 9)).toBe(2);
    expect(rowOf(starts, 12)).toBe(4);
    const crlf = rowStarts('a\r\nb');
    expect([rowText('a\r\nb', crlf, 0), rowText('a\r\nb', crlf, 1)]).toEqual(['a', 'b']);
  });

  it('colours keys apart from string values', () => {
    expect(jsonTokens('  "id": "x", 12, true').filter((t) => t.kind !== 'text')).toEqual([
      { kind: 'key', text: '"id"' },
      { kind: 'punct', text: ':' },
      { kind: 'string', text: '"x"' },
      { kind: 'punct', text: ',' },
      { kind: 'number', text: '12' },
      { kind: 'punct', text: ',' },
      { kind: 'keyword', text: 'true' },
    ]);
  });
});
