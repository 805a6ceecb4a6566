// The saved connections of the Connections section: save the current one, add,
// filter by name and source, switch, edit and delete.
import { useCallback, useEffect, useMemo, useState, type FormEvent } from 'react';
import { useNavigate } from 'react-router';
import { ApiError, errorMessage } from '../../api/errors';
import { api } from '../../api/operations';
import { usePasswordPrompt } from '../../connect-page/PasswordPrompt';
import type { SavedConnection } from '../../connect/saved';
import { useConfirmSkipStore } from '../../stores/confirmSkip';
import { useConnectionStore } from '../../stores/connection';
import { ConfirmDialog } from '../../ui/ConfirmDialog';
import { ConnectionEditor } from './ConnectionEditor';
import { announceConnectionsChanged, loadSavedConnections } from './load';
import { activeSavedId, countLabel, currentConnectionName, matchCount, visibleConnections, type SourceTab } from './rules';
import { ErrorLine } from '../../ui/ErrorLine';
import { useLoad } from '../../ui/useLoad';
import { SavedRow } from './SavedRow';

type EditorTarget = { kind: 'add' } | { kind: 'edit'; id: string } | null;

export function SavedConnectionsTab({ onLeave }: { onLeave(): void }) {
  const navigate = useNavigate();
  const session = useConnectionStore((s) => s.session);
  const tag = session?.connectionTag ?? null;
  const [list, setList] = useState<SavedConnection[]>([]);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [filter, setFilter] = useState('');
  const [tab, setTab] = useState<SourceTab>('all');
  const [editor, setEditor] = useState<EditorTarget>(null);
  const [naming, setNaming] = useState<string | null>(null);
  const [savingCurrent, setSavingCurrent] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [switching, setSwitching] = useState<string | null>(null);
  const [deleting, setDeleting] = useState<SavedConnection | null>(null);
  const { prompt, requestPassword } = usePasswordPrompt();

  const load = useCallback(async () => {
    try {
      setList(await loadSavedConnections(useConnectionStore.getState().session !== null));
      setLoadError(null);
    } catch {
      setLoadError('Could not load saved connections. Reopen this section to try again.');
    }
  }, []);

  useEffect(() => {
    void load();
  }, [load, tag]);

  useEffect(() => {
    const reload = () => void load();
    window.addEventListener('zevrindb:connections-changed', reload);
    return () => window.removeEventListener('zevrindb:connections-changed', reload);
  }, [load]);

  // The record type is offered once a storage vault is set up.
  const storage = useLoad(() => api.getStorageVault(), []).data;
  const storageConfigured = storage !== null && storage !== undefined && typeof storage === 'object' && Object.keys(storage).length > 0;

  const activeId = useMemo(() => activeSavedId(list, session), [list, session]);
  const shown = useMemo(() => visibleConnections(list, filter, activeId, tab), [list, filter, activeId, tab]);
  const vaultCount = list.filter((c) => c.fromVault).length;
  const inTab = tab === 'all' ? list.length : tab === 'vault' ? vaultCount : list.length - vaultCount;
  const matches = useMemo(() => matchCount(list, filter, tab), [list, filter, tab]);

  const changed = () => {
    announceConnectionsChanged();
  };

  const saveCurrent = async (e: FormEvent) => {
    e.preventDefault();
    const name = (naming ?? '').trim();
    setSavingCurrent(true);
    setSaveError(null);
    try {
      await api.saveCurrentConnection(name || undefined);
      setNaming(null);
      changed();
    } catch (err) {
      setSaveError(errorMessage(err, 'Save failed'));
    } finally {
      setSavingCurrent(false);
    }
  };

  const switchTo = async (entry: SavedConnection) => {
    setSwitching(entry.id);
    const store = useConnectionStore.getState();
    try {
      try {
        await store.connectViaSavedConnection(entry.id);
      } catch (err) {
        if (!(err instanceof ApiError && err.code === 'PASSWORD_REQUIRED')) return;
        useConnectionStore.getState().dismissSwitchError();
        const password = await requestPassword(entry.name || 'Saved connection');
        if (password === null) return;
        await useConnectionStore.getState().connectViaSavedConnection(entry.id, undefined, undefined, password);
      }
      onLeave();
      navigate('/explorer');
    } catch {
      // The connection store keeps the failure for the workspace to show.
    } finally {
      setSwitching(null);
    }
  };

  const remove = async (entry: SavedConnection) => {
    setDeleting(null);
    try {
      await api.deleteSavedConnection(entry.id);
    } catch (err) {
      setLoadError(errorMessage(err, 'Delete failed'));
    }
    changed();
  };

  const askDelete = (entry: SavedConnection) => {
    if (useConfirmSkipStore.getState().skipDeleteConnection) void remove(entry);
    else setDeleting(entry);
  };

  const editorFor = (original: SavedConnection | null) => (
    <ConnectionEditor
      original={original}
      offerRecordType={storageConfigured}
      onCancel={() => setEditor(null)}
      onSaved={() => {
        setEditor(null);
        changed();
      }}
    />
  );

  return (
    <div data-testid="saved-connections">
      {session ? (
        <div className="zdb-actions zdb-actions-start">
          <button type="button" disabled={savingCurrent} onClick={() => setNaming(currentConnectionName(session))}>
            {savingCurrent ? 'Saving...' : 'Save Current'}
          </button>
          <button type="button" onClick={() => setEditor({ kind: 'add' })}>
            + Add Connection
          </button>
        </div>
      ) : null}
      {naming !== null ? (
        <form className="zdb-row" onSubmit={saveCurrent} aria-label="Save current connection">
          <input aria-label="Connection name" placeholder="e.g. Production Postgres" value={naming} autoFocus onChange={(e) => setNaming(e.target.value)} />
          <button type="submit" className="zdb-primary" disabled={savingCurrent}>
            Save
          </button>
          <button type="button" onClick={() => setNaming(null)}>
            Cancel
          </button>
        </form>
      ) : null}
      <ErrorLine message={saveError} />
      {editor?.kind === 'add' ? editorFor(null) : null}
      <ErrorLine message={loadError} />
      {list.length === 0 && editor === null && !loadError ? (
        <p className="zdb-muted">No saved connections. Click "Add Connection" to save your first database connection.</p>
      ) : null}
      {list.length > 0 ? (
        <>
          {vaultCount > 0 ? (
            <div role="tablist" aria-label="Connection source" className="zdb-tabs">
              {(
                [
                  ['all', 'All', list.length],
                  ['local', 'Local', list.length - vaultCount],
                  ['vault', 'Vault', vaultCount],
                ] as const
              ).map(([id, label, n]) => (
                <button key={id} type="button" role="tab" aria-selected={tab === id} onClick={() => setTab(id)}>
                  {`${label} · ${n}`}
                </button>
              ))}
            </div>
          ) : null}
          <div className="zdb-row">
            <input type="search" aria-label="Filter connections" placeholder="Filter by name, host, or database…" value={filter} onChange={(e) => setFilter(e.target.value)} />
            <span className="zdb-muted" data-testid="connection-count">
              {countLabel(matches, inTab, filter)}
            </span>
          </div>
          {matches === 0 && filter.trim() ? <p className="zdb-muted">{`No connections match “${filter}”.`}</p> : null}
          <ul className="zdb-saved-list">
            {shown.map((c) => (
              <SavedRow
                key={c.id}
                entry={c}
                active={c.id === activeId}
                switching={switching}
                editable={!c.fromVault && session !== null}
                onSwitch={() => void switchTo(c)}
                onEdit={() => setEditor({ kind: 'edit', id: c.id })}
                onDelete={() => askDelete(c)}
              >
                {editor?.kind === 'edit' && editor.id === c.id ? editorFor(c) : null}
              </SavedRow>
            ))}
          </ul>
        </>
      ) : null}
      {deleting ? (
        <ConfirmDialog
          title="Delete connection?"
          item={deleting.name}
          explanation="This will remove the connection from your saved list and delete the password from the OS keychain."
          skipFlag="skipDeleteConnection"
          confirmLabel="Delete"
          layer={1200}
          onConfirm={() => void remove(deleting)}
          onCancel={() => setDeleting(null)}
        />
      ) : null}
      {prompt}
    </div>
  );
}
