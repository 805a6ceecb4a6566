// The one grid for every table of values: virtualised body, client-side
// sorting, row and cell selection, copy formats, action bar, context menu and
// the row-detail drawer.
import { useVirtualizer } from '@tanstack/react-virtual';
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent } from 'react';
import { stringifyJson } from '../api/json';
import { readStorage, writeStorage } from '../stores/storage';
import { cellText, compareCells, tooltipText } from './cellText';
import { columnWidths, isNumericColumn, MAX_COLUMN_WIDTH, MIN_COLUMN_WIDTH } from './columnLayout';
import { copyText } from './clipboard';
import { formatCopy, sqlFormats, TEXT_FORMATS, valueText, type CopyFormat, type GridColumn } from './copyFormats';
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
}

const ROW_HEIGHT = 26;
const HEADERS_KEY = 'zevrindb.copy.includeHeaders';
const DRAWER_KEY = 'zevrindb.cellDrawer.open';

function typing(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el) return false;
  return el.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(el.tagName);
}

export function ResultGrid({ columns, rows, schema, table, databaseType, showDrawer = false, height = 360 }: ResultGridProps) {
  const scroller = useRef<HTMLDivElement>(null);
  const [sort, setSort] = useState<{ col: number; dir: 1 | -1 } | null>(null);
  const [sel, setSel] = useState<Selection>(EMPTY_SELECTION);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const [copyOpen, setCopyOpen] = useState(false);
  const [copied, setCopied] = useState(false);
  const [includeHeaders, setIncludeHeaders] = useState(() => readStorage('local', HEADERS_KEY) === '1');
  const [drawerOpen, setDrawerOpen] = useState(() => readStorage('local', DRAWER_KEY) === '1');
  // Widths follow the content; a column the user dragged keeps its width until the columns change.
  const fitted = useMemo(() => columnWidths(columns, rows), [columns, rows]);
  const numeric = useMemo(() => columns.map((c, i) => isNumericColumn(c, rows, i)), [columns, rows]);
  const [dragged, setDragged] = useState<Record<number, number>>({});
  useEffect(() => setDragged({}), [columns]);
  const widthOf = (ci: number) => dragged[ci] ?? fitted[ci];
  const cellClass = (ci: number) => (numeric[ci] ? 'zdb-grid-cell zdb-num' : 'zdb-grid-cell');

  const startColumnResize = (ci: number, e: MouseEvent) => {
    e.preventDefault();
    e.stopPropagation();
    const startX = e.clientX;
    const startWidth = widthOf(ci);
    const move = (ev: globalThis.MouseEvent) => {
      const w = Math.max(MIN_COLUMN_WIDTH, Math.min(MAX_COLUMN_WIDTH * 2, Math.round(startWidth + ev.clientX - startX)));
      setDragged((d) => ({ ...d, [ci]: w }));
    };
    const up = () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  };

  // Shown order of the rows; selections refer to shown positions.
  const order = useMemo(() => {
    const idx = rows.map((_r, i) => i);
    if (sort) idx.sort((a, b) => sort.dir * compareCells(rows[a][sort.col], rows[b][sort.col]));
    return idx;
  }, [rows, sort]);

  useEffect(() => setSel(EMPTY_SELECTION), [rows, columns, sort]);

  useEffect(() => {
    if (!sel.dragging) return;
    const up = () => setSel((s) => release(s));
    window.addEventListener('mouseup', up);
    return () => window.removeEventListener('mouseup', up);
  }, [sel.dragging]);

  const virtualizer = useVirtualizer({
    count: order.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: 12,
  });

  const size = selectionSize(sel, order.length, columns.length);
  const formats = [...TEXT_FORMATS, ...sqlFormats({ columns, schema, table })];

  const doCopy = useCallback(
    async (format: CopyFormat, withHeaders = includeHeaders) => {
      const { rows: r, cols: c } = selectedPositions(sel, order.length, columns.length);
      if (r.length === 0) return false;
      const text = formatCopy(format, {
        columns: c.map((i) => columns[i]),
        rows: r.map((i) => c.map((j) => rows[order[i]][j])),
        schema,
        table,
        databaseType,
        includeHeaders: withHeaders,
      });
      return copyText(text);
    },
    [sel, order, columns, rows, schema, table, databaseType, includeHeaders],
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
    e.preventDefault();
    scroller.current?.focus();
    setSel((s) => pressCell(s, cell, e.shiftKey));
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
            {'hint' in f && typeof f.hint === 'string' ? <span className="zdb-muted"> {f.hint}</span> : null}
          </button>
        </div>
      ))}
    </>
  );

  return (
    <div className="zdb-grid" data-testid="result-grid">
      <div
        ref={scroller}
        className="zdb-grid-scroll"
        style={{ maxHeight: height }}
        tabIndex={0}
        role="grid"
        aria-rowcount={order.length}
        onKeyDown={onKeyDown}
        onMouseDown={onMouseDown}
        onMouseOver={onMouseOver}
        onContextMenu={onContextMenu}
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
          {columns.map((c, ci) => (
            <span
              key={`${c.name}-${ci}`}
              role="columnheader"
              className={cellClass(ci)}
              style={{ width: widthOf(ci) }}
              title={c.dataType ? `${c.name} (${c.dataType})` : c.name}
              onClick={() => setSort((s) => (s?.col !== ci ? { col: ci, dir: 1 } : s.dir === 1 ? { col: ci, dir: -1 } : null))}
            >
              {c.name}
              {c.isPrimaryKey ? <span className="zdb-badge">PK</span> : null}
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
          ))}
        </div>
        <div style={{ height: virtualizer.getTotalSize(), position: 'relative' }}>
          {virtualizer.getVirtualItems().map((v) => {
            const row = rows[order[v.index]];
            return (
              <div
                key={v.key}
                role="row"
                className={`zdb-grid-row${sel.mode === 'rows' && sel.rows.has(v.index) ? ' zdb-selected' : ''}`}
                style={{ position: 'absolute', top: 0, left: 0, right: 0, height: ROW_HEIGHT, transform: `translateY(${v.start}px)` }}
              >
                <span className="zdb-grid-box" role="gridcell">
                  <input
                    type="checkbox"
                    aria-label={`Select row ${v.index + 1}`}
                    checked={sel.mode === 'rows' && sel.rows.has(v.index)}
                    onChange={() => undefined}
                    onClick={(e) => setSel((s) => clickRowBox(s, v.index, e.shiftKey))}
                  />
                </span>
                <span className="zdb-grid-num" role="rowheader">
                  {v.index + 1}
                </span>
                {columns.map((_c, ci) => {
                  const value = row[ci];
                  return (
                    <span
                      key={ci}
                      role="gridcell"
                      data-row={v.index}
                      data-col={ci}
                      title={tooltipText(value)}
                      style={{ width: widthOf(ci) }}
                      className={`${cellClass(ci)}${value === null || value === undefined ? ' zdb-null' : ''}${cellSelected(sel, v.index, ci) ? ' zdb-selected' : ''}`}
                    >
                      {cellText(value)}
                    </span>
                  );
                })}
              </div>
            );
          })}
        </div>
      </div>

      {size.cells > 0 ? (
        <div className="zdb-grid-actions" role="toolbar" aria-label="Selection">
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
              <RowDetail columns={columns} row={rows[order[activeRow]]} position={activeRow} />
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
        {key >= 0 ? ` ${valueText(row[key])}` : ''}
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
