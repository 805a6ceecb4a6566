import { describe, expect, it } from 'vitest';
import { JsonNumber, stringifyJson } from '../api/json';
import {
  dataColumnWidth,
  exportLimitText,
  exportRecordCount,
  mergeColumns,
  NO_KEY_WARNING,
  pageSortText,
  parseCellInput,
  rowKey,
  showingText,
  sortsOnePage,
  updatePreview,
  wholeTableNote,
} from './rules';

describe('column widths', () => {
  it.each([
    ['flag', 'tinyint(1)', 120],
    ['id', 'bigint', 120],
    ['created', 'timestamp with time zone', 216],
    ['price', 'decimal(10,2)', 180],
    ['hash', 'varbinary(10)', 200],
    ['digest', 'binary(200)', 300],
    ['photo', 'longblob', 180],
    ['note', 'text', 300],
    ['a'.repeat(120), 'text', 800],
  ])('%s %s → %i', (name, type, width) => {
    expect(dataColumnWidth(name, type)).toBe(width);
  });
});

describe('typed cell values', () => {
  it.each<[string, unknown]>([
    ['NULL', null],
    ['null', null],
    ['', null],
    ['   ', '   '],
    ['true', true],
    ['false', false],
    ['42', 42],
    ['4.5', 4.5],
    ['-7', -7],
    ['9007199254740993', 9007199254740993n],
    ['abc', 'abc'],
    ['42abc', '42abc'],
  ])('%j → %o', (text, value) => {
    expect(parseCellInput(text)).toEqual(value);
  });

  it('sends every typed digit of numbers a double would change', () => {
    expect(stringifyJson({ changes: { n: parseCellInput('9007199254740993') } })).toBe('{"changes":{"n":9007199254740993}}');
    const decimal = parseCellInput('12345678901234567.25');
    expect(decimal).toBeInstanceOf(JsonNumber);
    expect(stringifyJson({ n: decimal })).toBe('{"n":12345678901234567.25}');
    expect(stringifyJson({ n: parseCellInput('0.1') })).toBe('{"n":0.1}');
  });
});

describe('update preview', () => {
  const columns = [{ name: 'id', isPrimaryKey: true }, { name: 'name' }, { name: 'note' }];

  it('names the row by its key', () => {
    const key = rowKey(columns, [7, 'Ann', null]);
    expect(key.values).toEqual({ id: 7 });
    expect(updatePreview('app', 'people', 'note', null, key, 'postgres')).toEqual({ sql: 'UPDATE app.people\nSET note = NULL\nWHERE id = 7', warning: null });
  });

  it('keeps a large key exact', () => {
    const key = rowKey(columns, [9007199254740993n, 'x', null]);
    expect(updatePreview('s', 't', 'name', "O'Brien", key, 'postgres').sql).toBe("UPDATE s.t\nSET name = 'O''Brien'\nWHERE id = 9007199254740993");
    expect(stringifyJson({ primary_key: key.values })).toBe('{"primary_key":{"id":9007199254740993}}');
  });

  // MariaDB reads '\ ' as ' ' unless NO_BACKSLASH_ESCAPES is on; PostgreSQL and SQLite keep the backslash.
  it.each<['mysql' | 'postgres' | 'sqlite', string]>([
    ['mysql', "SET note = 'front \\\\ back, O''Brien'"],
    ['postgres', "SET note = E'front \\\\ back, O''Brien'"],
    ['sqlite', "SET note = 'front \\ back, O''Brien'"],
  ])('writes a backslash as %s reads it', (family, set) => {
    const key = rowKey(columns, [1, 'Ann', null]);
    expect(updatePreview('s', 't', 'note', "front \\ back, O'Brien", key, family).sql.split('\n')[1]).toBe(set);
  });

  it('uses every column with IS NULL, and warns, without a key', () => {
    const plain = [{ name: 'a' }, { name: 'b' }, { name: 'c' }];
    const key = rowKey(plain, [1, null, 'x']);
    expect(updatePreview('s', 't', 'c', 42, key, 'postgres')).toEqual({
      sql: "UPDATE s.t\nSET c = 42\nWHERE a = 1\n  AND b IS NULL\n  AND c = 'x'",
      warning: NO_KEY_WARNING,
    });
  });
});

describe('export record counts', () => {
  it.each<['csv' | 'json' | 'sql', string, number]>([
    ['csv', '"id","name"\n1,a\n2,b\n', 2],
    ['csv', '"id","name"\n1,"two\nlines"\n2,b', 2],
    ['csv', '"id"\n', 0],
    ['csv', '', 0],
    ['json', '[{"id":1},{"id":2},{"id":3}]', 3],
    ['json', '{"id":1}', 0],
    ['json', 'not json', 0],
    ['sql', 'INSERT INTO t VALUES (1);\nINSERT INTO t VALUES (2);\n', 2],
    ['sql', "INSERT INTO t VALUES ('a;b');\n  \nINSERT INTO t VALUES (2);", 2],
    ['sql', '', 0],
  ])('%s %j → %i', (format, text, n) => {
    expect(exportRecordCount(format, text)).toBe(n);
  });
});

describe('pages and columns', () => {
  it('shows the range with thousands separators', () => {
    expect(showingText(5, 40, 240)).toBe('Showing 201–240 of 240 rows');
    expect(showingText(3, 50, 12345)).toBe('Showing 101–150 of 12,345 rows');
    expect(showingText(1, 0, 0)).toBe('No rows');
  });

  it('appends the columns the schema route lacks and reorders rows by name', () => {
    const merged = mergeColumns([{ name: 'id' }, { name: 'gone' }], [{ name: 'extra' }, { name: 'id' }], [['x', 1]]);
    expect(merged.columns.map((c) => c.name)).toEqual(['id', 'gone', 'extra']);
    expect(merged.rows).toEqual([[1, null, 'x']]);
  });
});

describe('exportLimitText', () => {
  it.each([
    [1_000_000, 2_400_000, 'Exported 1,000,000 of 2,400,000 rows: the export limit'],
    [100_000, 100_000, null],
    [5, null, null],
    [null, 9, null],
  ])('%j of %j', (exported, total, text) => {
    expect(exportLimitText(exported, total)).toBe(text);
  });
});

describe('what an export and a sort cover', () => {
  it.each([
    [3503, '3,503 rows: the whole table; the filter applies to the view only'],
    [1, '1 row: the whole table; the filter applies to the view only'],
    [null, 'The whole table; the filter applies to the view only'],
  ])('the whole table of %j rows', (rows, text) => {
    expect(wholeTableNote(rows)).toBe(text);
  });

  // A sort orders every row of the view only when one page holds them all.
  it.each([
    [347, 1, 50, true],
    [50, 1, 50, false],
    [11, 1, 11, false],
    [null, 1, 50, true],
    [null, 1, 12, false],
    [null, 3, 12, true],
  ])('total %j, page %i of %i rows: page only %j', (total, page, shown, pageOnly) => {
    expect(sortsOnePage(total, page, shown)).toBe(pageOnly);
  });

  it.each<[1 | -1, { shownRows: number; total: number | null } | undefined, string]>([
    [1, undefined, 'title ascending, sorted on this page'],
    [-1, { shownRows: 50, total: 3503 }, 'title descending, sorted on this page: the 50 rows shown, not all 3,503'],
    [1, { shownRows: 50, total: null }, 'title ascending, sorted on this page: the 50 rows shown, not the other pages'],
  ])('sort %i with %j', (dir, counts, text) => {
    expect(pageSortText('title', dir, counts)).toBe(text);
  });
});
