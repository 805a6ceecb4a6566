import { useCallback, useEffect, useRef, useState } from 'react';
import { errorMessage } from '../../api/errors';
import { api } from '../../api/operations';
import { useAppStore } from '../../stores/app';
import { useConfirmSkipStore } from '../../stores/confirmSkip';
import { useConnectionStore } from '../../stores/connection';
import { ConfirmDialog } from '../../ui/ConfirmDialog';
import { vaultRoutes } from '../connections/load';
import { readVaults, type VaultInfo } from '../connections/rules';
import { ErrorLine } from '../../ui/ErrorLine';
import { ServerModeBox } from '../ServerModeBox';
import {
  chosenFolder,
  NESTED_ALERT_TEXT,
  NESTED_ALERT_TITLE,
  NESTED_SUFFIX,
  onlyNested,
  progressSuffix,
  readFolders,
  readProgress,
  readReport,
  readStorageConfig,
  RECORD_TYPE_CHOICES,
  reportLine,
  vaultOptionLabel,
  type FolderCandidate,
  type StorageConfig,
  type SyncProgress,
} from './rules';

export const PROGRESS_POLL_MS = 300;

type Operation = 'configure' | 'sync' | 'recordType' | 'disconnect' | 'deleteLocal';

// Polls the push progress while `active`, from the first moment; failures are skipped.
function useSyncProgress(active: boolean): SyncProgress | null {
  const [progress, setProgress] = useState<SyncProgress | null>(null);
  useEffect(() => {
    if (!active) {
      setProgress(null);
      return;
    }
    let live = true;
    const poll = () =>
      api.getStorageSyncProgress().then(
        (answer) => {
          if (live) setProgress(readProgress(answer));
        },
        () => undefined,
      );
    void poll();
    const timer = setInterval(poll, PROGRESS_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [active]);
  return progress;
}

function RecordTypeButtons({ value, disabled, onChoose, lockCurrent }: { value: string; disabled: boolean; onChoose(v: string): void; lockCurrent: boolean }) {
  return (
    <div className="zdb-actions zdb-actions-start" role="group" aria-label="Default record type">
      {RECORD_TYPE_CHOICES.map((r) => (
        <button
          key={r.value}
          type="button"
          aria-pressed={value === r.value}
          className={value === r.value ? 'zdb-primary' : undefined}
          disabled={disabled || (lockCurrent && value === r.value)}
          onClick={() => onChoose(r.value)}
        >
          {r.label}
        </button>
      ))}
    </div>
  );
}

export function StorageSection({ onConnectVault }: { onConnectVault(): void }) {
  const standalone = useAppStore((s) => s.standalone);
  const desktop = useAppStore((s) => s.desktop);
  const withSession = useConnectionStore((s) => s.session !== null);
  const [loaded, setLoaded] = useState(false);
  const [config, setConfig] = useState<StorageConfig | null>(null);
  const [vaults, setVaults] = useState<VaultInfo[]>([]);
  const [vaultId, setVaultId] = useState('');
  const [recordType, setRecordType] = useState('database_credentials');
  const [folders, setFolders] = useState<FolderCandidate[] | null>(null);
  const [foldersLoading, setFoldersLoading] = useState(false);
  const [folderUid, setFolderUid] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [operation, setOperation] = useState<Operation | null>(null);
  const [confirm, setConfirm] = useState<'disconnect' | 'deleteLocal' | null>(null);
  const progress = useSyncProgress(operation === 'configure' || operation === 'sync');
  const chosenVault = useRef('');
  chosenVault.current = vaultId;
  const publicRoutes = standalone || !withSession;

  const load = useCallback(async () => {
    const [storage, list] = await Promise.allSettled([api.getStorageVault(), vaultRoutes(publicRoutes).list()]);
    if (list.status === 'fulfilled') setVaults(readVaults(list.value));
    if (storage.status === 'fulfilled') {
      const next = readStorageConfig(storage.value);
      setConfig(next);
      if (next && !chosenVault.current) {
        setVaultId(next.vaultId);
        setRecordType(next.recordTypeDefault);
      }
      setError(list.status === 'rejected' ? errorMessage(list.reason, 'Failed to load Zevrin Vaults') : null);
    } else {
      setError(errorMessage(storage.reason, 'Failed to load storage configuration'));
    }
    setLoaded(true);
  }, [publicRoutes]);

  const inDesktop = standalone && desktop;
  useEffect(() => {
    if (inDesktop) void load();
  }, [load, inDesktop]);

  const loadFolders = useCallback(async (id: string) => {
    if (!id) {
      setFolders(null);
      return;
    }
    setFoldersLoading(true);
    try {
      const list = readFolders(await api.listStorageFolderCandidates(id));
      if (chosenVault.current !== id) return;
      setFolders(list);
      setFolderUid((current) => chosenFolder(list, current));
    } catch (err) {
      if (chosenVault.current === id) setError(errorMessage(err, 'Failed to list folders'));
    } finally {
      if (chosenVault.current === id) setFoldersLoading(false);
    }
  }, []);

  useEffect(() => {
    if (config) return;
    setFolders(null);
    setFolderUid('');
    void loadFolders(vaultId);
  }, [vaultId, config, loadFolders]);

  if (!inDesktop) {
    return <ServerModeBox label="Storage" text="ZevrinDB is currently running in server mode. Storage backend is managed by the Zevrin Gateway." />;
  }

  const run = async (op: Operation, work: () => Promise<void>, fallback: string) => {
    setOperation(op);
    setError(null);
    try {
      await work();
    } catch (err) {
      setError(errorMessage(err, fallback));
    } finally {
      setOperation(null);
    }
  };

  const configure = () =>
    run(
      'configure',
      async () => {
        const next = readStorageConfig(await api.setStorageVault({ vault_id: vaultId, parent_folder_uid: folderUid, record_type_default: recordType }));
        if (next) setConfig(next);
      },
      'Failed to configure storage vault',
    );

  const syncNow = () =>
    run(
      'sync',
      async () => {
        const report = readReport(await api.syncStorage());
        setConfig((c) => (c ? { ...c, lastSyncReport: report } : c));
      },
      'Sync failed',
    );

  const changeRecordType = (value: string) =>
    run(
      'recordType',
      async () => {
        await api.setStorageRecordType(value);
        await load();
      },
      'Failed to configure storage vault',
    );

  const disconnect = () =>
    run(
      'disconnect',
      async () => {
        await api.clearStorageVault();
        setConfig(null);
        setVaultId('');
      },
      'Failed to disconnect storage',
    );

  const deleteLocal = () => run('deleteLocal', async () => void (await api.deleteLocalStorage()), 'Failed to delete local data');

  const ask = (which: 'disconnect' | 'deleteLocal') => {
    const skip = useConfirmSkipStore.getState();
    if (which === 'disconnect' ? skip.skipDisconnectStorage : skip.skipDeleteLocalStorage) void (which === 'disconnect' ? disconnect() : deleteLocal());
    else setConfirm(which);
  };

  const cancel = () => api.cancelStorageSync().catch(() => undefined);
  const busy = operation !== null;
  const suffix = progressSuffix(progress);
  const usableFolder = folders?.some((f) => f.folderUid === folderUid && !f.nested) ?? false;

  let body;
  if (!loaded) {
    body = <p className="zdb-muted">Loading…</p>;
  } else if (config) {
    body = (
      <div data-testid="storage-configured">
        <p>
          Synced to <strong>{config.vaultName}</strong> / ZevrinDB Storage
        </p>
        <p className="zdb-muted">folder UID: {config.folderUid}</p>
        {config.lastSyncReport ? <p data-testid="sync-report">{reportLine(config.lastSyncReport)}</p> : null}
        <h4>Default record type</h4>
        <RecordTypeButtons value={config.recordTypeDefault} disabled={busy} lockCurrent onChoose={(v) => void changeRecordType(v)} />
        <div className="zdb-actions zdb-actions-start">
          <button type="button" className="zdb-primary" disabled={busy} onClick={() => void syncNow()} data-testid="sync-now">
            {operation === 'sync' ? `Syncing…${suffix}` : 'Sync now'}
          </button>
          {operation === 'sync' ? (
            <button type="button" onClick={() => void cancel()}>
              Cancel
            </button>
          ) : null}
          <button type="button" disabled={busy} onClick={() => ask('disconnect')}>
            Disconnect storage
          </button>
          <button type="button" className="zdb-danger" disabled={busy} onClick={() => ask('deleteLocal')}>
            Delete local data
          </button>
        </div>
      </div>
    );
  } else if (vaults.length === 0) {
    body = (
      <div>
        <p className="zdb-muted">You haven't attached a Zevrin Vault yet. Vault-backed storage requires a configured ZSM connection.</p>
        <button type="button" className="zdb-primary" onClick={onConnectVault}>
          Connect a Zevrin Vault →
        </button>
      </div>
    );
  } else {
    body = (
      <div data-testid="storage-setup" className="zdb-form">
        <h4>Save to Zevrin Vault</h4>
        <div className="zdb-row">
          <select aria-label="Vault" value={vaultId} disabled={busy} onChange={(e) => setVaultId(e.target.value)}>
            <option value="">— Choose a vault —</option>
            {vaults.map((v) => (
              <option key={v.vaultId} value={v.vaultId}>
                {vaultOptionLabel(v)}
              </option>
            ))}
          </select>
          <button type="button" title="Refresh vault list" aria-label="Refresh vault list" disabled={busy} onClick={() => void load()}>
            ↻
          </button>
        </div>
        {vaultId ? (
          <>
            <h4>Folder to contain ZevrinDB Storage</h4>
            {foldersLoading ? (
              <p className="zdb-muted">Loading folders…</p>
            ) : folders && folders.length === 0 ? (
              <div className="zdb-row">
                <p className="zdb-muted">No shared folders found. Share a folder with this ZSM application from the Zevrin Vault first.</p>
                <button type="button" title="Refresh folder list" aria-label="Refresh folder list" onClick={() => void loadFolders(vaultId)}>
                  ↻
                </button>
              </div>
            ) : folders ? (
              <div className="zdb-row">
                <select aria-label="Folder" value={folderUid} disabled={busy} onChange={(e) => setFolderUid(e.target.value)}>
                  <option value="">— Choose a folder —</option>
                  {folders.map((f) => (
                    <option key={f.folderUid} value={f.folderUid} disabled={f.nested}>
                      {f.nested ? `${f.name}${NESTED_SUFFIX}` : f.name}
                    </option>
                  ))}
                </select>
                <button type="button" title="Refresh folder list" aria-label="Refresh folder list" disabled={busy} onClick={() => void loadFolders(vaultId)}>
                  ↻
                </button>
              </div>
            ) : null}
            {folders && onlyNested(folders) ? (
              <p role="alert" className="zdb-warning" data-testid="nested-alert">
                <strong>{NESTED_ALERT_TITLE}</strong>
                {NESTED_ALERT_TEXT}
              </p>
            ) : null}
            <p className="zdb-muted">The ZSM application needs write access to this folder.</p>
          </>
        ) : null}
        <h4>Default record type</h4>
        <RecordTypeButtons value={recordType} disabled={busy} lockCurrent={false} onChoose={setRecordType} />
        <p className="zdb-muted">Each connection can override this in the Connections tab editor.</p>
        <div className="zdb-actions zdb-actions-start">
          <button type="button" className="zdb-primary" disabled={busy || !vaultId || !usableFolder} onClick={() => void configure()}>
            {operation === 'configure' ? `Configuring…${suffix}` : 'Save to Zevrin Vault'}
          </button>
          {operation === 'configure' ? (
            <button type="button" onClick={() => void cancel()}>
              Cancel
            </button>
          ) : null}
        </div>
      </div>
    );
  }

  return (
    <section aria-label="Storage">
      <h3>Storage</h3>
      <p className="zdb-muted">
        Optionally back up this user's locally-managed connections and preferences to a Zevrin Vault. Records land in a dedicated{' '}
        <strong>ZevrinDB Storage</strong> folder inside the vault and round-trip back on the next launch.
      </p>
      <ErrorLine message={error} />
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
            void disconnect();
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
            void deleteLocal();
          }}
          onCancel={() => setConfirm(null)}
        />
      ) : null}
    </section>
  );
}
