// The ZevrinAI panel: provider check, header, conversation, input, and the
// socket's life while the panel is mounted.
import { useRef, useState, type ReactNode } from 'react';
import { X } from 'lucide-react';
import { Glyph } from '../ui/icons';
import { ChatHeader, NotEnabled } from './ChatHeader';
import { useChatStore } from './chatStore';
import { contextText, hasPendingConfirmation } from './chatRules';
import { useChatSocketStore } from './chatSocket';
import { ChatInput } from './ChatInput';
import { MessageList } from './MessageList';
import { useQueryContextStore } from './queryContext';
import { saveTranscript } from './saveTranscript';
import { useChatClient, useChatPrefs, useHelpRequests } from './useChatSession';
import './ai.css';

export { HELP_SEND_DELAY_MS } from './useChatSession';

export function ChatPanel({ headerButtons }: { headerButtons?: ReactNode }) {
  const messages = useChatStore((s) => s.messages);
  const { connectionState, isThinking, schemaLoading, panelWriteApproved } = useChatSocketStore();
  const { client, avail } = useChatClient();
  const { prefs, savePrefs } = useChatPrefs();
  const helpWaiting = useHelpRequests(client, prefs);
  const list = useRef<HTMLDivElement>(null);
  const input = useRef<HTMLTextAreaElement>(null);
  const [draft, setDraft] = useState('');
  const [saveError, setSaveError] = useState<string | null>(null);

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

  const header = (
    <ChatHeader
      enabled={avail?.enabled === true}
      provider={avail?.provider ?? null}
      connectionState={connectionState}
      canSave={messages.length > 0}
      onSave={() => void save()}
      buttons={headerButtons}
    />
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
