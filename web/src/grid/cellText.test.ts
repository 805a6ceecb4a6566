import { describe, expect, it } from 'vitest';
import { parseJson } from '../api/json';
import { cellText, tooltipText } from './cellText';
import { sortedOrder } from './sortOrder';

describe('grid cell values', () => {
  const [big, negBig, small] = parseJson('[9007199254740993, -9223372036854775808, 12]') as unknown[];
  it.each([
    { name: 'null', value: null, want: 'NULL' },
    { name: 'a large integer keeps its digits', value: big, want: '9007199254740993' },
    { name: 'the smallest 64-bit integer', value: negBig, want: '-9223372036854775808' },
    { name: 'an object as JSON with a large integer inside', value: parseJson('{"id":12345678901234567890}'), want: '{"id":12345678901234567890}' },
    { name: 'a boolean', value: false, want: 'false' },
    { name: 'markup stays text', value: '<b>x</b>', want: '<b>x</b>' },
    { name: 'a long text is cut at 200', value: 'x'.repeat(250), want: `${'x'.repeat(200)}…` },
  ])('$name', ({ value, want }) => {
    expect(cellText(value)).toBe(want);
  });

  it.each([
    { name: 'a short value needs none', value: 'short', want: undefined },
    { name: 'a 5,000-character value shows 4,096 and "…"', value: 'y'.repeat(5000), want: `${'y'.repeat(4096)}…` },
    { name: 'a short object needs none', value: { a: [1] }, want: undefined },
    { name: 'a line break needs one', value: 'a\nb', want: 'a\nb' },
    { name: 'a long object is indented JSON', value: { a: 'z'.repeat(300) }, want: `{\n  "a": "${'z'.repeat(300)}"\n}` },
  ])('hover text: $name', ({ value, want }) => {
    expect(tooltipText(value)).toBe(want);
  });

  it('sorts nulls first and large integers by value', () => {
    const values = [big, null, small, negBig, 'b', 'a'];
    expect(sortedOrder(values, 'other', 1).map((i) => cellText(values[i]))).toEqual(['NULL', '-9223372036854775808', '12', '9007199254740993', 'a', 'b']);
  });
});
