// The grid's state in one object: sort, selection, menus, the copy options
// and the drawer, and the column layout (widths the user dragged, the order
// headers were moved into). A selection goes when the rows, the columns or the
// sort change; the layout goes when the columns do. An owner that keeps the
// sort itself (so that it outlives the grid) passes it in.
import { useEffect, useRef, useState, type RefObject } from 'react';
import { readStorage, writeStorage } from '../stores/storage';
import { DRAG_THRESHOLD, edgeStep, SELECTION_EDGE_STEP, SELECTION_EDGE_ZONE } from './edgeScroll';
import { EMPTY_SELECTION, enterCell, release, type Selection } from './selection';
import type { GridColumn } from './copyFormats';

const HEADERS_KEY = 'zevrindb.copy.includeHeaders';
const DRAWER_KEY = 'zevrindb.cellDrawer.open';

export type Sort = { col: number; dir: 1 | -1 } | null;
export interface OwnedSort {
  sort: Sort;
  onSortChange(sort: Sort): void;
}

export function useGridState(scroller: RefObject<HTMLDivElement | null>, columns: GridColumn[], rows: unknown[][], owned?: OwnedSort) {
  const [ownSort, setOwnSort] = useState<Sort>(null);
  const sort = owned ? owned.sort : ownSort;
  const setSort = owned ? owned.onSortChange : setOwnSort;
  const [sel, setSel] = useState<Selection>(EMPTY_SELECTION);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const [copyOpen, setCopyOpen] = useState(false);
  const [copied, setCopied] = useState(false);
  const [includeHeaders, setIncludeHeaders] = useState(() => readStorage('local', HEADERS_KEY) === '1');
  const [drawerOpen, setDrawerOpen] = useState(() => readStorage('local', DRAWER_KEY) === '1');
  const [dragged, setDragged] = useState<Record<number, number>>({});
  // Shown position to column index; headers dragged by the user reorder it.
  const [colOrder, setColOrder] = useState<number[]>(() => columns.map((_c, i) => i));
  const [movingCol, setMovingCol] = useState<{ from: number; to: number } | null>(null);
  const dragStart = useRef<{ x: number; y: number } | null>(null);
  // Reset while rendering new columns, not in an effect after: an effect
  // would render the grid a second time, also on its first appearance.
  const [layoutColumns, setLayoutColumns] = useState(columns);
  if (layoutColumns !== columns) {
    setLayoutColumns(columns);
    setDragged({});
    setColOrder(columns.map((_c, i) => i));
  }

  useEffect(() => setSel(EMPTY_SELECTION), [rows, columns, sort]);

  useEffect(() => {
    if (!sel.dragging) return;
    const up = () => setSel((s) => release(s));
    window.addEventListener('mouseup', up);
    return () => window.removeEventListener('mouseup', up);
  }, [sel.dragging]);

  // A selection dragged near the grid's edges scrolls it and keeps extending.
  useEffect(() => {
    if (!sel.dragging) return;
    let pointer: { x: number; y: number } | null = null;
    let frame = 0;
    const move = (ev: globalThis.MouseEvent) => {
      const start = dragStart.current;
      if (!pointer && start && Math.hypot(ev.clientX - start.x, ev.clientY - start.y) <= DRAG_THRESHOLD) return;
      pointer = { x: ev.clientX, y: ev.clientY };
    };
    const tick = () => {
      const el = scroller.current;
      if (pointer && el) {
        const r = el.getBoundingClientRect();
        const dy = edgeStep(pointer.y, r.top, r.bottom, SELECTION_EDGE_ZONE, SELECTION_EDGE_STEP);
        const dx = edgeStep(pointer.x, r.left, r.right, SELECTION_EDGE_ZONE, SELECTION_EDGE_STEP);
        if (dy) el.scrollTop += dy;
        if (dx) el.scrollLeft += dx;
        const x = Math.min(Math.max(pointer.x, r.left + 1), r.right - 1);
        const y = Math.min(Math.max(pointer.y, r.top + 1), r.bottom - 1);
        const under = document.elementFromPoint?.(x, y)?.closest?.('[data-row][data-col]') as HTMLElement | null;
        if (under) {
          const cell = { row: Number(under.dataset.row), col: Number(under.dataset.col) };
          setSel((s) => enterCell(s, cell));
        }
      }
      frame = requestAnimationFrame(tick);
    };
    window.addEventListener('mousemove', move);
    frame = requestAnimationFrame(tick);
    return () => {
      window.removeEventListener('mousemove', move);
      cancelAnimationFrame(frame);
    };
  }, [sel.dragging, scroller]);

  const toggleHeaders = (on: boolean) => {
    setIncludeHeaders(on);
    writeStorage('local', HEADERS_KEY, on ? '1' : '0');
  };
  const toggleDrawer = () => {
    writeStorage('local', DRAWER_KEY, drawerOpen ? '0' : '1');
    setDrawerOpen(!drawerOpen);
  };
  // Shows "Copied!" on the copy button for a moment.
  const flashCopied = () => {
    setCopied(true);
    setTimeout(() => setCopied(false), 2000);
  };

  return {
    sort,
    setSort,
    sel,
    setSel,
    menu,
    setMenu,
    copyOpen,
    setCopyOpen,
    copied,
    flashCopied,
    includeHeaders,
    toggleHeaders,
    drawerOpen,
    toggleDrawer,
    dragged,
    setDragged,
    colOrder,
    setColOrder,
    movingCol,
    setMovingCol,
    dragStart,
  };
}

export type GridState = ReturnType<typeof useGridState>;
