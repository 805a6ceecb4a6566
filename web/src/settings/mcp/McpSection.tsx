import { useCallback, useEffect, useRef, useState } from 'react';
import { ensureAppAccess, retryWithAppSession } from '../../api/client';
import { isApiError } from '../../api/errors';
import { api } from '../../api/operations';
import { useLoad } from '../../ui/useLoad';
import type { SavedConnection } from '../../connect/saved';
import {
  ACTIVITY_CHANGED,
  announce,
  announceSwitch,
  CLIENTS_CHANGED,
  DEFAULT_SETTINGS,
  readActivity,
  readClients,
  readSettings,
  readStatus,
  type ActivityStatus,
  type ClientOverride,
  type McpSettings,
  type PairedClient,
} from '../../mcp/rules';
import { CLEAR_FAILED } from '../../mcp/ActivityAlert';
import { appSessionOpened } from '../../mcp/PairingWatcher';
import { useAppStore } from '../../stores/app';
import { useConfirmSkipStore } from '../../stores/confirmSkip';
import { ConfirmDialog } from '../../ui/ConfirmDialog';
import { ErrorLine } from '../../ui/ErrorLine';
import { loadSavedConnections } from '../connections/load';
import { ActivityBlock } from './ActivityBlock';
import { ClientsTable, type Revoking } from './ClientsTable';
import { PolicyBlocks, Switch } from './PolicyBlocks';
import { GuardrailsDialog } from './GuardrailsDialog';
import { readClaudeCode, readInstallInfo, type ClaudeCodeStatus, type InstallInfo } from './InstallBlock';
import {
  allowlistSaves,
  LIMIT_REFUSED_CODE,
  limitRefusedText,
  LOAD_FAILED,
  reloaded,
  REVOKE_FAILED,
  SAVE_FAILED,
  saveFailed,
  saveSucceeded,
  startSave,
  type AllowlistSaves,
} from './rules';
import './mcp.css';

export const ACTIVITY_LIMIT = 50;

// Settings loads and writes open an app session when none exists.
function withAccess<T>(operation: () => Promise<T>): Promise<T> {
  return ensureAppAccess().then(() => retryWithAppSession(operation));
}

export function McpSection() {
  const standalone = useAppStore((s) => s.standalone);
  const desktopApp = useAppStore((s) => s.desktopApp);
  const mcpAvailable = useAppStore((s) => s.mcpAvailable);
  const inDesktop = standalone && desktopApp && mcpAvailable;

  const [loaded, setLoaded] = useState(false);
  const [loadFailed, setLoadFailed] = useState(false);
  const [settings, setSettings] = useState<McpSettings>(DEFAULT_SETTINGS);
  const savesRef = useRef<AllowlistSaves>(allowlistSaves([]));
  const [saves, setSavesView] = useState<AllowlistSaves>(savesRef.current);
  const [saved, setSaved] = useState<SavedConnection[]>([]);
  const [clients, setClients] = useState<PairedClient[]>([]);
  const [clientsStale, setClientsStale] = useState(false);
  const activity = useLoad(() => withAccess(() => api.listMcpActivity(ACTIVITY_LIMIT)).then(readActivity), [], { enabled: false });
  const entries = activity.data ?? null;
  const activityFailed = activity.error !== undefined;
  const reloadEntries = activity.reload;
  const [status, setStatus] = useState<ActivityStatus | null>(null);
  const [install, setInstall] = useState<InstallInfo | null>(null);
  const [claude, setClaude] = useState<ClaudeCodeStatus>(null);
  const [settingsError, setSettingsError] = useState<string | null>(null);
  const [clientsError, setClientsError] = useState<string | null>(null);
  const [activityError, setActivityError] = useState<string | null>(null);
  const [limitNote, setLimitNote] = useState<string | null>(null);
  const [revoking, setRevoking] = useState<Revoking | null>(null);
  const [clearing, setClearing] = useState(false);
  const [guardrails, setGuardrails] = useState<PairedClient | null>(null);
  const skipRevoke = useConfirmSkipStore((s) => s.skipRevokeMcpClient);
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

  // "Don't ask again" for revoking lasts while the section is open.
  useEffect(() => () => useConfirmSkipStore.getState().set('skipRevokeMcpClient', false), []);

  if (!inDesktop) {
    return (
      <section aria-label="MCP">
        <h3>MCP</h3>
        <div className="zdb-info" role="note">
          <p>
            MCP access is only available in the ZevrinDB desktop app — pairing requires the in-app approval dialog, which has no
            equivalent on a headless server.
          </p>
        </div>
      </section>
    );
  }

  const save = async (patch: Partial<McpSettings>): Promise<boolean> => {
    setSettingsError(null);
    try {
      applySettings(readSettings(await withAccess(() => api.saveMcpSettings(patch))));
      return true;
    } catch (err) {
      if (isApiError(err) && err.code === LIMIT_REFUSED_CODE && typeof patch.activity_max_size_mb === 'number') {
        const fresh = await loadStatus();
        setLimitNote(limitRefusedText(patch.activity_max_size_mb, (fresh ?? status)?.sizeBytes ?? null));
      } else {
        setSettingsError(SAVE_FAILED);
        void reloadSettings();
      }
      return false;
    }
  };

  const changeAllowlist = (next: string[]) => {
    const started = startSave(savesRef.current, next);
    savesRef.current = started.state;
    setSavesView(started.state);
    setSettingsError(null);
    withAccess(() => api.saveMcpSettings({ connection_allowlist: next })).then(
      (answer) => {
        const answered = readSettings(answer);
        updateSaves((s) => saveSucceeded(s, started.seq, answered.connection_allowlist));
        setSettings(answered);
      },
      () => {
        updateSaves((s) => saveFailed(s, started.seq));
        setSettingsError(SAVE_FAILED);
        void reloadSettings();
      },
    );
  };

  const changeLimit = async (patch: Partial<McpSettings>) => {
    setLimitNote(null);
    if (await save(patch)) announce(ACTIVITY_CHANGED);
  };

  const revoke = async (target: Revoking) => {
    setRevoking(null);
    setClientsError(null);
    try {
      await withAccess(() => (target.kind === 'one' ? api.revokeMcpClient(target.client.clientId) : api.revokeAllMcpClients()));
    } catch {
      setClientsError(REVOKE_FAILED);
    }
    void loadClients();
    void loadActivity();
  };

  const askRevoke = (target: Revoking) => {
    if (skipRevoke) void revoke(target);
    else setRevoking(target);
  };

  const clearActivity = async () => {
    setClearing(false);
    setActivityError(null);
    try {
      await withAccess(() => api.clearMcpActivity());
      announce(ACTIVITY_CHANGED);
    } catch {
      setActivityError(CLEAR_FAILED);
    }
  };

  const onOverrideSaved = (clientId: string, override: ClientOverride | null) => {
    setSettings((s) => {
      const overrides = { ...s.client_overrides };
      if (override) overrides[clientId] = override;
      else delete overrides[clientId];
      return { ...s, client_overrides: overrides };
    });
  };

  // The global allowlist as the screen shows it.
  const policy: McpSettings = { ...settings, connection_allowlist: saves.confirmed };
  const names = Object.fromEntries(saved.map((c) => [c.id, c.name]));

  return (
    <section aria-label="MCP" className="zdb-mcp">
      <h3>MCP</h3>
      <p className="zdb-muted">
        Let AI agents (Claude Desktop, Claude Code, other MCP clients) work with this ZevrinDB install. Access is read-only,
        per-connection opt-in, and every client must be approved by you in this app before it can connect. All rules below are
        enforced by the ZevrinDB server on every request.
      </p>
      {!loaded ? (
        <p role="status">Loading MCP settings…</p>
      ) : loadFailed ? (
        <ErrorLine message={LOAD_FAILED} />
      ) : (
        <>
          <ErrorLine message={settingsError} />
          <div className="zdb-mcp-block">
            <Switch label="Enable MCP access" checked={settings.enabled} onChange={(on) => void save({ enabled: on })} />
            <p className="zdb-muted">Off by default. Turning this off immediately invalidates every paired client’s access token.</p>
          </div>
          {settings.enabled ? (
            <PolicyBlocks
              settings={settings}
              install={install}
              claude={claude}
              onClaudeChecked={setClaude}
              saved={saved}
              saves={saves}
              noClients={clients.length === 0}
              onAllowlist={changeAllowlist}
              onSave={(patch) => void save(patch)}
            />
          ) : null}
          {clients.length > 0 ? (
            <ClientsTable
              clients={clients}
              stale={clientsStale}
              error={clientsError}
              enabled={settings.enabled}
              overrides={settings.client_overrides}
              onRetry={() => void loadClients()}
              onRevoke={askRevoke}
              onGuardrails={setGuardrails}
            />
          ) : null}
          <ActivityBlock
            settings={settings}
            entries={entries}
            failed={activityFailed}
            status={status}
            error={activityError}
            limitNote={limitNote}
            onClear={() => setClearing(true)}
            onRefresh={() => void loadActivity()}
            onLimit={(patch) => void changeLimit(patch)}
          />
        </>
      )}
      {revoking ? (
        <ConfirmDialog
          title={revoking.kind === 'one' ? 'Revoke MCP client?' : 'Revoke all MCP clients?'}
          text={
            revoking.kind === 'one'
              ? `"${revoking.client.name}" immediately loses access and must be re-approved to connect again.`
              : 'Every paired client immediately loses access and must be re-approved to connect again.'
          }
          skipFlag="skipRevokeMcpClient"
          confirmLabel="Revoke"
          layer={1100}
          onConfirm={() => void revoke(revoking)}
          onCancel={() => setRevoking(null)}
        />
      ) : null}
      {clearing ? (
        <ConfirmDialog
          title="Clear MCP activity?"
          text="Every MCP activity entry on this device is permanently deleted."
          confirmLabel="Clear"
          layer={1100}
          onConfirm={() => void clearActivity()}
          onCancel={() => setClearing(false)}
        />
      ) : null}
      {guardrails ? (
        <GuardrailsDialog
          client={guardrails}
          settings={policy}
          names={names}
          onSaved={(override) => onOverrideSaved(guardrails.clientId, override)}
          onClose={() => setGuardrails(null)}
        />
      ) : null}
    </section>
  );
}
