// The question box with the agent's switches and the panel-write notice.
import { useLayoutEffect, type RefObject } from 'react';

const MAX_INPUT_HEIGHT = 200;

export interface ChatInputProps {
  inputRef: RefObject<HTMLTextAreaElement | null>;
  draft: string;
  onDraft(text: string): void;
  connected: boolean;
  thinking: boolean;
  pendingConfirmation: boolean;
  autonomous: boolean;
  approveEvery: boolean;
  panelWriteApproved: boolean;
  onAutonomous(on: boolean): void;
  onApproveEvery(on: boolean): void;
  onTurnOffWrites(): void;
  onSend(): void;
  onStop(): void;
  onNewChat(): void;
}

export function ChatInput(p: ChatInputProps) {
  const busy = p.thinking || p.pendingConfirmation;
  const disabled = !p.connected || busy;

  useLayoutEffect(() => {
    const el = p.inputRef.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = `${Math.min(el.scrollHeight, MAX_INPUT_HEIGHT)}px`;
  }, [p.draft, p.inputRef]);

  return (
    <div className="zdb-ai-input">
      <div className="zdb-ai-switches">
        <label className="zdb-check">
          <input type="checkbox" checked={p.autonomous} onChange={(e) => p.onAutonomous(e.target.checked)} />
          Autonomous
        </label>
        {p.autonomous ? (
          <label className="zdb-check">
            <input type="checkbox" checked={p.approveEvery} onChange={(e) => p.onApproveEvery(e.target.checked)} />
            Approve every query
          </label>
        ) : null}
      </div>
      {p.panelWriteApproved ? (
        <div className="zdb-ai-writes" role="status">
          <span>AI writes allowed in this panel</span>
          <button type="button" aria-label="Turn off AI panel write approval" onClick={p.onTurnOffWrites}>
            Turn off
          </button>
        </div>
      ) : p.autonomous ? (
        <div className="zdb-muted zdb-ai-note">{p.approveEvery ? 'Every query will require your approval before execution.' : 'Write operations require your approval.'}</div>
      ) : null}
      <textarea
        ref={p.inputRef}
        aria-label="Message ZevrinAI"
        rows={1}
        value={p.draft}
        disabled={disabled}
        spellCheck={false}
        autoCorrect="off"
        autoCapitalize="off"
        autoComplete="off"
        placeholder={!p.connected ? 'Connecting...' : p.pendingConfirmation ? 'Respond to continue' : 'Ask ZevrinAI...'}
        onChange={(e) => p.onDraft(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) {
            e.preventDefault();
            if (p.draft.trim()) p.onSend();
          }
        }}
      />
      <div className="zdb-row">
        <button type="button" title="New chat" onClick={p.onNewChat}>
          New
        </button>
        <span className="zdb-spacer" />
        {busy ? (
          <button type="button" className="zdb-danger" onClick={p.onStop}>
            Stop
          </button>
        ) : (
          <button type="button" className="zdb-primary" disabled={!p.draft.trim() || !p.connected} onClick={p.onSend}>
            Send
          </button>
        )}
      </div>
    </div>
  );
}
