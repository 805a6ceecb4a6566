import { useCallback, useEffect, useRef, useState } from 'react';
import { ensureAppAccess, retryWithAppSession } from '../../api/client';
import { isApiError } from '../../api/errors';
import { api } from '../../api/operations';
import type { SavedConnection } from '../../connect/saved';
import {
  ACTIVITY_CHANGED,
  activityClient,
  activityDetail,
  activityLabel,
  announce,
  announceSwitch,
  CLIENTS_CHANGED,
  DEFAULT_SETTINGS,
  localDateTime,
  MODE_LABEL,
  readActivity,
  readClients,
  readSettings,
  readStatus,
  TOOL_GROUPS,
  type ActivityEntry,
  type ActivityStatus,
  type ClientOverride,
  type McpSettings,
  type PairedClient,
  type ToolGroup,
} from '../../mcp/rules';
import { CLEAR_FAILED } from '../../mcp/ActivityAlert';
import { appSessionOpened } from '../../mcp/PairingWatcher';
import { useAppStore } from '../../stores/app';
import { useConfirmSkipStore } from '../../stores/confirmSkip';
import { ConfirmDialog } from '../../ui/ConfirmDialog';
import { ErrorLine } from '../../ui/ErrorLine';
import { NumericField } from '../../ui/NumericField';
import { loadSavedConnections } from '../connections/load';
import { AllowlistBlock } from './AllowlistBlock';
import { GuardrailsDialog } from './GuardrailsDialog';
import { InstallBlock, readClaudeCode, readInstallInfo, type ClaudeCodeStatus, type InstallInfo } from './InstallBlock';
import {
  ACTIVITY_LOAD_FAILED,
  allowlistSaves,
  fullText,
  LIMIT_REFUSED_CODE,
  limitRefusedText,
  LOAD_FAILED,
  reloaded,
  RETENTION_DAYS,
  REVOKE_FAILED,
  ROWS_MAX,
  ROWS_MIN,
  SAVE_FAILED,
  saveFailed,
  saveSucceeded,
  SIZE_LIMITS_MB,
  STALE_LIST,
  startSave,
  usingText,
  type AllowlistSaves,
} from './rules';
import './mcp.css';

export const ACTIVITY_LIMIT = 50;

// Settings loads and writes open an app session when none exists.
function withAccess<T>(operation: () => Promise<T>): Promise<T> {
  return ensureAppAccess().then(() => retryWithAppSession(operation));
}

function Switch({ label, checked, disabled, onChange }: { label: string; checked: boolean; disabled?: boolean; onChange(on: boolean): void }) {
  return (
    <label className="zdb-switch">
      <input type="checkbox" role="switch" checked={checked} disabled={disabled} onChange={(e) => onChange(e.target.checked)} />
      {label}
    </label>
  );
}

type Revoking = { kind: 'one'; client: PairedClient } | { kind: 'all' };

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
  const [entries, setEntries] = useState<ActivityEntry[] | null>(null);
  const [activityFailed, setActivityFailed] = useState(false);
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
  const seq = useRef({ settings: 0, clients: 0, activity: 0 });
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

  const loadActivity = useCallback(async () => {
    const mine = ++seq.current.activity;
    const [list, state] = await Promise.allSettled([withAccess(() => api.listMcpActivity(ACTIVITY_LIMIT)), withAccess(() => api.getMcpActivityStatus())]);
    if (mine !== seq.current.activity) return;
    if (list.status === 'fulfilled') {
      setEntries(readActivity(list.value));
      setActivityFailed(false);
    } else {
      setActivityFailed(true);
    }
    if (state.status === 'fulfilled') {
      const next = readStatus(state.value);
      if (next) setStatus(next);
    }
  }, []);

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
  const anyActive = clients.some((c) => !c.revoked);
  const anyRevoked = clients.some((c) => c.revoked);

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
            <>
              <div className="zdb-mcp-block">
                <h4>Mode</h4>
                <p className="zdb-muted">What paired clients are allowed to execute.</p>
                <p>{MODE_LABEL}</p>
              </div>
              <div className="zdb-mcp-block">
                <h4>Connect an MCP client</h4>
                <p className="zdb-muted">
                  Set up Claude Desktop, Claude Code, or another MCP client to use this ZevrinDB. None of these grants access by itself —
                  access is granted only when you approve the client's pairing request in this app.
                </p>
                {install ? <InstallBlock info={install} claude={claude} onClaudeChecked={setClaude} /> : null}
              </div>
              <div className="zdb-mcp-block">
                <h4>Connection allowlist</h4>
                <p className="zdb-muted">MCP clients can only see and open the saved connections you check here. Nothing is shared by default.</p>
                <AllowlistBlock saved={saved} shown={saves.confirmed} requested={saves.requested} onChange={changeAllowlist} />
              </div>
              <div className="zdb-mcp-block">
                <h4>Tool groups</h4>
                <p className="zdb-muted">Narrow what an enabled surface exposes. The server re-checks the group on every call.</p>
                {TOOL_GROUPS.map((g) => (
                  <Switch
                    key={g.key}
                    label={g.label}
                    checked={settings.tool_groups[g.key]}
                    onChange={(on) => void save({ tool_groups: { [g.key]: on } as Record<ToolGroup, boolean> })}
                  />
                ))}
              </div>
              <div className="zdb-mcp-block">
                <h4>Row budget</h4>
                <p className="zdb-muted">Rows returned to an agent per query. Enforced server-side on top of the normal LIMIT injection.</p>
                <NumericField
                  label="Default rows"
                  value={settings.default_rows}
                  min={ROWS_MIN}
                  max={ROWS_MAX}
                  hint={`${ROWS_MIN}–${ROWS_MAX}. Used when a query names no row count.`}
                  onCommit={(value) => void save({ default_rows: value })}
                />
                <NumericField
                  label="Max rows cap"
                  value={settings.max_rows_cap}
                  min={ROWS_MIN}
                  max={ROWS_MAX}
                  hint={`${ROWS_MIN}–${ROWS_MAX}. Ceiling on any requested row count.`}
                  onCommit={(value) => void save({ max_rows_cap: value })}
                />
              </div>
              <div className="zdb-mcp-block">
                <h4>Paired clients</h4>
                <p className="zdb-muted">Clients you have approved. Revoking takes effect on the client's next request.</p>
                <Switch
                  label="Remember paired clients across restarts"
                  checked={settings.remember_paired_clients}
                  onChange={(on) => void save({ remember_paired_clients: on })}
                />
                <p className="zdb-muted">When off, every client re-prompts the approval dialog after ZevrinDB restarts.</p>
                <Switch
                  label="Keep MCP working while ZevrinDB is locked"
                  checked={settings.tools_while_locked}
                  disabled={!settings.remember_paired_clients}
                  onChange={(on) => void save({ tools_while_locked: on })}
                />
                <p className="zdb-muted">
                  Agents keep using your allowlisted connections while ZevrinDB is locked, including after auto-lock. Their passwords stay
                  in memory until you unlock. New clients still need you to unlock to approve them. To revoke an agent, unlock ZevrinDB
                  first.
                  {settings.remember_paired_clients ? null : ' Turn on Remember paired clients to use this.'}
                </p>
                {clients.length === 0 ? (
                  <p className="zdb-muted">
                    No clients have paired yet. Pairing starts from the MCP client (e.g. Claude Desktop) and shows an approval dialog here.
                  </p>
                ) : null}
              </div>
            </>
          ) : null}
          {clients.length > 0 ? (
            <div className="zdb-mcp-block">
              {clientsStale ? (
                <p className="zdb-warning" role="alert">
                  {STALE_LIST}{' '}
                  <button type="button" onClick={() => void loadClients()}>
                    Try again
                  </button>
                </p>
              ) : null}
              <ErrorLine message={clientsError} />
              <table className="zdb-mcp-table" data-testid="mcp-clients">
                <thead>
                  <tr>
                    <th>Client</th>
                    <th>Paired</th>
                    <th>Last seen</th>
                    <th>Status</th>
                    {settings.enabled ? <th>Guardrails</th> : null}
                  </tr>
                </thead>
                <tbody>
                  {clients.map((c) => (
                    <tr key={c.clientId} data-testid="mcp-client-row" data-client-id={c.clientId}>
                      <td>
                        <strong>{c.name}</strong>
                        {settings.client_overrides[c.clientId] ? <span className="zdb-badge">Guardrails</span> : null}
                        <br />
                        <small className="zdb-muted">{c.fingerprint}</small>
                      </td>
                      <td>{localDateTime(c.created)}</td>
                      <td>{localDateTime(c.lastSeen)}</td>
                      <td>
                        {c.revoked ? (
                          'Revoked'
                        ) : (
                          <>
                            Active{' '}
                            <button type="button" aria-label={`Revoke ${c.name}`} onClick={() => askRevoke({ kind: 'one', client: c })}>
                              Revoke
                            </button>
                          </>
                        )}
                      </td>
                      {settings.enabled ? (
                        <td>
                          {c.revoked ? null : (
                            <button type="button" aria-label={`Guardrails for ${c.name}`} onClick={() => setGuardrails(c)}>
                              Guardrails
                            </button>
                          )}
                        </td>
                      ) : null}
                    </tr>
                  ))}
                </tbody>
              </table>
              {anyActive ? (
                <button type="button" className="zdb-danger" onClick={() => askRevoke({ kind: 'all' })}>
                  Revoke all clients
                </button>
              ) : null}
              {anyRevoked ? <p className="zdb-muted">Revoked clients stay listed so a returning client is refused instead of re-prompting an approval.</p> : null}
            </div>
          ) : null}
          <div className="zdb-mcp-block" data-testid="mcp-activity">
            <h4>MCP activity</h4>
            <p className="zdb-muted">What paired clients have done in this install: pairings, queries, reconnects, revocations.</p>
            <div className="zdb-row">
              <button type="button" onClick={() => setClearing(true)}>
                Clear
              </button>
              <button type="button" onClick={() => void loadActivity()}>
                Refresh
              </button>
            </div>
            <ErrorLine message={activityError} />
            <div className="zdb-row">
              <label className="zdb-field">
                <span>Keep MCP activity for</span>
                <select value={settings.activity_retention_days} onChange={(e) => void changeLimit({ activity_retention_days: Number(e.target.value) })}>
                  {RETENTION_DAYS.map((d) => (
                    <option key={d} value={d}>
                      {d} days
                    </option>
                  ))}
                </select>
              </label>
              <label className="zdb-field">
                <span>Maximum activity size</span>
                <select value={settings.activity_max_size_mb} onChange={(e) => void changeLimit({ activity_max_size_mb: Number(e.target.value) })}>
                  {SIZE_LIMITS_MB.map((mb) => (
                    <option key={mb} value={mb}>
                      {mb} MB
                    </option>
                  ))}
                </select>
              </label>
            </div>
            <ErrorLine message={limitNote} />
            <p className="zdb-muted">
              Activity older than the retention period is deleted automatically; lowering the retention period deletes older activity
              immediately. When activity reaches the size limit, AI agent tool calls are blocked until you clear activity or choose a
              larger limit.
            </p>
            {status ? <p data-testid="mcp-activity-usage">{usingText(status.sizeBytes, status.limitBytes)}</p> : null}
            {status?.full ? <p className="zdb-warning">{fullText(status.limitBytes)}</p> : null}
            <p className="zdb-muted">Stored on this device. Query text is withheld when it may contain credentials.</p>
            {activityFailed ? (
              <ErrorLine message={ACTIVITY_LOAD_FAILED} />
            ) : entries && entries.length === 0 ? (
              <p className="zdb-muted">No MCP activity yet. Events appear here when a client pairs, queries, reconnects, or is revoked.</p>
            ) : entries ? (
              <table className="zdb-mcp-table" data-testid="mcp-activity-table">
                <thead>
                  <tr>
                    <th>Event</th>
                    <th>Client</th>
                    <th>Time</th>
                    <th>Status</th>
                  </tr>
                </thead>
                <tbody>
                  {entries.map((e, i) => {
                    const who = activityClient(e);
                    const detail = activityDetail(e);
                    return (
                      <tr key={`${e.timestamp}-${i}`}>
                        <td>
                          {activityLabel(e.action)}
                          {e.whileLocked ? <span className="zdb-badge">While locked</span> : null}
                          {detail ? (
                            <>
                              <br />
                              <small className="zdb-muted">{detail}</small>
                            </>
                          ) : null}
                        </td>
                        <td>
                          {who.main}
                          {who.sub ? (
                            <>
                              <br />
                              <small className="zdb-muted">{who.sub}</small>
                            </>
                          ) : null}
                        </td>
                        <td>{localDateTime(e.timestamp)}</td>
                        <td>{e.success ? 'OK' : 'Failed'}</td>
                      </tr>
                    );
                  })}
                </tbody>
              </table>
            ) : null}
          </div>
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
