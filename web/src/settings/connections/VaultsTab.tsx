import { useCallback, useEffect, useState } from 'react';
import { errorMessage } from '../../api/errors';
import type { SavedConnection } from '../../connect/saved';
import { useConfirmSkipStore } from '../../stores/confirmSkip';
import { ConfirmDialog } from '../../ui/ConfirmDialog';
import { VaultDialog } from '../../vault/VaultDialog';
import { announceConnectionsChanged, loadSavedConnections, vaultRoutes } from './load';
import { readVaults, recordCount, vaultDetail, type VaultInfo } from './rules';
import { ErrorLine } from '../../ui/ErrorLine';

export function VaultsTab({ publicRoutes, withSession }: { publicRoutes: boolean; withSession: boolean }) {
  const [vaults, setVaults] = useState<VaultInfo[] | null>(null);
  const [saved, setSaved] = useState<SavedConnection[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [removing, setRemoving] = useState<VaultInfo | null>(null);
  const [adding, setAdding] = useState(false);
  const routes = vaultRoutes(publicRoutes);

  const load = useCallback(async () => {
    const [list, connections] = await Promise.allSettled([vaultRoutes(publicRoutes).list(), loadSavedConnections(withSession)]);
    if (list.status === 'rejected') {
      setError(errorMessage(list.reason, 'Failed to load Zevrin Vaults'));
      return;
    }
    setError(null);
    setVaults(readVaults(list.value));
    setSaved(connections.status === 'fulfilled' ? connections.value : []);
  }, [publicRoutes, withSession]);

  useEffect(() => {
    void load();
  }, [load]);

  const act = async (vault: VaultInfo, call: (id: string) => Promise<unknown>, fallback: string) => {
    setBusy(vault.vaultId);
    try {
      await call(vault.vaultId);
      await load();
      announceConnectionsChanged();
    } catch (err) {
      setError(errorMessage(err, fallback));
    } finally {
      setBusy(null);
    }
  };

  const remove = (vault: VaultInfo) => {
    setRemoving(null);
    void act(vault, routes.remove, 'Failed to remove Zevrin Vault');
  };

  return (
    <div data-testid="vault-manager">
      <h4>Zevrin Vaults</h4>
      <p className="zdb-muted">
        Vault-derived connections (PAM Database and Database records) appear in your saved connections list automatically. Managed by Zevrin — not editable here.
      </p>
      <ErrorLine message={error} />
      {vaults === null ? (
        error ? null : (
          <p className="zdb-muted">Loading…</p>
        )
      ) : vaults.length === 0 ? (
        <p className="zdb-muted">No Zevrin Vaults attached.</p>
      ) : (
        <ul className="zdb-saved-list">
          {vaults.map((v) => (
            <li key={v.vaultId} data-testid="vault-row">
              <div className="zdb-saved-row">
                <div>
                  <strong>{v.name}</strong>
                  <div className="zdb-muted" title={v.deviceId ? `Device ID: ${v.deviceId}` : undefined}>
                    {vaultDetail(v, recordCount(saved, v.vaultId))}
                  </div>
                </div>
                <div className="zdb-actions">
                  <button type="button" disabled={busy !== null} onClick={() => void act(v, routes.refresh, 'Failed to refresh Zevrin Vault')}>
                    {busy === v.vaultId ? 'Working…' : 'Refresh'}
                  </button>
                  <button
                    type="button"
                    className="zdb-danger"
                    disabled={busy !== null}
                    onClick={() => (useConfirmSkipStore.getState().skipRemoveVault ? remove(v) : setRemoving(v))}
                  >
                    Remove
                  </button>
                </div>
              </div>
            </li>
          ))}
        </ul>
      )}
      <button type="button" className="zdb-primary" onClick={() => setAdding(true)}>
        + Connect to Zevrin Vault
      </button>
      {removing ? (
        <ConfirmDialog
          title="Remove Zevrin Vault?"
          item={removing.name}
          text={
            <>
              Remove <strong>{removing.name}</strong>?
            </>
          }
          explanation="This will delete the ZSM configuration from the OS keychain and remove every vault-derived connection from the picker. Existing sessions opened from this vault stay alive."
          skipFlag="skipRemoveVault"
          confirmLabel="Remove"
          layer={1200}
          onConfirm={() => remove(removing)}
          onCancel={() => setRemoving(null)}
        />
      ) : null}
      {adding ? (
        <VaultDialog
          publicRoutes={publicRoutes}
          onClose={(added) => {
            setAdding(false);
            if (!added) return;
            void load();
            announceConnectionsChanged();
          }}
        />
      ) : null}
    </div>
  );
}
