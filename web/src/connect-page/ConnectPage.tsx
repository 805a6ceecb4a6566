// The connect page: a chooser between saved connections, a vault and manual
// entry, then the connection form.
import { useCallback, useState } from 'react';
import { useNavigate } from 'react-router';
import { errorMessage } from '../api/errors';
import { LockButton, Logo } from '../app/screens';
import { autoSaveConnection } from '../connect/autoSave';
import { ConnectionForm } from '../connect/ConnectionForm';
import { SaveSwitch } from '../connect/SaveSwitch';
import type { FormState } from '../connect/formState';
import { detectPlatform, openExternal, ZEVRINDB_DOWNLOAD_PAGES } from '../connect/openExternal';
import type { ConnectRequest } from '../connect/request';
import type { SavedConnection } from '../connect/saved';
import { useAppStore } from '../stores/app';
import { useConnectionStore } from '../stores/connection';
import { ConnectChooser, VersionLine } from './ConnectChooser';
import { ConnectionPicker } from './ConnectionPicker';
import { usePasswordPrompt } from './PasswordPrompt';
import { useSavedConnect, type FormSetup } from './useSavedConnect';
import { useSavedLists } from './useSavedLists';
import { useServiceInfo } from './useServiceInfo';
import { isNewerVersion } from './version';
import { VaultDialog } from '../vault/VaultDialog';
import { Glyph, Icon } from '../ui/icons';
import { ArrowLeft, FlaskConical, RefreshCw, Square } from 'lucide-react';

export { REFRESH_NOTE_MS } from './useSavedLists';
export { ENTRA_PROMPT } from './useSavedConnect';
export const EMPTY_VAULT_BANNER =
  'Zevrin Vault connected — 0 connections found. Add a PAM Database or Database Credentials record to your vault, or enter connection details manually below.';

export function ConnectPage({ message }: { message?: string | null }) {
  const navigate = useNavigate();
  const standalone = useAppStore((s) => s.standalone);
  const reconnectBanner = useAppStore((s) => s.reconnectBanner);
  const service = useServiceInfo();
  // A sign-in that failed before this page showed leaves its message on the form.
  const [mode, setMode] = useState<'choose' | 'manual'>(message ? 'manual' : 'choose');
  const { saved, savedError, vaultRegistered, refreshNote, refresh } = useSavedLists(standalone);
  const [form, setForm] = useState<FormSetup>({ key: 0, error: message ?? null });
  const [picking, setPicking] = useState(false);
  const [demoBusy, setDemoBusy] = useState(false);
  const [saveIt, setSaveIt] = useState(true);
  const [vaultDialog, setVaultDialog] = useState(false);
  const { prompt, requestPassword } = usePasswordPrompt();
  const connecting = useConnectionStore((s) => s.isConnecting);

  const showForm = (setup: Omit<FormSetup, 'key'>) => {
    setForm((prev) => ({ ...setup, key: prev.key + 1 }));
    setMode('manual');
  };

  const savedConnect = useSavedConnect({
    showForm,
    clearFormError: () => setForm((prev) => ({ ...prev, error: null, code: null })),
    connected: () => navigate('/explorer'),
    requestPassword,
  });
  // The picker closes before the connection is tried.
  const connectSaved = (entry: SavedConnection) => {
    setPicking(false);
    void savedConnect.connectSaved(entry);
  };

  const submitTyped = useCallback(
    async (request: ConnectRequest, signal: AbortSignal, state: FormState) => {
      await useConnectionStore.getState().connect(request, signal);
      if (service.desktop && saveIt) void autoSaveConnection(state);
      navigate('/explorer');
    },
    [service.desktop, saveIt, navigate],
  );

  const tryDemo = async () => {
    setForm((prev) => ({ ...prev, error: null, code: null }));
    setDemoBusy(true);
    try {
      await useConnectionStore.getState().connectDemo();
      navigate('/explorer');
    } catch (err) {
      setMode('manual');
      setForm((prev) => ({ ...prev, key: prev.key + 1, error: errorMessage(err, 'Demo connect failed'), code: null }));
    } finally {
      setDemoBusy(false);
    }
  };

  if (savedConnect.oneClick) {
    return (
      <main className="zdb-centered" data-testid="connect-page">
        <Logo />
        <p role="status">{savedConnect.elapsed >= 1 ? `Connecting · ${savedConnect.elapsed}s elapsed` : 'Connecting…'}</p>
        <button type="button" onClick={savedConnect.cancel}>
          <Glyph icon={Square} text="■" /> Cancel
        </button>
        {prompt}
      </main>
    );
  }

  const choosing = standalone && mode === 'choose';
  const platform = detectPlatform();
  const newer = service.desktop && service.latest && service.version && isNewerVersion(service.latest, service.version) ? service.latest : null;

  return (
    <main className="zdb-connect" data-testid="connect-page">
      <Logo />
      {reconnectBanner ? (
        <div className="zdb-banner-warning" role="status">
          {reconnectBanner}
          <button type="button" aria-label="Dismiss" onClick={() => useAppStore.getState().setReconnectBanner(null)}>
            ×
          </button>
        </div>
      ) : null}
      {choosing && vaultRegistered && saved.length === 0 ? (
        <div className="zdb-banner-warning" role="status">
          {EMPTY_VAULT_BANNER}
        </div>
      ) : null}

      {choosing ? (
        <ConnectChooser
          savedCount={saved.length}
          savedError={savedError}
          vaultRegistered={vaultRegistered}
          onSaved={() => setPicking(true)}
          onVault={() => setVaultDialog(true)}
          onManual={() => setMode('manual')}
        />
      ) : (
        <section aria-label="Connection details">
          {standalone ? (
            <button type="button" onClick={() => setMode('choose')}>
              <Glyph icon={ArrowLeft} text="←" /> Back
            </button>
          ) : null}
          {savedConnect.vaultHint ? (
            <p className="zdb-muted" role="note">
              Vault record {savedConnect.vaultHint} has no linked credentials and the empty-credential attempt failed. Enter credentials below to retry.
            </p>
          ) : null}
          <ConnectionForm
            key={form.key}
            submitLabel="Connect"
            onSubmit={submitTyped}
            initial={form.initial}
            initialError={form.error}
            initialErrorCode={form.code}
            savedRef={form.savedRef}
            entraPrompt={form.entraPrompt}
            showTest
            rememberOracle
            desktop={service.desktop}
            standalone={standalone}
            footer={<SaveSwitch desktop={service.desktop} checked={saveIt} onChange={setSaveIt} />}
          />
        </section>
      )}

      {service.demo ? (
        <button type="button" disabled={demoBusy || connecting} onClick={() => void tryDemo()}>
          <Icon icon={FlaskConical} /> {demoBusy ? 'Loading demo…' : 'Try Demo Database'}
        </button>
      ) : null}

      {standalone ? (
        <div className="zdb-row">
          <LockButton />
          <button type="button" disabled={refreshNote === 'Refreshing…'} onClick={() => void refresh()}>
            <Icon icon={RefreshCw} /> {refreshNote ?? 'Refresh'}
          </button>
        </div>
      ) : null}

      {service.version ? (
        <VersionLine
          version={service.version}
          commit={service.commit}
          newer={newer}
          href={ZEVRINDB_DOWNLOAD_PAGES[platform]}
          onOpen={() => void openExternal(ZEVRINDB_DOWNLOAD_PAGES[platform])}
        />
      ) : null}

      {picking ? <ConnectionPicker connections={saved} title="Saved Connections" onPick={connectSaved} onClose={() => setPicking(false)} /> : null}
      {vaultDialog ? (
        <VaultDialog
          publicRoutes
          onClose={(added) => {
            setVaultDialog(false);
            if (added) window.dispatchEvent(new Event('zevrindb:connections-changed'));
          }}
        />
      ) : null}
      {prompt}
    </main>
  );
}
