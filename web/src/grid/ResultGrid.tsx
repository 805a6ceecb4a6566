// The one grid for every table of values: virtualised body, client-side
// sorting, row and cell selection, copy formats, action bar, context menu and
// the row-detail drawer.
import { useCallback, useMemo, useRef, type KeyboardEvent, type MouseEvent, type ReactNode } from 'react';
import { columnWidths, isNumericColumn } from './columnLayout';
import { copyText } from './clipboard';
import { startColumnMove, startColumnResize } from './columnDrag';
import { formatCopy, sqlFormats, TEXT_FORMATS, type CopyFormat, type GridColumn } from './copyFormats';
import { GridBody, ROW_HEIGHT } from './GridBody';
import { CopyContextMenu, SelectionBar, type FormatChoice } from './GridCopy';
import { GridHeader } from './GridHeader';
import { DRAWER_CLOSED_HEIGHT, DRAWER_OPEN_HEIGHT, RowDrawer } from './RowDrawer';
import { useRowWindow } from './rowWindow';
import { allRowsSelected, clickHeaderBox, EMPTY_SELECTION, enterCell, pressCell, release, selectAllRows, selectedPositions, selectionSize } from './selection';
import { sortedOrder, sortKindOf } from './sortOrder';
import { useGridState } from './useGridState';

export interface ResultGridProps {
  columns: GridColumn[];
  rows: unknown[][];
  schema?: string | null;
  table?: string | null;
  databaseType?: string | null;
  showDrawer?: boolean;
  height?: number;
  // Takes the height its container gives it instead of a fixed one.
  fill?: boolean;
  // Starting widths by column, instead of widths fitted to the content.
  widths?: number[];
  resizeLimits?: { min: number; max: number };
  showTypes?: boolean;
  // Cell editing by the owner; row and column are positions in `rows` and `columns`.
  onCellDoubleClick?(row: number, col: number): void;
  editing?: { row: number; col: number } | null;
  renderEditor?(): ReactNode;
}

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

function positions(count: number): number[] {
  const out = new Array<number>(count);
  for (let i = 0; i < count; i++) out[i] = i;
  return out;
}

export function ResultGrid(props: ResultGridProps) {
  const {
    columns,
    rows,
    schema,
    table,
    databaseType,
    showDrawer = false,
    height = 360,
    fill = false,
    widths,
    resizeLimits,
    showTypes = false,
    onCellDoubleClick,
    editing,
    renderEditor,
  } = props;
  const scroller = useRef<HTMLDivElement>(null);
  const grid = useGridState(scroller, columns, rows);
  const { sort, sel, setSel, dragged, colOrder, includeHeaders } = grid;
  // Widths follow the content; a column the user dragged keeps its width until the columns change.
  const fitted = useMemo(() => widths ?? columnWidths(columns, rows), [widths, columns, rows]);
  const cellClasses = useMemo(() => columns.map((c, i) => (isNumericColumn(c, rows, i) ? 'zdb-grid-cell zdb-num' : 'zdb-grid-cell')), [columns, rows]);
  const shownWidths = useMemo(() => fitted.map((w, ci) => dragged[ci] ?? w), [fitted, dragged]);
  const shownCols = useMemo(() => (colOrder.length === columns.length ? colOrder : columns.map((_c, i) => i)), [colOrder, columns]);
  const suppressClick = useRef(false);

  // Shown order of the rows; selections refer to shown positions.
  const order = useMemo(() => {
    // Positions alone: reading the rows would make a large answer exact before it is shown.
    if (!sort) return positions(rows.length);
    return sortedOrder(
      rows.map((r) => r[sort.col]),
      sortKindOf(columns[sort.col]?.dataType),
      sort.dir,
    );
  }, [rows, columns, sort]);

  const range = useRowWindow(scroller, order.length, ROW_HEIGHT, 12);
  const size = selectionSize(sel, order.length, columns.length);
  const formats: FormatChoice[] = [...TEXT_FORMATS, ...sqlFormats({ columns, schema, table })];

  const doCopy = useCallback(
    async (format: CopyFormat, withHeaders = includeHeaders) => {
      const { rows: r, cols: c } = selectedPositions(sel, order.length, columns.length);
      if (r.length === 0) return false;
      const text = formatCopy(format, {
        columns: c.map((i) => columns[shownCols[i]]),
        rows: r.map((i) => c.map((j) => rows[order[i]][shownCols[j]])),
        schema,
        table,
        databaseType,
        includeHeaders: withHeaders,
      });
      return copyText(text);
    },
    [sel, order, columns, shownCols, rows, schema, table, databaseType, includeHeaders],
  );

  const onKeyDown = (e: KeyboardEvent) => {
    if (typing(e.target)) return;
    const mod = e.ctrlKey || e.metaKey;
    if (mod && e.key.toLowerCase() === 'c') {
      e.preventDefault();
      void doCopy('raw', false);
    } else if (mod && e.key.toLowerCase() === 'a') {
      e.preventDefault();
      setSel(selectAllRows(order.length));
    } else if (e.key === 'Escape') {
      setSel(EMPTY_SELECTION);
      grid.setMenu(null);
    }
  };

  const onMouseDown = (e: MouseEvent) => {
    const cell = cellOf(e.target);
    if (!cell) return;
    if (e.button === 2) {
      if (size.cells === 0) setSel(release(pressCell(EMPTY_SELECTION, cell, false)));
      return;
    }
    if (e.button !== 0) return;
    if (editing && editing.row === order[cell.row] && editing.col === shownCols[cell.col]) return;
    e.preventDefault();
    scroller.current?.focus();
    grid.dragStart.current = { x: e.clientX, y: e.clientY };
    setSel((s) => pressCell(s, cell, e.shiftKey));
  };
  const onDoubleClick = (e: MouseEvent) => {
    const cell = cellOf(e.target);
    if (!cell || !onCellDoubleClick) return;
    onCellDoubleClick(order[cell.row], shownCols[cell.col]);
  };
  const onMouseOver = (e: MouseEvent) => {
    if (!sel.dragging) return;
    const cell = cellOf(e.target);
    if (cell) setSel((s) => enterCell(s, cell));
  };
  const onContextMenu = (e: MouseEvent) => {
    if (!cellOf(e.target)) return;
    e.preventDefault();
    grid.setMenu({ x: e.clientX, y: e.clientY });
  };

  const activeRow = sel.cellAnchor?.row ?? sel.rowAnchor;
  const allSelected = allRowsSelected(sel, order.length);
  const copy = {
    formats,
    includeHeaders,
    onIncludeHeaders: grid.toggleHeaders,
    onCopy: (format: CopyFormat) => void doCopy(format).then((ok) => ok && grid.flashCopied()),
  };
  const drawerHeight = showDrawer ? (grid.drawerOpen ? DRAWER_OPEN_HEIGHT : DRAWER_CLOSED_HEIGHT) : 0;

  return (
    <div className={`zdb-grid${showTypes ? ' zdb-grid-typed' : ''}${fill ? ' zdb-grid-fill' : ''}`} data-testid="result-grid">
      <div
        ref={scroller}
        className="zdb-grid-scroll"
        style={fill ? undefined : { maxHeight: height }}
        tabIndex={0}
        role="grid"
        aria-rowcount={order.length}
        onKeyDown={onKeyDown}
        onMouseDown={onMouseDown}
        onMouseOver={onMouseOver}
        onContextMenu={onContextMenu}
        onDoubleClick={onDoubleClick}
      >
        <GridHeader
          columns={columns}
          shownCols={shownCols}
          widths={shownWidths}
          cellClasses={cellClasses}
          sort={sort}
          showTypes={showTypes}
          movingCol={grid.movingCol}
          allSelected={allSelected}
          someSelected={sel.mode === 'rows' && sel.rows.size > 0 && !allSelected}
          onSelectAll={() => setSel((s) => clickHeaderBox(s, order.length))}
          onSort={(ci) => {
            if (suppressClick.current) return;
            grid.setSort((s) => (s?.col !== ci ? { col: ci, dir: 1 } : s.dir === 1 ? { col: ci, dir: -1 } : null));
          }}
          onMoveStart={(pos, e) => startColumnMove(grid, scroller, suppressClick, columns.length, pos, e)}
          onResizeStart={(ci, e) => startColumnResize(grid, ci, shownWidths[ci], resizeLimits, e)}
          onResetWidth={(ci) => grid.setDragged(({ [ci]: _gone, ...rest }) => rest)}
        />
        <GridBody
          rows={rows}
          order={order}
          shownCols={shownCols}
          start={range.start}
          end={range.end}
          widths={shownWidths}
          cellClasses={cellClasses}
          sel={sel}
          setSel={setSel}
          editing={editing}
          renderEditor={renderEditor}
        />
      </div>

      {size.cells > 0 ? (
        <SelectionBar
          {...copy}
          size={size}
          floating={fill}
          bottom={fill ? drawerHeight + 16 : undefined}
          open={grid.copyOpen}
          copied={grid.copied}
          onOpen={grid.setCopyOpen}
          onClear={() => setSel(EMPTY_SELECTION)}
        />
      ) : null}

      {grid.menu ? <CopyContextMenu {...copy} at={grid.menu} onClose={() => grid.setMenu(null)} /> : null}

      {showDrawer ? (
        <RowDrawer
          open={grid.drawerOpen}
          onToggle={grid.toggleDrawer}
          columns={shownCols.map((i) => columns[i])}
          row={activeRow === null || activeRow >= order.length ? null : shownCols.map((i) => rows[order[activeRow]][i])}
          position={activeRow ?? 0}
        />
      ) : null}
    </div>
  );
}
