// What the Monitor tab reads: the snapshot, polled while it is wanted, and
// the top queries of the chosen range; each new connection starts over.
import { useEffect, useRef, useState } from 'react';
import { useQueryContextStore } from '../ai/queryContext';
import { errorMessage } from '../api/errors';
import { api } from '../api/operations';
import type { PerfSnapshot } from '../api/types';
import { useLoad } from '../ui/useLoad';
import { useMonitorHealthStore } from './healthStore';
import { perfSummary, verdict, type Snapshot } from './rules';
import { RANGE_HOURS, type TimeRange, type TopState } from './TopQueries';

export const BACKGROUND_INTERVAL_MS = 60_000;
export const TOP_QUERY_DIALECTS = ['mysql', 'postgres', 'mssql', 'oracle'];

// Missing parts of an answer read as empty, so a stand-in's partial snapshot still shows.
function snapshotOf(a: Partial<PerfSnapshot> | undefined): Snapshot {
  const stats = a?.connection_stats;
  return {
    processes: a?.processes ?? [],
    locks: a?.locks ?? [],
    blocking_chains: a?.blocking_chains ?? [],
    server_params: a?.server_params ?? [],
    permission_errors: a?.permission_errors ?? [],
    connection_stats: {
      current_connections: stats?.current_connections ?? 0,
      max_connections: stats?.max_connections ?? 0,
      idle_connections: stats?.idle_connections ?? 0,
      waiting_on_locks: stats?.waiting_on_locks ?? 0,
    },
    stats_collected_since: a?.stats_collected_since ?? null,
  };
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

interface MonitorSource {
  connectionId: string | null;
  dialect: string;
  // The tab is in front; "Off" is an interval of 0.
  active: boolean;
  intervalMs: number;
}

export function useMonitorData({ connectionId, dialect, active, intervalMs }: MonitorSource) {
  const visible = useDocumentVisible();
  // A new connection starts with its own range.
  const connectionKey = `${connectionId ?? ''}\u0000${dialect}`;
  const [chosenRange, setChosenRange] = useState<{ key: string; range: TimeRange } | null>(null);
  const range: TimeRange = chosenRange?.key === connectionKey ? chosenRange.range : dialect === 'postgres' || dialect === 'redshift' ? 'all' : '7d';
  const setRange = (r: TimeRange) => setChosenRange({ key: connectionKey, range: r });

  // A new connection starts over: no answers, no errors, one fetch of each.
  const snapshotLoad = useLoad(() => api.perfSnapshot().then(snapshotOf), [connectionId, dialect], { reset: true });
  const snapshot = snapshotLoad.data ?? null;
  const loadError = snapshotLoad.error === undefined ? null : errorMessage(snapshotLoad.error, 'Request failed');
  const fetchSnapshot = snapshotLoad.reload;
  useEffect(() => {
    useMonitorHealthStore.getState().reset();
  }, [connectionId, dialect]);
  useEffect(() => {
    if (!snapshot) return;
    const v = verdict(snapshot);
    useMonitorHealthStore.getState().setHealth(v.color, v.label);
    const context = useQueryContextStore.getState();
    context.setPerfSummary(perfSummary(snapshot, v.label));
    context.setLastError(snapshot.blocking_chains.length > 0 ? `Database has ${snapshot.blocking_chains.length} blocking chain(s). Status: ${v.label}` : null);
  }, [snapshot]);

  const topLoad = useLoad(() => api.perfTopQueries('total_exec_ms', 'desc', RANGE_HOURS[range]), [connectionId, dialect, range], {
    enabled: TOP_QUERY_DIALECTS.includes(dialect),
    reset: true,
  });
  const top: TopState =
    topLoad.error !== undefined
      ? { list: null, permission: null, error: errorMessage(topLoad.error, 'Request failed'), loading: topLoad.loading }
      : { list: topLoad.data ? (topLoad.data.queries ?? []) : null, permission: topLoad.data?.permission_error ?? null, error: null, loading: topLoad.loading };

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

  const reloadTop = topLoad.reload;
  return { snapshot, loadError, fetchSnapshot, top, reloadTop, range, setRange };
}
