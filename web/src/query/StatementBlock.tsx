// One statement's block in the results: its header when there are several,
// notice, error (with "Adjust timeout" and "Ask ZevrinAI"), and its rows as a
// grid or records, or its documents, a page at a time.
import { useEffect, useMemo, useState } from 'react';
import { api } from '../api/operations';
import { cellText } from '../grid/cellText';
import { DocumentViewer } from '../grid/DocumentViewer';
import { ResultGrid } from '../grid/ResultGrid';
import { Dialog } from '../ui/Dialog';
import { Glyph } from '../ui/icons';
import { Rows3, Table2 } from 'lucide-react';
import { durationText, plural } from './durations';
import type { ExecutionResult, StatementResult } from './queryTabs';
import { RowsExportMenu } from './ResultExport';
import { blockErrorText, CANCELLED, count, EXPLAINABLE, offersAdjustTimeout } from './resultText';

export function PlanDialog({ sql, onClose }: { sql: string; onClose(): void }) {
  const [plan, setPlan] = useState<ExecutionResult | null>(null);
  useEffect(() => {
    let live = true;
    api.executeQuery(`EXPLAIN ${sql}`).then(
      (r) => live && setPlan(r),
      () => live && onClose(),
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [sql]);
  if (!plan) return null;
  return (
    <Dialog title="Query Plan" onClose={onClose} testId="plan-dialog">
      <pre className="zdb-code">{sql}</pre>
      <pre className="zdb-code">{(plan.rows ?? []).map((r) => r.map((v) => (v === null ? 'NULL' : cellText(v, Infinity))).join('  ')).join('\n')}</pre>
    </Dialog>
  );
}

function RecordView({ result, shown }: { result: ExecutionResult; shown: number }) {
  const rows = (result.rows ?? []).slice(0, shown);
  return (
    <div className="zdb-records">
      {rows.map((row, i) => (
        <table key={i} className="zdb-record">
          {rows.length > 1 ? <caption>Row {i + 1}</caption> : null}
          <tbody>
            {(result.columns ?? []).map((c, ci) => (
              <tr key={ci}>
                <th>{c.name}</th>
                <td>{cellText(row[ci])}</td>
              </tr>
            ))}
          </tbody>
        </table>
      ))}
    </div>
  );
}

interface BlockProps {
  r: StatementResult;
  page: number;
  several: boolean;
  databaseType: string;
  onAdjustTimeout(): void;
  onAsk(text: string): void;
  onExport(report: { format: string; ok: boolean; text: string; path?: string }): void;
  view: 'table' | 'record';
  setView(v: 'table' | 'record'): void;
}

export function StatementBlock({ r, page, several, databaseType, onAdjustTimeout, onAsk, onExport, view, setView }: BlockProps) {
  const [more, setMore] = useState(0);
  const shown = page * (more + 1);
  const [plan, setPlan] = useState(false);
  const res = r.result;
  const itemWord = databaseType.toLowerCase() === 'dynamodb' ? 'item' : 'document';
  let countText = '';
  if (res?.type === 'rows') countText = plural(res.rows?.length ?? 0, 'row');
  else if (res?.type === 'documents') countText = plural(res.documents?.length ?? 0, itemWord);
  else if (res?.type === 'affected') countText = `${count(res.affected_rows)} affected`;
  const hasRows = res?.type === 'rows' && (res.rows?.length ?? 0) > 0;
  const total = res?.type === 'rows' ? (res.rows?.length ?? 0) : res?.type === 'documents' ? (res.documents?.length ?? 0) : 0;
  // Stable across renders: the grid keeps its selection, widths and order
  // while the columns and rows are the same, and reads the parsed rows as
  // they are when all of them are shown.
  const gridColumns = useMemo(() => (res?.columns ?? []).map((c) => ({ name: c.name, dataType: c.data_type, isPrimaryKey: c.is_primary_key })), [res]);
  const gridRows = useMemo(() => {
    const all = res?.rows ?? [];
    return all.length > shown ? all.slice(0, shown) : all;
  }, [res, shown]);

  return (
    <section className={`zdb-result-block${!several && hasRows && view === 'table' ? ' zdb-result-fill' : ''}`} data-testid="result-block">
      {several ? (
        <header className="zdb-row">
          <span>
            #{r.index}: {r.sql.slice(0, 80)}
            {r.sql.length > 80 ? '...' : ''}
          </span>
          {res ? <span className="zdb-muted">{`${countText} · ${durationText(res.execution_time_ms ?? 0)}`}</span> : null}
          {r.notRun ? <span className="zdb-muted">not run</span> : null}
          {hasRows ? (
            <>
              {EXPLAINABLE.test(r.sql) ? (
                <button type="button" onClick={() => setPlan(true)}>
                  Explain
                </button>
              ) : null}
              <button type="button" onClick={() => setView(view === 'table' ? 'record' : 'table')}>
                {view === 'table' ? (
                  <>
                    <Glyph icon={Rows3} text="⊟" /> Record
                  </>
                ) : (
                  <>
                    <Glyph icon={Table2} text="⊞" /> Table
                  </>
                )}
              </button>
              <RowsExportMenu result={res!} onDone={onExport} />
            </>
          ) : null}
        </header>
      ) : null}
      {r.notice ? (
        <p className="zdb-notice" role="status">
          {r.notice}
        </p>
      ) : null}
      {r.error !== undefined ? (
        <div className="zdb-error-block" role="alert">
          <pre>{blockErrorText(r)}</pre>
          {offersAdjustTimeout(r.error) ? (
            <button type="button" onClick={onAdjustTimeout}>
              Adjust timeout
            </button>
          ) : null}
          {r.error !== CANCELLED ? (
            <button type="button" onClick={() => onAsk(`Help me fix this SQL error: ${r.error}\n\nQuery: ${r.sql}`)}>
              Ask ZevrinAI
            </button>
          ) : null}
        </div>
      ) : null}
      {res?.type === 'affected' ? <p>{`${count(res.affected_rows)} row(s) affected in ${durationText(res.execution_time_ms ?? 0)}`}</p> : null}
      {res?.type === 'rows' && !hasRows ? <p>{`OK (${durationText(res.execution_time_ms ?? 0)})`}</p> : null}
      {hasRows ? (
        view === 'table' ? (
          <ResultGrid columns={gridColumns} rows={gridRows} databaseType={databaseType} fill={!several} />
        ) : (
          <RecordView result={res!} shown={shown} />
        )
      ) : null}
      {res?.type === 'documents' ? (
        <DocumentViewer documents={res.documents ?? []} shown={shown} word={itemWord} durationMs={res.execution_time_ms} truncated={res.truncated} />
      ) : null}
      {total > shown ? (
        <button type="button" className="zdb-link" onClick={() => setMore(more + 1)}>
          {`Showing ${shown.toLocaleString('en-US')} of ${total.toLocaleString('en-US')} ${res?.type === 'documents' ? `${itemWord}s` : 'rows'} — load more`}
        </button>
      ) : null}
      {plan ? <PlanDialog sql={r.sql} onClose={() => setPlan(false)} /> : null}
    </section>
  );
}
