import { describe, expect, it } from 'vitest';
import { formatCopy, sqlFormats, type CopySource, type GridColumn } from './copyFormats';
import { clickRowBox, EMPTY_SELECTION, enterCell, pressCell, release, selectedPositions } from './selection';

const cols: GridColumn[] = [{ name: 'id', isPrimaryKey: true }, { name: 'note' }];

function copy(format: Parameters<typeof formatCopy>[0], rows: unknown[][], extra: Partial<CopySource> = {}) {
  return formatCopy(format, { columns: cols, rows, ...extra });
}

describe('copy formats', () => {
  it.each([
    { name: 'a comma is quoted in CSV', format: 'csv', rows: [[1, 'a,b']], want: '1,"a,b"' },
    { name: 'a comma is left alone in TSV', format: 'tsv', rows: [[1, 'a,b']], want: '1\ta,b' },
    { name: 'a tab is quoted in TSV', format: 'tsv', rows: [[1, 'a\tb']], want: '1\t"a\tb"' },
    { name: 'a double quote is doubled in CSV', format: 'csv', rows: [[1, 'say "hi"']], want: '1,"say ""hi"""' },
    {
      name: 'CSV lines end in CR LF, headers quoted',
      format: 'csv',
      rows: [
        [1, null],
        [2, 'x'],
      ],
      headers: true,
      want: '"id","note"\r\n1,\r\n2,x',
    },
    {
      name: 'raw joins rows without escaping',
      format: 'raw',
      rows: [
        [1, 'a\tb'],
        [2, true],
      ],
      want: '1\ta\tb\n2\ttrue',
    },
    { name: 'markdown escapes bars and line breaks', format: 'markdown', rows: [[1, 'a|b\nc']], want: '| id | note |\n| --- | --- |\n| 1 | a\\|b<br>c |' },
    { name: 'JSON arrays keep large integers exact', format: 'json-arrays', rows: [[9007199254740993n, { k: 1 }]], want: '[[9007199254740993,{"k":1}]]' },
    { name: 'JSON objects fill missing values with null', format: 'json-objects', rows: [[1]], want: '[\n  {\n    "id": 1,\n    "note": null\n  }\n]' },
    { name: 'raw shows large integers exactly', format: 'raw', rows: [[-9007199254740993n, 'x']], want: '-9007199254740993\tx' },
  ] as const)('$name', ({ format, rows, want, ...rest }) => {
    expect(copy(format, rows as unknown as unknown[][], { includeHeaders: 'headers' in rest })).toBe(want);
  });

  it('one raw cell is its value alone, without a line break', () => {
    expect(formatCopy('raw', { columns: [{ name: 'v' }], rows: [['line\n']] })).toBe('line\n');
    expect(formatCopy('raw', { columns: [{ name: 'v' }], rows: [[{ a: [1] }]] })).toBe('{"a":[1]}');
  });

  it.each([
    { name: 'no table known', source: { columns: cols }, want: [] },
    { name: 'one key column', source: { columns: cols, schema: 's', table: 't' }, want: ['sql-insert', 'where-in'] },
    { name: 'two key columns', source: { columns: [...cols, { name: 'k2', isPrimaryKey: true }], schema: 's', table: 't' }, want: ['sql-insert'] },
    { name: 'no key column', source: { columns: [{ name: 'a' }], schema: 's', table: 't' }, want: ['sql-insert'] },
  ])('SQL formats offered: $name', ({ source, want }) => {
    expect(sqlFormats(source).map((f) => f.id)).toEqual(want);
  });

  it.each([
    { type: 'mysql', want: "INSERT INTO `s`.`t``x` (`id`, `note`) VALUES (1, 'it''s \\\\''); DROP TABLE t; --');" },
    { type: 'postgres', want: `INSERT INTO "s"."t\`x" ("id", "note") VALUES (1, E'it''s \\\\''); DROP TABLE t; --');` },
    { type: 'mssql', want: "INSERT INTO [s].[t`x] ([id], [note]) VALUES (1, N'it''s \\''); DROP TABLE t; --');" },
    { type: 'sqlite', want: `INSERT INTO "s"."t\`x" ("id", "note") VALUES (1, 'it''s \\''); DROP TABLE t; --');` },
  ])('SQL INSERT for $type keeps a hostile value inside its literal', ({ type, want }) => {
    const text = formatCopy('sql-insert', { columns: cols, rows: [[1, "it's \\'); DROP TABLE t; --"]], schema: 's', table: 't`x', databaseType: type });
    expect(text).toBe(want);
  });

  it('SQL INSERT writes NULL, booleans, BLOB placeholders and large integers', () => {
    const text = formatCopy('sql-insert', {
      columns: [{ name: 'a' }, { name: 'b' }, { name: 'c' }, { name: 'd' }],
      rows: [[null, true, '[BLOB]', 9007199254740993n]],
      schema: 's',
      table: 't',
      databaseType: 'sqlite',
    });
    expect(text).toBe('INSERT INTO "s"."t" ("a", "b", "c", "d") VALUES (NULL, TRUE, NULL /* BLOB */, 9007199254740993);');
  });

  it('WHERE IN lists the key values of the selected rows', () => {
    expect(
      copy(
        'where-in',
        [
          [1, 'x'],
          ["o'k", 'y'],
        ],
        { databaseType: 'mysql' },
      ),
    ).toBe("WHERE `id` IN (1, 'o''k')");
    expect(copy('where-in', [[1, 'x']], { columns: [{ name: 'a' }] })).toBe('');
  });
});

describe('selection', () => {
  it('shift-click on row 7 after row 3 selects rows 3 to 7', () => {
    const sel = clickRowBox(clickRowBox(EMPTY_SELECTION, 3, false), 7, true);
    expect(selectedPositions(sel, 10, 2).rows).toEqual([3, 4, 5, 6, 7]);
    expect(selectedPositions(clickRowBox(sel, 5, false), 10, 2).rows).toEqual([3, 4, 6, 7]);
  });

  it('a rectangle past the last row after a page change copies only existing rows', () => {
    let sel = pressCell(EMPTY_SELECTION, { row: 1, col: 0 }, false);
    sel = release(enterCell(sel, { row: 8, col: 5 }));
    const rows = [
      [1, 'a'],
      [2, 'b'],
      [3, 'c'],
    ];
    const { rows: r, cols: c } = selectedPositions(sel, rows.length, cols.length);
    const picked = r.map((i) => c.map((j) => rows[i][j]));
    expect(formatCopy('raw', { columns: c.map((j) => cols[j]), rows: picked })).toBe('2\tb\n3\tc');
  });
});
