// The grid's keys and mouse over its cells: copy and select-all keys, a press
// and drag that selects, the context menu, and a double click for the owner's
// editor. Cells carry their shown position in data-row and data-col.
import type { KeyboardEvent, MouseEvent, RefObject } from 'react';
import type { CopyFormat } from './copyFormats';
import { EMPTY_SELECTION, enterCell, pressCell, release, selectAllRows } from './selection';
import type { GridState } from './useGridState';

function typing(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el) return false;
  return el.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(el.tagName);
}

function cellOf(target: EventTarget | null) {
  const el = (target as HTMLElement | null)?.closest?.('[data-row][data-col]') as HTMLElement | null;
  if (!el) return null;
  return { row: Number(el.dataset.row), col: Number(el.dataset.col) };
}

export interface GridInput {
  grid: GridState;
  scroller: RefObject<HTMLDivElement | null>;
  // Shown position to row index, and to column index.
  order: number[];
  shownCols: number[];
  // Cells selected now.
  selectedCells: number;
  editing?: { row: number; col: number } | null;
  onCellDoubleClick?(row: number, col: number): void;
  copy(format: CopyFormat, withHeaders: boolean): Promise<boolean>;
}

export function gridHandlers({ grid, scroller, order, shownCols, selectedCells, editing, onCellDoubleClick, copy }: GridInput) {
  const { sel, setSel } = grid;
  return {
    onKeyDown(e: KeyboardEvent) {
      if (typing(e.target)) return;
      const mod = e.ctrlKey || e.metaKey;
      if (mod && e.key.toLowerCase() === 'c') {
        e.preventDefault();
        void copy('raw', false);
      } else if (mod && e.key.toLowerCase() === 'a') {
        e.preventDefault();
        setSel(selectAllRows(order.length));
      } else if (e.key === 'Escape') {
        setSel(EMPTY_SELECTION);
        grid.setMenu(null);
      }
    },
    onMouseDown(e: MouseEvent) {
      const cell = cellOf(e.target);
      if (!cell) return;
      if (e.button === 2) {
        if (selectedCells === 0) setSel(release(pressCell(EMPTY_SELECTION, cell, false)));
        return;
      }
      if (e.button !== 0) return;
      if (editing && editing.row === order[cell.row] && editing.col === shownCols[cell.col]) return;
      e.preventDefault();
      scroller.current?.focus();
      grid.dragStart.current = { x: e.clientX, y: e.clientY };
      setSel((s) => pressCell(s, cell, e.shiftKey));
    },
    onDoubleClick(e: MouseEvent) {
      const cell = cellOf(e.target);
      if (!cell || !onCellDoubleClick) return;
      onCellDoubleClick(order[cell.row], shownCols[cell.col]);
    },
    onMouseOver(e: MouseEvent) {
      if (!sel.dragging) return;
      const cell = cellOf(e.target);
      if (cell) setSel((s) => enterCell(s, cell));
    },
    onContextMenu(e: MouseEvent) {
      if (!cellOf(e.target)) return;
      e.preventDefault();
      grid.setMenu({ x: e.clientX, y: e.clientY });
    },
  };
}
