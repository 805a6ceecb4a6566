// The "Storage" settings section: backing up the locally managed connections
// and preferences to a Zevrin Vault, in the desktop app.
import { useState } from 'react';
import { useAppStore } from '../../stores/app';
import { useConfirmSkipStore } from '../../stores/confirmSkip';
import { useConnectionStore } from '../../stores/connection';
import { ConfirmDialog } from '../../ui/ConfirmDialog';
import { ErrorLine } from '../../ui/ErrorLine';
import { ServerModeBox } from '../ServerModeBox';
import { StorageConfigured, StorageSetup } from './StorageBodies';
import { useStorage } from './useStorage';

export { PROGRESS_POLL_MS } from './useStorage';

export function StorageSection({ onConnectVault }: { onConnectVault(): void }) {
  const standalone = useAppStore((s) => s.standalone);
  const desktop = useAppStore((s) => s.desktop);
  const withSession = useConnectionStore((s) => s.session !== null);
  const inDesktop = standalone && desktop;
  const store = useStorage(inDesktop, standalone || !withSession);
  const [confirm, setConfirm] = useState<'disconnect' | 'deleteLocal' | null>(null);
  const { config, actions } = store;

  if (!inDesktop) {
    return <ServerModeBox label="Storage" text="ZevrinDB is currently running in server mode. Storage backend is managed by the Zevrin Gateway." />;
  }

  const ask = (which: 'disconnect' | 'deleteLocal') => {
    const skip = useConfirmSkipStore.getState();
    if (which === 'disconnect' ? skip.skipDisconnectStorage : skip.skipDeleteLocalStorage) void (which === 'disconnect' ? actions.disconnect() : actions.deleteLocal());
    else setConfirm(which);
  };

  let body;
  if (!store.loaded) {
    body = <p className="zdb-muted">Loading…</p>;
  } else if (config) {
    body = <StorageConfigured store={store} config={config} onAsk={ask} />;
  } else if (store.vaults.length === 0) {
    body = (
      <div>
        <p className="zdb-muted">You haven't attached a Zevrin Vault yet. Vault-backed storage requires a configured ZSM connection.</p>
        <button type="button" className="zdb-primary" onClick={onConnectVault}>
          Connect a Zevrin Vault →
        </button>
      </div>
    );
  } else {
    body = <StorageSetup store={store} />;
  }

  return (
    <section aria-label="Storage">
      <h3>Storage</h3>
      <p className="zdb-muted">
        Optionally back up this user's locally-managed connections and preferences to a Zevrin Vault. Records land in a dedicated <strong>ZevrinDB Storage</strong> folder inside
        the vault and round-trip back on the next launch.
      </p>
      <ErrorLine message={store.error} />
      {body}
      {confirm === 'disconnect' ? (
        <ConfirmDialog
          title="Disconnect storage vault?"
          text={
            <>
              Disconnect <strong>{config?.vaultName || 'this vault'}</strong>?
            </>
          }
          explanation="Local data on disk is left intact. Records inside the ZevrinDB Storage folder are NOT deleted — you can clean them up in the Zevrin Vault UI if you want."
          skipFlag="skipDisconnectStorage"
          confirmLabel="Disconnect"
          layer={1200}
          onConfirm={() => {
            setConfirm(null);
            void actions.disconnect();
          }}
          onCancel={() => setConfirm(null)}
        />
      ) : null}
      {confirm === 'deleteLocal' ? (
        <ConfirmDialog
          title="Delete local data?"
          item="profile.json and OS keychain entries"
          explanation="Removes the local on-disk profile and every saved-connection password in the OS keychain. ZSM-stored data is untouched and will be pulled on next launch. Do this AFTER you've verified a successful sync."
          skipFlag="skipDeleteLocalStorage"
          confirmLabel="Delete local"
          layer={1200}
          onConfirm={() => {
            setConfirm(null);
            void actions.deleteLocal();
          }}
          onCancel={() => setConfirm(null)}
        />
      ) : null}
    </section>
  );
}
