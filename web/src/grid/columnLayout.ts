import { cellText } from './cellText';
import type { GridColumn } from './copyFormats';

export const MIN_COLUMN_WIDTH = 64;
export const MAX_COLUMN_WIDTH = 480;
// Rows read to size the columns; a large answer is not scanned whole.
export const SIZING_SAMPLE = 200;
// Average advance of the grid font (13 px) per character, and the cell's padding and border.
const CHAR_PX = 7.4;
const CELL_PAD_PX = 19;
const PK_BADGE_PX = 28;
const SORT_MARK_PX = 16;

// An array of numbers ("integer[]", "numeric(10,2)[]") is shown as text.
const NUMERIC_TYPE = /^((tiny|small|medium|big)?int(eger)?|u?int\d+|numeric|decimal|dec|real|float\d*|double|money|smallmoney|number|serial|bigserial|smallserial|oid)\b(?!.*\[)/i;

// Numbers line up on the right: a numeric declared type, or, without a type,
// values that are numbers.
export function isNumericColumn(column: GridColumn, rows: unknown[][], index: number): boolean {
  const type = (column.dataType ?? '').trim();
  if (type) return NUMERIC_TYPE.test(type);
  let seen = 0;
  for (let r = 0; r < rows.length && r < SIZING_SAMPLE; r++) {
    const v = rows[r][index];
    if (v === null || v === undefined) continue;
    if (typeof v !== 'number' && typeof v !== 'bigint') return false;
    seen++;
  }
  return seen > 0;
}

function textWidth(chars: number): number {
  return Math.ceil(chars * CHAR_PX) + CELL_PAD_PX;
}

// Each column as wide as its header and the longest value of the first rows,
// within limits, so timestamps and ids show whole and long texts are cut.
export function columnWidths(columns: GridColumn[], rows: unknown[][]): number[] {
  return columns.map((c, ci) => {
    let longest = 0;
    for (let r = 0; r < rows.length && r < SIZING_SAMPLE; r++) {
      const text = cellText(rows[r][ci], 80);
      const cut = text.indexOf('\n');
      const length = cut === -1 ? text.length : cut;
      if (length > longest) longest = length;
    }
    const head = textWidth(c.name.length) + (c.isPrimaryKey ? PK_BADGE_PX : 0) + SORT_MARK_PX;
    const body = textWidth(longest);
    return Math.max(MIN_COLUMN_WIDTH, Math.min(MAX_COLUMN_WIDTH, Math.max(head, body)));
  });
}
