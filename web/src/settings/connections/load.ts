// The requests of the connections and vault tabs: the session's routes when a
// session exists, the public ones before sign-in and in standalone mode.
import { ApiError } from '../../api/errors';
import { api } from '../../api/operations';
import { readSavedList, type SavedConnection } from '../../connect/saved';

export async function loadSavedConnections(withSession: boolean): Promise<SavedConnection[]> {
  if (!withSession) return readSavedList(await api.listPublicSavedConnections());
  try {
    return readSavedList(await api.listSavedConnections());
  } catch (err) {
    if (err instanceof ApiError && err.status === 401) return readSavedList(await api.listPublicSavedConnections());
    throw err;
  }
}

export function vaultRoutes(publicRoutes: boolean) {
  return publicRoutes
    ? { list: api.listPublicVaults, refresh: api.refreshPublicVault, remove: api.removePublicVault }
    : { list: api.listVaults, refresh: api.refreshVault, remove: api.removeVault };
}

export function announceConnectionsChanged(): void {
  window.dispatchEvent(new Event('zevrindb:connections-changed'));
}
