// The Monitor tab's fixed parts: the screens that stand in for it, the
// health bar, the blocking chains and the parameter table.
import { connectionPercent, durationText, loadErrorScreen, paramValue, PARAM_HELP, type Snapshot } from './rules';

export type Category = 'all' | 'active' | 'idle' | 'system';

export const INTERVALS: Array<[string, number]> = [
  ['1s', 1000],
  ['2s', 2000],
  ['5s', 5000],
  ['10s', 10_000],
  ['30s', 30_000],
  ['60s', 60_000],
  ['Off', 0],
];

export function LoadErrorView({ loadError }: { loadError: string }) {
  const screen = loadErrorScreen(loadError);
  return (
    <div className="zdb-monitor-screen" role="alert" data-testid="monitor-error">
      <span aria-hidden="true">⚠</span>
      <h2>{screen.title}</h2>
      <p>{screen.description}</p>
      {screen.hint ? <p className="zdb-muted">{screen.hint}</p> : null}
      {loadError !== screen.description ? <pre className="zdb-code">{loadError}</pre> : null}
    </div>
  );
}

// The user may not read any metric: the grants that would let them.
export function PermissionView({ s }: { s: Snapshot }) {
  return (
    <div className="zdb-monitor-screen" data-testid="monitor-permission">
      <span aria-hidden="true">🔒</span>
      <h2>Permission Required</h2>
      <p>Your database user does not have the required privileges to view performance metrics.</p>
      <p>Grant the following privileges:</p>
      {[...new Set(s.permission_errors.map((e) => e.grant_sql))].map((g) => (
        <pre key={g} className="zdb-code">
          {g}
        </pre>
      ))}
    </div>
  );
}

interface MonitorBarProps {
  s: Snapshot;
  health: { color: string; label: string };
  databaseType: string;
  category: Category;
  setCategory(c: Category): void;
  counts: Record<Category, number>;
  slowCount: number;
  intervalMs: number;
  setIntervalMs(ms: number): void;
  onRefresh(): void;
}

export function MonitorBar({ s, health, databaseType, category, setCategory, counts, slowCount, intervalMs, setIntervalMs, onRefresh }: MonitorBarProps) {
  return (
    <div className="zdb-row zdb-monitor-bar">
      <span className="zdb-dot" style={{ background: health.color }} />
      <strong data-testid="monitor-health">{health.label}</strong>
      {databaseType.toLowerCase() !== 'dynamodb' ? (
        <span>{`Connections: ${s.connection_stats.current_connections}/${s.connection_stats.max_connections} (${connectionPercent(s)}%)`}</span>
      ) : null}
      {(['all', 'active', 'idle', 'system'] as Category[]).map((c) => (
        <button key={c} type="button" aria-pressed={category === c} onClick={() => setCategory(c)}>
          {`${c[0].toUpperCase()}${c.slice(1)} ${counts[c]}`}
        </button>
      ))}
      {slowCount > 0 ? <span className="zdb-monitor-slow">{`Slow (>30s): ${slowCount}`}</span> : null}
      <span className="zdb-spacer" />
      <span className="zdb-monitor-poll">
        <button type="button" title="Refresh now" onClick={onRefresh}>
          ↻
        </button>
        <span className="zdb-muted">Auto:</span>
        {INTERVALS.map(([label, ms]) => (
          <button key={label} type="button" aria-pressed={intervalMs === ms} onClick={() => setIntervalMs(ms)}>
            {label}
          </button>
        ))}
      </span>
    </div>
  );
}

export function BlockingChains({ s, onShowSql, onKill }: { s: Snapshot; onShowSql(sql: string): void; onKill(pid: string): void }) {
  return (
    <section className="zdb-monitor-chains" data-testid="blocking-chains">
      <h3>{`BLOCKING CHAINS (${s.blocking_chains.length})`}</h3>
      {s.blocking_chains.map((c) => (
        <div key={c.blocker_pid} className="zdb-row zdb-monitor-chain">
          <strong>{`PID ${c.blocker_pid}`}</strong>
          <button type="button" className="zdb-link" onClick={() => c.blocker_sql && onShowSql(c.blocker_sql)}>
            {`(${c.blocker_sql ? (c.blocker_sql.length > 60 ? `${c.blocker_sql.slice(0, 60)}…` : c.blocker_sql) : 'unknown query'})`}
          </button>
          <span>{` → blocks ${c.blocked_pids.length} process(es) · Wait: ${durationText(Number(c.wait_time_seconds ?? 0))}`}</span>
          <span className="zdb-spacer" />
          <button type="button" className="zdb-danger" onClick={() => onKill(c.blocker_pid)}>
            Kill Blocker
          </button>
        </div>
      ))}
    </section>
  );
}

export function ParamsTable({ s }: { s: Snapshot }) {
  if (s.server_params.length === 0) return <p className="zdb-muted">No parameters available</p>;
  return (
    <table className="zdb-monitor-table" data-testid="monitor-params">
      <thead>
        <tr>
          <th>Parameter</th>
          <th>Value</th>
          <th>Description</th>
        </tr>
      </thead>
      <tbody>
        {s.server_params.map((p) => (
          <tr key={p.name}>
            <td>
              <code>{p.name}</code>
            </td>
            <td>{paramValue(p.name, String(p.value ?? ''))}</td>
            <td className="zdb-muted">{PARAM_HELP[p.name.toLowerCase()] ?? p.description ?? ''}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}
