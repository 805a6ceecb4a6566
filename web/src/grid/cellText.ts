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
