// The connect page's saved connections and whether a vault is registered,
// read again when the page hears they changed and on "Refresh" (whose note
// says how it went for REFRESH_NOTE_MS). Each list that loads replaces its old
// one; a failed one keeps what it had.
import { useCallback, useEffect, useState } from 'react';
import { errorMessage } from '../api/errors';
import { api } from '../api/operations';
import { readSavedList, type SavedConnection } from '../connect/saved';

export const REFRESH_NOTE_MS = 1_200;

function listOf(raw: unknown, field: string): unknown[] {
  if (Array.isArray(raw)) return raw;
  const inner = raw && typeof raw === 'object' ? (raw as Record<string, unknown>)[field] : undefined;
  return Array.isArray(inner) ? inner : [];
}

export function useSavedLists(standalone: boolean) {
  const [saved, setSaved] = useState<SavedConnection[]>([]);
  // Why the saved list could not be read: an unreadable list is not an empty one.
  const [savedError, setSavedError] = useState<string | null>(null);
  const [vaultRegistered, setVaultRegistered] = useState(false);
  const [refreshNote, setRefreshNote] = useState<'Refreshing…' | 'Refreshed' | 'Failed' | null>(null);

  const loadLists = useCallback(async (): Promise<boolean> => {
    const [connections, vaults] = await Promise.allSettled([api.listPublicSavedConnections(), api.listPublicVaults()]);
    if (connections.status === 'fulfilled') setSaved(readSavedList(connections.value));
    setSavedError(connections.status === 'rejected' ? errorMessage(connections.reason, 'The saved connections could not be read.') : null);
    if (vaults.status === 'fulfilled') setVaultRegistered(listOf(vaults.value, 'vaults').length > 0);
    return connections.status === 'fulfilled' && vaults.status === 'fulfilled';
  }, []);

  useEffect(() => {
    if (!standalone) return;
    void loadLists();
    const reload = () => void loadLists();
    window.addEventListener('zevrindb:connections-changed', reload);
    return () => window.removeEventListener('zevrindb:connections-changed', reload);
  }, [standalone, loadLists]);

  useEffect(() => {
    if (refreshNote === null || refreshNote === 'Refreshing…') return;
    const t = setTimeout(() => setRefreshNote(null), REFRESH_NOTE_MS);
    return () => clearTimeout(t);
  }, [refreshNote]);

  const refresh = async () => {
    setRefreshNote('Refreshing…');
    setRefreshNote((await loadLists()) ? 'Refreshed' : 'Failed');
  };

  return { saved, savedError, vaultRegistered, refreshNote, refresh };
}
