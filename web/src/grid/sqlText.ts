// SQL names and values written for the connection's own server, so that the
// copied text recreates exactly the value and can never end a literal early.
import { stringifyJson } from '../api/json';

export type SqlFamily = 'mysql' | 'postgres' | 'mssql' | 'sqlite' | 'oracle' | 'ansi';

export function sqlFamilyOf(databaseType: string | null | undefined): SqlFamily {
  switch ((databaseType ?? '').toLowerCase()) {
    case 'mysql':
    case 'mariadb':
      return 'mysql';
    case 'postgres':
    case 'postgresql':
    case 'redshift':
      return 'postgres';
    case 'mssql':
    case 'sqlserver':
    case 'sql-server':
      return 'mssql';
    case 'sqlite':
    case 'sqlite3':
      return 'sqlite';
    case 'oracle':
      return 'oracle';
    default:
      return 'ansi';
  }
}

export function quoteIdentifier(name: string, family: SqlFamily): string {
  switch (family) {
    case 'mysql':
      return `\`${name.replace(/`/g, '``')}\``;
    case 'mssql':
      return `[${name.replace(/]/g, ']]')}]`;
    default:
      return `"${name.replace(/"/g, '""')}"`;
  }
}

const MYSQL_ESCAPES: Record<string, string> = { '\\': '\\\\', "'": "''", '\0': '\\0', '\x1a': '\\Z', '\r': '\\r', '\n': '\\n' };

// Command-line clients read scripts by line and drop a carriage return before
// a line feed, so a literal carries it as a character call instead.
function withCarriageReturns(text: string, quote: (part: string) => string, join: string): string {
  return text.split('\r').map(quote).join(join);
}

export function stringLiteral(text: string, family: SqlFamily): string {
  switch (family) {
    case 'mysql':
      // Quotes doubled rather than backslashed: the text stays inside its
      // literal under NO_BACKSLASH_ESCAPES too. \x1a is MySQL's Ctrl+Z escape.
      // eslint-disable-next-line no-control-regex
      return `'${text.replace(/[\\'\0\x1a\r\n]/g, (c) => MYSQL_ESCAPES[c])}'`;
    case 'postgres':
      if (!/[\\\r]/.test(text)) return `'${text.replace(/'/g, "''")}'`;
      return `E'${text.replace(/\\/g, '\\\\').replace(/'/g, "''").replace(/\r/g, '\\r')}'`;
    case 'mssql':
      return withCarriageReturns(text, (part) => `N'${part.replace(/'/g, "''")}'`, ' + NCHAR(13) + ');
    case 'oracle':
      return withCarriageReturns(text, (part) => `'${part.replace(/'/g, "''")}'`, ' || CHR(13) || ');
    default:
      return withCarriageReturns(text, (part) => `'${part.replace(/'/g, "''")}'`, ' || char(13) || ');
  }
}

export const BLOB_PLACEHOLDER = '[BLOB]';

export function sqlValue(value: unknown, family: SqlFamily): string {
  if (value === null || value === undefined) return 'NULL';
  if (typeof value === 'boolean') {
    if (family === 'mssql') return value ? '1' : '0';
    return value ? 'TRUE' : 'FALSE';
  }
  if (typeof value === 'bigint') return value.toString();
  if (typeof value === 'number') return Number.isFinite(value) ? String(value) : 'NULL';
  if (value === BLOB_PLACEHOLDER) return 'NULL /* BLOB */';
  if (typeof value === 'object') return stringLiteral(stringifyJson(value), family);
  return stringLiteral(String(value), family);
}
