// The data browser's pure rules: column widths, typed cell values, the
// UPDATE preview, export counts and the texts of loading and paging.
import { JsonNumber, stringifyJson } from '../api/json';
import { valueText } from '../grid/copyFormats';
import { stringLiteral, type SqlFamily } from '../grid/sqlText';

export const PAGE_SIZE = 50;
// The export route's own maximum: the page asks for the whole table.
export const EXPORT_ROW_LIMIT = 1_000_000;
export const MIN_DATA_WIDTH = 80;
export const MAX_DATA_WIDTH = 800;

export const FILTER_OPERATORS = ['=', '!=', '<', '>', '<=', '>=', 'LIKE', 'NOT LIKE', 'IS NULL', 'IS NOT NULL'] as const;
export type FilterOperator = (typeof FILTER_OPERATORS)[number];
export interface Filter {
  column: string;
  operator: FilterOperator;
  value: string;
}
export const takesNoValue = (op: string) => op === 'IS NULL' || op === 'IS NOT NULL';

// Conditions worth sending: a column, an operator, and a value unless the operator needs none.
export function appliedFilters(conditions: Filter[]): Filter[] {
  return conditions.filter((f) => f.column && f.operator && (takesNoValue(f.operator) || f.value !== ''));
}

const clamp = (n: number, lo: number, hi: number) => Math.max(lo, Math.min(hi, n));

function typeWidth(type: string): number {
  if (['bool', 'boolean', 'bit', 'tinyint(1)', 'serial', 'bigserial'].includes(type) || type.includes('int') || type.startsWith('number')) return 120;
  if (['date', 'time', 'timestamp', 'decimal', 'numeric', 'money', 'float', 'double', 'real'].some((w) => type.includes(w))) return 180;
  const sized = /^(?:var)?binary\((\d+)\)$/.exec(type);
  if (sized) return clamp((2 * Number(sized[1]) + 2) * 8 + 24, 120, 300);
  if (type.includes('blob') || type.includes('binary')) return 180;
  return 300;
}

// Starting width of a column from its declared type, wide enough for its header.
export function dataColumnWidth(name: string, dataType: string | undefined): number {
  const type = (dataType ?? '').trim().toLowerCase();
  const header = Math.max(name.length, type.length) * 8 + 24;
  return clamp(Math.max(typeWidth(type), header), MIN_DATA_WIDTH, MAX_DATA_WIDTH);
}

const JSON_NUMBER = /^-?(?:0|[1-9]\d*)(?:\.\d+)?(?:[eE][+-]?\d+)?$/;
// Every decimal of up to 15 significant digits survives a round trip through a double.
const EXACT_DIGITS = 15;

function significantDigits(literal: string): number {
  const mantissa = literal
    .replace(/^-/, '')
    .replace(/[eE].*$/, '')
    .replace('.', '');
  return mantissa.replace(/^0+/, '').length;
}

// The value a typed text stands for. Numbers whose digits a double would
// change go out with exactly the digits typed.
export function parseCellInput(text: string): unknown {
  if (text === '' || text.toLowerCase() === 'null') return null;
  if (text === 'true') return true;
  if (text === 'false') return false;
  if (text.trim() === '') return text;
  if (JSON_NUMBER.test(text)) {
    const n = Number(text);
    if (/^-?\d+$/.test(text)) return Number.isSafeInteger(n) ? n : BigInt(text);
    return significantDigits(text) > EXACT_DIGITS ? new JsonNumber(text) : n;
  }
  const n = Number(text);
  return Number.isFinite(n) ? n : text;
}

// The editor's starting text for a value.
export function editText(value: unknown): string {
  return valueText(value);
}

// Literals as the connection's server reads them: MariaDB and MySQL, unless
// NO_BACKSLASH_ESCAPES is on, drop a lone backslash, so it is written doubled.
function previewValue(value: unknown, family: SqlFamily): string {
  if (value === null || value === undefined) return 'NULL';
  if (typeof value === 'number' || typeof value === 'bigint' || typeof value === 'boolean' || value instanceof JsonNumber) return String(value);
  return stringLiteral(typeof value === 'object' ? stringifyJson(value) : String(value), family);
}

export interface RowKey {
  // Column name to the value as loaded.
  values: Record<string, unknown>;
  // True when the table has no primary key and every shown column identifies the row.
  allColumns: boolean;
}

export function rowKey(columns: Array<{ name: string; isPrimaryKey?: boolean }>, row: unknown[]): RowKey {
  const keys = columns.some((c) => c.isPrimaryKey) ? columns.filter((c) => c.isPrimaryKey) : columns;
  const values: Record<string, unknown> = {};
  for (const c of keys) values[c.name] = row[columns.indexOf(c)] ?? null;
  return { values, allColumns: !columns.some((c) => c.isPrimaryKey) };
}

export const NO_KEY_WARNING =
  'This table has no primary key: the row is found by all its shown columns. If another row is equal to it in all of them, the change is refused and nothing is changed.';

export function updatePreview(schema: string, table: string, column: string, value: unknown, key: RowKey, family: SqlFamily): { sql: string; warning: string | null } {
  const conditions = Object.entries(key.values).map(([name, v]) => (v === null || v === undefined ? `${name} IS NULL` : `${name} = ${previewValue(v, family)}`));
  const sql = `UPDATE ${schema}.${table}\nSET ${column} = ${previewValue(value, family)}\nWHERE ${conditions.join('\n  AND ')}`;
  return { sql, warning: key.allColumns ? NO_KEY_WARNING : null };
}

export type ExportFormat = 'csv' | 'json' | 'sql';

// CSV records, not lines: a quoted value may hold line breaks.
function csvRecords(text: string): number {
  let lines = 1;
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '"') quoted = !quoted;
    else if (c === '\n' && !quoted) lines++;
  }
  return lines;
}

// Records in an exported file, for the result dialog.
// Said when the file holds fewer rows than the table; null when it holds them all or the table was not counted.
export function exportLimitText(exported: number | null, total: number | null): string | null {
  if (exported === null || total === null || total <= exported) return null;
  return `Exported ${count(exported)} of ${count(total)} rows: the export limit`;
}

export function exportRecordCount(format: ExportFormat, text: string): number {
  if (format === 'csv') {
    const body = text.replace(/\r?\n$/, '');
    return body === '' ? 0 : Math.max(0, csvRecords(body) - 1);
  }
  if (format === 'json') {
    try {
      const parsed: unknown = JSON.parse(text);
      return Array.isArray(parsed) ? parsed.length : 0;
    } catch {
      return 0;
    }
  }
  return text.split(/;[ \t]*\r?\n/).filter((s) => s.trim() !== '').length;
}

export const count = (n: number | bigint) => n.toLocaleString('en-US');

// The hint under "Loading <table>…", after 5 s.
export function loadingHint(elapsedMs: number, view: boolean, estimate: number | null | undefined): string | null {
  if (elapsedMs < 5000) return null;
  if (view) return estimate && estimate > 0 ? `Materializing view (~${count(estimate)} rows) — this can take a while` : 'Materializing view — this can take a while';
  if (estimate && estimate > 100_000) return `Scanning through ~${count(estimate)} rows`;
  if (elapsedMs < 30_000) return 'Large dataset — this might take a moment';
  return 'Still working... the database is processing a heavy query';
}

// The export takes the whole table, never the filtered view; said wherever a filter could make it look otherwise.
export function wholeTableNote(tableRows: number | null): string {
  const rest = 'the whole table; the filter applies to the view only';
  if (tableRows === null) return `${rest[0].toUpperCase()}${rest.slice(1)}`;
  return `${count(tableRows)} ${tableRows === 1 ? 'row' : 'rows'}: ${rest}`;
}

// A header sort orders the loaded page only; it orders every row of the view
// only when they all fit on one page. Without a count, a full page or a later
// one stands for more rows.
export function sortsOnePage(total: number | null, page: number, shownRows: number): boolean {
  return total !== null ? total > PAGE_SIZE : page > 1 || shownRows >= PAGE_SIZE;
}

const PAGE_SORT = 'sorted on this page';

// Beside the pager, and (with the counts) on the header's sort mark.
export function pageSortText(column: string, dir: 1 | -1, counts?: { shownRows: number; total: number | null }): string {
  const text = `${column} ${dir === 1 ? 'ascending' : 'descending'}, ${PAGE_SORT}`;
  if (!counts) return text;
  const of = counts.total === null ? 'not the other pages' : `not all ${count(counts.total)}`;
  return `${text}: the ${count(counts.shownRows)} rows shown, ${of}`;
}

export function pageCount(total: number): number {
  return Math.max(1, Math.ceil(total / PAGE_SIZE));
}

export function showingText(page: number, shown: number, total: number): string {
  if (total === 0) return 'No rows';
  const first = (page - 1) * PAGE_SIZE + 1;
  return `Showing ${count(first)}–${count(first + Math.max(shown, 1) - 1)} of ${count(total)} rows`;
}

// The schema route's columns, then any the page has that it lacks; each
// row rearranged to that order by name.
export function mergeColumns<C extends { name: string }>(listed: C[], pageColumns: C[], rows: unknown[][]): { columns: C[]; rows: unknown[][] } {
  const columns = [...listed, ...pageColumns.filter((c) => !listed.some((l) => l.name === c.name))];
  const at = columns.map((c) => pageColumns.findIndex((p) => p.name === c.name));
  return { columns, rows: rows.map((r) => at.map((i) => (i >= 0 ? (r[i] ?? null) : null))) };
}
