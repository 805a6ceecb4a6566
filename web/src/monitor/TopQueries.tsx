// The server's statement statistics: the list, its source line, "Reset
// Stats" and the detail dialog with a sample and EXPLAIN.
import { useState } from 'react';
import type { TopQuery } from '../api/types';
import { dialectOf } from '../query/splitter';
import { ConfirmDialog } from '../ui/ConfirmDialog';
import { QueryDetail } from './QueryDetail';
import type { PermissionError } from './rules';
import { PermissionBox, SourceLine } from './TopQueryParts';
import { TopQueryTable } from './TopQueryTable';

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
  const [detail, setDetail] = useState<TopQuery | null>(null);
  const [askReset, setAskReset] = useState(false);
  const [resetting, setResetting] = useState(false);
  const [resetFailure, setResetFailure] = useState<{ permission?: PermissionError; text?: string } | null>(null);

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
      ) : state.list && state.list.length === 0 ? (
        <p className="zdb-muted">{`No query digest data available${range !== 'all' && !isPg ? ' in the selected time range' : ''}. Run some queries against this database, then refresh.`}</p>
      ) : state.list ? (
        <TopQueryTable list={state.list} dialect={dialect} onDetail={setDetail} />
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
