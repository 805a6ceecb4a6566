// The Queries sub-tab: the filter row and the sortable process table.
import type { Dispatch, SetStateAction } from 'react';
import { canKill, durationText, processClass, stateLabel, type BlockingChain, type Process } from './rules';

export type SortCol = 'pid' | 'user' | 'database' | 'state' | 'time' | 'sql';
export type ProcessSort = { col: SortCol; dir: 1 | -1 };

export function compareProcesses(col: SortCol, a: Process, b: Process): number {
  switch (col) {
    case 'pid':
      return a.pid.localeCompare(b.pid, undefined, { numeric: true });
    case 'time':
      return Number(a.time_seconds ?? 0) - Number(b.time_seconds ?? 0);
    default:
      return String(a[col] ?? '').localeCompare(String(b[col] ?? ''));
  }
}

interface ProcessTableProps {
  shown: Process[];
  filter: string;
  setFilter(value: string): void;
  fullSql: boolean;
  setFullSql(value: boolean): void;
  sort: ProcessSort;
  setSort: Dispatch<SetStateAction<ProcessSort>>;
  blockedBy(pid: string): BlockingChain | null;
  onSelect(pid: string): void;
  onKill(pid: string): void;
  onKillAll(pids: string[]): void;
}

export function ProcessTable({ shown, filter, setFilter, fullSql, setFullSql, sort, setSort, blockedBy, onSelect, onKill, onKillAll }: ProcessTableProps) {
  const sortBy = (col: SortCol) => setSort((cur) => (cur.col === col ? { col, dir: cur.dir === 1 ? -1 : 1 } : { col, dir: col === 'time' ? -1 : 1 }));
  const head = (label: string, col: SortCol) => (
    <th className="zdb-sortable" onClick={() => sortBy(col)}>
      {label}
      {sort.col === col ? (sort.dir === 1 ? ' ▲' : ' ▼') : ''}
    </th>
  );
  const matchingActive = shown.filter(canKill).map((p) => p.pid);
  return (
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
          <button type="button" className="zdb-danger" onClick={() => onKillAll(matchingActive)}>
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
                <tr key={p.pid} className={classes} data-pid={p.pid} onClick={() => onSelect(p.pid)}>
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
                    {canKill(p) ? (
                      <button
                        type="button"
                        className="zdb-danger"
                        onClick={(e) => {
                          e.stopPropagation();
                          onKill(p.pid);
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
  );
}
