// @vitest-environment node
// Copied INSERT text replayed through each server's own command-line client:
// every value comes back byte for byte and nothing else runs.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { formatCopy } from './copyFormats';

const HOSTILE: unknown[] = [
  "\\'); DROP TABLE t; --",
  "'); DROP TABLE t; --",
  'trailing backslash\\',
  '\\',
  "''",
  "\\'",
  "\\\\''",
  'line one\nline two\r\nline three\r',
  'tab\there',
  'héllo ✓ 日本語 🚀',
  '$$ dollar $$ quoted $tag$',
  '`backquote` and "double"',
  '\u001a control-Z',
  '',
];

function env(prefix: string): Record<string, string> {
  const names = ['HOST', 'PORT', 'USER', 'PASSWORD', 'DB'];
  const values = Object.fromEntries(names.map((n) => [n, process.env[`ZEVRINDB_TEST_${prefix}_${n}`] ?? '']));
  const missing = names.filter((n) => !values[n]);
  if (missing.length) throw new Error(`the test server is not configured: ${missing.map((n) => `ZEVRINDB_TEST_${prefix}_${n}`).join(', ')} unset (run through scripts/test)`);
  return values;
}

const hex = (text: string) => Buffer.from(text, 'utf8').toString('hex').toUpperCase();
const suffix = `${process.pid}_${Date.now().toString(36)}`;
const tmp = mkdtempSync(path.join(tmpdir(), 'zevrindb-replay-'));
afterAll(() => rmSync(tmp, { recursive: true, force: true }));

interface Client {
  type: string;
  schema: () => string;
  run: (sql: string) => string;
  hexOf: (column: string) => string;
  bigintType: string;
}

const clients: Client[] = [
  {
    type: 'postgres',
    schema: () => 'public',
    run(sql) {
      const pg = env('PG');
      return execFileSync('psql', ['-X', '-q', '-At', '-v', 'ON_ERROR_STOP=1', '-h', pg.HOST, '-p', pg.PORT, '-U', pg.USER, '-d', pg.DB], {
        input: sql,
        env: { ...process.env, PGPASSWORD: pg.PASSWORD },
      }).toString();
    },
    hexOf: (c) => `upper(encode(convert_to(${c}, 'UTF8'), 'hex'))`,
    bigintType: 'bigint',
  },
  {
    type: 'mariadb',
    schema: () => env('MYSQL').DB,
    run(sql) {
      const my = env('MYSQL');
      return execFileSync('mariadb', ['--batch', '--skip-column-names', '-h', my.HOST, '-P', my.PORT, '-u', my.USER, my.DB], {
        input: sql,
        env: { ...process.env, MYSQL_PWD: my.PASSWORD },
      }).toString();
    },
    hexOf: (c) => `HEX(${c})`,
    bigintType: 'BIGINT',
  },
  {
    type: 'sqlite',
    schema: () => 'main',
    run(sql) {
      return execFileSync('sqlite3', ['-bail', path.join(tmp, 'replay.db')], { input: sql }).toString();
    },
    hexOf: (c) => `hex(${c})`,
    bigintType: 'INTEGER',
  },
];

describe.each(clients)('copied SQL INSERT replayed by the $type client', (client) => {
  it('recreates every value and touches no other table', () => {
    const target = `w28_copy_${suffix}`;
    const sentinel = 't';
    const textType = client.type === 'mariadb' ? 'LONGTEXT CHARACTER SET utf8mb4' : 'TEXT';
    client.run(
      [
        `DROP TABLE IF EXISTS ${target};`,
        `CREATE TABLE ${target} (id INTEGER PRIMARY KEY, v ${textType}, n ${client.bigintType});`,
        `CREATE TABLE IF NOT EXISTS ${sentinel} (id INTEGER);`,
        `DELETE FROM ${sentinel};`,
        `INSERT INTO ${sentinel} VALUES (42);`,
      ].join('\n'),
    );
    const rows = HOSTILE.map((v, i) => [i + 1, v, i === 0 ? 9007199254740993n : -9223372036854775807n]);
    const script = formatCopy('sql-insert', {
      columns: [{ name: 'id', isPrimaryKey: true }, { name: 'v' }, { name: 'n' }],
      rows,
      schema: client.schema(),
      table: target,
      databaseType: client.type,
    });
    const charset = client.type === 'mariadb' ? 'SET NAMES utf8mb4;\n' : '';
    client.run(charset + script);
    const back = client
      .run(`${charset}SELECT id, ${client.hexOf('v')}, n FROM ${target} ORDER BY id;`)
      .trim()
      .split('\n')
      .map((line) => line.split(/[|\t]/));
    expect(back).toEqual(rows.map(([id, v, n]) => [String(id), hex(v as string), String(n)]));
    expect(client.run(`SELECT id FROM ${sentinel};`).trim()).toBe('42');
    client.run(`DROP TABLE ${target};`);
  });
});
