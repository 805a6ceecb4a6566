// The ZevrinAI panel: provider check, header, conversation, input, and the
// socket's life while the panel is mounted.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { Download, Sparkles, X } from 'lucide-react';
import { api } from '../api/operations';
import { useConnectionStore } from '../stores/connection';
import { platformKeyHint } from '../stores/shortcuts';
import { Glyph, Icon } from '../ui/icons';
import { useChatStore } from './chatStore';
import { contextText, hasPendingConfirmation } from './chatRules';
import { ChatSocketClient, useChatSocketStore, SWITCH_REOPEN_MS, type ConnectionState } from './chatSocket';
import { ChatInput } from './ChatInput';
import { MessageList } from './MessageList';
import { AI_CHANGED_EVENT, AI_HELP_EVENT, useQueryContextStore } from './queryContext';
import { saveTranscript } from './saveTranscript';
import './ai.css';

export const HELP_SEND_DELAY_MS = 300;

const STATUS: Record<ConnectionState, { name: string; color: string }> = {
  connected: { name: 'Connected', color: 'var(--zdb-success)' },
  connecting: { name: 'Connecting', color: 'var(--zdb-warning)' },
  reconnecting: { name: 'Reconnecting', color: 'var(--zdb-warning)' },
  disconnected: { name: 'Disconnected', color: 'var(--zdb-danger)' },
};

interface Provider {
  displayName: string;
  model: string | null;
}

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

const openAiSettings = () => window.dispatchEvent(new CustomEvent('zevrindb-open-settings', { detail: { section: 'ai' } }));

function Logo() {
  return (
    <span className="zdb-ai-logo">
      <Icon icon={Sparkles} /> ZevrinAI
    </span>
  );
}

function NotEnabled({ hasSecretStore }: { hasSecretStore: boolean }) {
  if (hasSecretStore) {
    return (
      <div className="zdb-ai-off" data-testid="ai-not-enabled">
        <p>
          No AI provider is configured. Open <strong>Settings</strong> to set up your provider and API key.
        </p>
        <button type="button" className="zdb-primary" onClick={openAiSettings}>
          Open Settings
        </button>
        <p className="zdb-muted">
          Or press <kbd>{platformKeyHint('⌘,', 'Ctrl+,')}</kbd> to open Settings.
        </p>
      </div>
    );
  }
  return (
    <div className="zdb-ai-off" data-testid="ai-not-enabled">
      <h3>ZevrinAI</h3>
      <p>ZevrinAI is an AI assistant for ZevrinDB that helps you explore your data, write SQL, and triage performance issues using natural language.</p>
      <p className="zdb-muted">ZevrinAI is not enabled for this session. Contact your Zevrin administrator to enable ZevrinAI on the Zevrin Gateway.</p>
    </div>
  );
}

export function ChatPanel({ headerButtons }: { headerButtons?: ReactNode }) {
  const [avail, setAvail] = useState<Availability | null>(null);
  const messages = useChatStore((s) => s.messages);
  const { connectionState, isThinking, schemaLoading, panelWriteApproved } = useChatSocketStore();
  const activeId = useConnectionStore((s) => s.activeConnectionId);
  const database = useConnectionStore((s) => s.session?.currentDatabase ?? null);
  const schema = useConnectionStore((s) => s.session?.currentSchema ?? null);
  const client = useRef<ChatSocketClient | null>(null);
  const list = useRef<HTMLDivElement>(null);
  const input = useRef<HTMLTextAreaElement>(null);
  const [draft, setDraft] = useState('');
  const [prefs, setPrefs] = useState<{ autonomous: boolean; approveEvery: boolean; maxTables: number | null; loaded: boolean }>({
    autonomous: true,
    approveEvery: false,
    maxTables: null,
    loaded: false,
  });
  const [helpWaiting, setHelpWaiting] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);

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

  const savePrefs = (next: typeof prefs) => {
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
  }, [prefs.autonomous, prefs.approveEvery]);

  useEffect(() => {
    if (connectionState === 'connected') takeHelp();
  }, [connectionState, takeHelp]);
  useEffect(() => {
    window.addEventListener(AI_HELP_EVENT, takeHelp);
    return () => window.removeEventListener(AI_HELP_EVENT, takeHelp);
  }, [takeHelp]);

  const send = () => {
    const text = draft.trim();
    if (!text) return;
    const ctx = useQueryContextStore.getState();
    const sent = client.current?.send(text, {
      mode: prefs.autonomous ? 'autonomous' : 'chat',
      reviewAll: prefs.autonomous && prefs.approveEvery,
      context: contextText(ctx, text),
    });
    if (sent) setDraft('');
  };

  const sample = (prompt: string) => {
    setDraft(prompt);
    setTimeout(() => {
      const el = input.current;
      if (!el) return;
      el.focus();
      el.setSelectionRange(el.value.length, el.value.length);
    }, 0);
  };

  const save = async () => {
    if (!list.current) return;
    setSaveError(null);
    try {
      await saveTranscript(list.current);
    } catch (err) {
      setSaveError(`Couldn't save the transcript: ${err instanceof Error ? err.message : String(err)}`);
    }
  };

  const status = STATUS[connectionState];
  const provider = avail?.provider ?? null;
  const header = (
    <header className="zdb-row zdb-ai-header">
      {avail?.enabled ? <span className="zdb-dot" role="img" aria-label={status.name} title={status.name} data-testid="ai-status" data-state={connectionState} style={{ background: status.color }} /> : null}
      <Logo />
      {avail?.enabled && provider ? (
        <button
          type="button"
          className="zdb-ai-pill"
          title={`Model: ${provider.model ?? 'not set'}\nClick to open AI settings`}
          aria-label={`${provider.displayName}, model ${provider.model ?? 'not set'}. Open AI settings`}
          onClick={openAiSettings}
        >
          <Icon icon={Sparkles} size={12} /> {provider.displayName}
        </button>
      ) : null}
      <span className="zdb-spacer" />
      {avail?.enabled ? (
        <button type="button" title="Save conversation as HTML" disabled={messages.length === 0} onClick={() => void save()}>
          <Glyph icon={Download} text="⤓" />
        </button>
      ) : null}
      {headerButtons}
    </header>
  );

  if (!avail) return header;
  if (!avail.enabled) {
    return (
      <>
        {header}
        <NotEnabled hasSecretStore={avail.hasSecretStore} />
      </>
    );
  }
  const pending = hasPendingConfirmation(messages);
  return (
    <>
      {header}
      {saveError ? (
        <div
          className="zdb-error zdb-ai-save-error"
          role="alert"
          onKeyDown={(e) => {
            if (e.key === 'Escape') setSaveError(null);
          }}
        >
          <span>{saveError}</span>
          <button type="button" aria-label="Dismiss error" onClick={() => setSaveError(null)} autoFocus>
            <Glyph icon={X} text="✕" />
          </button>
        </div>
      ) : null}
      <MessageList
        ref={list}
        messages={messages}
        thinking={isThinking}
        schemaLoading={schemaLoading}
        showWelcome={!helpWaiting}
        onSample={sample}
        onDecide={(id, approved, allow) => client.current?.confirm(id, approved, allow)}
      />
      <ChatInput
        inputRef={input}
        draft={draft}
        onDraft={setDraft}
        connected={connectionState === 'connected'}
        thinking={isThinking}
        pendingConfirmation={pending}
        autonomous={prefs.autonomous}
        approveEvery={prefs.approveEvery}
        panelWriteApproved={panelWriteApproved}
        onAutonomous={(on) => {
          if (!on) client.current?.turnOffPanelWrites();
          savePrefs({ ...prefs, autonomous: on });
        }}
        onApproveEvery={(on) => {
          client.current?.setReviewAll(on);
          if (on) client.current?.turnOffPanelWrites();
          savePrefs({ ...prefs, approveEvery: on });
        }}
        onTurnOffWrites={() => client.current?.turnOffPanelWrites()}
        onSend={send}
        onStop={() => client.current?.stop()}
        onNewChat={() => useChatStore.getState().reset()}
      />
    </>
  );
}
