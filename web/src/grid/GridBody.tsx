// The grid's rows in view, positioned over a spacer as tall as all rows, in
// the element that scrolls them. It follows the scroll itself and renders
// again only when what it shows changes (the window, the order, the
// selection, the layout), not on the grid's menus and flashes.
import { memo, useRef, type ReactNode } from 'react';
import { cellText, tooltipText } from './cellText';
import { useRowWindow } from './rowWindow';
import { cellSelected, clickRowBox, type Selection } from './selection';

export const ROW_HEIGHT = 26;

interface BodyProps {
  rows: unknown[][];
  // Shown position to row index, and to column index.
  order: number[];
  shownCols: number[];
  // By column index.
  widths: number[];
  cellClasses: string[];
  sel: Selection;
  setSel(update: (s: Selection) => Selection): void;
  editing?: { row: number; col: number } | null;
  renderEditor?(): ReactNode;
  // The tallest the scrolled viewport can be, when the grid is given one.
  maxHeight?: number;
  // Rows before the first one shown (earlier pages), so numbers run on across pages.
  rowsBefore: number;
}

export const GridBody = memo(function GridBody({ rows, order, shownCols, widths, cellClasses, sel, setSel, editing, renderEditor, maxHeight, rowsBefore }: BodyProps) {
  const spacer = useRef<HTMLDivElement>(null);
  const { start, end } = useRowWindow(spacer, order.length, ROW_HEIGHT, 12, maxHeight ?? window.innerHeight);
  const shownRows: number[] = [];
  for (let i = start; i < end; i++) shownRows.push(i);
  return (
    <div ref={spacer} style={{ height: order.length * ROW_HEIGHT, position: 'relative' }}>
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
                aria-label={`Select row ${rowsBefore + index + 1}`}
                checked={sel.mode === 'rows' && sel.rows.has(index)}
                onChange={() => undefined}
                onClick={(e) => setSel((s) => clickRowBox(s, index, e.shiftKey))}
              />
            </span>
            <span className="zdb-grid-num" role="rowheader">
              {rowsBefore + index + 1}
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
                  style={{ width: widths[ci] }}
                  className={`${cellClasses[ci]}${value === null || value === undefined ? ' zdb-null' : ''}${cellSelected(sel, index, pos) ? ' zdb-selected' : ''}${edited ? ' zdb-editing' : ''}`}
                >
                  {edited && renderEditor ? renderEditor() : cellText(value)}
                </span>
              );
            })}
          </div>
        );
      })}
    </div>
  );
});
