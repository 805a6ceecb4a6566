// The results of the last run: a summary, then one block per statement.
import { useEffect, useMemo, useState } from 'react';
import { insideDesktopWindow } from '../api/bridge';
import { stringifyJson } from '../api/json';
import { api } from '../api/operations';
import { Dialog } from '../ui/Dialog';
import { usePageSize } from '../settings/useProfileSettings';
import { ResultGrid } from '../grid/ResultGrid';
import { downloadThroughStash, exportStamp, saveWithDialog } from '../grid/download';
import { cellText } from '../grid/cellText';
import { durationText, plural } from './durations';
import type { ExecutionResult, StatementResult } from './queryTabs';
import { ExportMenu } from '../grid/ExportMenu';
import { DocumentViewer } from '../grid/DocumentViewer';
import { BroadcastPanel } from '../broadcast/BroadcastPanel';
import { Glyph } from '../ui/icons';
import { Maximize2, Minimize2, Rows3, Table2 } from 'lucide-react';

const TIMEOUT_MESSAGE = /exceeded\s+\d+s\s+timeout/i;
const EXPLAINABLE = /^\s*(SELECT|WITH)\b/i;

export function offersAdjustTimeout(message: string): boolean {
  return TIMEOUT_MESSAGE.test(message);
}

function count(n: number | bigint | undefined): string {
  return (n ?? 0).toLocaleString('en-US');
}

export function summaryText(results: StatementResult[]): string {
  const parts: string[] = [];
  if (results.length > 1) parts.push(`${results.length} statements`);
  const withRows = results.filter((r) => r.result?.type === 'rows');
  if (withRows.length > 0) {
    const total = withRows.reduce((n, r) => n + (r.result?.rows?.length ?? 0), 0);
    parts.push(`${count(total)} ${total === 1 ? 'row' : 'rows'}${withRows.some((r) => r.result?.truncated) ? ' (capped)' : ''}`);
  }
  const affected = results.reduce((n, r) => n + Number(r.result?.type === 'documents' ? 0 : r.result?.affected_rows ?? 0), 0);
  if (affected > 0) parts.push(`${count(affected)} affected`);
  parts.push(durationText(results.reduce((n, r) => n + (r.result?.execution_time_ms ?? 0), 0)));
  const failed = results.find((r) => r.error);
  if (failed) parts.push(`error at #${failed.index}`);
  return parts.join(' · ');
}

export function rowsCsv(result: ExecutionResult): string {
  const q = (t: string) => `"${t.replace(/"/g, '""')}"`;
  const cols = result.columns ?? [];
  const lines = [cols.map((c) => q(c.name)).join(',')];
  for (const row of result.rows ?? []) {
    lines.push(cols.map((_c, i) => (row[i] === null || row[i] === undefined ? '' : q(typeof row[i] === 'object' ? stringifyJson(row[i]) : String(row[i])))).join(','));
  }
  return lines.join('\n');
}

function rowsJson(result: ExecutionResult): string {
  const cols = result.columns ?? [];
  return stringifyJson((result.rows ?? []).map((r) => Object.fromEntries(cols.map((c, i) => [c.name, r[i] ?? null]))), 2);
}

async function exportRows(result: ExecutionResult, format: 'csv' | 'json'): Promise<{ ok: boolean; text: string; path?: string }> {
  const name = `query_${exportStamp()}.${format}`;
  const content = format === 'csv' ? rowsCsv(result) : rowsJson(result);
  const n = result.rows?.length ?? 0;
  // A result the server cut at its row cap exports only what it returned.
  const capped = result.truncated ? ' (capped)' : '';
  const done = (path?: string) => ({ ok: true, text: `${n} record(s) exported${capped}${path ? ' to:' : '.'}`, path });
  if (insideDesktopWindow()) {
    try {
      const path = await saveWithDialog(name, content);
      return path ? done(path) : { ok: false, text: '' };
    } catch {
      // falls back to the download below
    }
  }
  try {
    await downloadThroughStash(name, content);
    return done();
  } catch (err) {
    return { ok: false, text: `Download failed: ${err instanceof Error ? err.message : String(err)}` };
  }
}

function RowsExportMenu({ result, onDone }: { result: ExecutionResult; onDone(r: { format: string; ok: boolean; text: string; path?: string }): void }) {
  return (
    <ExportMenu
      formats={['csv', 'json'] as const}
      onChoose={(f) =>
        void exportRows(result, f).then((r) => {
          if (r.text) onDone({ format: f, ...r });
        })
      }
    />
  );
}

export function ExportResultDialog({ report, onClose }: { report: { format: string; ok: boolean; text: string; path?: string }; onClose(): void }) {
  return (
    <Dialog title={`${report.format.toUpperCase()} export ${report.ok ? 'complete' : 'failed'}`} onClose={onClose} testId="export-result">
      <p>{report.text}</p>
      {report.path ? <code className="zdb-code">{report.path}</code> : null}
      <div className="zdb-actions">
        <button type="button" className="zdb-primary" onClick={onClose}>
          OK
        </button>
      </div>
    </Dialog>
  );
}

function PlanDialog({ sql, onClose }: { sql: string; onClose(): void }) {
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

function StatementBlock({ r, page, several, databaseType, onAdjustTimeout, onAsk, onExport, view, setView }: BlockProps) {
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
          {hasRows ? (
            <>
              {EXPLAINABLE.test(r.sql) ? (
                <button type="button" onClick={() => setPlan(true)}>
                  Explain
                </button>
              ) : null}
              <button type="button" onClick={() => setView(view === 'table' ? 'record' : 'table')}>
                {view === 'table' ? <><Glyph icon={Rows3} text="⊟" /> Record</> : <><Glyph icon={Table2} text="⊞" /> Table</>}
              </button>
              <RowsExportMenu result={res!} onDone={onExport} />
            </>
          ) : null}
        </header>
      ) : null}
      {r.notice ? <p className="zdb-notice" role="status">{r.notice}</p> : null}
      {r.error !== undefined ? (
        <div className="zdb-error-block" role="alert">
          <pre>{r.error}</pre>
          {offersAdjustTimeout(r.error) ? (
            <button type="button" onClick={onAdjustTimeout}>
              Adjust timeout
            </button>
          ) : null}
          {r.error !== 'Cancelled' ? (
            <button type="button" onClick={() => onAsk(`Help me fix this SQL error: ${r.error}\n\nQuery: ${r.sql}`)}>
              Ask ZevrinAI
            </button>
          ) : null}
        </div>
      ) : null}
      {res?.type === 'affected' ? (
        <p>{`${count(res.affected_rows)} row(s) affected in ${durationText(res.execution_time_ms ?? 0)}`}</p>
      ) : null}
      {res?.type === 'rows' && !hasRows ? <p>{`OK (${durationText(res.execution_time_ms ?? 0)})`}</p> : null}
      {hasRows ? (
        view === 'table' ? (
          <ResultGrid
            columns={gridColumns}
            rows={gridRows}
            databaseType={databaseType}
            fill={!several}
          />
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

interface ResultsProps {
  results: StatementResult[];
  databaseType: string;
  expanded: boolean;
  onToggleExpanded(): void;
  onAdjustTimeout(): void;
  onAsk(text: string): void;
}

export function Results({ results, databaseType, expanded, onToggleExpanded, onAdjustTimeout, onAsk }: ResultsProps) {
  const [views, setViews] = useState<Record<number, 'table' | 'record'>>({});
  const page = usePageSize();
  const [report, setReport] = useState<{ format: string; ok: boolean; text: string; path?: string } | null>(null);
  const [plan, setPlan] = useState(false);
  // A new run starts every block afresh: view choice and load-more state.
  const [generation, setGeneration] = useState(0);
  useEffect(() => {
    setViews({});
    setGeneration((g) => g + 1);
  }, [results]);
  const single = results.length === 1 && results[0].result?.type === 'rows' && (results[0].result.rows?.length ?? 0) > 0 ? results[0] : null;
  const view = (i: number) => views[i] ?? 'table';

  return (
    <div className={`zdb-results${single ? ' zdb-results-fill' : ''}`} data-testid="results">
      <BroadcastPanel />
      {results.length > 0 ? (
      <header className="zdb-row zdb-results-head">
        <span data-testid="results-summary">{summaryText(results)}</span>
        {single ? (
          <>
            {EXPLAINABLE.test(single.sql) ? (
              <button type="button" onClick={() => setPlan(true)}>
                Show Query Plan
              </button>
            ) : null}
            <span role="group" aria-label="View">
              View:{' '}
              <button type="button" aria-pressed={view(0) === 'table'} onClick={() => setViews({ 0: 'table' })}>
                Table
              </button>
              <button type="button" aria-pressed={view(0) === 'record'} onClick={() => setViews({ 0: 'record' })}>
                Record
              </button>
            </span>
          </>
        ) : null}
        <span className="zdb-spacer" />
        <button type="button" onClick={onToggleExpanded} title={expanded ? 'Restore split view' : 'Expand results to full page'}>
          {expanded ? <><Glyph icon={Minimize2} text="⬇" /> Restore</> : <><Glyph icon={Maximize2} text="⬆" /> Expand</>}
        </button>
        {single ? <RowsExportMenu result={single.result!} onDone={setReport} /> : null}
      </header>
      ) : null}
      {results.map((r, i) => (
        <StatementBlock
          key={`${generation}-${r.index}-${i}`}
          r={r}
          page={page}
          several={results.length > 1}
          databaseType={databaseType}
          onAdjustTimeout={onAdjustTimeout}
          onAsk={onAsk}
          onExport={setReport}
          view={view(i)}
          setView={(v) => setViews({ ...views, [i]: v })}
        />
      ))}
      {plan && single ? <PlanDialog sql={single.sql} onClose={() => setPlan(false)} /> : null}
      {report ? <ExportResultDialog report={report} onClose={() => setReport(null)} /> : null}
    </div>
  );
}
