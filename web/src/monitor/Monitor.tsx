// The Monitor tab: polls the server's activity, judges its health, lists
// processes and blocking chains, parameters and top queries.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useQueryContextStore } from '../ai/queryContext';
import { errorMessage } from '../api/errors';
import { api } from '../api/operations';
import type { PerfSnapshot } from '../api/types';
import { dialectOf } from '../query/splitter';
import { useConnectionStore } from '../stores/connection';
import { ConfirmDialog } from '../ui/ConfirmDialog';
import { Dialog } from '../ui/Dialog';
import { useMonitorHealthStore } from './healthStore';
import { ProcessDialog } from './ProcessDialog';
import {
  connectionPercent,
  durationText,
  isSlow,
  loadErrorScreen,
  paramValue,
  PARAM_HELP,
  perfSummary,
  processClass,
  stateLabel,
  verdict,
  type Process,
  type Snapshot,
} from './rules';
import { RANGE_HOURS, TopQueries, type TimeRange, type TopState } from './TopQueries';
import './monitor.css';

export const BACKGROUND_INTERVAL_MS = 60_000;
const INTERVALS: Array<[string, number]> = [
  ['1s', 1000],
  ['2s', 2000],
  ['5s', 5000],
  ['10s', 10_000],
  ['30s', 30_000],
  ['60s', 60_000],
  ['Off', 0],
];
type Category = 'all' | 'active' | 'idle' | 'system';
type SortCol = 'pid' | 'user' | 'database' | 'state' | 'time' | 'sql';
const TOP_QUERY_DIALECTS = ['mysql', 'postgres', 'mssql', 'oracle'];
const EMPTY_TOP: TopState = { list: null, permission: null, error: null, loading: false };

// The snapshot as the route writes it; the optional start of the statistics reads as unknown.
function snapshotOf(a: PerfSnapshot): Snapshot {
  return { ...a, stats_collected_since: a.stats_collected_since ?? null };
}

function useDocumentVisible(): boolean {
  const [visible, setVisible] = useState(() => document.visibilityState !== 'hidden');
  useEffect(() => {
    const change = () => setVisible(document.visibilityState !== 'hidden');
    document.addEventListener('visibilitychange', change);
    return () => document.removeEventListener('visibilitychange', change);
  }, []);
  return visible;
}

function compareProcesses(col: SortCol, a: Process, b: Process): number {
  switch (col) {
    case 'pid':
      return a.pid.localeCompare(b.pid, undefined, { numeric: true });
    case 'time':
      return Number(a.time_seconds ?? 0) - Number(b.time_seconds ?? 0);
    default:
      return String(a[col] ?? '').localeCompare(String(b[col] ?? ''));
  }
}

export function Monitor({ active }: { active: boolean }) {
  const connectionId = useConnectionStore((s) => s.activeConnectionId);
  const databaseType = useConnectionStore((s) => s.session?.databaseType ?? '');
  const dialect = dialectOf(databaseType);
  const visible = useDocumentVisible();
  const [snapshot, setSnapshot] = useState<Snapshot | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [intervalMs, setIntervalMs] = useState(5000);
  const [filter, setFilter] = useState('');
  const [category, setCategory] = useState<Category>('all');
  const [sort, setSort] = useState<{ col: SortCol; dir: 1 | -1 }>({ col: 'time', dir: -1 });
  const [fullSql, setFullSql] = useState(false);
  const [subTab, setSubTab] = useState<'queries' | 'params' | 'top-queries'>('queries');
  const [processPid, setProcessPid] = useState<string | null>(null);
  const [sqlShown, setSqlShown] = useState<string | null>(null);
  const [killAll, setKillAll] = useState<string[] | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [top, setTop] = useState<TopState>(EMPTY_TOP);
  const [range, setRange] = useState<TimeRange>('all');
  const snapshotNo = useRef(0);
  const topNo = useRef(0);

  const fetchSnapshot = useCallback(async () => {
    const no = ++snapshotNo.current;
    try {
      const s = snapshotOf(await api.perfSnapshot());
      if (no !== snapshotNo.current) return;
      setSnapshot(s);
      setLoadError(null);
      const v = verdict(s);
      useMonitorHealthStore.getState().setHealth(v.color, v.label);
      const context = useQueryContextStore.getState();
      context.setPerfSummary(perfSummary(s, v.label));
      context.setLastError(s.blocking_chains.length > 0 ? `Database has ${s.blocking_chains.length} blocking chain(s). Status: ${v.label}` : null);
    } catch (err) {
      if (no === snapshotNo.current) setLoadError(errorMessage(err, 'Request failed'));
    }
  }, []);

  const loadTop = useCallback(
    async (r: TimeRange) => {
      if (!TOP_QUERY_DIALECTS.includes(dialect)) return;
      const no = ++topNo.current;
      setTop((t) => ({ ...t, loading: true }));
      try {
        const a = await api.perfTopQueries('total_exec_ms', 'desc', RANGE_HOURS[r]);
        if (no !== topNo.current) return;
        setTop({ list: a?.queries ?? [], permission: a?.permission_error ?? null, error: null, loading: false });
      } catch (err) {
        if (no !== topNo.current) return;
        setTop({ list: null, permission: null, error: errorMessage(err, 'Request failed'), loading: false });
      }
    },
    [dialect],
  );

  // A new connection starts over: its own range, no errors, one fetch of each.
  useEffect(() => {
    const r: TimeRange = dialect === 'postgres' || dialect === 'redshift' ? 'all' : '7d';
    topNo.current++;
    setTop(EMPTY_TOP);
    setRange(r);
    setLoadError(null);
    setSnapshot(null);
    useMonitorHealthStore.getState().reset();
    void fetchSnapshot();
    void loadTop(r);
  }, [connectionId, dialect, fetchSnapshot, loadTop]);

  useEffect(
    () => () => {
      useMonitorHealthStore.getState().reset();
      useQueryContextStore.getState().setPerfSummary(null);
    },
    [],
  );

  // Polling: the chosen interval in front, once a minute behind, nothing when "Off".
  const effective = intervalMs === 0 ? 0 : active && visible ? intervalMs : BACKGROUND_INTERVAL_MS;
  const inFront = useRef(active && visible);
  inFront.current = active && visible;
  useEffect(() => {
    if (effective === 0) return;
    if (inFront.current) void fetchSnapshot();
    const timer = setInterval(() => void fetchSnapshot(), effective);
    return () => clearInterval(timer);
  }, [effective, fetchSnapshot]);

  useEffect(() => {
    if (!notice) return;
    const timer = setTimeout(() => setNotice(null), 2000);
    return () => clearTimeout(timer);
  }, [notice]);

  const kill = async (pid: string) => {
    try {
      const r = await api.perfKill(pid);
      if (r?.success) setNotice(`Killed ${pid}`);
      else if (/Unknown thread|No such process/.test(r?.message ?? '')) setNotice(`Process ${pid} no longer exists`);
      else setNotice(`Kill failed: ${r?.message ?? ''}`);
    } catch {
      setNotice(`Process ${pid} not found`);
    }
    setProcessPid(null);
    void fetchSnapshot();
  };

  const killBatch = async (pids: string[]) => {
    setKillAll(null);
    try {
      const results = (await api.perfKillBatch(pids)) ?? [];
      setNotice(`Killed ${results.filter((r) => r.success).length}/${pids.length}`);
    } catch (err) {
      setNotice(`Error: ${errorMessage(err, 'Request failed')}`);
    }
    void fetchSnapshot();
  };

  const processes = snapshot?.processes ?? [];
  const counts = useMemo(() => {
    const c = { all: 0, active: 0, idle: 0, system: 0 };
    for (const p of processes) {
      const cls = processClass(p);
      c[cls]++;
      if (cls !== 'system') c.all++;
    }
    return c;
  }, [processes]);
  const shown = useMemo(() => {
    const needle = filter.toLowerCase();
    const kept = processes.filter((p) => {
      const cls = processClass(p);
      if (category === 'all' ? cls === 'system' : cls !== category) return false;
      if (!needle) return true;
      return [p.sql, p.user, p.state, p.command, p.pid].some((v) => (v ?? '').toLowerCase().includes(needle));
    });
    return kept.sort((a, b) => sort.dir * compareProcesses(sort.col, a, b));
  }, [processes, filter, category, sort]);
  const slowCount = processes.filter(isSlow).length;
  const blockedBy = (pid: string) => snapshot?.blocking_chains.find((c) => c.blocked_pids.includes(pid)) ?? null;
  const selected = processPid ? processes.find((p) => p.pid === processPid) : undefined;

  if (!snapshot && !loadError) return <p className="zdb-muted zdb-monitor-pad">Loading performance data…</p>;
  if (loadError) {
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
  const s = snapshot as Snapshot;
  if (s.permission_errors.length > 0 && s.processes.length === 0 && s.connection_stats.max_connections === 0) {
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

  const health = verdict(s);
  const sortBy = (col: SortCol) =>
    setSort((cur) => (cur.col === col ? { col, dir: cur.dir === 1 ? -1 : 1 } : { col, dir: col === 'time' ? -1 : 1 }));
  const head = (label: string, col: SortCol) => (
    <th className="zdb-sortable" onClick={() => sortBy(col)}>
      {label}
      {sort.col === col ? (sort.dir === 1 ? ' ▲' : ' ▼') : ''}
    </th>
  );
  const matchingActive = shown.filter((p) => processClass(p) === 'active').map((p) => p.pid);

  return (
    <div className="zdb-monitor" data-testid="monitor">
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
          <button type="button" title="Refresh now" onClick={() => void fetchSnapshot()}>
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
      {s.permission_errors.length > 0 ? (
        <p className="zdb-warning">{`Some metrics unavailable (${[...new Set(s.permission_errors.map((e) => e.area))].join(', ')})`}</p>
      ) : null}
      {notice ? (
        <p className="zdb-notice" role="status" data-testid="monitor-notice">
          {notice}
        </p>
      ) : null}
      {s.blocking_chains.length > 0 ? (
        <section className="zdb-monitor-chains" data-testid="blocking-chains">
          <h3>{`BLOCKING CHAINS (${s.blocking_chains.length})`}</h3>
          {s.blocking_chains.map((c) => (
            <div key={c.blocker_pid} className="zdb-row zdb-monitor-chain">
              <strong>{`PID ${c.blocker_pid}`}</strong>
              <button type="button" className="zdb-link" onClick={() => c.blocker_sql && setSqlShown(c.blocker_sql)}>
                {`(${c.blocker_sql ? (c.blocker_sql.length > 60 ? `${c.blocker_sql.slice(0, 60)}…` : c.blocker_sql) : 'unknown query'})`}
              </button>
              <span>{` → blocks ${c.blocked_pids.length} process(es) · Wait: ${durationText(Number(c.wait_time_seconds ?? 0))}`}</span>
              <span className="zdb-spacer" />
              <button type="button" className="zdb-danger" onClick={() => void kill(c.blocker_pid)}>
                Kill Blocker
              </button>
            </div>
          ))}
        </section>
      ) : null}
      <div className="zdb-row zdb-monitor-subtabs" role="tablist" aria-label="Monitor">
        <button type="button" role="tab" aria-selected={subTab === 'queries'} onClick={() => setSubTab('queries')}>
          {`Queries (${shown.length})`}
        </button>
        <button type="button" role="tab" aria-selected={subTab === 'params'} onClick={() => setSubTab('params')}>
          {`Parameters (${s.server_params.length})`}
        </button>
        {TOP_QUERY_DIALECTS.includes(dialect) ? (
          <button type="button" role="tab" aria-selected={subTab === 'top-queries'} onClick={() => setSubTab('top-queries')}>
            {`Top Queries${top.list ? ` (${Math.min(top.list.length, 25)})` : ''}`}
          </button>
        ) : null}
      </div>

      {subTab === 'queries' ? (
        <div data-testid="monitor-processes">
          <div className="zdb-row">
            <input aria-label="Filter processes" placeholder="Filter" value={filter} onChange={(e) => setFilter(e.target.value)} />
            {filter ? (
              <button type="button" aria-label="Clear filter" onClick={() => setFilter('')}>
                ✕
              </button>
            ) : null}
            <label className="zdb-check">
              <input type="checkbox" checked={fullSql} onChange={(e) => setFullSql(e.target.checked)} />
              Full SQL
            </label>
            {filter && matchingActive.length > 0 ? (
              <button type="button" className="zdb-danger" onClick={() => setKillAll(matchingActive)}>
                Kill All Matching
              </button>
            ) : null}
          </div>
          {shown.length === 0 ? (
            <p className="zdb-muted">No processes found</p>
          ) : (
            <table className="zdb-monitor-table">
              <thead>
                <tr>
                  {head('PID', 'pid')}
                  {head('User', 'user')}
                  {head('DB', 'database')}
                  {head('State', 'state')}
                  {head('Time', 'time')}
                  {head('SQL', 'sql')}
                  <th />
                </tr>
              </thead>
              <tbody>
                {shown.map((p) => {
                  const cls = processClass(p);
                  const t = Number(p.time_seconds ?? 0);
                  // Idle backends report what they wait for too (a client read); only running work is "waiting".
                  const waiting = cls === 'active' && (!!p.wait_type || !!p.blocked_by || !!blockedBy(p.pid));
                  const sql = p.sql ?? '';
                  const classes = [
                    'zdb-clickable',
                    cls === 'active' && t > 30 ? 'zdb-monitor-slow-row' : '',
                    waiting ? 'zdb-monitor-waiting' : '',
                    cls !== 'active' ? 'zdb-monitor-dim' : '',
                  ].join(' ');
                  return (
                    <tr key={p.pid} className={classes} data-pid={p.pid} onClick={() => setProcessPid(p.pid)}>
                      <td className="zdb-num">
                        {p.pid}
                        {cls === 'system' ? <span className="zdb-badge">SYS</span> : null}
                      </td>
                      <td>{p.user ?? ''}</td>
                      <td>{p.database ?? ''}</td>
                      <td title={[p.state, p.wait_type].filter(Boolean).join(' · ') || p.command || undefined}>{stateLabel(p)}</td>
                      <td className={`zdb-num${t > 300 ? ' zdb-time-danger' : t > 30 ? ' zdb-time-warning' : ''}`}>{durationText(t)}</td>
                      <td>
                        <code>{fullSql || sql.length <= 40 ? sql : `${sql.slice(0, 40)}…`}</code>
                      </td>
                      <td>
                        {cls === 'active' ? (
                          <button
                            type="button"
                            className="zdb-danger"
                            onClick={(e) => {
                              e.stopPropagation();
                              void kill(p.pid);
                            }}
                          >
                            Kill
                          </button>
                        ) : null}
                      </td>
                    </tr>
                  );
                })}
              </tbody>
            </table>
          )}
        </div>
      ) : null}

      {subTab === 'params' ? (
        s.server_params.length === 0 ? (
          <p className="zdb-muted">No parameters available</p>
        ) : (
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
        )
      ) : null}

      {subTab === 'top-queries' ? (
        <TopQueries
          databaseType={databaseType}
          state={top}
          range={range}
          statsSince={s.stats_collected_since ?? null}
          onRange={(r) => {
            setRange(r);
            void loadTop(r);
          }}
          onRefresh={() => void loadTop(range)}
          onReset={async () => {
            try {
              const outcome = await api.perfResetTopQueryStats();
              if (outcome?.success) {
                void fetchSnapshot();
                void loadTop(range);
              }
              return outcome ?? {};
            } catch (err) {
              return err instanceof Error ? err : new Error('Reset failed — unknown error.');
            }
          }}
        />
      ) : null}

      {selected ? (
        <ProcessDialog
          process={selected}
          chain={blockedBy(selected.pid)}
          databaseType={databaseType}
          onKill={(pid) => void kill(pid)}
          onShowSql={setSqlShown}
          onClose={() => setProcessPid(null)}
        />
      ) : null}
      {sqlShown !== null ? (
        <Dialog title="SQL" onClose={() => setSqlShown(null)} layer={1100}>
          <pre className="zdb-code zdb-monitor-sql">{sqlShown}</pre>
        </Dialog>
      ) : null}
      {killAll ? (
        <ConfirmDialog
          title="⚠️"
          text={`Kill ${killAll.length} process(es)?`}
          explanation="This will terminate all matching active queries. This action cannot be undone."
          confirmLabel="Kill All"
          onConfirm={() => void killBatch(killAll)}
          onCancel={() => setKillAll(null)}
        />
      ) : null}
    </div>
  );
}
