// The one grid for every table of values: virtualised body, client-side
// sorting, row and cell selection, copy formats, action bar, context menu and
// the row-detail drawer.
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent, type ReactNode } from 'react';
import { stringifyJson } from '../api/json';
import { readStorage, writeStorage } from '../stores/storage';
import { platformKeyHint } from '../stores/shortcuts';
import { cellText, tooltipText } from './cellText';
import { columnWidths, isNumericColumn, MAX_COLUMN_WIDTH, MIN_COLUMN_WIDTH } from './columnLayout';
import { copyText } from './clipboard';
import { DRAG_THRESHOLD, edgeStep, HEADER_EDGE_STEP, HEADER_EDGE_ZONE, moveColumn, SELECTION_EDGE_STEP, SELECTION_EDGE_ZONE } from './edgeScroll';
import { sortedOrder, sortKindOf } from './sortOrder';
import { useRowWindow } from './rowWindow';
import { formatCopy, sqlFormats, TEXT_FORMATS, valueText, type CopyFormat, type GridColumn, type KeyHint } from './copyFormats';
import {
  allRowsSelected,
  cellSelected,
  clickHeaderBox,
  clickRowBox,
  EMPTY_SELECTION,
  enterCell,
  pressCell,
  release,
  selectAllRows,
  selectedPositions,
  selectionSize,
  type Selection,
} from './selection';
import { FloatingMenu } from '../ui/FloatingMenu';
import { Glyph, Icon } from '../ui/icons';
import { ArrowDown, ArrowUp, ChevronDown, Copy } from 'lucide-react';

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

const ROW_HEIGHT = 26;
const HEADERS_KEY = 'zevrindb.copy.includeHeaders';
const DRAWER_KEY = 'zevrindb.cellDrawer.open';

function typing(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el) return false;
  return el.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(el.tagName);
}

export function ResultGrid({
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
}: ResultGridProps) {
  const scroller = useRef<HTMLDivElement>(null);
  const [sort, setSort] = useState<{ col: number; dir: 1 | -1 } | null>(null);
  const [sel, setSel] = useState<Selection>(EMPTY_SELECTION);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const [copyOpen, setCopyOpen] = useState(false);
  const [copied, setCopied] = useState(false);
  const [includeHeaders, setIncludeHeaders] = useState(() => readStorage('local', HEADERS_KEY) === '1');
  const [drawerOpen, setDrawerOpen] = useState(() => readStorage('local', DRAWER_KEY) === '1');
  // Widths follow the content; a column the user dragged keeps its width until the columns change.
  const fitted = useMemo(() => widths ?? columnWidths(columns, rows), [widths, columns, rows]);
  const numeric = useMemo(() => columns.map((c, i) => isNumericColumn(c, rows, i)), [columns, rows]);
  const [dragged, setDragged] = useState<Record<number, number>>({});
  // Shown position to column index; headers dragged by the user reorder it.
  const [colOrder, setColOrder] = useState<number[]>(() => columns.map((_c, i) => i));
  useEffect(() => {
    setDragged({});
    setColOrder(columns.map((_c, i) => i));
  }, [columns]);
  const shownCols = colOrder.length === columns.length ? colOrder : columns.map((_c, i) => i);
  const widthOf = (ci: number) => dragged[ci] ?? fitted[ci];
  const cellClass = (ci: number) => (numeric[ci] ? 'zdb-grid-cell zdb-num' : 'zdb-grid-cell');
  const [movingCol, setMovingCol] = useState<{ from: number; to: number } | null>(null);
  const suppressClick = useRef(false);

  const startColumnResize = (ci: number, e: MouseEvent) => {
    e.preventDefault();
    e.stopPropagation();
    const startX = e.clientX;
    const startWidth = widthOf(ci);
    const move = (ev: globalThis.MouseEvent) => {
      const lo = resizeLimits?.min ?? MIN_COLUMN_WIDTH;
      const hi = resizeLimits?.max ?? MAX_COLUMN_WIDTH * 2;
      const w = Math.max(lo, Math.min(hi, Math.round(startWidth + ev.clientX - startX)));
      setDragged((d) => ({ ...d, [ci]: w }));
    };
    const up = () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  };

  // Dragging a header moves its column; near the grid's sides the grid scrolls sideways.
  const startColumnMove = (pos: number, e: MouseEvent) => {
    if (e.button !== 0) return;
    const startX = e.clientX;
    let pointerX = startX;
    let moving = false;
    let target = pos;
    let frame = 0;
    const targetAt = (x: number) => {
      const heads = [...(scroller.current?.querySelectorAll<HTMLElement>('[data-head-pos]') ?? [])];
      for (const h of heads) {
        const r = h.getBoundingClientRect();
        if (x >= r.left && x < r.right) return Number(h.dataset.headPos);
      }
      if (heads.length && x >= heads[heads.length - 1].getBoundingClientRect().right) return heads.length - 1;
      return heads.length && x < heads[0].getBoundingClientRect().left ? 0 : target;
    };
    const tick = () => {
      const el = scroller.current;
      if (el) {
        const r = el.getBoundingClientRect();
        const step = edgeStep(pointerX, r.left, r.right, HEADER_EDGE_ZONE, HEADER_EDGE_STEP);
        if (step !== 0) el.scrollLeft += step;
      }
      target = targetAt(pointerX);
      setMovingCol({ from: pos, to: target });
      frame = requestAnimationFrame(tick);
    };
    const move = (ev: globalThis.MouseEvent) => {
      pointerX = ev.clientX;
      if (!moving && Math.abs(pointerX - startX) > 4) {
        moving = true;
        document.body.style.userSelect = 'none';
        frame = requestAnimationFrame(tick);
      }
    };
    const up = () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
      cancelAnimationFrame(frame);
      document.body.style.userSelect = '';
      if (!moving) return;
      suppressClick.current = true;
      setTimeout(() => (suppressClick.current = false), 0);
      setMovingCol(null);
      const to = targetAt(pointerX);
      setColOrder((o) => moveColumn(o.length === columns.length ? o : columns.map((_c, i) => i), pos, to));
      setSel(EMPTY_SELECTION);
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  };

  // Shown order of the rows; selections refer to shown positions.
  const order = useMemo(() => {
    if (!sort) return rows.map((_r, i) => i);
    return sortedOrder(
      rows.map((r) => r[sort.col]),
      sortKindOf(columns[sort.col]?.dataType),
      sort.dir,
    );
  }, [rows, columns, sort]);

  useEffect(() => setSel(EMPTY_SELECTION), [rows, columns, sort]);

  useEffect(() => {
    if (!sel.dragging) return;
    const up = () => setSel((s) => release(s));
    window.addEventListener('mouseup', up);
    return () => window.removeEventListener('mouseup', up);
  }, [sel.dragging]);

  // A selection dragged near the grid's edges scrolls it and keeps extending.
  const dragStart = useRef<{ x: number; y: number } | null>(null);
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
  }, [sel.dragging]);

  const shown = useRowWindow(scroller, order.length, ROW_HEIGHT, 12);
  const shownRows: number[] = [];
  for (let i = shown.start; i < shown.end; i++) shownRows.push(i);

  const size = selectionSize(sel, order.length, columns.length);
  const formats: Array<{ id: CopyFormat; label: string; hint?: KeyHint }> = [...TEXT_FORMATS, ...sqlFormats({ columns, schema, table })];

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
      setMenu(null);
    }
  };

  const cellOf = (target: EventTarget | null) => {
    const el = (target as HTMLElement | null)?.closest?.('[data-row][data-col]') as HTMLElement | null;
    if (!el) return null;
    return { row: Number(el.dataset.row), col: Number(el.dataset.col) };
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
    dragStart.current = { x: e.clientX, y: e.clientY };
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
    setMenu({ x: e.clientX, y: e.clientY });
  };

  const toggleHeaders = (on: boolean) => {
    setIncludeHeaders(on);
    writeStorage('local', HEADERS_KEY, on ? '1' : '0');
  };
  const toggleDrawer = () => {
    writeStorage('local', DRAWER_KEY, drawerOpen ? '0' : '1');
    setDrawerOpen(!drawerOpen);
  };

  const activeRow = sel.cellAnchor?.row ?? sel.rowAnchor;
  const allSelected = allRowsSelected(sel, order.length);
  const someSelected = sel.mode === 'rows' && sel.rows.size > 0 && !allSelected;

  const formatList = (onChosen: () => void) => (
    <>
      <label className="zdb-check">
        <input type="checkbox" checked={includeHeaders} onChange={(e) => toggleHeaders(e.target.checked)} />
        Include column headers
      </label>
      {formats.map((f, i) => (
        <div key={f.id}>
          {i === TEXT_FORMATS.length ? <hr /> : null}
          <button
            type="button"
            role="menuitem"
            onClick={() => {
              void doCopy(f.id).then((ok) => {
                if (ok) {
                  setCopied(true);
                  setTimeout(() => setCopied(false), 2000);
                }
              });
              onChosen();
            }}
          >
            {f.label}
            {f.hint ? <span className="zdb-muted"> {platformKeyHint(f.hint.apple, f.hint.elsewhere)}</span> : null}
          </button>
        </div>
      ))}
    </>
  );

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
        <div className="zdb-grid-row zdb-grid-head" role="row">
          <span className="zdb-grid-box" role="columnheader">
            <input
              type="checkbox"
              aria-label="Select all rows"
              checked={allSelected}
              ref={(el) => {
                if (el) el.indeterminate = someSelected;
              }}
              onChange={() => setSel((s) => clickHeaderBox(s, order.length))}
            />
          </span>
          <span className="zdb-grid-num" role="columnheader">
            #
          </span>
          {shownCols.map((ci, pos) => {
            const c = columns[ci];
            return (
            <span
              key={`${c.name}-${ci}`}
              role="columnheader"
              data-head-pos={pos}
              className={`${cellClass(ci)}${movingCol?.from === pos ? ' zdb-col-moving' : ''}${movingCol && movingCol.to === pos && movingCol.from !== pos ? ' zdb-col-drop' : ''}`}
              style={{ width: widthOf(ci) }}
              title={c.dataType ? `${c.name} (${c.dataType})` : c.name}
              onMouseDown={(e) => startColumnMove(pos, e)}
              onClick={() => {
                if (suppressClick.current) return;
                setSort((s) => (s?.col !== ci ? { col: ci, dir: 1 } : s.dir === 1 ? { col: ci, dir: -1 } : null));
              }}
            >
              {c.name}
              {c.isPrimaryKey ? <span className="zdb-badge">PK</span> : null}
              {showTypes && c.dataType ? <small className="zdb-grid-type">{c.dataType}</small> : null}
              {sort?.col === ci ? sort.dir === 1 ? <Glyph icon={ArrowUp} text=" ▲" size={12} /> : <Glyph icon={ArrowDown} text=" ▼" size={12} /> : null}
              <span
                className="zdb-grid-col-resize"
                role="separator"
                aria-orientation="vertical"
                aria-label={`Resize ${c.name}`}
                onMouseDown={(e) => startColumnResize(ci, e)}
                onClick={(e) => e.stopPropagation()}
                onDoubleClick={() => setDragged(({ [ci]: _gone, ...rest }) => rest)}
              />
            </span>
            );
          })}
        </div>
        <div style={{ height: order.length * ROW_HEIGHT, position: 'relative' }}>
          {shownRows.map((index) => {
            const row = rows[order[index]];
            return (
              <div
                key={index}
                role="row"
                className={`zdb-grid-row${sel.mode === 'rows' && sel.rows.has(index) ? ' zdb-selected' : ''}`}
                style={{ position: 'absolute', top: 0, left: 0, right: 0, height: ROW_HEIGHT, transform: `translateY(${index * ROW_HEIGHT}px)` }}
              >
                <span className="zdb-grid-box" role="gridcell">
                  <input
                    type="checkbox"
                    aria-label={`Select row ${index + 1}`}
                    checked={sel.mode === 'rows' && sel.rows.has(index)}
                    onChange={() => undefined}
                    onClick={(e) => setSel((s) => clickRowBox(s, index, e.shiftKey))}
                  />
                </span>
                <span className="zdb-grid-num" role="rowheader">
                  {index + 1}
                </span>
                {shownCols.map((ci, pos) => {
                  const value = row[ci];
                  const edited = !!editing && editing.row === order[index] && editing.col === ci;
                  return (
                    <span
                      key={ci}
                      role="gridcell"
                      data-row={index}
                      data-col={pos}
                      title={edited || sel.dragging ? undefined : tooltipText(value)}
                      style={{ width: widthOf(ci) }}
                      className={`${cellClass(ci)}${value === null || value === undefined ? ' zdb-null' : ''}${cellSelected(sel, index, pos) ? ' zdb-selected' : ''}${edited ? ' zdb-editing' : ''}`}
                    >
                      {edited && renderEditor ? renderEditor() : cellText(value)}
                    </span>
                  );
                })}
              </div>
            );
          })}
        </div>
      </div>

      {size.cells > 0 ? (
        <div
          className={`zdb-grid-actions${fill ? ' zdb-grid-actions-floating' : ''}`}
          role="toolbar"
          aria-label="Selection"
          // A grid that takes its pane's height keeps it while a selection
          // exists: the bar floats over the rows instead of taking their room.
          style={fill ? { bottom: (showDrawer ? (drawerOpen ? 240 : 26) : 0) + 16 } : undefined}
        >
          <span>{size.rows > 0 ? `${size.rows} ${size.rows === 1 ? 'row' : 'rows'}` : `${size.cells} ${size.cells === 1 ? 'cell' : 'cells'}`}</span>
          <span className="zdb-menu-anchor">
            <button type="button" aria-haspopup="menu" aria-expanded={copyOpen} onClick={() => setCopyOpen(!copyOpen)}>
              <Icon icon={Copy} />
              {copied ? 'Copied!' : <>Copy <Glyph icon={ChevronDown} text="▾" /></>}
            </button>
            {copyOpen ? (
              <FloatingMenu role="menu">{formatList(() => setCopyOpen(false))}</FloatingMenu>
            ) : null}
          </span>
          <button type="button" onClick={() => setSel(EMPTY_SELECTION)}>
            Clear
          </button>
        </div>
      ) : null}

      {menu ? (
        <div className="zdb-backdrop-clear" onMouseDown={() => setMenu(null)}>
          <FloatingMenu
            className="zdb-context"
            role="menu"
            at={menu}
            onMouseDown={(e) => e.stopPropagation()}
            onKeyDown={(e) => e.key === 'Escape' && setMenu(null)}
          >
            <strong>Copy as</strong>
            {formatList(() => setTimeout(() => setMenu(null), 700))}
          </FloatingMenu>
        </div>
      ) : null}

      {showDrawer ? (
        <div className="zdb-drawer" style={{ height: drawerOpen ? 240 : 26 }}>
          <button type="button" onClick={toggleDrawer} title={drawerOpen ? 'Hide row detail' : 'Show row detail for the selected cell'}>
            Details {drawerOpen ? '▼' : '▲'}
          </button>
          {drawerOpen ? (
            activeRow === null || activeRow >= order.length ? (
              <p className="zdb-muted">Click a cell to see its row.</p>
            ) : (
              <RowDetail columns={shownCols.map((i) => columns[i])} row={shownCols.map((i) => rows[order[activeRow]][i])} position={activeRow} />
            )
          ) : null}
        </div>
      ) : null}
    </div>
  );
}

function RowDetail({ columns, row, position }: { columns: GridColumn[]; row: unknown[]; position: number }) {
  const key = columns.findIndex((c) => c.isPrimaryKey);
  return (
    <div className="zdb-row-detail">
      <div>
        row {position + 1}
        {key >= 0 ? ` · ${columns[key].name} = ${valueText(row[key])}` : ''}
      </div>
      {columns.map((c, i) => {
        const v = row[i];
        return (
          <div key={`${c.name}-${i}`} className="zdb-row-detail-entry">
            <strong>{c.name}</strong>
            {c.isPrimaryKey ? <span className="zdb-badge">PK</span> : null}
            <span className="zdb-muted">{c.dataType ?? ''}</span>
            {v === null || v === undefined ? <em>NULL</em> : <pre>{typeof v === 'object' ? stringifyJson(v, 2) : valueText(v)}</pre>}
            <button type="button" onClick={() => void copyText(valueText(v))}>
              Copy
            </button>
          </div>
        );
      })}
    </div>
  );
}
