// The Storage section's state: the configuration, the vaults and the chosen
// vault's folders (a folder list that arrives after another vault was chosen
// is dropped), the one operation running with its push progress, and the
// operations themselves.
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorMessage } from '../../api/errors';
import { api } from '../../api/operations';
import { vaultRoutes } from '../connections/load';
import { readVaults, type VaultInfo } from '../connections/rules';
import { chosenFolder, readFolders, readProgress, readReport, readStorageConfig, type FolderCandidate, type StorageConfig, type SyncProgress } from './rules';

export const PROGRESS_POLL_MS = 300;

export type Operation = 'configure' | 'sync' | 'recordType' | 'disconnect' | 'deleteLocal';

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

export function useStorage(inDesktop: boolean, publicRoutes: boolean) {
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
  const progress = useSyncProgress(operation === 'configure' || operation === 'sync');
  const chosenVault = useRef('');
  chosenVault.current = vaultId;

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

  const actions = {
    configure: () =>
      run(
        'configure',
        async () => {
          const next = readStorageConfig(await api.setStorageVault({ vault_id: vaultId, parent_folder_uid: folderUid, record_type_default: recordType }));
          if (next) setConfig(next);
        },
        'Failed to configure storage vault',
      ),
    syncNow: () =>
      run(
        'sync',
        async () => {
          const report = readReport(await api.syncStorage());
          setConfig((c) => (c ? { ...c, lastSyncReport: report } : c));
        },
        'Sync failed',
      ),
    changeRecordType: (value: string) =>
      run(
        'recordType',
        async () => {
          await api.setStorageRecordType(value);
          await load();
        },
        'Failed to configure storage vault',
      ),
    disconnect: () =>
      run(
        'disconnect',
        async () => {
          await api.clearStorageVault();
          setConfig(null);
          setVaultId('');
        },
        'Failed to disconnect storage',
      ),
    deleteLocal: () => run('deleteLocal', async () => void (await api.deleteLocalStorage()), 'Failed to delete local data'),
    cancel: () => api.cancelStorageSync().catch(() => undefined),
  };

  return {
    loaded,
    config,
    vaults,
    vaultId,
    setVaultId,
    recordType,
    setRecordType,
    folders,
    foldersLoading,
    folderUid,
    setFolderUid,
    error,
    operation,
    progress,
    load,
    loadFolders,
    actions,
  };
}

export type Storage = ReturnType<typeof useStorage>;
