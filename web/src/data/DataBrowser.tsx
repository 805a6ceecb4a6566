// The Data tab: one table's rows page by page, with filters, export and
// single-cell editing behind a confirmation. One instance per connection,
// schema and table.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { insideDesktopWindow } from '../api/bridge';
import { errorMessage } from '../api/errors';
import { api } from '../api/operations';
import type { ExportedFile, StashedExport } from '../api/client';
import { ResultGrid } from '../grid/ResultGrid';
import { ExportMenu } from '../grid/ExportMenu';
import { downloadStashed, downloadThroughStash, exportStamp, saveWithDialog } from '../grid/download';
import type { GridColumn } from '../grid/copyFormats';
import { compactDurationText } from '../query/durations';
import { ExportResultDialog } from '../query/Results';
import { TableDetails } from '../schema/TableDetails';
import { listOf, type ColumnEntry } from '../schema/schemaStore';
import { useConnectionStore } from '../stores/connection';
import { Dialog } from '../ui/Dialog';
import { pushLayer } from '../ui/layers';
import { Glyph, Icon } from '../ui/icons';
import { ChevronLeft, ChevronRight, Info, RefreshCw } from 'lucide-react';
import { FilterDialog } from './FilterDialog';
import { sendUpdate, type PendingUpdate } from './update';
import {
  count,
  dataColumnWidth,
  editText,
  EXPORT_ROW_LIMIT,
  exportLimitText,
  exportRecordCount,
  loadingHint,
  MAX_DATA_WIDTH,
  mergeColumns,
  MIN_DATA_WIDTH,
  PAGE_SIZE,
  pageCount,
  parseCellInput,
  rowKey,
  showingText,
  updatePreview,
  type ExportFormat,
  type Filter,
} from './rules';
import './data.css';

export interface DataBrowserProps {
  schema: string;
  table: string;
  isView?: boolean;
  rowEstimate?: number | null;
  onPrevious(): void;
  onNext(): void;
}

interface Loaded {
  columns: GridColumn[];
  rows: unknown[][];
}
type Report = { format: string; ok: boolean; text: string; path?: string };

const TOAST_MS = 6000;

const gridColumnOf = (c: { name: string; data_type?: string; is_primary_key?: boolean }): GridColumn => ({
  name: c.name,
  dataType: c.data_type,
  isPrimaryKey: !!c.is_primary_key,
});

async function exportTable(schema: string, table: string, format: ExportFormat): Promise<Report | null> {
  const name = `${table}_${exportStamp()}.${format}`;
  const what = (n: number) => (format === 'sql' ? (n === 1 ? 'statement' : 'statements') : 'record(s)');
  if (!insideDesktopWindow()) {
    // The server parks the file itself; the page only starts the download.
    let stashed: StashedExport;
    try {
      stashed = await api.exportToStash({ schema, table, format, max_rows: EXPORT_ROW_LIMIT, file_name: name });
    } catch (err) {
      return { format, ok: false, text: `Export failed: ${errorMessage(err, 'unknown error')}` };
    }
    const limited = exportLimitText(stashed.exportedRows, stashed.totalRows);
    try {
      await downloadStashed(stashed.id, name);
    } catch (err) {
      return { format, ok: false, text: `Download failed: ${errorMessage(err, 'unknown error')}` };
    }
    // A whole table needs no word; a cut one is said.
    return limited ? { format, ok: true, text: limited } : null;
  }
  let file: ExportedFile;
  try {
    file = await api.exportDownload(new URLSearchParams({ schema, table, format, max_rows: String(EXPORT_ROW_LIMIT) }).toString());
  } catch (err) {
    return { format, ok: false, text: `Export failed: ${errorMessage(err, 'unknown error')}` };
  }
  const { text } = file;
  const n = exportRecordCount(format, text);
  const limited = exportLimitText(file.exportedRows, file.totalRows);
  const done = (path?: string): Report => ({ format, ok: true, text: limited ?? `${n} ${what(n)} exported${path ? ' to:' : '.'}`, path });
  try {
    const path = await saveWithDialog(name, text);
    return path ? done(path) : null;
  } catch {
    // falls back to the download stash below
  }
  try {
    await downloadThroughStash(name, text);
    return done();
  } catch (err) {
    return { format, ok: false, text: `Download failed: ${errorMessage(err, 'unknown error')}` };
  }
}

export function DataBrowser({ schema, table, isView = false, rowEstimate, onPrevious, onNext }: DataBrowserProps) {
  const connectionTag = useConnectionStore((s) => s.session?.connectionTag ?? '');
  const [page, setPage] = useState(1);
  const [filters, setFilters] = useState<Filter[]>([]);
  const [refresh, setRefresh] = useState(0);
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [total, setTotal] = useState<number | null>(null);
  const knownTotal = useRef<number | null>(null);
  const [loading, setLoading] = useState(true);
  const [elapsed, setElapsed] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const [editing, setEditing] = useState<{ row: number; col: number; text: string } | null>(null);
  const [pending, setPending] = useState<PendingUpdate | null>(null);
  const [updateError, setUpdateError] = useState<string | null>(null);
  const [filterOpen, setFilterOpen] = useState(false);
  const [detailsOpen, setDetailsOpen] = useState(false);
  const [report, setReport] = useState<Report | null>(null);
  const requestNo = useRef(0);
  const committed = useRef(false);

  // 1-5. Columns and the page together; a late answer of an abandoned load is dropped.
  useEffect(() => {
    const no = ++requestNo.current;
    const started = Date.now();
    setLoading(true);
    setError(null);
    setElapsed(0);
    const timer = setInterval(() => setElapsed(Date.now() - started), 250);
    void Promise.all([
      api.listColumns(schema, table).then((a) => listOf<ColumnEntry>(a, 'columns')),
      api.getRows(schema, table, { page, pageSize: PAGE_SIZE, filters: filters.map(filterBody), skipCount: knownTotal.current !== null }),
    ]).then(
      ([listed, answer]) => {
        if (no !== requestNo.current) return;
        const pageColumns = listOf<ColumnEntry>(answer, 'columns');
        const merged = mergeColumns(listed.map(gridColumnOf), pageColumns.map(gridColumnOf), listOf<unknown[]>(answer, 'rows'));
        const t = answer?.total_rows;
        if (knownTotal.current === null && (typeof t === 'number' || typeof t === 'bigint')) {
          knownTotal.current = Number(t);
          setTotal(Number(t));
        }
        setLoaded(merged);
        setLoading(false);
      },
      (err) => {
        if (no !== requestNo.current) return;
        setError(errorMessage(err, 'Request failed'));
        setLoading(false);
      },
    ).finally(() => clearInterval(timer));
    return () => clearInterval(timer);
  }, [connectionTag, schema, table, page, filters, refresh]);

  // Columns keep their identity while their names and types do, so a moved column stays put across pages.
  const columnsKey = loaded ? loaded.columns.map((c) => `${c.name}\u0000${c.dataType ?? ''}\u0000${c.isPrimaryKey ? 1 : 0}`).join('\u0001') : '';
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const columns = useMemo(() => loaded?.columns ?? [], [columnsKey]);
  const widths = useMemo(() => columns.map((c) => dataColumnWidth(c.name, c.dataType)), [columns]);
  const rows = useMemo(() => loaded?.rows ?? [], [loaded]);

  const recount = () => {
    knownTotal.current = null;
    setTotal(null);
    setPage(1);
    setRefresh((n) => n + 1);
  };

  // Update errors stay 6 s, or until dismissed.
  useEffect(() => {
    if (!updateError) return;
    const timer = setTimeout(() => setUpdateError(null), TOAST_MS);
    const layer = pushLayer({ layer: 900, onEscape: () => setUpdateError(null), element: null, modal: false });
    return () => {
      clearTimeout(timer);
      layer.remove();
    };
  }, [updateError]);

  const startEdit = useCallback(
    (row: number, col: number) => {
      if (editing || pending || columns[col]?.isPrimaryKey) return;
      committed.current = false;
      setEditing({ row, col, text: editText(rows[row]?.[col]) });
    },
    [editing, pending, columns, rows],
  );

  const commitEdit = () => {
    if (!editing || committed.current) return;
    committed.current = true;
    const row = rows[editing.row];
    const column = columns[editing.col];
    setEditing(null);
    if (!row || !column || editing.text === editText(row[editing.col])) return;
    const value = parseCellInput(editing.text);
    const key = rowKey(columns, row);
    const preview = updatePreview(schema, table, column.name, value, key);
    setPending({
      ...preview,
      body: { primary_key: key.values, changes: { [column.name]: value } },
      connectionId: useConnectionStore.getState().activeConnectionId,
    });
  };

  const execute = async (update: PendingUpdate) => {
    setPending(null);
    const outcome = await sendUpdate(schema, table, update);
    if (outcome.error) setUpdateError(outcome.error);
    // The change shows once the page was read again, filters and all.
    else if (outcome.reread) setRefresh((n) => n + 1);
  };

  const pages = pageCount(total ?? (page - 1) * PAGE_SIZE + rows.length);
  const hint = loading ? loadingHint(elapsed, isView, rowEstimate) : null;

  return (
    <div className="zdb-data" data-testid="data-browser">
      <div className="zdb-row zdb-data-bar">
        <button type="button" aria-label="Previous table" title="Previous table" onClick={onPrevious}>
          <Icon icon={ChevronLeft} />
        </button>
        <button type="button" aria-label="Next table" title="Next table" onClick={onNext}>
          <Icon icon={ChevronRight} />
        </button>
        <strong className="zdb-data-title">{table}</strong>
        <button type="button" title="Table info" aria-label="Table info" onClick={() => setDetailsOpen(true)}>
          <Glyph icon={Info} text="ⓘ" />
        </button>
        {total !== null ? <span className="zdb-muted" data-testid="data-total">{`${count(total)} ${total === 1 ? 'row' : 'rows'}`}</span> : null}
        <span className="zdb-spacer" />
        <button type="button" title="Refresh data" aria-label="Refresh data" disabled={loading} onClick={recount}>
          <Glyph icon={RefreshCw} text="↻" />
        </button>
        <button type="button" onClick={() => setFilterOpen(true)}>
          {filters.length > 0 ? `+ Filter (${filters.length})` : '+ Filter'}
        </button>
        <ExportMenu formats={['csv', 'json', 'sql'] as const} onChoose={(f) => void exportTable(schema, table, f).then((r) => r && setReport(r))} />
      </div>

      {loading ? (
        <div className="zdb-data-loading" role="status" data-testid="data-loading">
          <span>{`Loading ${table}…`}</span>
          {elapsed >= 1000 ? <span className="zdb-muted">{compactDurationText(elapsed)}</span> : null}
          {hint ? <span className="zdb-muted">{hint}</span> : null}
        </div>
      ) : error && !loaded ? (
        <div className="zdb-data-error" role="alert">
          <span aria-hidden="true">⚠</span>
          <strong>{`Couldn't load ${schema}.${table}`}</strong>
          <span>{error}</span>
        </div>
      ) : (
        <>
          {error ? (
            <p className="zdb-error" role="alert">
              {error}
            </p>
          ) : null}
          {rows.length === 0 ? (
            <p className="zdb-muted zdb-data-empty">No rows found</p>
          ) : (
            <ResultGrid
              columns={columns}
              rows={rows}
              schema={schema}
              table={table}
              databaseType={useConnectionStore.getState().session?.databaseType}
              showDrawer
              showTypes
              widths={widths}
              resizeLimits={{ min: MIN_DATA_WIDTH, max: MAX_DATA_WIDTH }}
              fill
              onCellDoubleClick={startEdit}
              editing={editing}
              renderEditor={() => (
                <input
                  autoFocus
                  aria-label="Cell value"
                  value={editing?.text ?? ''}
                  onChange={(e) => {
                    const text = e.target.value;
                    setEditing((ed) => (ed ? { ...ed, text } : ed));
                  }}
                  onKeyDown={(e) => {
                    if (e.key === 'Enter') {
                      e.preventDefault();
                      commitEdit();
                    } else if (e.key === 'Escape') {
                      e.preventDefault();
                      e.stopPropagation();
                      committed.current = true;
                      setEditing(null);
                    }
                  }}
                  onBlur={() => {
                    if (document.hasFocus()) commitEdit();
                  }}
                />
              )}
            />
          )}
        </>
      )}

      <div className="zdb-row zdb-data-pages" data-testid="data-pages">
        <span className="zdb-muted">{total === 0 ? 'No rows' : showingText(page, rows.length, total ?? (page - 1) * PAGE_SIZE + rows.length)}</span>
        <span className="zdb-spacer" />
        <button type="button" disabled={page <= 1 || loading} onClick={() => setPage(1)}>
          «
        </button>
        <button type="button" disabled={page <= 1 || loading} onClick={() => setPage(page - 1)}>
          Prev
        </button>
        <span>{`Page ${page} of ${pages}`}</span>
        <button type="button" disabled={page >= pages || loading} onClick={() => setPage(page + 1)}>
          Next
        </button>
        <button type="button" disabled={page >= pages || loading} onClick={() => setPage(pages)}>
          »
        </button>
      </div>

      {filterOpen ? (
        <FilterDialog
          columns={columns.map((c) => c.name)}
          applied={filters}
          onClose={() => setFilterOpen(false)}
          onApply={(list) => {
            setFilterOpen(false);
            setFilters(list);
            recount();
          }}
        />
      ) : null}
      {detailsOpen ? <TableDetails schema={schema} table={table} onClose={() => setDetailsOpen(false)} /> : null}
      {pending ? (
        <Dialog title="Confirm Cell Update" onClose={() => setPending(null)} testId="confirm-cell-update">
          <pre className="zdb-code zdb-update-preview">{pending.sql}</pre>
          {pending.warning ? (
            <p className="zdb-warning" role="alert">
              {pending.warning}
            </p>
          ) : null}
          <div className="zdb-actions">
            <button type="button" onClick={() => setPending(null)}>
              Cancel
            </button>
            <button type="button" className="zdb-primary" onClick={() => void execute(pending)}>
              Execute
            </button>
          </div>
        </Dialog>
      ) : null}
      {updateError ? (
        <div className="zdb-toast" role="alert" data-testid="update-error">
          <span aria-hidden="true">⚠</span>
          <div>
            <strong>Update failed</strong>
            <div>{updateError}</div>
          </div>
          <button type="button" aria-label="Dismiss error" onClick={() => setUpdateError(null)}>
            ×
          </button>
        </div>
      ) : null}
      {report ? <ExportResultDialog report={report} onClose={() => setReport(null)} /> : null}
    </div>
  );
}

// The route's filter record: a NULL test carries no value.
function filterBody(f: Filter): { column: string; operator: string; value: string | null } {
  return { column: f.column, operator: f.operator, value: f.operator === 'IS NULL' || f.operator === 'IS NOT NULL' ? null : f.value };
}
