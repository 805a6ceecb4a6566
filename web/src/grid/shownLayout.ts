// What the grid shows of its columns and rows: widths fitted to the content
// (a column the user dragged keeps its width until the columns change), the
// cells' classes, the columns' shown order and the rows' order under the sort.
import { useMemo } from 'react';
import { columnWidths, isNumericColumn } from './columnLayout';
import type { GridColumn } from './copyFormats';
import { sortedOrder, sortKindOf } from './sortOrder';
import type { GridState } from './useGridState';

function positions(count: number): number[] {
  const out = new Array<number>(count);
  for (let i = 0; i < count; i++) out[i] = i;
  return out;
}

export function useShownLayout(columns: GridColumn[], rows: unknown[][], widths: number[] | undefined, grid: GridState) {
  const { sort, dragged, colOrder } = grid;
  const fitted = useMemo(() => widths ?? columnWidths(columns, rows), [widths, columns, rows]);
  const cellClasses = useMemo(() => columns.map((c, i) => (isNumericColumn(c, rows, i) ? 'zdb-grid-cell zdb-num' : 'zdb-grid-cell')), [columns, rows]);
  const shownWidths = useMemo(() => fitted.map((w, ci) => dragged[ci] ?? w), [fitted, dragged]);
  const shownCols = useMemo(() => (colOrder.length === columns.length ? colOrder : columns.map((_c, i) => i)), [colOrder, columns]);
  // Shown position to row index; selections refer to shown positions. Without
  // a sort the rows are not read: a large answer's rows become exact as they
  // are first read, and only those in view need to be before it is shown.
  const order = useMemo(() => {
    if (!sort) return positions(rows.length);
    return sortedOrder(
      rows.map((r) => r[sort.col]),
      sortKindOf(columns[sort.col]?.dataType),
      sort.dir,
    );
  }, [rows, columns, sort]);
  return { shownWidths, shownCols, cellClasses, order };
}
