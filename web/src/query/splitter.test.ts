import { describe, expect, it } from 'vitest';
import { allStatementsText, currentStatementText, splitStatements } from './splitter';

const texts = (sql: string, type: string) => splitStatements(sql, type).map((s) => s.text);

describe('splitStatements', () => {
  it.each([
    {
      name: 'MySQL DELIMITER $$ procedure, then the default delimiter again',
      type: 'mysql',
      sql: 'DELIMITER $$\nCREATE PROCEDURE p()\nBEGIN\n  SELECT 1;\n  SELECT 2;\nEND$$\nDELIMITER ;\nCALL p();\nSELECT 3;',
      want: ['CREATE PROCEDURE p()\nBEGIN\n  SELECT 1;\n  SELECT 2;\nEND', 'CALL p()', 'SELECT 3'],
    },
    {
      name: 'BEGIN … END; block kept whole',
      type: 'oracle',
      sql: 'BEGIN\n  UPDATE a SET x = 1;\n  DELETE FROM b;\nEND;\nSELECT 1 FROM dual;',
      want: ['BEGIN\n  UPDATE a SET x = 1;\n  DELETE FROM b;\nEND;', 'SELECT 1 FROM dual'],
    },
    {
      name: 'BEGIN TRANSACTION; without END keeps the rest together',
      type: 'mssql',
      sql: 'BEGIN TRANSACTION;\nUPDATE a SET x = 1;\nCOMMIT;',
      want: ['BEGIN TRANSACTION;\nUPDATE a SET x = 1;\nCOMMIT'],
    },
    {
      name: 'GO with a repeat count separates batches and is not sent',
      type: 'sqlserver',
      sql: 'SELECT 1\nGO 5\nSELECT 2\n  go  \nSELECT 3',
      want: ['SELECT 1', 'SELECT 2', 'SELECT 3'],
    },
    { name: 'GO is an identifier elsewhere', type: 'postgres', sql: 'SELECT 1\nGO\n;SELECT 2', want: ['SELECT 1\nGO', 'SELECT 2'] },
    { name: '"#" comments for MySQL', type: 'mysql', sql: '# note; here\nSELECT 1; # tail\nSELECT 2', want: ['SELECT 1', 'SELECT 2'] },
    { name: '"#" is code elsewhere', type: 'postgres', sql: "SELECT '{1}'::jsonb #> '{}'; SELECT 2", want: ["SELECT '{1}'::jsonb #> '{}'", 'SELECT 2'] },
    { name: 'comment-only text', type: 'postgres', sql: '-- one\n/* two; three */\n  -- four', want: [] },
    { name: 'semicolons inside quotes', type: 'sqlite', sql: `SELECT 'a;''b'; SELECT "x;y" FROM t`, want: [`SELECT 'a;''b'`, 'SELECT "x;y" FROM t'] },
    { name: 'MySQL backslash escape in a string', type: 'mysql', sql: "SELECT 'a\\';b'; SELECT 2", want: ["SELECT 'a\\';b'", 'SELECT 2'] },
    {
      name: 'PostgreSQL dollar-quoted body',
      type: 'postgres',
      sql: 'CREATE FUNCTION f() RETURNS int AS $fn$ SELECT 1; $fn$ LANGUAGE sql; SELECT 2',
      want: ['CREATE FUNCTION f() RETURNS int AS $fn$ SELECT 1; $fn$ LANGUAGE sql', 'SELECT 2'],
    },
    { name: 'a leading comment is not part of the statement', type: 'postgres', sql: '-- why\nSELECT 1 -- inline\n;', want: ['SELECT 1 -- inline'] },
  ])('$name', ({ sql, type, want }) => {
    expect(texts(sql, type)).toEqual(want);
  });
});

describe('PostgreSQL statements cut where its parser ends them', () => {
  it.each(['BEGIN', 'begin transaction', 'BEGIN WORK', 'BEGIN ISOLATION LEVEL SERIALIZABLE', 'BEGIN READ ONLY', 'BEGIN\n'])(
    'transaction start "%s;" is a statement of its own',
    (begin) => {
      expect(texts(`${begin};\nSELECT 1;\nCOMMIT;\nSELECT 2;`, 'postgres')).toEqual([begin.trim(), 'SELECT 1', 'COMMIT', 'SELECT 2']);
    },
  );

  it.each([
    {
      name: 'rule actions in parentheses',
      sql: 'CREATE RULE r AS ON INSERT TO t DO INSTEAD (DELETE FROM t; DELETE FROM u);\nSELECT 1',
      want: ['CREATE RULE r AS ON INSERT TO t DO INSTEAD (DELETE FROM t; DELETE FROM u)', 'SELECT 1'],
    },
    { name: 'nested block comments', sql: '/* a /* b */ c; */ SELECT 1; SELECT /* x /* y */ ; */ 2', want: ['SELECT 1', 'SELECT /* x /* y */ ; */ 2'] },
    {
      name: 'BEGIN ATOMIC body with CASE ... END inside',
      sql: 'CREATE FUNCTION f(x int) RETURNS int LANGUAGE sql\nBEGIN /* body */ ATOMIC\n  SELECT CASE WHEN x > 0 THEN 1 ELSE 0 END;\n  SELECT 2;\nEND;\nSELECT 3',
      want: ['CREATE FUNCTION f(x int) RETURNS int LANGUAGE sql\nBEGIN /* body */ ATOMIC\n  SELECT CASE WHEN x > 0 THEN 1 ELSE 0 END;\n  SELECT 2;\nEND', 'SELECT 3'],
    },
    { name: 'CASE ... END outside a body', sql: 'SELECT CASE WHEN a THEN 1 END FROM t; SELECT 2', want: ['SELECT CASE WHEN a THEN 1 END FROM t', 'SELECT 2'] },
    { name: 'dollar tags, and $1 as a parameter', sql: 'SELECT $1; SELECT $a$;$a$, $$;$$; SELECT 3', want: ['SELECT $1', 'SELECT $a$;$a$, $$;$$', 'SELECT 3'] },
    { name: "an escape string's \\'", sql: "SELECT E'it\\'s; ok'; SELECT 'a\\'; SELECT 3", want: ["SELECT E'it\\'s; ok'", "SELECT 'a\\'", 'SELECT 3'] },
    { name: 'words that hold BEGIN or END', sql: 'SELECT begin_at, "end" FROM t_end; SELECT 2', want: ['SELECT begin_at, "end" FROM t_end', 'SELECT 2'] },
    { name: 'empty statements', sql: ';; SELECT 1;;', want: ['SELECT 1'] },
  ])('$name', ({ sql, want }) => {
    expect(texts(sql, 'postgres')).toEqual(want);
  });

  it('Redshift also reads BEGIN as a transaction start', () => {
    expect(texts('BEGIN;\nSELECT 1;\nEND;', 'redshift')).toEqual(['BEGIN', 'SELECT 1', 'END']);
  });
});

describe('what Run sends', () => {
  const sql = 'SELECT 1;\n-- a note\nSELECT 2;\n\nSELECT 3';
  it.each([
    { name: 'cursor inside the second statement', cursor: sql.indexOf('SELECT 2') + 3, want: 'SELECT 2' },
    { name: 'cursor on a comment line', cursor: sql.indexOf('a note'), want: '' },
    { name: 'cursor on the blank line after a statement', cursor: sql.indexOf('\n\nSELECT 3') + 1, want: 'SELECT 2' },
    { name: 'cursor at the very start', cursor: 0, want: 'SELECT 1' },
    { name: 'cursor at the end', cursor: sql.length, want: 'SELECT 3' },
  ])('$name', ({ cursor, want }) => {
    expect(currentStatementText(sql, cursor, 'postgres')).toBe(want);
  });

  it.each([
    { name: 'one whole statement selected', from: 0, to: 'SELECT 1;'.length, want: 'SELECT 1' },
    { name: 'part of one statement', from: 0, to: 'SELECT'.length, want: 'SELECT' },
    {
      name: 'the tail of one and the head of the next',
      from: sql.indexOf('1;'),
      to: sql.indexOf('SELECT 2') + 'SELECT'.length,
      want: '1;\nSELECT',
    },
    { name: 'everything', from: 0, to: sql.length, want: 'SELECT 1;\nSELECT 2;\nSELECT 3' },
  ])('selection: $name', ({ from, to, want }) => {
    expect(currentStatementText(sql, from, 'postgres', { from, to })).toBe(want);
    expect(allStatementsText(sql, 'postgres', { from, to })).toBe(want);
  });

  it.each([
    { type: 'mysql', sql: 'SELECT 1;\nDELIMITER $$\nSELECT 2$$', line: 'DELIMITER' },
    { type: 'mysql', sql: 'SELECT 1;\n  # hash\nSELECT 2', line: 'hash' },
    { type: 'mssql', sql: 'SELECT 1\nGO\nSELECT 2', line: 'GO' },
  ])('$type: the cursor on a "$line" line runs nothing', ({ type, sql: text, line }) => {
    expect(currentStatementText(text, text.indexOf(line) + 1, type)).toBe('');
  });

  it('Run All without a selection sends the whole text', () => {
    expect(allStatementsText(sql, 'postgres', null)).toBe(sql);
  });
});
