// The server's statement statistics: the list, its source line, "Reset
// Stats" and the detail dialog with a sample and EXPLAIN.
import { useEffect, useMemo, useState } from 'react';
import { useQueryContextStore } from '../ai/queryContext';
import { errorMessage } from '../api/errors';
import { api } from '../api/operations';
import type { TopQuery } from '../api/types';
import { dialectOf } from '../query/splitter';
import { ConfirmDialog } from '../ui/ConfirmDialog';
import { Dialog } from '../ui/Dialog';
import { PlanView, usePlan } from './PlanView';
import { explainRefusal, explainStatement, lastSeenText, type PermissionError } from './rules';

export type { TopQuery };
export type TimeRange = '24h' | '7d' | '30d' | 'all';
export const RANGE_HOURS: Record<TimeRange, number> = { '24h': 24, '7d': 168, '30d': 720, all: 0 };
const RANGE_LABELS: Record<TimeRange, string> = { '24h': 'Last 24h', '7d': 'Last 7d', '30d': 'Last 30d', all: 'All time' };

export interface TopState {
  list: TopQuery[] | null;
  permission: PermissionError | null;
  error: string | null;
  loading: boolean;
}

const NUMERIC: Array<keyof TopQuery> = ['call_count', 'total_exec_ms', 'avg_exec_ms', 'max_exec_ms', 'rows_examined', 'rows_sent', 'no_index_used', 'no_good_index_used'];
const num = (v: unknown) => Number(v ?? 0);
const scans = (q: TopQuery) => num(q.no_index_used) > 0 || num(q.no_good_index_used) > 0;

function PermissionBox({ error, onDismiss }: { error: PermissionError; onDismiss?(): void }) {
  return (
    <div className="zdb-monitor-permission" role="alert">
      <strong>{`Missing permission: ${error.required_privilege}`}</strong>
      <p>{error.message}</p>
      {error.grant_sql ? <pre className="zdb-code">{error.grant_sql}</pre> : null}
      {onDismiss ? (
        <button type="button" aria-label="Dismiss" onClick={onDismiss}>
          ✕
        </button>
      ) : null}
    </div>
  );
}

function SourceLine({ dialect, statsSince }: { dialect: string; statsSince: string | null }) {
  switch (dialect) {
    case 'mysql':
      return (
        <p className="zdb-muted">
          Historical query digest — cumulative since last <code>TRUNCATE TABLE performance_schema.events_statements_summary_by_digest</code>
        </p>
      );
    case 'mssql':
      return (
        <p className="zdb-muted">
          Historical query stats from <code>sys.dm_exec_query_stats</code> — cleared on plan cache eviction or server restart
        </p>
      );
    case 'oracle':
      return (
        <p className="zdb-muted">
          Historical query stats from <code>V$SQLSTATS</code> — cumulative since instance startup or cursor aging out of the shared pool
        </p>
      );
    default:
      return (
        <p className="zdb-muted">
          Historical query digest from <code>pg_stat_statements</code> —{' '}
          {statsSince ? (
            `stats collected since ${lastSeenText(statsSince)}`
          ) : (
            <>
              cumulative since last <code>SELECT pg_stat_statements_reset()</code>
            </>
          )}
        </p>
      );
  }
}

export function TopQueries({
  databaseType,
  state,
  range,
  statsSince,
  onRange,
  onRefresh,
  onReset,
}: {
  databaseType: string;
  state: TopState;
  range: TimeRange;
  statsSince: string | null;
  onRange(range: TimeRange): void;
  onRefresh(): void;
  onReset(): Promise<{ success?: boolean; permission_error?: PermissionError | null } | Error>;
}) {
  const dialect = dialectOf(databaseType);
  const isPg = dialect === 'postgres' || dialect === 'redshift';
  const [sort, setSort] = useState<{ col: keyof TopQuery; dir: 1 | -1 }>({ col: 'total_exec_ms', dir: -1 });
  const [detail, setDetail] = useState<TopQuery | null>(null);
  const [askReset, setAskReset] = useState(false);
  const [resetting, setResetting] = useState(false);
  const [resetFailure, setResetFailure] = useState<{ permission?: PermissionError; text?: string } | null>(null);

  const shown = useMemo(() => {
    const list = (state.list ?? []).slice(0, 25);
    const numeric = NUMERIC.includes(sort.col);
    return [...list].sort((a, b) => {
      const x = a[sort.col];
      const y = b[sort.col];
      const c = numeric ? num(x) - num(y) : String(x ?? '').localeCompare(String(y ?? ''));
      return c * sort.dir;
    });
  }, [state.list, sort]);

  const header = (label: string, col: keyof TopQuery | null, title?: string) => (
    <th title={title} onClick={col ? () => setSort((s) => (s.col === col ? { col, dir: s.dir === 1 ? -1 : 1 } : { col, dir: -1 })) : undefined} className={col ? 'zdb-sortable' : undefined}>
      {label}
      {col && sort.col === col ? (sort.dir === 1 ? ' ▲' : ' ▼') : ''}
    </th>
  );

  const reset = async () => {
    setAskReset(false);
    setResetting(true);
    setResetFailure(null);
    const outcome = await onReset();
    setResetting(false);
    if (outcome instanceof Error) setResetFailure({ text: outcome.message || 'Reset failed — unknown error.' });
    else if (outcome.permission_error) setResetFailure({ permission: outcome.permission_error });
    else if (!outcome.success) setResetFailure({ text: 'Reset failed — the server returned an unexpected response.' });
  };

  return (
    <div className="zdb-monitor-top" data-testid="top-queries">
      <SourceLine dialect={dialect} statsSince={statsSince} />
      <div className="zdb-row">
        {!isPg ? (
          <select aria-label="Time range" value={range} disabled={state.loading} onChange={(e) => onRange(e.target.value as TimeRange)}>
            {(Object.keys(RANGE_LABELS) as TimeRange[]).map((r) => (
              <option key={r} value={r}>
                {RANGE_LABELS[r]}
              </option>
            ))}
          </select>
        ) : null}
        <button type="button" disabled={state.loading} onClick={onRefresh}>
          {state.loading ? '↻ Refreshing…' : '↻ Refresh'}
        </button>
        {dialect === 'postgres' && !state.permission ? (
          <button type="button" disabled={resetting} onClick={() => setAskReset(true)}>
            {resetting ? '↻ Resetting…' : 'Reset Stats'}
          </button>
        ) : null}
      </div>
      {resetFailure ? (
        resetFailure.permission ? (
          <PermissionBox error={resetFailure.permission} onDismiss={() => setResetFailure(null)} />
        ) : (
          <p className="zdb-error" role="alert">
            {resetFailure.text}
          </p>
        )
      ) : null}
      {state.error ? (
        <div className="zdb-error" role="alert">
          <strong>Failed to load top queries</strong>
          <p>{state.error}</p>
        </div>
      ) : state.permission ? (
        <PermissionBox error={state.permission} />
      ) : state.list && shown.length === 0 ? (
        <p className="zdb-muted">{`No query digest data available${range !== 'all' && !isPg ? ' in the selected time range' : ''}. Run some queries against this database, then refresh.`}</p>
      ) : state.list ? (
        <table className="zdb-monitor-table">
          <thead>
            <tr>
              <th>#</th>
              {header('Query (normalized)', 'sql_text')}
              {header('Calls', 'call_count')}
              {header('Avg ms', 'avg_exec_ms')}
              {header('Max ms', 'max_exec_ms')}
              {header('Total s', 'total_exec_ms')}
              {dialect === 'mysql' || dialect === 'mssql' || dialect === 'oracle' ? (
                <>
                  {header(dialect === 'oracle' ? 'Disk Reads' : 'Rows Exam', 'rows_examined')}
                  {header('Last Seen', null, dialect === 'oracle' ? 'Database server time — timezone may vary' : undefined)}
                </>
              ) : null}
              {dialect === 'mysql' ? header('⚠', null) : null}
            </tr>
          </thead>
          <tbody>
            {shown.map((q, i) => (
              <tr key={`${q.digest}-${i}`} onClick={() => setDetail(q)} className="zdb-clickable">
                <td>{i + 1}</td>
                <td title={q.sql_text}>
                  <code>{q.sql_text.length > 100 ? `${q.sql_text.slice(0, 100)}…` : q.sql_text}</code>
                </td>
                <td className="zdb-num">{num(q.call_count).toLocaleString('en-US')}</td>
                <td className="zdb-num">{num(q.avg_exec_ms).toFixed(1)}</td>
                <td className="zdb-num">{num(q.max_exec_ms).toFixed(1)}</td>
                <td className="zdb-num">{(num(q.total_exec_ms) / 1000).toFixed(1)}</td>
                {dialect === 'mysql' || dialect === 'mssql' || dialect === 'oracle' ? (
                  <>
                    <td className="zdb-num">{num(q.rows_examined).toLocaleString('en-US')}</td>
                    <td>{lastSeenText(q.last_seen)}</td>
                  </>
                ) : null}
                {dialect === 'mysql' ? (
                  <td title={scans(q) ? `Full table scan: ${num(q.no_index_used)} exec(s) with no index, ${num(q.no_good_index_used)} with sub-optimal index` : undefined}>
                    {scans(q) ? '⚠' : ''}
                  </td>
                ) : null}
              </tr>
            ))}
          </tbody>
        </table>
      ) : null}
      {askReset ? (
        <ConfirmDialog
          title="Reset Top Query Statistics?"
          text={
            <>
              This will call <code>pg_stat_statements_reset()</code> and permanently clear all accumulated query statistics on this server. This action cannot be undone.
            </>
          }
          confirmLabel="Reset Stats"
          onConfirm={() => void reset()}
          onCancel={() => setAskReset(false)}
        />
      ) : null}
      {detail ? <QueryDetail query={detail} databaseType={databaseType} onClose={() => setDetail(null)} /> : null}
    </div>
  );
}

const SAMPLE_NOTES: Record<string, [string, string]> = {
  postgres: [
    'Normalized query (no per-execution samples)',
    'Postgres stores one normalized template per query shape in pg_stat_statements. The SQL shown above is that template — individual execution samples with real bind values are not retained by default.',
  ],
  mssql: [
    'Actual statement text (no sample needed)',
    'SQL Server captures the actual statement text in dm_exec_query_stats. The SQL shown above is the real query, not a normalized template.',
  ],
  oracle: [
    'Oracle SQL_TEXT (per-execution samples not retained)',
    'Oracle stores the actual SQL_TEXT in V$SQLSTATS with bind variable placeholders (:1, :2, …). Per-execution samples with specific bind values are not retained.',
  ],
  other: [
    'Sample query not available',
    "ZevrinDB can't show the actual SQL that was run because query history capture is turned off on this database instance. This is the default setting on Amazon Aurora and RDS. The normalized query above shows the general shape of the query but not the specific values it was called with.",
  ],
};

function QueryDetail({ query: q, databaseType, onClose }: { query: TopQuery; databaseType: string; onClose(): void }) {
  const dialect = dialectOf(databaseType);
  const [sample, setSample] = useState<{ loading: boolean; sql: string | null; reason: string | null }>({ loading: true, sql: null, reason: null });
  const plan = usePlan();
  useEffect(() => {
    let live = true;
    api.perfQuerySample(q.digest).then(
      (a) => live && setSample({ loading: false, sql: a?.sql ?? null, reason: a?.reason ?? null }),
      (err) => live && setSample({ loading: false, sql: null, reason: errorMessage(err, '') || null }),
    );
    return () => {
      live = false;
    };
  }, [q.digest]);
  const refusal = explainRefusal(q.sql_text, databaseType);
  const note =
    dialect === 'postgres'
      ? 'Plan based on normalized query with $N replaced by NULL — actual plan may differ with real bind values.'
      : 'Plan based on normalized query with ? replaced by NULL — actual plan may differ with real bind values.';
  const [title, explanation] = SAMPLE_NOTES[dialect] ?? SAMPLE_NOTES.other;
  const figure = (name: string, value: string, hot = false) => (
    <div className={`zdb-monitor-figure${hot ? ' zdb-hot' : ''}`}>
      <span className="zdb-muted">{name}</span>
      <strong>{value}</strong>
    </div>
  );
  const ask = () => {
    const seen = q.last_seen ? [`- Last seen: ${q.last_seen} ${dialect === 'mysql' || dialect === 'mssql' ? '(UTC)' : '(database server time)'}`] : [];
    useQueryContextStore
      .getState()
      .requestAiHelp(
        [
          'Analyze this slow query from performance_schema digest:',
          '',
          'SQL:',
          q.sql_text,
          '',
          'Metrics:',
          `- Calls: ${num(q.call_count)}`,
          `- Avg: ${num(q.avg_exec_ms).toFixed(1)} ms`,
          `- Max: ${num(q.max_exec_ms).toFixed(1)} ms`,
          `- Total: ${(num(q.total_exec_ms) / 1000).toFixed(1)} s`,
          `- Rows examined: ${num(q.rows_examined)}`,
          `- Rows sent: ${num(q.rows_sent)}`,
          `- Full table scans: ${num(q.no_index_used)}`,
          `- Sub-optimal index: ${num(q.no_good_index_used)}`,
          ...seen,
          '',
          'Suggest indexes or rewrites to improve performance.',
        ].join('\n'),
      );
    onClose();
  };
  return (
    <Dialog title="Query Detail" onClose={onClose} testId="query-detail" className="zdb-monitor-dialog">
      {scans(q) ? <p className="zdb-warning">⚠ Full table scan detected</p> : null}
      <h3>Normalized Query</h3>
      <pre className="zdb-code zdb-monitor-sql">{q.sql_text}</pre>
      {sample.loading ? (
        <p className="zdb-muted">Looking for a sample execution…</p>
      ) : sample.sql ? (
        <>
          <h3>
            Sample Execution <small className="zdb-muted">(recent actual SQL from events_statements_history)</small>
          </h3>
          <pre className="zdb-code zdb-monitor-sql">{sample.sql}</pre>
        </>
      ) : (
        <>
          <h3>{title}</h3>
          <p className="zdb-muted">{explanation}</p>
          {sample.reason && dialect !== 'postgres' && dialect !== 'mssql' ? <p className="zdb-muted">{sample.reason}</p> : null}
        </>
      )}
      <div className="zdb-monitor-figures">
        {figure('Executions', num(q.call_count).toLocaleString('en-US'))}
        {figure('Avg Latency', `${num(q.avg_exec_ms).toFixed(2)} ms`)}
        {figure('Max Latency', `${num(q.max_exec_ms).toFixed(2)} ms`, num(q.max_exec_ms) > 1000)}
        {figure('Total Time', `${(num(q.total_exec_ms) / 1000).toFixed(2)} s`)}
        {dialect === 'mysql' ? (
          <>
            {figure('Rows Examined', num(q.rows_examined).toLocaleString('en-US'))}
            {figure('Rows Sent', num(q.rows_sent).toLocaleString('en-US'))}
            {figure('Full Table Scans', num(q.no_index_used).toLocaleString('en-US'), num(q.no_index_used) > 0)}
            {figure('Sub-optimal Index', num(q.no_good_index_used).toLocaleString('en-US'), num(q.no_good_index_used) > 0)}
          </>
        ) : dialect === 'mssql' ? (
          <>
            {figure('Logical Reads', num(q.rows_examined).toLocaleString('en-US'))}
            {figure('Rows', num(q.rows_sent).toLocaleString('en-US'))}
          </>
        ) : (
          figure('Rows', num(q.rows_sent).toLocaleString('en-US'))
        )}
        {q.last_seen ? figure('Last Seen', lastSeenText(q.last_seen)) : null}
        {figure('Query ID', `${q.digest.slice(0, 16)}…`)}
      </div>
      <div className="zdb-actions">
        <button type="button" disabled={plan.running || refusal !== null} title={refusal ?? undefined} onClick={() => plan.run(explainStatement(q.sql_text, databaseType))}>
          {plan.running ? 'Running…' : 'EXPLAIN Plan'}
        </button>
        <button type="button" onClick={ask}>
          Ask ZevrinAI
        </button>
        <button type="button" onClick={onClose}>
          Close
        </button>
      </div>
      <PlanView plan={plan} databaseType={databaseType} note={plan.result ? note : null} />
    </Dialog>
  );
}
