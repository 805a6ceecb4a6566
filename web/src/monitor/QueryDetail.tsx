// A top query's detail dialog: the normalized text, a sample execution where
// the server keeps one, the figures, EXPLAIN and "Ask ZevrinAI".
import { useQueryContextStore } from '../ai/queryContext';
import { errorMessage } from '../api/errors';
import { api } from '../api/operations';
import type { TopQuery } from '../api/types';
import { dialectOf } from '../query/splitter';
import { Dialog } from '../ui/Dialog';
import { useLoad } from '../ui/useLoad';
import { PlanView, usePlan } from './PlanView';
import { explainRefusal, explainStatement, lastSeenText } from './rules';
import { num, scans } from './TopQueryParts';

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

export function QueryDetail({ query: q, databaseType, onClose }: { query: TopQuery; databaseType: string; onClose(): void }) {
  const dialect = dialectOf(databaseType);
  const read = useLoad(() => api.perfQuerySample(q.digest), [q.digest], { reset: true });
  const sample = {
    loading: read.loading,
    sql: read.data?.sql ?? null,
    reason: read.error === undefined ? (read.data?.reason ?? null) : errorMessage(read.error, '') || null,
  };
  const plan = usePlan();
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
