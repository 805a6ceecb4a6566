// The saved connections of the Connections section: save the current one, add,
// filter by name and source, switch, edit and delete.
import { useMemo, useState } from 'react';
import { errorMessage } from '../../api/errors';
import { api } from '../../api/operations';
import type { SavedConnection } from '../../connect/saved';
import { useConfirmSkipStore } from '../../stores/confirmSkip';
import { useConnectionStore } from '../../stores/connection';
import { ConfirmDialog } from '../../ui/ConfirmDialog';
import { ConnectionEditor } from './ConnectionEditor';
import { announceConnectionsChanged } from './load';
import { activeSavedId, countLabel, currentConnectionName, matchCount, visibleConnections, type SourceTab } from './rules';
import { ErrorLine } from '../../ui/ErrorLine';
import { useLoad } from '../../ui/useLoad';
import { SavedRow } from './SavedRow';
import { SaveCurrentForm, useSaveCurrent } from './SaveCurrent';
import { SourceTabs } from './SourceTabs';
import { useSavedList } from './useSavedList';
import { useSwitchToSaved } from './useSwitchToSaved';

type EditorTarget = { kind: 'add' } | { kind: 'edit'; id: string } | null;

export function SavedConnectionsTab({ onLeave }: { onLeave(): void }) {
  const session = useConnectionStore((s) => s.session);
  const { list, problem, setDeleteError } = useSavedList(session?.connectionTag ?? null);
  const [filter, setFilter] = useState('');
  const [tab, setTab] = useState<SourceTab>('all');
  const [editor, setEditor] = useState<EditorTarget>(null);
  const [deleting, setDeleting] = useState<SavedConnection | null>(null);
  const current = useSaveCurrent();
  const { switching, switchTo, prompt } = useSwitchToSaved(onLeave);

  // The record type is offered once a storage vault is set up.
  const storage = useLoad(() => api.getStorageVault(), []).data;
  const storageConfigured = storage !== null && storage !== undefined && typeof storage === 'object' && Object.keys(storage).length > 0;

  const activeId = useMemo(() => activeSavedId(list, session), [list, session]);
  const shown = useMemo(() => visibleConnections(list, filter, activeId, tab), [list, filter, activeId, tab]);
  const vaultCount = list.filter((c) => c.fromVault).length;
  const inTab = tab === 'all' ? list.length : tab === 'vault' ? vaultCount : list.length - vaultCount;
  const matches = useMemo(() => matchCount(list, filter, tab), [list, filter, tab]);

  const remove = async (entry: SavedConnection) => {
    setDeleting(null);
    try {
      await api.deleteSavedConnection(entry.id);
    } catch (err) {
      setDeleteError(errorMessage(err, 'Delete failed'));
    }
    announceConnectionsChanged();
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
        announceConnectionsChanged();
      }}
    />
  );

  return (
    <div data-testid="saved-connections">
      {session ? (
        <div className="zdb-actions zdb-actions-start">
          <button type="button" disabled={current.saving} onClick={() => current.setNaming(currentConnectionName(session))}>
            {current.saving ? 'Saving...' : 'Save Current'}
          </button>
          <button type="button" onClick={() => setEditor({ kind: 'add' })}>
            + Add Connection
          </button>
        </div>
      ) : null}
      {current.naming !== null ? (
        <SaveCurrentForm name={current.naming} saving={current.saving} onName={current.setNaming} onSubmit={(e) => void current.save(e)} onCancel={() => current.setNaming(null)} />
      ) : null}
      <ErrorLine message={current.error} />
      {editor?.kind === 'add' ? editorFor(null) : null}
      <ErrorLine message={problem} />
      {list.length === 0 && editor === null && !problem ? <p className="zdb-muted">No saved connections. Click "Add Connection" to save your first database connection.</p> : null}
      {list.length > 0 ? (
        <>
          {vaultCount > 0 ? <SourceTabs tab={tab} total={list.length} fromVault={vaultCount} onChoose={setTab} /> : null}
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
