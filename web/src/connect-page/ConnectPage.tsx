// The connect page: a chooser between saved connections, a vault and manual
// entry, then the connection form.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import { ApiError, errorMessage, isAbort } from '../api/errors';
import { api } from '../api/operations';
import { LockButton, Logo } from '../app/screens';
import { autoSaveConnection } from '../connect/autoSave';
import { ConnectionForm } from '../connect/ConnectionForm';
import { SaveSwitch } from '../connect/SaveSwitch';
import type { FormState } from '../connect/formState';
import { formFromSaved } from '../connect/fromSaved';
import { defaultPortText, isKind } from '../connect/kinds';
import { detectPlatform, openExternal, ZEVRINDB_DOWNLOAD_PAGES } from '../connect/openExternal';
import type { ConnectRequest } from '../connect/request';
import { readSavedList, type SavedConnection } from '../connect/saved';
import { useElapsed } from '../connect/useElapsed';
import { useAppStore } from '../stores/app';
import { useConnectionStore } from '../stores/connection';
import { ConnectionPicker } from './ConnectionPicker';
import { isEntraTokenEntry } from './picker';
import { usePasswordPrompt } from './PasswordPrompt';
import { isNewerVersion } from './version';
import { VaultDialog } from '../vault/VaultDialog';
import { Glyph, Icon } from '../ui/icons';
import { ArrowLeft, FlaskConical, History, PenLine, RefreshCw, Square, Vault } from 'lucide-react';

export const REFRESH_NOTE_MS = 1_200;
export const ENTRA_PROMPT = 'This connection uses Microsoft Entra ID — sign in or paste an access token to connect.';
export const EMPTY_VAULT_BANNER =
  'Zevrin Vault connected — 0 connections found. Add a PAM Database or Database Credentials record to your vault, or enter connection details manually below.';

interface FormSetup {
  key: number;
  initial?: Partial<FormState>;
  error?: string | null;
  code?: string | null;
  savedRef?: SavedConnection | null;
  entraPrompt?: string | null;
}

function listOf(raw: unknown, field: string): unknown[] {
  if (Array.isArray(raw)) return raw;
  const inner = raw && typeof raw === 'object' ? (raw as Record<string, unknown>)[field] : undefined;
  return Array.isArray(inner) ? inner : [];
}

function useServiceInfo() {
  const [info, setInfo] = useState<{ version: string; commit: string; desktop: boolean; demo: boolean }>({ version: '', commit: '', desktop: false, demo: false });
  const [latest, setLatest] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    api
      .health()
      .then((h) => {
        if (!live) return;
        const desktop = h.desktop === true;
        setInfo({
          version: h.version ?? '',
          commit: h.commit ?? '',
          desktop,
          demo: h.demo_available === true,
        });
        if (desktop) {
          api
            .versionCheck()
            .then((v) => {
              if (live && typeof v?.latest === 'string') setLatest(v.latest);
            })
            .catch(() => undefined);
        }
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);
  return { ...info, latest };
}

export function ConnectPage({ message }: { message?: string | null }) {
  const navigate = useNavigate();
  const standalone = useAppStore((s) => s.standalone);
  const reconnectBanner = useAppStore((s) => s.reconnectBanner);
  const service = useServiceInfo();
  // A sign-in that failed before this page showed leaves its message on the form.
  const [mode, setMode] = useState<'choose' | 'manual'>(message ? 'manual' : 'choose');
  const [saved, setSaved] = useState<SavedConnection[]>([]);
  // Why the saved list could not be read: an unreadable list is not an empty one.
  const [savedError, setSavedError] = useState<string | null>(null);
  const [vaultRegistered, setVaultRegistered] = useState(false);
  const [form, setForm] = useState<FormSetup>({ key: 0, error: message ?? null });
  const [vaultHint, setVaultHint] = useState<string | null>(null);
  const [picking, setPicking] = useState(false);
  const [oneClick, setOneClick] = useState(false);
  const [demoBusy, setDemoBusy] = useState(false);
  const [refreshNote, setRefreshNote] = useState<'Refreshing…' | 'Refreshed' | 'Failed' | null>(null);
  const [saveIt, setSaveIt] = useState(true);
  const [vaultDialog, setVaultDialog] = useState(false);
  const oneClickAbort = useRef<AbortController | null>(null);
  const oneClickElapsed = useElapsed(oneClick);
  const { prompt, requestPassword } = usePasswordPrompt();
  const connecting = useConnectionStore((s) => s.isConnecting);

  // Each list that loads replaces its old one; a failed one keeps what it had.
  const loadLists = useCallback(async (): Promise<boolean> => {
    const [connections, vaults] = await Promise.allSettled([api.listPublicSavedConnections(), api.listPublicVaults()]);
    if (connections.status === 'fulfilled') setSaved(readSavedList(connections.value));
    setSavedError(connections.status === 'rejected' ? errorMessage(connections.reason, 'The saved connections could not be read.') : null);
    if (vaults.status === 'fulfilled') setVaultRegistered(listOf(vaults.value, 'vaults').length > 0);
    return connections.status === 'fulfilled' && vaults.status === 'fulfilled';
  }, []);

  useEffect(() => {
    if (!standalone) return;
    void loadLists();
    const reload = () => void loadLists();
    window.addEventListener('zevrindb:connections-changed', reload);
    return () => window.removeEventListener('zevrindb:connections-changed', reload);
  }, [standalone, loadLists]);

  useEffect(() => () => oneClickAbort.current?.abort(), []);

  useEffect(() => {
    if (refreshNote === null || refreshNote === 'Refreshing…') return;
    const t = setTimeout(() => setRefreshNote(null), REFRESH_NOTE_MS);
    return () => clearTimeout(t);
  }, [refreshNote]);

  const refresh = async () => {
    setRefreshNote('Refreshing…');
    setRefreshNote((await loadLists()) ? 'Refreshed' : 'Failed');
  };

  const showForm = (setup: Omit<FormSetup, 'key'>) => {
    setForm((prev) => ({ ...setup, key: prev.key + 1 }));
    setMode('manual');
  };

  const connectSaved = async (entry: SavedConnection, password?: string) => {
    setPicking(false);
    if (isEntraTokenEntry(entry) && isKind(entry.databaseType)) {
      setVaultHint(null);
      showForm({
        initial: {
          kind: entry.databaseType,
          host: entry.host,
          port: entry.port !== null ? String(entry.port) : defaultPortText(entry.databaseType),
          database: entry.database,
          username: '',
          password: '',
          mssqlAuthMode: 'aad_token',
        },
        entraPrompt: ENTRA_PROMPT,
      });
      return;
    }
    setVaultHint(null);
    setForm((prev) => ({ ...prev, error: null, code: null }));
    const controller = new AbortController();
    oneClickAbort.current = controller;
    setOneClick(true);
    try {
      await useConnectionStore.getState().connectViaSavedConnection(entry.id, controller.signal, undefined, password);
      setOneClick(false);
      navigate('/explorer');
      return;
    } catch (err) {
      setOneClick(false);
      const aborted = controller.signal.aborted || isAbort(err);
      if (!aborted && password === undefined && err instanceof ApiError && err.code === 'PASSWORD_REQUIRED') {
        const typed = await requestPassword(entry.name || 'Saved connection');
        if (typed !== null) await connectSaved(entry, typed);
        return;
      }
      showForm({
        initial: formFromSaved(entry),
        savedRef: entry,
        error: aborted ? 'Connection cancelled' : errorMessage(err, 'Connection failed'),
        code: !aborted && err instanceof ApiError ? err.code : null,
      });
      if (entry.fromVault && !entry.hasCredentials) {
        setVaultHint(`"${entry.name}"`);
      }
    } finally {
      if (oneClickAbort.current === controller) oneClickAbort.current = null;
    }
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

  if (oneClick) {
    return (
      <main className="zdb-centered" data-testid="connect-page">
        <Logo />
        <p role="status">{oneClickElapsed >= 1 ? `Connecting · ${oneClickElapsed}s elapsed` : 'Connecting…'}</p>
        <button type="button" onClick={() => oneClickAbort.current?.abort()}>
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
        <section className="zdb-chooser" aria-label="Choose how to connect">
          <h2>{saved.length > 0 || savedError ? 'Welcome back' : 'Welcome to ZevrinDB'}</h2>
          {savedError ? (
            <p role="alert" data-testid="saved-list-error">
              Your saved connections could not be loaded: {savedError}
            </p>
          ) : (
            <p className="zdb-muted">{saved.length > 0 ? 'Pick a saved connection or set up a new one.' : 'Choose how you want to connect to your first database.'}</p>
          )}
          <div className="zdb-cards">
            {saved.length > 0 ? (
              <button type="button" className="zdb-card" onClick={() => setPicking(true)}>
                <Icon icon={History} size={20} />
                <strong>Saved Connections</strong>
                <span>{saved.length === 1 ? '1 connection ready to use. Click to choose.' : `${saved.length} connections ready to use. Click to choose.`}</span>
              </button>
            ) : null}
            {!vaultRegistered ? (
              <button
                type="button"
                className="zdb-card"
                onClick={() => setVaultDialog(true)}
              >
                <Icon icon={Vault} size={20} />
                <strong>Connect to your Zevrin Vault</strong>
                <span>
                  Pull <strong>Database</strong> and <strong>PAM Database</strong> records from your ZSM-protected vault.
                </span>
              </button>
            ) : null}
            <button type="button" className="zdb-card" onClick={() => setMode('manual')}>
              <Icon icon={PenLine} size={20} />
              <strong>Enter connection details manually</strong>
              <span>Connect to a database by entering host, port, username, and password directly.</span>
            </button>
          </div>
        </section>
      ) : (
        <section aria-label="Connection details">
          {standalone ? (
            <button type="button" onClick={() => setMode('choose')}>
              <Glyph icon={ArrowLeft} text="←" /> Back
            </button>
          ) : null}
          {vaultHint ? (
            <p className="zdb-muted" role="note">
              Vault record {vaultHint} has no linked credentials and the empty-credential attempt failed. Enter credentials below to retry.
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
        <footer className="zdb-footer" data-testid="version-line">
          v{service.version} · {service.commit}
          {newer ? (
            <>
              {' · '}
              <a
                href={ZEVRINDB_DOWNLOAD_PAGES[platform]}
                onClick={(e) => {
                  e.preventDefault();
                  void openExternal(ZEVRINDB_DOWNLOAD_PAGES[platform]);
                }}
              >
                new version {newer} available
              </a>
            </>
          ) : null}
        </footer>
      ) : null}

      {picking ? <ConnectionPicker connections={saved} title="Saved Connections" onPick={(c) => void connectSaved(c)} onClose={() => setPicking(false)} /> : null}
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
