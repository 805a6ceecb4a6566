// Opens one more connection beside the open ones: a saved or demo entry, or
// details typed into the form.
import { useCallback, useState } from 'react';
import { useNavigate } from 'react-router';
import { ApiError, errorMessage } from '../api/errors';
import { autoSaveConnection } from '../connect/autoSave';
import { ConnectionForm } from '../connect/ConnectionForm';
import { SaveSwitch } from '../connect/SaveSwitch';
import type { FormState } from '../connect/formState';
import type { ConnectRequest } from '../connect/request';
import { savedEntry, type SavedConnection } from '../connect/saved';
import { useAppStore } from '../stores/app';
import { useConnectionStore } from '../stores/connection';
import { Dialog } from '../ui/Dialog';
import { ConnectionFailedDialog } from './ConnectionFailedDialog';
import { ConnectionPicker } from './ConnectionPicker';
import { EntraSignInDialog } from './EntraSignInDialog';
import { isEntraTokenEntry } from './picker';
import { usePasswordPrompt } from './PasswordPrompt';

export const DEMO_ENTRY_ID = '__demo__';

export const DEMO_ENTRY: SavedConnection = savedEntry({
  id: DEMO_ENTRY_ID,
  name: 'Demo Database (Chinook)',
  databaseType: 'sqlite',
  host: 'Opens a fresh Chinook copy in a new tab — pick again for another',
  updatedAt: '9999-12-31T00:00:00Z',
});

const targetKey = (kind: string, host: string, database: string) => `${kind}://${host}/${database}`.toLowerCase();

interface Failure {
  message: string;
  retry: SavedConnection | null;
}

export function OpenAnotherConnectionDialog({ savedConnections, onClose }: { savedConnections: SavedConnection[]; onClose(): void }) {
  const navigate = useNavigate();
  const desktop = useAppStore((s) => s.desktop);
  const demoAvailable = useAppStore((s) => s.demoAvailable);
  const [saveIt, setSaveIt] = useState(true);
  const [status, setStatus] = useState<string | null>(null);
  const [picking, setPicking] = useState(false);
  const [failure, setFailure] = useState<Failure | null>(null);
  const [entra, setEntra] = useState<SavedConnection | null>(null);
  const { prompt, requestPassword } = usePasswordPrompt();
  const entries = demoAvailable ? [DEMO_ENTRY, ...savedConnections] : savedConnections;

  const finish = useCallback(() => {
    onClose();
    navigate('/explorer');
  }, [onClose, navigate]);

  const openEntry = useCallback(
    async (entry: SavedConnection) => {
      setPicking(false);
      setFailure(null);
      const store = useConnectionStore.getState();
      if (entry.id === DEMO_ENTRY_ID) {
        setStatus('Opening demo database…');
        try {
          await store.addConnectionDemo();
          finish();
        } catch (err) {
          setStatus(null);
          setFailure({ message: errorMessage(err, 'Demo connect failed'), retry: entry });
        }
        return;
      }
      const key = targetKey(entry.databaseType, entry.host, entry.database);
      const open = store.connections.find((c) => targetKey(c.databaseType, c.host, c.currentDatabase) === key);
      if (open && open.connectionId) {
        try {
          await store.setActiveConnection(open.connectionId);
          finish();
        } catch {
          setFailure({ message: 'Failed to switch connection', retry: null });
        }
        return;
      }
      if (isEntraTokenEntry(entry)) {
        setEntra(entry);
        return;
      }
      setStatus(`Opening ${entry.name || 'saved connection'}…`);
      try {
        await store.addConnectionViaSaved(entry.id);
        finish();
        return;
      } catch (err) {
        if (!(err instanceof ApiError && err.code === 'PASSWORD_REQUIRED')) {
          setStatus(null);
          setFailure({ message: errorMessage(err, 'Connection failed'), retry: entry });
          return;
        }
      }
      const password = await requestPassword(entry.name || 'Saved connection');
      if (password === null) {
        setStatus(null);
        return;
      }
      try {
        await useConnectionStore.getState().addConnectionViaSaved(entry.id, undefined, undefined, password);
        finish();
      } catch (err) {
        setStatus(null);
        setFailure({ message: errorMessage(err, 'Connection failed'), retry: entry });
      }
    },
    [finish, requestPassword],
  );

  const submitTyped = useCallback(
    async (request: ConnectRequest, signal: AbortSignal, state: FormState) => {
      await useConnectionStore.getState().addConnectionManual(request, signal);
      if (desktop && saveIt) void autoSaveConnection(state);
      finish();
    },
    [desktop, saveIt, finish],
  );

  return (
    <>
      <Dialog title="Open Another Connection" onClose={onClose} testId="open-another-connection">
        {entries.length > 0 ? (
          <>
            <button type="button" onClick={() => setPicking(true)}>
              {demoAvailable ? `Open a saved or demo connection… (${entries.length})` : `Open a saved connection… (${entries.length})`}
            </button>
            {status ? <p role="status">{status}</p> : null}
            <p className="zdb-divider">or enter details</p>
          </>
        ) : null}
        <ConnectionForm submitLabel="Open Connection" onSubmit={submitTyped} desktop={desktop} footer={<SaveSwitch desktop={desktop} checked={saveIt} onChange={setSaveIt} />} />
      </Dialog>
      {picking ? <ConnectionPicker connections={entries} title="Saved Connections" onPick={(c) => void openEntry(c)} onClose={() => setPicking(false)} /> : null}
      {entra ? <EntraSignInDialog connection={entra} onClose={() => setEntra(null)} /> : null}
      {failure ? <ConnectionFailedDialog message={failure.message} onClose={() => setFailure(null)} onRetry={failure.retry ? () => void openEntry(failure.retry!) : null} /> : null}
      {prompt}
    </>
  );
}
