// The conversation: captions, answers through the renderer, the agent's
// queries with their results, approval cards and the thinking line.
import { forwardRef, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { Sparkles } from 'lucide-react';
import { stringifyJson } from '../api/json';
import { ResultGrid } from '../grid/ResultGrid';
import { Icon } from '../ui/icons';
import { MessageContent } from './render/MessageContent';
import { isStreaming, type ChatMessage, type QueryAction } from './chatStore';
import type { SchemaLoading } from './chatRules';
import { ConfirmCard } from './ConfirmCard';

export const SAMPLE_PROMPTS = ['Describe this table', 'Optimize my query', "What's slow?", 'Help me fix this'];
export const RESULT_CARD_ROWS = 20;
const CELL_LIMIT = 100;
const NEAR_BOTTOM_PX = 120;

export function cardCell(value: unknown): unknown {
  if (value === null || value === undefined) return null;
  const text = typeof value === 'object' ? stringifyJson(value) : String(value);
  return text.length > CELL_LIMIT ? `${text.slice(0, CELL_LIMIT)}...` : typeof value === 'object' ? text : value;
}

export function resultFooter(a: QueryAction): string {
  const shown = a.rows?.length ?? 0;
  const total = a.totalRows ?? shown;
  return `${total} row(s)${shown > RESULT_CARD_ROWS ? ` (showing first ${RESULT_CARD_ROWS})` : ''} · ${a.executionTimeMs ?? 0}ms`;
}

function ResultCard({ action }: { action: QueryAction }) {
  const rows = (action.rows ?? []).slice(0, RESULT_CARD_ROWS).map((r) => r.map(cardCell));
  const columns = (action.columns ?? []).map((name) => ({ name }));
  return (
    <div className="zdb-ai-card zdb-ai-result" data-testid="ai-result-card">
      <pre className="zdb-ai-sql">{action.sql}</pre>
      {columns.length > 0 ? <ResultGrid columns={columns} rows={rows} height={Math.min(rows.length, 8) * 26 + 34} /> : null}
      <div className="zdb-muted zdb-ai-footer">{resultFooter(action)}</div>
    </div>
  );
}

function ActionView({ action, onDecide }: { action: QueryAction; onDecide(id: string, approved: boolean, allowWrites: boolean): void }) {
  switch (action.type) {
    case 'executing':
      return <div className="zdb-ai-action zdb-muted">Executing query...</div>;
    case 'error':
      return (
        <div className="zdb-ai-card zdb-ai-card-danger">
          <strong>Query failed</strong>
          <pre className="zdb-ai-sql">{action.sql}</pre>
          <pre className="zdb-ai-error">{action.error}</pre>
        </div>
      );
    case 'affected':
      return <div className="zdb-ai-action">{`${action.affectedRows ?? 0} row(s) affected in ${action.executionTimeMs ?? 0}ms`}</div>;
    case 'result':
      return <ResultCard action={action} />;
    default:
      return <ConfirmCard action={action} onDecide={(approved, allow) => onDecide(action.confirmationId ?? '', approved, allow)} />;
  }
}

export interface MessageListProps {
  messages: ChatMessage[];
  thinking: boolean;
  schemaLoading: SchemaLoading | null;
  showWelcome: boolean;
  onSample(prompt: string): void;
  onDecide(id: string, approved: boolean, allowWrites: boolean): void;
}

export const MessageList = forwardRef<HTMLDivElement, MessageListProps>(function MessageList({ messages, thinking, schemaLoading, showWelcome, onSample, onDecide }, listRef) {
  const scroller = useRef<HTMLDivElement>(null);
  const end = useRef<HTMLDivElement>(null);
  const nearBottom = useRef(true);
  const [behind, setBehind] = useState(false);

  const onScroll = () => {
    const el = scroller.current;
    if (!el) return;
    nearBottom.current = el.scrollHeight - el.scrollTop - el.clientHeight <= NEAR_BOTTOM_PX;
    if (nearBottom.current) setBehind(false);
  };

  // New content follows the reader only while they are at the bottom.
  useLayoutEffect(() => {
    if (nearBottom.current) {
      const smooth = !window.matchMedia?.('(prefers-reduced-motion: reduce)').matches;
      end.current?.scrollIntoView?.({ block: 'end', behavior: smooth ? 'smooth' : 'auto' });
    } else setBehind(true);
  }, [messages, thinking, schemaLoading]);

  useEffect(() => {
    if (messages.length === 0) {
      nearBottom.current = true;
      setBehind(false);
    }
  }, [messages.length]);

  const jump = () => {
    nearBottom.current = true;
    setBehind(false);
    end.current?.scrollIntoView?.({ block: 'end' });
    scroller.current?.focus();
  };

  let lastAssistant = -1;
  messages.forEach((m, i) => {
    if (m.role === 'assistant') lastAssistant = i;
  });

  return (
    <div className="zdb-ai-scroll" ref={scroller} onScroll={onScroll} tabIndex={-1} data-ai-log role="log" aria-label="ZevrinAI conversation" aria-busy={thinking}>
      <div className="zdb-ai-messages" ref={listRef} data-transcript-list>
        {messages.length === 0 && showWelcome ? (
          <div className="zdb-ai-welcome">
            <Icon icon={Sparkles} size={28} />
            <h3>ZevrinAI Active</h3>
            <p>Ask questions about your database, troubleshoot issues, optimize queries, or manage performance. Context-aware of your current view.</p>
            <div className="zdb-ai-samples">
              {SAMPLE_PROMPTS.map((p) => (
                <button key={p} type="button" onClick={() => onSample(p)}>
                  {p}
                </button>
              ))}
            </div>
            <p className="zdb-muted">Schema metadata and query results are shared with your AI provider.</p>
          </div>
        ) : null}
        {messages.map((m, i) =>
          m.queryAction ? (
            <div key={i} className="zdb-ai-msg zdb-ai-msg-system">
              <ActionView action={m.queryAction} onDecide={onDecide} />
            </div>
          ) : (
            <div key={i} className={`zdb-ai-msg zdb-ai-msg-${m.role}`} data-role={m.role}>
              {m.role !== 'system' ? <div className="zdb-ai-caption">{m.role === 'user' ? 'You' : 'AI'}</div> : null}
              {m.role === 'assistant' ? (
                <MessageContent content={m.content} streaming={isStreaming(m) && i === lastAssistant && thinking} />
              ) : (
                <div className="zdb-ai-plain">{m.content}</div>
              )}
            </div>
          ),
        )}
        {thinking ? (
          <div className="zdb-ai-thinking zdb-muted" data-transcript-skip role="status">
            {schemaLoading ? `Loading schema… ${schemaLoading.percent}% · ${schemaLoading.phase}` : 'Thinking...'}
          </div>
        ) : null}
        <div ref={end} />
      </div>
      {behind ? (
        <button type="button" className="zdb-ai-jump" aria-label="New content, jump to the latest ZevrinAI content" onClick={jump}>
          New content
        </button>
      ) : null}
    </div>
  );
});
