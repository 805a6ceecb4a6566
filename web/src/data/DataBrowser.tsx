// The Data tab: one table's rows page by page, with filters, export and
// single-cell editing behind a confirmation. One instance per connection,
// schema and table. A header sort orders the loaded page and is applied again
// to each page that follows; while the view has more rows than a page, the
// sort mark and the pager say that it orders this page only.
import { useMemo, useState } from 'react';
import { ResultGrid } from '../grid/ResultGrid';
import { ExportMenu } from '../grid/ExportMenu';
import { compactDurationText } from '../query/durations';
import { ExportResultDialog } from '../query/Results';
import { TableDetails } from '../schema/TableDetails';
import { useConnectionStore } from '../stores/connection';
import { Glyph, Icon } from '../ui/icons';
import { ChevronLeft, ChevronRight, Info, RefreshCw } from 'lucide-react';
import { CellUpdateDialog, UpdateErrorToast } from './DataDialogs';
import { DataPager } from './DataPager';
import { exportTable, type Report } from './exportTable';
import { FilterDialog } from './FilterDialog';
import type { Sort } from '../grid/useGridState';
import { count, loadingHint, MAX_DATA_WIDTH, MIN_DATA_WIDTH, PAGE_SIZE, pageCount, pageSortText, sortsOnePage, wholeTableNote, type Filter } from './rules';
import { useCellEdit } from './useCellEdit';
import { useTablePage } from './useTablePage';
import './data.css';

export interface DataBrowserProps {
  schema: string;
  table: string;
  isView?: boolean;
  rowEstimate?: number | null;
  onPrevious(): void;
  onNext(): void;
}

export function DataBrowser({ schema, table, isView = false, rowEstimate, onPrevious, onNext }: DataBrowserProps) {
  const connectionTag = useConnectionStore((s) => s.session?.connectionTag ?? '');
  const [page, setPage] = useState(1);
  const [filters, setFilters] = useState<Filter[]>([]);
  const [refresh, setRefresh] = useState(0);
  const [filterOpen, setFilterOpen] = useState(false);
  const [detailsOpen, setDetailsOpen] = useState(false);
  const [report, setReport] = useState<Report | null>(null);
  // By column name, so that it outlives the grid between pages.
  const [sortBy, setSortBy] = useState<{ column: string; dir: 1 | -1 } | null>(null);
  const data = useTablePage(connectionTag, schema, table, page, filters, refresh);
  const { loaded, columns, rows, total, tableTotal, loading, elapsed, error } = data;
  const edit = useCellEdit(schema, table, columns, rows, () => setRefresh((n) => n + 1));
  const { editing } = edit;

  const recount = (wholeTable: boolean) => {
    data.forgetTotal(wholeTable);
    setPage(1);
    setRefresh((n) => n + 1);
  };

  const pages = pageCount(total ?? (page - 1) * PAGE_SIZE + rows.length);
  const hint = loading ? loadingHint(elapsed, isView, rowEstimate) : null;
  const filtered = filters.length > 0;

  const sortCol = sortBy ? columns.findIndex((c) => c.name === sortBy.column) : -1;
  const sortDir = sortBy?.dir ?? 1;
  const sort = useMemo<Sort>(() => (sortCol >= 0 ? { col: sortCol, dir: sortDir } : null), [sortCol, sortDir]);
  const onSortChange = (s: Sort) => setSortBy(s ? { column: columns[s.col].name, dir: s.dir } : null);
  const pageOnly = sort !== null && sortsOnePage(total, page, rows.length);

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
        <button type="button" title="Refresh data" aria-label="Refresh data" disabled={loading} onClick={() => recount(true)}>
          <Glyph icon={RefreshCw} text="↻" />
        </button>
        <button type="button" onClick={() => setFilterOpen(true)}>
          {filters.length > 0 ? `+ Filter (${filters.length})` : '+ Filter'}
        </button>
        <ExportMenu
          formats={['csv', 'json', 'sql'] as const}
          note={filtered ? wholeTableNote(tableTotal) : null}
          onChoose={(f) => void exportTable(schema, table, f, filtered, tableTotal).then((r) => r && setReport(r))}
        />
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
              widths={data.widths}
              resizeLimits={{ min: MIN_DATA_WIDTH, max: MAX_DATA_WIDTH }}
              fill
              sort={sort}
              onSortChange={onSortChange}
              rowsBefore={(page - 1) * PAGE_SIZE}
              sortTitle={pageOnly && sortBy ? pageSortText(sortBy.column, sortBy.dir, { shownRows: rows.length, total }) : undefined}
              onCellDoubleClick={edit.startEdit}
              editing={editing}
              renderEditor={() => (
                <input
                  autoFocus
                  aria-label="Cell value"
                  value={editing?.text ?? ''}
                  onChange={(e) => edit.typed(e.target.value)}
                  onKeyDown={(e) => {
                    if (e.key === 'Enter') {
                      e.preventDefault();
                      edit.commitEdit();
                    } else if (e.key === 'Escape') {
                      e.preventDefault();
                      e.stopPropagation();
                      edit.cancelEdit();
                    }
                  }}
                  onBlur={() => {
                    if (document.hasFocus()) edit.commitEdit();
                  }}
                />
              )}
            />
          )}
        </>
      )}

      <DataPager
        page={page}
        pages={pages}
        shownRows={rows.length}
        total={total}
        loading={loading}
        sortNote={pageOnly && sortBy ? pageSortText(sortBy.column, sortBy.dir) : null}
        onPage={setPage}
      />

      {filterOpen ? (
        <FilterDialog
          columns={columns.map((c) => c.name)}
          applied={filters}
          onClose={() => setFilterOpen(false)}
          onApply={(list) => {
            setFilterOpen(false);
            setFilters(list);
            recount(false);
          }}
        />
      ) : null}
      {detailsOpen ? <TableDetails schema={schema} table={table} onClose={() => setDetailsOpen(false)} /> : null}
      {edit.pending ? <CellUpdateDialog pending={edit.pending} onCancel={() => edit.setPending(null)} onExecute={() => void edit.execute(edit.pending!)} /> : null}
      {edit.updateError ? <UpdateErrorToast text={edit.updateError} onDismiss={() => edit.setUpdateError(null)} /> : null}
      {report ? <ExportResultDialog report={report} onClose={() => setReport(null)} /> : null}
    </div>
  );
}
