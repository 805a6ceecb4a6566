// One click on a saved connection: it connects at once (asking for a password
// the server says it needs), or, for an Entra token entry and after a failure,
// opens the form filled from the entry with the reason.
import { useEffect, useRef, useState } from 'react';
import { ApiError, errorMessage, isAbort } from '../api/errors';
import type { FormState } from '../connect/formState';
import { formFromSaved } from '../connect/fromSaved';
import { defaultPortText, isKind } from '../connect/kinds';
import type { SavedConnection } from '../connect/saved';
import { useElapsed } from '../connect/useElapsed';
import { useConnectionStore } from '../stores/connection';
import { isEntraTokenEntry } from './picker';

export const ENTRA_PROMPT = 'This connection uses Microsoft Entra ID — sign in or paste an access token to connect.';

export interface FormSetup {
  key: number;
  initial?: Partial<FormState>;
  error?: string | null;
  code?: string | null;
  savedRef?: SavedConnection | null;
  entraPrompt?: string | null;
}

interface SavedConnectOptions {
  showForm(setup: Omit<FormSetup, 'key'>): void;
  clearFormError(): void;
  connected(): void;
  requestPassword(name: string): Promise<string | null>;
}

export function useSavedConnect({ showForm, clearFormError, connected, requestPassword }: SavedConnectOptions) {
  const [oneClick, setOneClick] = useState(false);
  const [vaultHint, setVaultHint] = useState<string | null>(null);
  const abort = useRef<AbortController | null>(null);
  const elapsed = useElapsed(oneClick);

  useEffect(() => () => abort.current?.abort(), []);

  const connectSaved = async (entry: SavedConnection, password?: string) => {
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
    clearFormError();
    const controller = new AbortController();
    abort.current = controller;
    setOneClick(true);
    try {
      await useConnectionStore.getState().connectViaSavedConnection(entry.id, controller.signal, undefined, password);
      setOneClick(false);
      connected();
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
      if (abort.current === controller) abort.current = null;
    }
  };

  return { oneClick, elapsed, vaultHint, connectSaved, cancel: () => abort.current?.abort() };
}
