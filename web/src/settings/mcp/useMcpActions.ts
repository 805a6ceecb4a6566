// What the MCP section changes: settings saves (the allowlist with saves of
// its own, the activity limit refused below the current size), revoking
// paired clients, clearing the activity, and the failure lines of each.
import { useState } from 'react';
import { isApiError } from '../../api/errors';
import { api } from '../../api/operations';
import { CLEAR_FAILED } from '../../mcp/ActivityAlert';
import { ACTIVITY_CHANGED, announce, readSettings, type ClientOverride, type McpSettings } from '../../mcp/rules';
import { useConfirmSkipStore } from '../../stores/confirmSkip';
import { withAppAccess as withAccess } from '../withAppAccess';
import type { Revoking } from './ClientsTable';
import { LIMIT_REFUSED_CODE, limitRefusedText, REVOKE_FAILED, SAVE_FAILED, saveFailed, saveSucceeded, startSave } from './rules';
import type { McpData } from './useMcpData';

export function useMcpActions(data: McpData) {
  const { applySettings, loadStatus, reloadSettings, loadClients, loadActivity, savesRef, setSavesView, updateSaves, setSettings } = data;
  const [settingsError, setSettingsError] = useState<string | null>(null);
  const [clientsError, setClientsError] = useState<string | null>(null);
  const [activityError, setActivityError] = useState<string | null>(null);
  const [limitNote, setLimitNote] = useState<string | null>(null);
  const [revoking, setRevoking] = useState<Revoking | null>(null);
  const [clearing, setClearing] = useState(false);
  const skipRevoke = useConfirmSkipStore((s) => s.skipRevokeMcpClient);

  const save = async (patch: Partial<McpSettings>): Promise<boolean> => {
    setSettingsError(null);
    try {
      applySettings(readSettings(await withAccess(() => api.saveMcpSettings(patch))));
      return true;
    } catch (err) {
      if (isApiError(err) && err.code === LIMIT_REFUSED_CODE && typeof patch.activity_max_size_mb === 'number') {
        const fresh = await loadStatus();
        setLimitNote(limitRefusedText(patch.activity_max_size_mb, (fresh ?? data.status)?.sizeBytes ?? null));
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

  const overrideSaved = (clientId: string, override: ClientOverride | null) => {
    setSettings((s) => {
      const overrides = { ...s.client_overrides };
      if (override) overrides[clientId] = override;
      else delete overrides[clientId];
      return { ...s, client_overrides: overrides };
    });
  };

  return {
    settingsError,
    clientsError,
    activityError,
    limitNote,
    revoking,
    setRevoking,
    clearing,
    setClearing,
    save,
    changeAllowlist,
    changeLimit,
    revoke,
    askRevoke,
    clearActivity,
    overrideSaved,
  };
}
