// The cases are numbers a double cannot hold exactly.
/* eslint-disable no-loss-of-precision */
import { describe, expect, it, vi } from 'vitest';
import { sortedOrder } from '../grid/sortOrder';
import { JsonNumber, parseJson, stringifyJson } from './json';

describe('lossless JSON', () => {
  it.each([
    ['9007199254740991', 9007199254740991],
    ['9007199254740992', 9007199254740992n],
    ['-9007199254740993', -9007199254740993n],
    ['123456789012345678901234567890', 123456789012345678901234567890n],
    ['1234567890123456.5', 1234567890123456.5],
    ['1.2345678901234567e3', 1234.5678901234567],
    ['99999999999999999999e0', 1e20],
    ['0.12345678901234567', 0.12345678901234567],
    ['[1,-0,2.5e-3]', [1, -0, 0.0025]],
  ])('%s parses as %s', (text, value) => {
    expect(parseJson(text)).toEqual(value);
  });

  it('keeps structure, strings, escapes and a __proto__ member as plain data', () => {
    const text = '{"a":[1,{"b":null,"c":true,"d":false}],"s":"x\\"y\\u00e9\\n 12345678901234567890","__proto__":{"p":1},"n":18446744073709551615}';
    const value = parseJson(text) as Record<string, unknown>;
    expect(value).toEqual(
      JSON.parse(text.replace('18446744073709551615', '0')) && {
        a: [1, { b: null, c: true, d: false }],
        s: 'x"yé\n 12345678901234567890',
        ['__proto__']: { p: 1 },
        n: 18446744073709551615n,
      },
    );
    expect(Object.getPrototypeOf(value)).toBe(Object.prototype);
    expect(Object.keys(value)).toEqual(['a', 's', '__proto__', 'n']);
  });

  it('only runs the slow parser when a long digit run is present', () => {
    expect(parseJson('{"a":123456789012345}')).toEqual({ a: 123456789012345 });
  });

  it.each(['{"a":1,}', '[1 2]', '{"a":12345678901234567890', '"unterminated 12345678901234567890', '01234567890123456789', '{"a":1} x 1234567890123456'])(
    '%s is refused like the native parser refuses it',
    (text) => {
      expect(() => parseJson(text)).toThrow(SyntaxError);
    },
  );

  // Long integers in every place a number can stand, and look-alikes inside
  // strings (which the quick path must leave to the full parser).
  it.each<[string, unknown]>([
    ['[ 12345678901234567890 , {"a" : -12345678901234567890 }\n]', [12345678901234567890n, { a: -12345678901234567890n }]],
    ['{"a":[1234567890123456,9007199254740993,-9007199254740991]}', { a: [1234567890123456, 9007199254740993n, -9007199254740991] }],
    ['{"s":"a,12345678901234567890,b","n":12345678901234567890}', { s: 'a,12345678901234567890,b', n: 12345678901234567890n }],
    ['["x\\\\",12345678901234567890]', ['x\\', 12345678901234567890n]],
    ['["\\u000012345678901234567890",12345678901234567890]', ['\u000012345678901234567890', 12345678901234567890n]],
    [
      '{"__proto__":12345678901234567890}',
      JSON.parse('{"__proto__":1}') && Object.defineProperty({}, '__proto__', { value: 12345678901234567890n, enumerable: true, writable: true, configurable: true }),
    ],
    ['[12345678901234567890.5,12345678901234567890e2]', [12345678901234567890.5, 12345678901234567890e2]],
    ['["\\u000b12345678901234567890",12345678901234567890]', ['\u000b12345678901234567890', 12345678901234567890n]],
    ['{"s":"\\u000B9007199254740993","n":-9007199254740993}', { s: '\u000b9007199254740993', n: -9007199254740993n }],
    // Where the native numbers cannot be paired with the literals one to one:
    // a look-alike in a member name, a long number written with an exponent
    // beside a long literal, and one beside a look-alike string that would
    // balance the count.
    ['{"a,100000000000000000000]":1e20}', { 'a,100000000000000000000]': 1e20 }],
    ['[1e20,100000000000000000000]', [1e20, 100000000000000000000n]],
    ['["[100000000000000000000]",1e20]', ['[100000000000000000000]', 1e20]],
    // Members the native parse reorders or drops: names that are array
    // indexes come first, a repeated name keeps its last value (here with an
    // escaped colon and a colon in a string that could balance the count).
    ['{"b":12345678901234567891,"1":12345678901234567892}', { b: 12345678901234567891n, 1: 12345678901234567892n }],
    ['{"a":100000000000000000000,"a":1e20}', { a: 1e20 }],
    ['{"a":100000000000000000000,"a":1e20,"s":"\\u003a"}', { a: 1e20, s: ':' }],
    ['{"t":"12:00:00","a":100000000000000000000,"a":1e20}', { t: '12:00:00', a: 1e20 }],
    ['[{"t":"12:00:00","n":12345678901234567890}]', [{ t: '12:00:00', n: 12345678901234567890n }]],
    // Text order across nesting, objects in arrays and arrays in objects.
    [
      '[[12345678901234567891,{"a":12345678901234567892,"b":[12345678901234567893]}],{"c":{"d":12345678901234567894},"e":12345678901234567895},12345678901234567896]',
      [[12345678901234567891n, { a: 12345678901234567892n, b: [12345678901234567893n] }], { c: { d: 12345678901234567894n }, e: 12345678901234567895n }, 12345678901234567896n],
    ],
    // Sixteen digits either side of 2^53, signed, in an array as a row holds them.
    [
      '[1000000000000000,8999999999999999,9007199254740991,9007199254740992,-9007199254740991,-9007199254740992,9999999999999999,10000000000000001]',
      [1000000000000000, 8999999999999999, 9007199254740991, 9007199254740992n, -9007199254740991, -9007199254740992n, 9999999999999999n, 10000000000000001n],
    ],
  ])('%s', (text, value) => {
    const parsed = parseJson(text);
    expect(parsed).toEqual(value);
    if (text.startsWith('{"__proto__"')) expect(Object.getPrototypeOf(parsed)).toBe(Object.prototype);
  });

  // A rows answer as the query route sends it, with and without long
  // integers: decimals stay text, NULLs stay null, every integer is exact.
  it.each<[string, (i: number) => number | bigint]>([
    ['with long integers', (i) => 9007199254740993n + BigInt(i)],
    ['without them', (i) => i * 1000],
  ])('a rows answer %s keeps every value', (_name, big) => {
    const row = (i: number) => [i, `name ${i}`, (i * 1.25).toFixed(2), big(i), i % 7 ? `2024-01-0${(i % 9) + 1}` : null];
    const expected = Array.from({ length: 300 }, (_v, i) => row(i));
    const text = `{"data":{"type":"rows","columns":[{"name":"id"}],"rows":[${expected.map((r) => stringifyJson(r)).join(',')}]}}`;
    const parsed = parseJson(text) as { data: { rows: unknown[][] } };
    expect(parsed.data.rows).toEqual(expected);
    expect(parsed.data.rows.map((r) => typeof r[3])).toEqual(expected.map((r) => typeof r[3]));
  });

  // A large answer's rows are paired as they are read: whichever row is read
  // first, in whatever way, every value is exact, also where the pairing
  // must give way to the slower parse part way (a number with an exponent)
  // or cannot start (a long number after the rows, a look-alike string).
  describe('a large rows answer', () => {
    const N = 1500;
    type Row = unknown[];
    const row = (i: number): Row => [i, `name ${i}`, 9007199254740993n + BigInt((i * 7919) % N) * 2n, i % 7 ? `12:0${i % 10}` : null];
    const rowsText = (rows: Row[]) => rows.map((r) => stringifyJson(r)).join(',');
    const answer = (rows: Row[], after = '') => `{"data":{"type":"rows","columns":[{"name":"id"}],"rows":[${rowsText(rows)}]${after}}}`;
    const plain = Array.from({ length: N }, (_v, i) => row(i));
    const withRow = (at: number, r: Row) => plain.map((v, i) => (i === at ? r : v));
    const exponent = withRow(900, [900, 'e', 1.5e20, null]);
    const exponentText = answer(withRow(900, [900, 'e', new JsonNumber('1.5e+20'), null]));
    const lookAlike = withRow(1400, [1400, 'a,12345678901234567890]', 12345678901234567890n, null]);
    // A row whose object repeats a name (the native parse keeps the last)
    // beside a string ending in an escaped quote and a backslash.
    const repeated = withRow(700, [700, 'q"\\', plain[700][2], { a: 12345678901234567891n }]);
    const repeatedText = answer(withRow(700, [700, 'q"\\', plain[700][2], 'OBJECT'])).replace('"OBJECT"', '{"a":100000000000000000000,"a":12345678901234567891}');
    const inData = (text: string) => (parseJson(text) as { data: { rows: Row[] } }).data.rows;

    const reads: [string, (rows: Row[]) => unknown, (rows: Row[]) => unknown][] = [
      ['the first rows', (rows) => rows.slice(0, 40), (rows) => rows.slice(0, 40)],
      ['a far row before any other', (rows) => [rows[N - 1], rows[N / 2], rows[0]], (rows) => [rows[N - 1], rows[N / 2], rows[0]]],
      [
        'a sort by the long column',
        (rows) =>
          sortedOrder(
            rows.map((r) => r[2]),
            'integer',
            -1,
          ),
        (rows) => rows.map((_r, i) => i).sort((a, b) => (rows[b][2]! > rows[a][2]! ? 1 : -1)),
      ],
      ['every value by members and as JSON', (rows) => [Object.values(rows), stringifyJson(rows)], (rows) => [rows, stringifyJson(rows)]],
      ['the keys and the last row by iteration', (rows) => [Object.keys(rows).length, N - 1 in rows, N in rows, [...rows].at(-1)], (rows) => [N, true, false, rows[N - 1]]],
    ];
    // Long numbers in only a few rows, one of them first in its run of rows.
    const sparse = plain.map((r, i) => ([256, 700, N - 1].includes(i) ? r : [i, `name ${i}`, i * 3, null]));
    const texts: [string, Row[], string, (text: string) => Row[]][] = [
      ['', plain, answer(plain), inData],
      [' with an exponent part way', exponent, exponentText, inData],
      [' with a long number after the rows', plain, answer(plain, ',"total":12345678901234567890'), inData],
      [' with a look-alike string', lookAlike, answer(lookAlike), inData],
      [' with a repeated name in a row', repeated, repeatedText, inData],
      [' at the root', plain, `[${rowsText(plain)}]`, (text) => parseJson(text) as Row[]],
      [' written with blanks', plain, `{"data": {"rows": ${stringifyJson(plain, 1)}}}`, inData],
      [' with long numbers in a few rows', sparse, answer(sparse), inData],
    ];
    it.each(texts.flatMap(([where, rows, text, read]) => reads.map(([what, f, want]) => [`${what}${where}`, rows, text, read, f, want] as const)))(
      '%s',
      (_name, expected, text, read, f, want) => {
        expect(f(read(text))).toEqual(want(expected));
      },
    );

    it('keeps a row written before it was read, and the rows after it exact', () => {
      const rows = inData(answer(plain));
      rows[1200] = ['written'];
      expect(rows.slice(1199, 1202)).toEqual([plain[1199], ['written'], plain[1201]]);
    });

    // The page pairs the rows in idle turns once two frames have passed; the
    // turns stop when every row is exact, also after the slower parse took over.
    it.each([
      ['', answer(plain), plain],
      [' with an exponent part way', exponentText, exponent],
    ])('pairs the rest while idle and then stops%s', (_name, text, expected) => {
      const queue: (() => void)[] = [];
      vi.stubGlobal('requestAnimationFrame', (f: () => void) => queue.push(f));
      vi.stubGlobal('requestIdleCallback', (f: (d: IdleDeadline) => void) => queue.push(() => f({ didTimeout: false, timeRemaining: () => 50 })));
      try {
        const rows = inData(text);
        let turns = 0;
        while (queue.length && turns++ < 1000) queue.shift()!();
        expect(queue).toEqual([]);
        expect(rows).toEqual(expected);
      } finally {
        vi.unstubAllGlobals();
      }
    });

    // Texts the native parse refuses, broken in a row, between rows, around them or at the end.
    const rowText = (i: number) => stringifyJson(plain[i]);
    it.each([
      ['a trailing comma in a row', '[1,2,]'],
      ['a missing comma in a row', '[1 2]'],
      ['a leading zero', '[01]'],
      ['a number without digits after its point', '[1.]'],
      ['a number without digits in its exponent', '[1e+]'],
      ['a lone minus', '[-]'],
      ['a plus sign', '[+1]'],
      ['an unknown escape', '["a\\x"]'],
      ['a short unicode escape', '["\\u12"]'],
      ['a unicode escape with a letter past f', '["\\u12g4"]'],
      ['a raw tab in a string', '["a\tb"]'],
      ['a raw line break in a string', '["a\nb"]'],
      ['a raw control character between values', '[1,\u00012]'],
      ['a cut word', '[tru]'],
      ['a word in capitals', '[NULL]'],
      ['single quotes', "['a']"],
      ['a name without quotes', '{a:1}'],
      ['a member without a colon', '{"a" 1}'],
      ['a trailing comma in an object', '{"a":1,}'],
      ['a backslash outside a string', '[1,\\2]'],
      ['an object closed as an array', '{"a":1]'],
    ])('refuses a large answer with %s', (_name, broken) => {
      const text = answer(plain).replace(rowText(600), broken);
      expect(text).not.toBe(answer(plain));
      expect(() => parseJson(text)).toThrow(SyntaxError);
    });
    it.each([
      ['two rows without a comma between them', (t: string) => t.replace(`${rowText(5)},`, rowText(5))],
      ['the rows not closed', (t: string) => t.replace(`${rowText(N - 1)}]`, rowText(N - 1))],
      ['a row closed twice', (t: string) => t.replace(rowText(300), `${rowText(300)}]`)],
      ['text after the answer', (t: string) => `${t} 1`],
      ['the answer cut short', (t: string) => t.slice(0, -1)],
      ['a string cut short at the end', (t: string) => t.slice(0, -3) + '"abc'],
      ['a comma before the first row', (t: string) => t.replace('"rows":[', '"rows":[,')],
      ['a comma after the last row', (t: string) => t.replace(`${rowText(N - 1)}]`, `${rowText(N - 1)},]`)],
    ])('refuses a large answer with %s', (_name, breakText) => {
      expect(() => parseJson(breakText(answer(plain)))).toThrow(SyntaxError);
    });

    // Unusual but valid rows read as the native parse reads them (no long
    // numbers, so it is the reference): escapes, blanks between tokens,
    // nested and empty containers, rows that are objects.
    it.each([
      ['escapes and look-alike brackets', (i: number) => `["a\\"b\\u00e9\\/ ${i}],[", "\\\\", "\\ud83d\\ude00"]`],
      ['blanks between tokens', (i: number) => `[ ${i} ,\t"x" ,\r\n-0 , 1E+2 ]`],
      ['nested and empty containers', (i: number) => `[${i},[],{},[[1],{"a":[true,false,null]}],{"b":{}}]`],
      ['objects', (i: number) => `{"id":${i},"name":"n ${i}","tags":["a","b"],"id":${i + 1}}`],
    ])('reads a large answer whose rows hold %s', (_name, row) => {
      const text = `{"data":{"rows":[${Array.from({ length: N }, (_v, i) => row(i)).join(',')}],"n":1}}`;
      const expected = JSON.parse(text) as { data: { rows: unknown[] } };
      const value = parseJson(text) as typeof expected;
      expect(value.data.rows[N - 1]).toEqual(expected.data.rows[N - 1]);
      expect(value).toEqual(expected);
    });

    // The last of members with one name is the one kept, the rows or not.
    it.each([
      ['the rows, then a later member', answer(plain, ',"rows":[1]'), [1]],
      ['a member, then the rows', answer(plain).replace('"rows":', '"rows":12345678901234567890,"rows":'), plain],
    ])('keeps the last of repeated members: %s', (_name, text, rows) => {
      expect(inData(text)).toEqual(rows);
    });

    it('keeps rows held by a "__proto__" member as a member', () => {
      const value = parseJson(`{"__proto__":[${rowsText(plain)}]}`) as Record<string, Row[]>;
      expect(Object.getPrototypeOf(value)).toBe(Object.prototype);
      expect(Object.keys(value)).toEqual(['__proto__']);
      expect(value['__proto__'][N - 1]).toEqual(plain[N - 1]);
    });

    // The string that stands in for the rows while the rest is parsed, in the rows and beside them.
    const standIn = withRow(5, [5, '\u0000rows', 1, null]);
    it.each([
      ['before the rows', plain, answer(plain).replace('"type"', '"note":"\\u0000rows","type"'), '\u0000rows'],
      ['in a row', standIn, answer(standIn).replace('"\\u0000rows"', '"\\u0000\\u0072ows"'), undefined],
    ])('reads a text holding the stand-in for the rows %s', (_name, rows, text, note) => {
      const value = parseJson(text) as { data: { rows: Row[]; note?: string } };
      expect([value.data.note, value.data.rows]).toEqual([note, rows]);
    });

    it('keeps the members after the rows', () => {
      const value = parseJson(answer(plain, ',"total":12345678901234567890,"note":"12:00"')) as { data: Record<string, unknown> };
      expect([value.data.total, value.data.note, value.data.rows]).toEqual([12345678901234567890n, '12:00', plain]);
    });
  });

  it('reads long integers at any depth', () => {
    const depth = 5000;
    const value = parseJson(`${'['.repeat(depth)}98765432109876543210${']'.repeat(depth)}`);
    let inner: unknown = value;
    for (let i = 0; i < depth; i++) inner = (inner as unknown[])[0];
    expect(inner).toBe(98765432109876543210n);
  });

  it('writes bigint values as number literals and leaves look-alike strings alone', () => {
    expect(stringifyJson({ id: 12345678901234567890n, s: '12345678901234567890', n: [-5n] })).toBe('{"id":12345678901234567890,"s":"12345678901234567890","n":[-5]}');
    expect(stringifyJson({ a: 1 })).toBe('{"a":1}');
  });
});
