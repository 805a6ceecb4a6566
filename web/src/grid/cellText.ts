import { stringifyJson } from '../api/json';

export const CELL_TEXT_LIMIT = 200;

// What a grid cell shows: NULL, JSON for objects, exact digits for large
// integers, and long texts cut short.
export function cellText(value: unknown, limit = CELL_TEXT_LIMIT): string {
  let text: string;
  if (value === null || value === undefined) text = 'NULL';
  else if (typeof value === 'object') text = stringifyJson(value);
  else text = String(value);
  return text.length > limit ? `${text.slice(0, limit)}…` : text;
}

function rank(v: unknown): number {
  if (v === null || v === undefined) return 0;
  if (typeof v === 'number' || typeof v === 'bigint') return 1;
  if (typeof v === 'boolean') return 2;
  return 3;
}

// Client-side sort order: nulls first, numbers by value (large integers too), then text.
export function compareCells(a: unknown, b: unknown): number {
  const ra = rank(a);
  const rb = rank(b);
  if (ra !== rb) return ra - rb;
  if (ra === 1) {
    const x = a as number | bigint;
    const y = b as number | bigint;
    return x < y ? -1 : x > y ? 1 : 0;
  }
  if (ra === 0) return 0;
  const sa = typeof a === 'object' ? stringifyJson(a) : String(a);
  const sb = typeof b === 'object' ? stringifyJson(b) : String(b);
  return sa < sb ? -1 : sa > sb ? 1 : 0;
}

export const TOOLTIP_LIMIT = 4096;

// Characters a grid column shows before its text is cut by the cell's width.
const CELL_WIDTH_CHARS = 22;

// The full value of a cell whose text does not fit, for its hover text.
export function tooltipText(value: unknown): string | undefined {
  if (value === null || value === undefined) return undefined;
  const line = typeof value === 'object' ? stringifyJson(value) : String(value);
  if (line.length <= CELL_WIDTH_CHARS && !line.includes('\n')) return undefined;
  const text = typeof value === 'object' ? stringifyJson(value, 2) : line;
  return text.length > TOOLTIP_LIMIT ? `${text.slice(0, TOOLTIP_LIMIT)}…` : text;
}
