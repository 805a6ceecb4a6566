import { describe, expect, it } from 'vitest';
import { parseJson } from '../api/json';
import { compareForSort, sortedOrder, sortKindOf, type SortKind } from './sortOrder';

const sorted = (values: unknown[], kind: SortKind, dir: 1 | -1 = 1) => sortedOrder(values, kind, dir).map((i) => values[i]);

describe('sort kind of a declared type', () => {
  it.each([
    ['NUMERIC', 'decimal'],
    ['numeric(14,4)', 'decimal'],
    ['DECIMAL', 'decimal'],
    ['NUMBER', 'decimal'],
    ['money', 'decimal'],
    ['INT4', 'integer'],
    ['BIGINT UNSIGNED', 'integer'],
    ['int8', 'integer'],
    ['FLOAT8', 'float'],
    ['double precision', 'float'],
    ['REAL', 'float'],
    ['BOOL', 'boolean'],
    ['bit', 'boolean'],
    ['DATE', 'date'],
    ['TIMESTAMPTZ', 'timestamp'],
    ['timestamp(3) with time zone', 'timestamp'],
    ['datetime2', 'timestamp'],
    ['TIME', 'time'],
    ['VARCHAR', 'text'],
    ['character varying(40)', 'text'],
    ['JSONB', 'other'],
    ['', 'other'],
    [undefined, 'other'],
  ])('%s is %s', (type, kind) => {
    expect(sortKindOf(type)).toBe(kind);
  });
});

describe('value order', () => {
  const [big, bigger] = parseJson('[9007199254740993, 9007199254740994]') as unknown[];
  it.each<{ name: string; kind: SortKind; values: unknown[]; want: unknown[] }>([
    {
      name: 'decimals as text sort by value, not by their characters',
      kind: 'decimal',
      values: ['99.21', '94.33', '7.57', '68.30', '291.79', '-3.5', '0.0000', '-10'],
      want: ['-10', '-3.5', '0.0000', '7.57', '68.30', '94.33', '99.21', '291.79'],
    },
    {
      name: 'decimals beyond double precision stay exact',
      kind: 'decimal',
      values: ['12345678901234567890.0002', '12345678901234567890.0001', '12345678901234567890', '-0.00000000000000000001', '0'],
      want: ['-0.00000000000000000001', '0', '12345678901234567890', '12345678901234567890.0001', '12345678901234567890.0002'],
    },
    {
      name: 'trailing and leading zeros, exponents and numbers mixed with texts',
      kind: 'decimal',
      values: ['1.50', 1.4, '001.45', '1e1', '2E-1', 15n],
      want: ['2E-1', 1.4, '001.45', '1.50', '1e1', 15n],
    },
    {
      name: 'numeric NaN and infinities around the numbers',
      kind: 'decimal',
      values: ['NaN', '5', 'Infinity', '-Infinity', '-5'],
      want: ['-Infinity', '-5', '5', 'Infinity', 'NaN'],
    },
    {
      name: 'floats with NaN and infinities as texts',
      kind: 'float',
      values: [2.5, 'NaN', -1e300, 'Infinity', 0.1, '-Infinity', 1e-7, 'NaN'],
      want: ['-Infinity', -1e300, 1e-7, 0.1, 2.5, 'Infinity', 'NaN', 'NaN'],
    },
    {
      name: 'money with currency and separators',
      kind: 'decimal',
      values: ['$1,234.50', '-$5.00', '$99.99'],
      want: ['-$5.00', '$99.99', '$1,234.50'],
    },
    {
      name: 'integers past 2^53',
      kind: 'integer',
      values: [bigger, 10, big, -1, '9007199254740995'],
      want: [-1, 10, big, bigger, '9007199254740995'],
    },
    { name: 'booleans false first', kind: 'boolean', values: [true, false, 't', false], want: [false, false, 't', true] },
    {
      name: 'dates chronologically, BC before AD, infinities at the ends',
      kind: 'date',
      values: ['2024-10-02', 'infinity', '2024-09-30', '0044-03-15 BC', '1999-12-31', '-infinity'],
      want: ['-infinity', '0044-03-15 BC', '1999-12-31', '2024-09-30', '2024-10-02', 'infinity'],
    },
    {
      name: 'timestamps as instants across time zones and below the millisecond',
      kind: 'timestamp',
      values: ['2024-01-01 12:00:00+02', '2024-01-01 11:00:00+00', '2024-01-01T10:30:00Z', '2024-01-01 10:30:00.000002Z', '2024-01-01 10:30:00.000001Z'],
      want: ['2024-01-01 12:00:00+02', '2024-01-01T10:30:00Z', '2024-01-01 10:30:00.000001Z', '2024-01-01 10:30:00.000002Z', '2024-01-01 11:00:00+00'],
    },
    { name: 'times of day', kind: 'time', values: ['9:05:00', '10:00:00', '09:00:00.5', '23:59:59'], want: ['09:00:00.5', '9:05:00', '10:00:00', '23:59:59'] },
    {
      name: 'text in the locale order, not code units',
      kind: 'text',
      values: ['banana', 'Zebra', 'apple', 'Äpfel', 'zebra'],
      want: [...['banana', 'Zebra', 'apple', 'Äpfel', 'zebra']].sort(new Intl.Collator(undefined, { sensitivity: 'variant' }).compare),
    },
    {
      name: 'values a numeric column cannot read go after the numbers',
      kind: 'decimal',
      values: ['abc', '2', '10'],
      want: ['2', '10', 'abc'],
    },
    { name: 'no type: numbers, then booleans, then text', kind: 'other', values: ['b', true, 3, 'a', 20n], want: [3, 20n, true, 'a', 'b'] },
  ])('$name', ({ kind, values, want }) => {
    expect(sorted(values, kind)).toEqual(want);
    const reversed = [...want].reverse();
    // Equal values keep their order, so only compare where values differ.
    expect(sorted(values, kind, -1).map(String)).toEqual(reversed.map(String));
  });

  it('keeps NULL first in both directions', () => {
    for (const dir of [1, -1] as const) {
      expect(sorted(['2.5', null, '10', undefined, '-1'], 'decimal', dir).slice(0, 2)).toEqual([null, undefined]);
    }
    expect(compareForSort('decimal', null, '-1e9')).toBeLessThan(0);
    expect(compareForSort('text', null, null)).toBe(0);
  });

  it('is a consistent order for equal and unequal pairs', () => {
    expect(compareForSort('decimal', '1.0', '1.00')).not.toBe(0); // equal values, fixed order by text
    expect(Math.sign(compareForSort('decimal', '1.0', '1.00'))).toBe(-Math.sign(compareForSort('decimal', '1.00', '1.0')));
    expect(compareForSort('float', 'NaN', 'NaN')).toBe(0);
  });
});
