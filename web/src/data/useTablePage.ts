// One page of a table's rows with its columns, read together; the total is
// counted once (and again on a recount), and the time a read has been out is
// kept for the loading hint. The whole table's count is kept beside the
// filtered one, since an export takes the whole table whatever the filter.
import { useEffect, useMemo, useRef, useState } from 'react';
import { errorMessage } from '../api/errors';
import { api } from '../api/operations';
import type { GridColumn } from '../grid/copyFormats';
import { listOf, type ColumnEntry } from '../schema/schemaStore';
import { useLoad } from '../ui/useLoad';
import { dataColumnWidth, mergeColumns, PAGE_SIZE, type Filter } from './rules';

const gridColumnOf = (c: { name: string; data_type?: string; is_primary_key?: boolean }): GridColumn => ({
  name: c.name,
  dataType: c.data_type,
  isPrimaryKey: !!c.is_primary_key,
});

// The route's filter record: a NULL test carries no value.
function filterBody(f: Filter): { column: string; operator: string; value: string | null } {
  return { column: f.column, operator: f.operator, value: f.operator === 'IS NULL' || f.operator === 'IS NOT NULL' ? null : f.value };
}

const countOf = (t: unknown): number | null => (typeof t === 'number' || typeof t === 'bigint' ? Number(t) : null);

export function useTablePage(connectionTag: string, schema: string, table: string, page: number, filters: Filter[], refresh: number) {
  const [total, setTotal] = useState<number | null>(null);
  const knownTotal = useRef<number | null>(null);
  const [tableTotal, setTableTotal] = useState<number | null>(null);
  const knownTableTotal = useRef<number | null>(null);
  const [elapsed, setElapsed] = useState(0);

  // A late answer of an abandoned read is dropped.
  // A filtered view counts the whole table too when it is not known yet; that
  // count failing costs only the export's word on it.
  const load = useLoad(() => {
    const filtered = filters.length > 0;
    const wholeCount =
      filtered && knownTableTotal.current === null
        ? api.getRows(schema, table, { page: 1, pageSize: 1 }).then(
            (a) => countOf(a?.total_rows),
            () => null,
          )
        : Promise.resolve(null);
    return Promise.all([
      api.listColumns(schema, table).then((a) => listOf<ColumnEntry>(a, 'columns')),
      api.getRows(schema, table, { page, pageSize: PAGE_SIZE, filters: filters.map(filterBody), skipCount: knownTotal.current !== null }),
      wholeCount,
    ]).then(([listed, answer, whole]) => ({
      page: mergeColumns(listed.map(gridColumnOf), listOf<ColumnEntry>(answer, 'columns').map(gridColumnOf), listOf<unknown[]>(answer, 'rows')),
      total: countOf(answer?.total_rows),
      tableTotal: filtered ? whole : countOf(answer?.total_rows),
    }));
  }, [connectionTag, schema, table, page, filters, refresh]);
  const loaded = load.data?.page ?? null;

  useEffect(() => {
    const t = load.data?.total ?? null;
    if (knownTotal.current === null && t !== null) {
      knownTotal.current = t;
      setTotal(t);
    }
    const whole = load.data?.tableTotal ?? null;
    if (whole !== null) {
      knownTableTotal.current = whole;
      setTableTotal(whole);
    }
  }, [load.data]);

  useEffect(() => {
    setElapsed(0);
    if (!load.loading) return;
    const started = Date.now();
    const timer = setInterval(() => setElapsed(Date.now() - started), 250);
    return () => clearInterval(timer);
  }, [load.loading, connectionTag, schema, table, page, filters, refresh]);

  // Columns keep their identity while their names and types do, so a moved column stays put across pages.
  const columnsKey = loaded ? loaded.columns.map((c) => `${c.name}\u0000${c.dataType ?? ''}\u0000${c.isPrimaryKey ? 1 : 0}`).join('\u0001') : '';
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const columns = useMemo(() => loaded?.columns ?? [], [columnsKey]);
  const widths = useMemo(() => columns.map((c) => dataColumnWidth(c.name, c.dataType)), [columns]);
  const rows = useMemo(() => loaded?.rows ?? [], [loaded]);

  // Forgets the total, so that the next read counts the rows again; a
  // refresh forgets the whole table's count too.
  const forgetTotal = (wholeTable: boolean) => {
    knownTotal.current = null;
    setTotal(null);
    if (wholeTable) knownTableTotal.current = null;
  };

  return {
    loaded,
    columns,
    widths,
    rows,
    total,
    tableTotal,
    forgetTotal,
    loading: load.loading,
    elapsed,
    error: load.error === undefined ? null : errorMessage(load.error, 'Request failed'),
  };
}
