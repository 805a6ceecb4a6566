// What the MCP section reads: its settings, the allowlist as saved so far,
// the saved connections, the paired clients, the activity and its fill level,
// and how the sidecar is installed. A later read of the same kind overtakes an
// earlier one; paired clients and activity are read again when the page says
// they changed.
import { useCallback, useEffect, useRef, useState } from 'react';
import { api } from '../../api/operations';
import type { SavedConnection } from '../../connect/saved';
import { ACTIVITY_CHANGED, announceSwitch, CLIENTS_CHANGED, DEFAULT_SETTINGS, readActivity, readClients, readSettings, readStatus } from '../../mcp/rules';
import type { ActivityStatus, McpSettings, PairedClient } from '../../mcp/rules';
import { appSessionOpened } from '../../mcp/PairingWatcher';
import { useLoad } from '../../ui/useLoad';
import { loadSavedConnections } from '../connections/load';
import { withAppAccess as withAccess } from '../withAppAccess';
import { readClaudeCode, readInstallInfo, type ClaudeCodeStatus, type InstallInfo } from './installInfo';
import { allowlistSaves, reloaded, type AllowlistSaves } from './rules';

export const ACTIVITY_LIMIT = 50;

export function useMcpData(inDesktop: boolean) {
  const [loaded, setLoaded] = useState(false);
  const [loadFailed, setLoadFailed] = useState(false);
  const [settings, setSettings] = useState<McpSettings>(DEFAULT_SETTINGS);
  const savesRef = useRef<AllowlistSaves>(allowlistSaves([]));
  const [saves, setSavesView] = useState<AllowlistSaves>(savesRef.current);
  const [saved, setSaved] = useState<SavedConnection[]>([]);
  const [clients, setClients] = useState<PairedClient[]>([]);
  const [clientsStale, setClientsStale] = useState(false);
  const activity = useLoad(() => withAccess(() => api.listMcpActivity(ACTIVITY_LIMIT)).then(readActivity), [], { enabled: false });
  const reloadEntries = activity.reload;
  const [status, setStatus] = useState<ActivityStatus | null>(null);
  const [install, setInstall] = useState<InstallInfo | null>(null);
  const [claude, setClaude] = useState<ClaudeCodeStatus>(null);
  const seq = useRef({ settings: 0, clients: 0 });
  const claudeAsked = useRef(false);

  const updateSaves = useCallback((change: (s: AllowlistSaves) => AllowlistSaves) => {
    savesRef.current = change(savesRef.current);
    setSavesView(savesRef.current);
  }, []);

  // Answers carry the whole settings; the allowlist follows its own saves.
  const applySettings = useCallback(
    (next: McpSettings) => {
      setSettings(next);
      announceSwitch(next.enabled);
      updateSaves((s) => reloaded(s, next.connection_allowlist));
    },
    [updateSaves],
  );

  const loadStatus = useCallback(async (): Promise<ActivityStatus | null> => {
    try {
      const next = readStatus(await withAccess(() => api.getMcpActivityStatus()));
      if (next) setStatus(next);
      return next;
    } catch {
      return null;
    }
  }, []);

  // The entries and the fill level are read side by side.
  const loadActivity = useCallback(async () => {
    await Promise.all([reloadEntries(), loadStatus()]);
  }, [reloadEntries, loadStatus]);

  const loadClients = useCallback(async () => {
    const mine = ++seq.current.clients;
    try {
      const list = readClients(await withAccess(() => api.listMcpClients()));
      if (mine !== seq.current.clients) return;
      setClients(list);
      setClientsStale(false);
    } catch {
      if (mine === seq.current.clients) setClientsStale(true);
    }
  }, []);

  const reloadSettings = useCallback(async () => {
    const mine = ++seq.current.settings;
    try {
      const next = readSettings(await withAccess(() => api.loadMcpSettings()));
      if (mine === seq.current.settings) applySettings(next);
    } catch {
      // the screen keeps what it had
    }
  }, [applySettings]);

  const loadAll = useCallback(async () => {
    const mine = ++seq.current.settings;
    const clientsMine = ++seq.current.clients;
    try {
      const [rawSettings, rawClients, list] = await Promise.all([
        withAccess(() => api.loadMcpSettings()),
        withAccess(() => api.listMcpClients()),
        withAccess(() => loadSavedConnections(true)),
      ]);
      if (mine !== seq.current.settings) return;
      applySettings(readSettings(rawSettings));
      if (clientsMine === seq.current.clients) setClients(readClients(rawClients));
      setSaved(list);
      setLoadFailed(false);
      appSessionOpened();
    } catch {
      if (mine === seq.current.settings) setLoadFailed(true);
    } finally {
      if (mine === seq.current.settings) setLoaded(true);
    }
    void loadActivity();
  }, [applySettings, loadActivity]);

  useEffect(() => {
    if (!inDesktop) return;
    void withAccess(() => api.getMcpInstallConfig()).then(
      (raw) => {
        const info = readInstallInfo(raw);
        setInstall(info);
        if (info?.sidecarPresent && !claudeAsked.current) {
          claudeAsked.current = true;
          withAccess(() => api.getMcpClaudeCodeStatus()).then(
            (answer) => setClaude(readClaudeCode(answer)),
            () => setClaude('failed'),
          );
        }
      },
      () => undefined,
    );
    void loadAll();
  }, [inDesktop, loadAll]);

  useEffect(() => {
    const onClients = () => void loadClients();
    const onActivity = () => void loadActivity();
    window.addEventListener(CLIENTS_CHANGED, onClients);
    window.addEventListener(ACTIVITY_CHANGED, onActivity);
    return () => {
      window.removeEventListener(CLIENTS_CHANGED, onClients);
      window.removeEventListener(ACTIVITY_CHANGED, onActivity);
    };
  }, [loadClients, loadActivity]);

  return {
    loaded,
    loadFailed,
    settings,
    setSettings,
    applySettings,
    saves,
    savesRef,
    setSavesView,
    updateSaves,
    saved,
    clients,
    clientsStale,
    entries: activity.data ?? null,
    activityFailed: activity.error !== undefined,
    status,
    install,
    claude,
    setClaude,
    loadStatus,
    loadActivity,
    loadClients,
    reloadSettings,
  };
}

export type McpData = ReturnType<typeof useMcpData>;
