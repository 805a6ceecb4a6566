import { describe, expect, it } from 'vitest';
import { rowsCsv } from './ResultExport';
import type { ExecutionResult } from './queryTabs';

const result = (names: string[], rows: unknown[][]): ExecutionResult => ({ type: 'rows', columns: names.map((name) => ({ name })), rows, truncated: false, execution_time_ms: 1 });

describe('query result CSV', () => {
  // The table export's rule: a field is quoted only when it holds a comma, a double quote or a line break.
  it.each<[string, unknown, string]>([
    ['an integer', 1, '1'],
    ['a large integer', 9007199254740993n, '9007199254740993'],
    ['a decimal', 2.5, '2.5'],
    ['a boolean', true, 'true'],
    ['null', null, ''],
    ['plain text', 'For Those About To Rock', 'For Those About To Rock'],
    ['text with a comma', 'Rock, Roll', '"Rock, Roll"'],
    ['text with a double quote', 'say "hi"', '"say ""hi"""'],
    ['text over two lines', 'a\nb', '"a\nb"'],
    ['text with a carriage return', 'a\rb', '"a\rb"'],
    ['a JSON object', { a: 1 }, '"{""a"":1}"'],
  ])('%s', (_name, value, field) => {
    expect(rowsCsv(result(['v'], [[value]]))).toBe(`v\n${field}`);
  });

  it('quotes a header name only where needed, one line per row', () => {
    expect(
      rowsCsv(
        result(
          ['id', 'name, full'],
          [
            [1, 'Ann'],
            [2, null],
          ],
        ),
      ),
    ).toBe('id,"name, full"\n1,Ann\n2,');
  });
});
