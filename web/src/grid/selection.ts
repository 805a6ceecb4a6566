// Selection of one grid, held as positions only; the data is read when copying.
export interface Cell {
  row: number;
  col: number;
}
export interface Rect {
  r1: number;
  c1: number;
  r2: number;
  c2: number;
}
export interface Selection {
  mode: 'none' | 'rows' | 'cells';
  rows: ReadonlySet<number>;
  rowAnchor: number | null;
  cellAnchor: Cell | null;
  rect: Rect | null;
  pendingRect: Rect | null;
  dragging: boolean;
}

export const EMPTY_SELECTION: Selection = {
  mode: 'none',
  rows: new Set(),
  rowAnchor: null,
  cellAnchor: null,
  rect: null,
  pendingRect: null,
  dragging: false,
};

const rectOf = (a: Cell, b: Cell): Rect => ({
  r1: Math.min(a.row, b.row),
  c1: Math.min(a.col, b.col),
  r2: Math.max(a.row, b.row),
  c2: Math.max(a.col, b.col),
});

export function clickRowBox(sel: Selection, row: number, shift: boolean): Selection {
  const rows = new Set(sel.mode === 'rows' ? sel.rows : []);
  if (shift && sel.mode === 'rows' && sel.rowAnchor !== null) {
    const [lo, hi] = sel.rowAnchor <= row ? [sel.rowAnchor, row] : [row, sel.rowAnchor];
    for (let r = lo; r <= hi; r++) rows.add(r);
    return { ...EMPTY_SELECTION, mode: 'rows', rows, rowAnchor: sel.rowAnchor };
  }
  if (rows.has(row)) rows.delete(row);
  else rows.add(row);
  if (rows.size === 0) return EMPTY_SELECTION;
  return { ...EMPTY_SELECTION, mode: 'rows', rows, rowAnchor: row };
}

export function allRowsSelected(sel: Selection, rowCount: number): boolean {
  return sel.mode === 'rows' && rowCount > 0 && sel.rows.size >= rowCount;
}

export function clickHeaderBox(sel: Selection, rowCount: number): Selection {
  if (allRowsSelected(sel, rowCount)) return EMPTY_SELECTION;
  return selectAllRows(rowCount);
}

export function selectAllRows(rowCount: number): Selection {
  if (rowCount === 0) return EMPTY_SELECTION;
  return { ...EMPTY_SELECTION, mode: 'rows', rows: new Set(Array.from({ length: rowCount }, (_v, i) => i)), rowAnchor: 0 };
}

export function pressCell(sel: Selection, cell: Cell, shift: boolean): Selection {
  if (shift && sel.cellAnchor) return { ...sel, pendingRect: rectOf(sel.cellAnchor, cell), dragging: true };
  return { ...EMPTY_SELECTION, mode: 'cells', cellAnchor: cell, rect: sel.mode === 'cells' ? sel.rect : null, pendingRect: rectOf(cell, cell), dragging: true };
}

export function enterCell(sel: Selection, cell: Cell): Selection {
  if (!sel.dragging || !sel.cellAnchor) return sel;
  return { ...sel, pendingRect: rectOf(sel.cellAnchor, cell) };
}

export function release(sel: Selection): Selection {
  if (!sel.dragging) return sel;
  return { ...sel, mode: 'cells', rows: new Set(), rect: sel.pendingRect ?? sel.rect, pendingRect: null, dragging: false };
}

export function effectiveRect(sel: Selection): Rect | null {
  return sel.dragging ? sel.pendingRect : sel.rect;
}

export function cellSelected(sel: Selection, row: number, col: number): boolean {
  if (sel.mode === 'rows') return sel.rows.has(row);
  const r = effectiveRect(sel);
  return !!r && row >= r.r1 && row <= r.r2 && col >= r.c1 && col <= r.c2;
}

// Positions of the selected rows and columns that exist in the grid now.
export function selectedPositions(sel: Selection, rowCount: number, colCount: number): { rows: number[]; cols: number[] } {
  const allCols = Array.from({ length: colCount }, (_v, i) => i);
  if (sel.mode === 'rows') return { rows: [...sel.rows].filter((r) => r < rowCount).sort((a, b) => a - b), cols: allCols };
  const r = effectiveRect(sel);
  if (sel.mode !== 'cells' || !r) return { rows: [], cols: [] };
  const rows: number[] = [];
  for (let i = r.r1; i <= Math.min(r.r2, rowCount - 1); i++) rows.push(i);
  const cols: number[] = [];
  for (let i = r.c1; i <= Math.min(r.c2, colCount - 1); i++) cols.push(i);
  return { rows, cols };
}

export function selectionSize(sel: Selection, rowCount: number, colCount: number): { rows: number; cells: number } {
  const { rows, cols } = selectedPositions(sel, rowCount, colCount);
  return { rows: sel.mode === 'rows' ? rows.length : 0, cells: rows.length * cols.length };
}
