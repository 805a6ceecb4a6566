import { columnWidths, isNumericColumn, MAX_COLUMN_WIDTH, MIN_COLUMN_WIDTH } from './columnLayout';

describe('numeric columns', () => {
  const cases: Array<[string, string | undefined, unknown[], boolean]> = [
    ['integer type', 'integer', ['1'], true],
    ['bigint type', 'bigint', [1], true],
    ['numeric with precision', 'numeric(12,2)', ['12.50'], true],
    ['double precision', 'double precision', [1.5], true],
    ['MySQL unsigned int', 'int unsigned', [3], true],
    ['text type holding digits', 'text', ['123'], false],
    ['timestamp', 'timestamp with time zone', ['2026-01-01'], false],
    ['interval', 'interval', ['1 day'], false],
    ['array of integers', 'integer[]', ['{1,2}'], false],
    ['array of decimals', 'numeric(10,2)[]', ['{1.50}'], false],
    ['untyped numbers and nulls', undefined, [1, null, 2n], true],
    ['untyped mixed values', undefined, [1, 'a'], false],
    ['untyped all nulls', undefined, [null, null], false],
  ];
  test.each(cases)('%s', (_name, dataType, values, expected) => {
    const rows = values.map((v) => [v]);
    expect(isNumericColumn({ name: 'c', dataType }, rows, 0)).toBe(expected);
  });
});

describe('column widths', () => {
  test('a timestamp column is wide enough for the whole value, a short one keeps the minimum', () => {
    const stamp = '2026-12-17 09:03:55.123456+00';
    const [when, flag] = columnWidths([{ name: 'created_at' }, { name: 'ok' }], [[stamp, true]]);
    expect(when).toBeGreaterThanOrEqual(stamp.length * 7);
    expect(flag).toBe(MIN_COLUMN_WIDTH);
  });

  test('long texts and long headers stop at the limit', () => {
    const [text, header] = columnWidths([{ name: 'body' }, { name: 'h'.repeat(200) }], [['x'.repeat(5000), 1]]);
    expect(text).toBe(MAX_COLUMN_WIDTH);
    expect(header).toBe(MAX_COLUMN_WIDTH);
  });

  test('only the first line of a multi-line value counts', () => {
    const [one, many] = columnWidths([{ name: 'a' }, { name: 'b' }], [['short', `short\n${'x'.repeat(300)}`]]);
    expect(many).toBe(one);
  });
});
