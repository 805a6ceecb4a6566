// The pieces of the Top Queries list: its figures' arithmetic, the missing
// permission box and the line naming where the statistics come from.
import type { TopQuery } from '../api/types';
import { lastSeenText, type PermissionError } from './rules';

export const num = (v: unknown) => Number(v ?? 0);
export const scans = (q: TopQuery) => num(q.no_index_used) > 0 || num(q.no_good_index_used) > 0;

export function PermissionBox({ error, onDismiss }: { error: PermissionError; onDismiss?(): void }) {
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

export function SourceLine({ dialect, statsSince }: { dialect: string; statsSince: string | null }) {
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
