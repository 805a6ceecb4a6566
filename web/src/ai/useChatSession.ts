// The ZevrinAI panel's life: whether AI is enabled and with which provider,
// the chat socket while the panel is mounted, a fresh conversation when the
// connection, database or schema changes, the panel's preferences, and
// questions handed over by other views.
import { useCallback, useEffect, useRef, useState } from 'react';
import { api } from '../api/operations';
import { useConnectionStore } from '../stores/connection';
import type { Provider } from './ChatHeader';
import { useChatStore } from './chatStore';
import { ChatSocketClient, SWITCH_REOPEN_MS, useChatSocketStore } from './chatSocket';
import { AI_CHANGED_EVENT, AI_HELP_EVENT, useQueryContextStore } from './queryContext';

export const HELP_SEND_DELAY_MS = 300;

interface Availability {
  enabled: boolean;
  provider: Provider | null;
  hasSecretStore: boolean;
}

async function readAvailability(): Promise<Availability> {
  let enabled: boolean;
  let provider: Provider | null = null;
  try {
    const status = await api.aiProviders();
    enabled = status?.enabled === true;
    const first = status?.providers?.[0];
    if (first) provider = { displayName: first.display_name ?? first.provider_type ?? '', model: first.models?.[0] ?? null };
  } catch {
    enabled = false;
  }
  let hasSecretStore = false;
  try {
    hasSecretStore = (await api.loadAISettings()).has_secret_store === true;
  } catch {
    enabled = false;
  }
  return { enabled, provider, hasSecretStore };
}

export interface ChatPrefs {
  autonomous: boolean;
  approveEvery: boolean;
  maxTables: number | null;
  loaded: boolean;
}

export function useChatClient() {
  const [avail, setAvail] = useState<Availability | null>(null);
  const activeId = useConnectionStore((s) => s.activeConnectionId);
  const database = useConnectionStore((s) => s.session?.currentDatabase ?? null);
  const schema = useConnectionStore((s) => s.session?.currentSchema ?? null);
  const client = useRef<ChatSocketClient | null>(null);

  const reload = useCallback(() => {
    void readAvailability().then(setAvail);
  }, []);

  // The socket lives with the panel.
  useEffect(() => {
    const c = new ChatSocketClient();
    client.current = c;
    c.connect();
    return () => {
      c.dispose();
      if (client.current === c) client.current = null;
    };
  }, []);

  useEffect(() => {
    reload();
    const changed = () => {
      client.current?.configChanged();
      reload();
    };
    window.addEventListener(AI_CHANGED_EVENT, changed);
    return () => window.removeEventListener(AI_CHANGED_EVENT, changed);
  }, [reload]);

  // Another connection or database: the conversation was about the old one.
  const target = useRef({ activeId, database });
  useEffect(() => {
    const before = target.current;
    target.current = { activeId, database };
    if (before.activeId === activeId && before.database === database) return;
    client.current?.reopen(SWITCH_REOPEN_MS);
  }, [activeId, database]);

  const lastSchema = useRef(schema);
  useEffect(() => {
    if (lastSchema.current === schema) return;
    const first = lastSchema.current === null;
    lastSchema.current = schema;
    if (!first) useChatStore.getState().reset();
  }, [schema]);
  return { client, avail };
}

export function useChatPrefs() {
  const [prefs, setPrefs] = useState<ChatPrefs>({ autonomous: true, approveEvery: false, maxTables: null, loaded: false });
  // Preferences come from the stored AI settings; a failed read keeps the
  // defaults, and a box the user changed before the read keeps its value.
  const touched = useRef(false);
  useEffect(() => {
    api
      .loadAISettings()
      .then((s) =>
        setPrefs((p) => ({
          autonomous: touched.current ? p.autonomous : s.autonomous_default !== false,
          approveEvery: touched.current ? p.approveEvery : s.approve_every_query_default === true,
          maxTables: typeof s.max_tables === 'number' ? s.max_tables : null,
          loaded: true,
        })),
      )
      .catch(() => undefined);
  }, []);

  const savePrefs = (next: ChatPrefs) => {
    touched.current = true;
    setPrefs(next);
    if (!next.loaded) return;
    const body: { autonomous_default: boolean; approve_every_query_default: boolean; max_tables?: number } = {
      autonomous_default: next.autonomous,
      approve_every_query_default: next.approveEvery,
    };
    if (next.maxTables !== null) body.max_tables = next.maxTables;
    void api.saveAIPreferences(body).catch(() => undefined);
  };
  return { prefs, savePrefs };
}

export function useHelpRequests(client: { current: ChatSocketClient | null }, prefs: ChatPrefs) {
  const connectionState = useChatSocketStore((s) => s.connectionState);
  const [helpWaiting, setHelpWaiting] = useState(false);
  // A question handed over by another view goes out once the socket is up.
  const takeHelp = useCallback(() => {
    if (useChatSocketStore.getState().connectionState !== 'connected') return;
    const text = useQueryContextStore.getState().consumeAiHelp();
    if (!text) return;
    setHelpWaiting(true);
    setTimeout(() => {
      setHelpWaiting(false);
      client.current?.send(text, { mode: 'autonomous', reviewAll: prefs.autonomous && prefs.approveEvery, context: '' });
    }, HELP_SEND_DELAY_MS);
  }, [client, prefs.autonomous, prefs.approveEvery]);

  useEffect(() => {
    if (connectionState === 'connected') takeHelp();
  }, [connectionState, takeHelp]);
  useEffect(() => {
    window.addEventListener(AI_HELP_EVENT, takeHelp);
    return () => window.removeEventListener(AI_HELP_EVENT, takeHelp);
  }, [takeHelp]);
  return helpWaiting;
}
