// The grid's header row: the select-all box, and per column its name, key and
// type, the sort arrow, a drag to move it and an edge to resize it.
import type { MouseEvent } from 'react';
import { ArrowDown, ArrowUp } from 'lucide-react';
import { Glyph } from '../ui/icons';
import type { GridColumn } from './copyFormats';
import type { Sort } from './useGridState';

interface HeaderProps {
  columns: GridColumn[];
  shownCols: number[];
  widths: number[];
  cellClasses: string[];
  sort: Sort;
  // The sort mark's tooltip, when the sort needs a word.
  sortTitle?: string;
  showTypes: boolean;
  movingCol: { from: number; to: number } | null;
  allSelected: boolean;
  someSelected: boolean;
  onSelectAll(): void;
  onSort(ci: number): void;
  onMoveStart(pos: number, e: MouseEvent): void;
  onResizeStart(ci: number, e: MouseEvent): void;
  onResetWidth(ci: number): void;
}

export function GridHeader({
  columns,
  shownCols,
  widths,
  cellClasses,
  sort,
  sortTitle,
  showTypes,
  movingCol,
  allSelected,
  someSelected,
  onSelectAll,
  onSort,
  onMoveStart,
  onResizeStart,
  onResetWidth,
}: HeaderProps) {
  return (
    <div className="zdb-grid-row zdb-grid-head" role="row">
      <span className="zdb-grid-box" role="columnheader">
        <input
          type="checkbox"
          aria-label="Select all rows"
          checked={allSelected}
          ref={(el) => {
            if (el) el.indeterminate = someSelected;
          }}
          onChange={onSelectAll}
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
            className={`${cellClasses[ci]}${movingCol?.from === pos ? ' zdb-col-moving' : ''}${movingCol && movingCol.to === pos && movingCol.from !== pos ? ' zdb-col-drop' : ''}`}
            style={{ width: widths[ci] }}
            title={c.dataType ? `${c.name} (${c.dataType})` : c.name}
            onMouseDown={(e) => onMoveStart(pos, e)}
            onClick={() => onSort(ci)}
          >
            {/* One line that never wraps: a long name gives way (cut short) to the key badge and the sort mark. */}
            <span className="zdb-grid-head-line">
              <span className="zdb-grid-head-name">{c.name}</span>
              {c.isPrimaryKey ? <span className="zdb-badge">PK</span> : null}
              {sort?.col === ci ? (
                <span className="zdb-sort-mark" title={sortTitle} data-testid="sort-mark">
                  {sort.dir === 1 ? <Glyph icon={ArrowUp} text=" ▲" size={12} /> : <Glyph icon={ArrowDown} text=" ▼" size={12} />}
                </span>
              ) : null}
            </span>
            {showTypes && c.dataType ? <small className="zdb-grid-type">{c.dataType}</small> : null}
            <span
              className="zdb-grid-col-resize"
              role="separator"
              aria-orientation="vertical"
              aria-label={`Resize ${c.name}`}
              onMouseDown={(e) => onResizeStart(ci, e)}
              onClick={(e) => e.stopPropagation()}
              onDoubleClick={() => onResetWidth(ci)}
            />
          </span>
        );
      })}
    </div>
  );
}
