// The text formats a grid selection is copied in.
import { stringifyJson } from '../api/json';
import { quoteIdentifier, sqlFamilyOf, sqlValue } from './sqlText';

export type CopyFormat = 'raw' | 'tsv' | 'csv' | 'markdown' | 'json-objects' | 'json-arrays' | 'sql-insert' | 'where-in';

// A key hint as Apple's glyphs and as key names for other platforms.
export interface KeyHint {
  apple: string;
  elsewhere: string;
}

export const TEXT_FORMATS: Array<{ id: CopyFormat; label: string; hint?: KeyHint }> = [
  { id: 'raw', label: 'Raw (no escaping)', hint: { apple: '⌘C', elsewhere: 'Ctrl+C' } },
  { id: 'tsv', label: 'TSV (Excel / Sheets)' },
  { id: 'csv', label: 'CSV (RFC 4180)' },
  { id: 'markdown', label: 'Markdown table' },
  { id: 'json-objects', label: 'JSON — objects' },
  { id: 'json-arrays', label: 'JSON — arrays' },
];

export interface GridColumn {
  name: string;
  dataType?: string;
  isPrimaryKey?: boolean;
}

export interface CopySource {
  columns: GridColumn[];
  rows: unknown[][];
  schema?: string | null;
  table?: string | null;
  databaseType?: string | null;
  includeHeaders?: boolean;
}

export function primaryKeyColumns(columns: GridColumn[]): GridColumn[] {
  return columns.filter((c) => c.isPrimaryKey);
}

// The SQL formats on offer: INSERT needs a known table, WHERE IN also exactly one key column.
export function sqlFormats(source: Pick<CopySource, 'columns' | 'schema' | 'table'>): Array<{ id: CopyFormat; label: string }> {
  if (!source.schema || !source.table) return [];
  const out: Array<{ id: CopyFormat; label: string }> = [{ id: 'sql-insert', label: 'SQL INSERT' }];
  const keys = primaryKeyColumns(source.columns);
  if (keys.length === 1) out.push({ id: 'where-in', label: `WHERE ${keys[0].name} IN (…)` });
  return out;
}

export function valueText(value: unknown): string {
  if (value === null || value === undefined) return '';
  if (typeof value === 'boolean') return value ? 'true' : 'false';
  if (typeof value === 'number' || typeof value === 'bigint') return value.toString();
  if (typeof value === 'object') return stringifyJson(value);
  return String(value);
}

const quoted = (text: string) => `"${text.replace(/"/g, '""')}"`;
const tsvCell = (text: string) => (/[\t\n\r"]/.test(text) ? quoted(text) : text);
export const csvField = (text: string) => (/[,"\n\r]/.test(text) ? quoted(text) : text);
const markdownCell = (text: string) => text.replace(/\|/g, '\\|').replace(/\r\n|\r|\n/g, '<br>');

function markdownLine(cells: string[]): string {
  return `| ${cells.join(' | ')} |`;
}

export function formatCopy(format: CopyFormat, source: CopySource): string {
  const { columns, rows } = source;
  const names = columns.map((c) => c.name);
  const texts = () => rows.map((r) => columns.map((_c, i) => valueText(r[i])));
  switch (format) {
    case 'raw':
      if (rows.length === 1 && columns.length === 1) return valueText(rows[0][0]);
      return texts()
        .map((r) => r.join('\t'))
        .join('\n');
    case 'tsv': {
      const lines = texts().map((r) => r.map(tsvCell).join('\t'));
      if (source.includeHeaders) lines.unshift(names.map(tsvCell).join('\t'));
      return lines.join('\r\n');
    }
    case 'csv': {
      const lines = texts().map((r) => r.map(csvField).join(','));
      if (source.includeHeaders) lines.unshift(names.map(quoted).join(','));
      return lines.join('\r\n');
    }
    case 'markdown':
      return [markdownLine(names.map(markdownCell)), markdownLine(names.map(() => '---')), ...texts().map((r) => markdownLine(r.map(markdownCell)))].join('\n');
    case 'json-objects':
      return stringifyJson(
        rows.map((r) => Object.fromEntries(columns.map((c, i) => [c.name, r[i] === undefined ? null : r[i]]))),
        2,
      );
    case 'json-arrays':
      return stringifyJson(rows.map((r) => columns.map((_c, i) => (r[i] === undefined ? null : r[i]))));
    case 'sql-insert':
      return sqlInsert(source);
    case 'where-in':
      return whereIn(source);
  }
}

function sqlInsert({ columns, rows, schema, table, databaseType }: CopySource): string {
  if (!schema || !table || rows.length === 0 || columns.length === 0) return '';
  const family = sqlFamilyOf(databaseType);
  const target = `${quoteIdentifier(schema, family)}.${quoteIdentifier(table, family)}`;
  const list = columns.map((c) => quoteIdentifier(c.name, family)).join(', ');
  return rows.map((r) => `INSERT INTO ${target} (${list}) VALUES (${columns.map((_c, i) => sqlValue(r[i], family)).join(', ')});`).join('\n');
}

function whereIn({ columns, rows, databaseType }: CopySource): string {
  const keys = primaryKeyColumns(columns);
  if (keys.length !== 1 || rows.length === 0) return '';
  const at = columns.indexOf(keys[0]);
  const family = sqlFamilyOf(databaseType);
  return `WHERE ${quoteIdentifier(keys[0].name, family)} IN (${rows.map((r) => sqlValue(r[at], family)).join(', ')})`;
}
