// The one grid for every table of values: virtualised body, client-side
// sorting, row and cell selection, copy formats, action bar, context menu and
// the row-detail drawer.
import { useCallback, useRef, type ReactNode } from 'react';
import { copyText } from './clipboard';
import { startColumnMove, startColumnResize } from './columnDrag';
import { formatCopy, sqlFormats, TEXT_FORMATS, type CopyFormat, type GridColumn } from './copyFormats';
import { GridBody } from './GridBody';
import { CopyContextMenu, SelectionBar, type FormatChoice } from './GridCopy';
import { GridHeader } from './GridHeader';
import { gridHandlers } from './gridInput';
import { RowDrawer } from './RowDrawer';
import { allRowsSelected, clickHeaderBox, EMPTY_SELECTION, selectedPositions, selectionSize } from './selection';
import { useShownLayout } from './shownLayout';
import { useGridState, type Sort } from './useGridState';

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
  // A sort the owner keeps (with `onSortChange`), and the sort mark's tooltip.
  sort?: Sort;
  onSortChange?(sort: Sort): void;
  sortTitle?: string;
  // Rows on earlier pages: row numbers continue from them.
  rowsBefore?: number;
}

// A header click sorts ascending, then descending, then not at all.
const nextSort = (s: Sort, col: number): Sort => (s?.col !== col ? { col, dir: 1 } : s.dir === 1 ? { col, dir: -1 } : null);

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
    onSortChange,
    sortTitle,
    rowsBefore = 0,
  } = props;
  const scroller = useRef<HTMLDivElement>(null);
  const grid = useGridState(scroller, columns, rows, onSortChange ? { sort: props.sort ?? null, onSortChange } : undefined);
  const { sort, sel, setSel, includeHeaders } = grid;
  const { shownWidths, shownCols, cellClasses, order } = useShownLayout(columns, rows, widths, grid);
  const suppressClick = useRef(false);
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
  const handlers = gridHandlers({ grid, scroller, order, shownCols, selectedCells: size.cells, editing, onCellDoubleClick, copy: doCopy });

  const activeRow = sel.cellAnchor?.row ?? sel.rowAnchor;
  const allSelected = allRowsSelected(sel, order.length);
  const copy = {
    formats,
    includeHeaders,
    onIncludeHeaders: grid.toggleHeaders,
    onCopy: (format: CopyFormat) => void doCopy(format).then((ok) => ok && grid.flashCopied()),
  };

  return (
    <div className={`zdb-grid${showTypes ? ' zdb-grid-typed' : ''}${fill ? ' zdb-grid-fill' : ''}`} data-testid="result-grid">
      <div ref={scroller} className="zdb-grid-scroll" style={fill ? undefined : { maxHeight: height }} tabIndex={0} role="grid" aria-rowcount={order.length} {...handlers}>
        <GridHeader
          columns={columns}
          shownCols={shownCols}
          widths={shownWidths}
          cellClasses={cellClasses}
          sort={sort}
          sortTitle={sortTitle}
          showTypes={showTypes}
          movingCol={grid.movingCol}
          allSelected={allSelected}
          someSelected={sel.mode === 'rows' && sel.rows.size > 0 && !allSelected}
          onSelectAll={() => setSel((s) => clickHeaderBox(s, order.length))}
          onSort={(ci) => {
            if (suppressClick.current) return;
            grid.setSort(nextSort(sort, ci));
          }}
          onMoveStart={(pos, e) => startColumnMove(grid, scroller, suppressClick, columns.length, pos, e)}
          onResizeStart={(ci, e) => startColumnResize(grid, ci, shownWidths[ci], resizeLimits, e)}
          onResetWidth={(ci) => grid.setDragged(({ [ci]: _gone, ...rest }) => rest)}
        />
        <GridBody
          rows={rows}
          order={order}
          shownCols={shownCols}
          widths={shownWidths}
          cellClasses={cellClasses}
          sel={sel}
          setSel={setSel}
          editing={editing}
          renderEditor={renderEditor}
          maxHeight={fill ? undefined : height}
          rowsBefore={rowsBefore}
        />
      </div>

      {/* A docked bar takes room from the rows: it waits for the end of a drag, so that the rows' edge stays under the pointer. */}
      {size.cells > 0 && !(fill && sel.dragging) ? (
        <SelectionBar {...copy} size={size} docked={fill} open={grid.copyOpen} copied={grid.copied} onOpen={grid.setCopyOpen} onClear={() => setSel(EMPTY_SELECTION)} />
      ) : null}

      {grid.menu ? <CopyContextMenu {...copy} at={grid.menu} onClose={() => grid.setMenu(null)} /> : null}

      {showDrawer ? (
        <RowDrawer
          open={grid.drawerOpen}
          onToggle={grid.toggleDrawer}
          columns={shownCols.map((i) => columns[i])}
          row={activeRow === null || activeRow >= order.length ? null : shownCols.map((i) => rows[order[activeRow]][i])}
          position={rowsBefore + (activeRow ?? 0)}
        />
      ) : null}
    </div>
  );
}
