// The row-detail drawer under the grid: every value of the row of the active
// cell, each with its type and a copy button.
import { stringifyJson } from '../api/json';
import { copyText } from './clipboard';
import { valueText, type GridColumn } from './copyFormats';

export const DRAWER_OPEN_HEIGHT = 240;
export const DRAWER_CLOSED_HEIGHT = 26;

interface DrawerProps {
  open: boolean;
  onToggle(): void;
  // The shown columns, and the active row's values in their order; null without one.
  columns: GridColumn[];
  row: unknown[] | null;
  position: number;
}

export function RowDrawer({ open, onToggle, columns, row, position }: DrawerProps) {
  return (
    <div className="zdb-drawer" style={{ height: open ? DRAWER_OPEN_HEIGHT : DRAWER_CLOSED_HEIGHT }}>
      <button type="button" onClick={onToggle} title={open ? 'Hide row detail' : 'Show row detail for the selected cell'}>
        Details {open ? '▼' : '▲'}
      </button>
      {open ? row === null ? <p className="zdb-muted">Click a cell to see its row.</p> : <RowDetail columns={columns} row={row} position={position} /> : null}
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
