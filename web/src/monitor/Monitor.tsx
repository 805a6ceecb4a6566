// The Monitor tab: polls the server's activity, judges its health, lists
// processes and blocking chains, parameters and top queries.
import { useEffect, useMemo, useState } from 'react';
import { errorMessage } from '../api/errors';
import { api } from '../api/operations';
import { dialectOf } from '../query/splitter';
import { useConnectionStore } from '../stores/connection';
import { ConfirmDialog } from '../ui/ConfirmDialog';
import { Dialog } from '../ui/Dialog';
import { BlockingChains, LoadErrorView, MonitorBar, ParamsTable, PermissionView, type Category } from './MonitorParts';
import { ProcessDialog } from './ProcessDialog';
import { compareProcesses, ProcessTable, type ProcessSort } from './ProcessTable';
import { firstWords, isSlow, processClass, verdict, type Process } from './rules';
import { TopQueries } from './TopQueries';
import { TOP_QUERY_DIALECTS, useMonitorData } from './useMonitorData';
import './monitor.css';

export function Monitor({ active }: { active: boolean }) {
  const connectionId = useConnectionStore((s) => s.activeConnectionId);
  const databaseType = useConnectionStore((s) => s.session?.databaseType ?? '');
  const dialect = dialectOf(databaseType);
  const [intervalMs, setIntervalMs] = useState(5000);
  const [filter, setFilter] = useState('');
  const [category, setCategory] = useState<Category>('all');
  const [sort, setSort] = useState<ProcessSort>({ col: 'time', dir: -1 });
  const [fullSql, setFullSql] = useState(false);
  const [subTab, setSubTab] = useState<'queries' | 'params' | 'top-queries'>('queries');
  const [processPid, setProcessPid] = useState<string | null>(null);
  const [sqlShown, setSqlShown] = useState<string | null>(null);
  const [killAll, setKillAll] = useState<string[] | null>(null);
  const [killAsk, setKillAsk] = useState<Pick<Process, 'pid' | 'user' | 'sql'> | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const { snapshot, loadError, fetchSnapshot, top, reloadTop, range, setRange } = useMonitorData({ connectionId, dialect, active, intervalMs });

  useEffect(() => {
    if (!notice) return;
    const timer = setTimeout(() => setNotice(null), 2000);
    return () => clearTimeout(timer);
  }, [notice]);

  const kill = async (pid: string) => {
    setKillAsk(null);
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

  const processes = useMemo(() => snapshot?.processes ?? [], [snapshot]);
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
  // A kill ends someone's work at once: it is asked for by name first.
  const askKill = (pid: string) => {
    const chain = snapshot?.blocking_chains.find((c) => c.blocker_pid === pid);
    setKillAsk(processes.find((p) => p.pid === pid) ?? { pid, user: null, sql: chain?.blocker_sql ?? null });
  };

  if (!snapshot && !loadError) return <p className="zdb-muted zdb-monitor-pad">Loading performance data…</p>;
  if (loadError) return <LoadErrorView loadError={loadError} />;
  const s = snapshot!;
  if (s.permission_errors.length > 0 && s.processes.length === 0 && s.connection_stats.max_connections === 0) return <PermissionView s={s} />;

  return (
    <div className="zdb-monitor" data-testid="monitor">
      <MonitorBar
        s={s}
        health={verdict(s)}
        databaseType={databaseType}
        category={category}
        setCategory={setCategory}
        counts={counts}
        slowCount={slowCount}
        intervalMs={intervalMs}
        setIntervalMs={setIntervalMs}
        onRefresh={() => void fetchSnapshot()}
      />
      {s.permission_errors.length > 0 ? <p className="zdb-warning">{`Some metrics unavailable (${[...new Set(s.permission_errors.map((e) => e.area))].join(', ')})`}</p> : null}
      {notice ? (
        <p className="zdb-notice" role="status" data-testid="monitor-notice">
          {notice}
        </p>
      ) : null}
      {s.blocking_chains.length > 0 ? <BlockingChains s={s} onShowSql={setSqlShown} onKill={askKill} /> : null}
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
        <ProcessTable
          shown={shown}
          filter={filter}
          setFilter={setFilter}
          fullSql={fullSql}
          setFullSql={setFullSql}
          sort={sort}
          setSort={setSort}
          blockedBy={blockedBy}
          onSelect={setProcessPid}
          onKill={askKill}
          onKillAll={setKillAll}
        />
      ) : null}

      {subTab === 'params' ? <ParamsTable s={s} /> : null}

      {subTab === 'top-queries' ? (
        <TopQueries
          databaseType={databaseType}
          state={top}
          range={range}
          statsSince={s.stats_collected_since ?? null}
          onRange={setRange}
          onRefresh={() => void reloadTop()}
          onReset={async () => {
            try {
              const outcome = await api.perfResetTopQueryStats();
              if (outcome?.success) {
                void fetchSnapshot();
                void reloadTop();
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
          onKill={askKill}
          onShowSql={setSqlShown}
          onClose={() => setProcessPid(null)}
        />
      ) : null}
      {sqlShown !== null ? (
        <Dialog title="SQL" onClose={() => setSqlShown(null)} layer={1100}>
          <pre className="zdb-code zdb-monitor-sql">{sqlShown}</pre>
        </Dialog>
      ) : null}
      {killAsk ? (
        <ConfirmDialog
          title="⚠️"
          text={`Kill process ${killAsk.pid}${killAsk.user ? ` of ${killAsk.user}` : ''}?`}
          explanation={
            <>
              {killAsk.sql ? <code>{firstWords(killAsk.sql)}</code> : 'No statement running.'}
              <br />
              Its statement is stopped and its connection closed. This cannot be undone.
            </>
          }
          confirmLabel="Kill"
          layer={1100}
          onConfirm={() => void kill(killAsk.pid)}
          onCancel={() => setKillAsk(null)}
        />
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
