// The Storage section's two states: a configured vault (its last sync, the
// default record type, sync and the ways out) and the setup (vault, folder and
// record type, then "Save to Zevrin Vault").
import { NESTED_ALERT_TEXT, NESTED_ALERT_TITLE, NESTED_SUFFIX, onlyNested, progressSuffix, RECORD_TYPE_CHOICES, reportLine, vaultOptionLabel, type StorageConfig } from './rules';
import type { Storage } from './useStorage';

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

export function StorageConfigured({ store, config, onAsk }: { store: Storage; config: StorageConfig; onAsk(which: 'disconnect' | 'deleteLocal'): void }) {
  const { operation, actions } = store;
  const busy = operation !== null;
  const suffix = progressSuffix(store.progress);
  return (
    <div data-testid="storage-configured">
      <p>
        Synced to <strong>{config.vaultName}</strong> / ZevrinDB Storage
      </p>
      <p className="zdb-muted">folder UID: {config.folderUid}</p>
      {config.lastSyncReport ? <p data-testid="sync-report">{reportLine(config.lastSyncReport)}</p> : null}
      <h4>Default record type</h4>
      <RecordTypeButtons value={config.recordTypeDefault} disabled={busy} lockCurrent onChoose={(v) => void actions.changeRecordType(v)} />
      <div className="zdb-actions zdb-actions-start">
        <button type="button" className="zdb-primary" disabled={busy} onClick={() => void actions.syncNow()} data-testid="sync-now">
          {operation === 'sync' ? `Syncing…${suffix}` : 'Sync now'}
        </button>
        {operation === 'sync' ? (
          <button type="button" onClick={() => void actions.cancel()}>
            Cancel
          </button>
        ) : null}
        <button type="button" disabled={busy} onClick={() => onAsk('disconnect')}>
          Disconnect storage
        </button>
        <button type="button" className="zdb-danger" disabled={busy} onClick={() => onAsk('deleteLocal')}>
          Delete local data
        </button>
      </div>
    </div>
  );
}

export function StorageSetup({ store }: { store: Storage }) {
  const { operation, actions, vaults, vaultId, folders, folderUid } = store;
  const busy = operation !== null;
  const suffix = progressSuffix(store.progress);
  const usableFolder = folders?.some((f) => f.folderUid === folderUid && !f.nested) ?? false;
  return (
    <div data-testid="storage-setup" className="zdb-form">
      <h4>Save to Zevrin Vault</h4>
      <div className="zdb-row">
        <select aria-label="Vault" value={vaultId} disabled={busy} onChange={(e) => store.setVaultId(e.target.value)}>
          <option value="">— Choose a vault —</option>
          {vaults.map((v) => (
            <option key={v.vaultId} value={v.vaultId}>
              {vaultOptionLabel(v)}
            </option>
          ))}
        </select>
        <button type="button" title="Refresh vault list" aria-label="Refresh vault list" disabled={busy} onClick={() => void store.load()}>
          ↻
        </button>
      </div>
      {vaultId ? (
        <>
          <h4>Folder to contain ZevrinDB Storage</h4>
          {store.foldersLoading ? (
            <p className="zdb-muted">Loading folders…</p>
          ) : folders && folders.length === 0 ? (
            <div className="zdb-row">
              <p className="zdb-muted">No shared folders found. Share a folder with this ZSM application from the Zevrin Vault first.</p>
              <button type="button" title="Refresh folder list" aria-label="Refresh folder list" onClick={() => void store.loadFolders(vaultId)}>
                ↻
              </button>
            </div>
          ) : folders ? (
            <div className="zdb-row">
              <select aria-label="Folder" value={folderUid} disabled={busy} onChange={(e) => store.setFolderUid(e.target.value)}>
                <option value="">— Choose a folder —</option>
                {folders.map((f) => (
                  <option key={f.folderUid} value={f.folderUid} disabled={f.nested}>
                    {f.nested ? `${f.name}${NESTED_SUFFIX}` : f.name}
                  </option>
                ))}
              </select>
              <button type="button" title="Refresh folder list" aria-label="Refresh folder list" disabled={busy} onClick={() => void store.loadFolders(vaultId)}>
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
      <RecordTypeButtons value={store.recordType} disabled={busy} lockCurrent={false} onChoose={store.setRecordType} />
      <p className="zdb-muted">Each connection can override this in the Connections tab editor.</p>
      <div className="zdb-actions zdb-actions-start">
        <button type="button" className="zdb-primary" disabled={busy || !vaultId || !usableFolder} onClick={() => void actions.configure()}>
          {operation === 'configure' ? `Configuring…${suffix}` : 'Save to Zevrin Vault'}
        </button>
        {operation === 'configure' ? (
          <button type="button" onClick={() => void actions.cancel()}>
            Cancel
          </button>
        ) : null}
      </div>
    </div>
  );
}
