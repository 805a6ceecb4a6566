// The chat's rules without the socket: what each frame does to the
// conversation, the context text a question carries, and the back-off.
import type { ChatMessage, QueryAction } from './chatStore';
import { isStreaming } from './chatStore';
import { isDdl } from '../query/execution';

export const LOST_TEXT = 'Connection lost. Reconnecting...';
export const RECONNECTED_TEXT = 'Reconnected to AI assistant.';
export const STOPPED_TEXT = 'Stopped.';
export const UNKNOWN_ERROR = 'Unknown error';
export const NO_PROVIDER = 'No AI provider configured';

const BACKOFF_BASE_MS = 1000;
const BACKOFF_MAX_MS = 30_000;

// Wait before the next reconnect after `attempts` failed ones: 1, 2, 4, 8, 16, then 30 s.
export function reconnectDelay(attempts: number): number {
  return Math.min(BACKOFF_BASE_MS * 2 ** attempts, BACKOFF_MAX_MS);
}

// ---- context text ----------------------------------------------------------

export interface ViewContext {
  viewContext: string | null;
  perfSummary: string | null;
  currentSql: string;
  lastError: string | null;
  lastExecutedSql: string | null;
}

const ERROR_WORDS =
  /\b(select|insert|update|delete|from|where|join|having|create|drop|alter|with|explain|error|fix|wrong|broken|fail|syntax|why|issue|problem|debug|incorrect|invalid)\b/i;

// What the user is looking at, added below their question.
export function contextText(ctx: ViewContext, question: string): string {
  const parts: string[] = [];
  if (ctx.viewContext) parts.push(ctx.viewContext);
  if (ctx.perfSummary) parts.push(ctx.perfSummary);
  if (ctx.currentSql) parts.push(`[Current SQL in editor]\n${ctx.currentSql}`);
  if (ctx.lastError && ERROR_WORDS.test(question)) parts.push(`[Query error]\n${ctx.lastError}`);
  if (ctx.lastExecutedSql && ctx.lastExecutedSql !== ctx.currentSql) parts.push(`[Last executed SQL]\n${ctx.lastExecutedSql}`);
  return parts.join('\n\n');
}

export interface OutgoingOptions {
  schema: string | null;
  database: string | null;
  availableDatabases: string[] | null;
  mode: 'autonomous' | 'chat';
  reviewAll: boolean;
  context: string;
}

// The message frame: the conversation as {role, content}, the last (the
// user's) carrying the context text.
export function messageFrame(messages: ChatMessage[], o: OutgoingOptions): Record<string, unknown> {
  const list = messages.filter((m) => (m.role === 'user' || m.role === 'assistant') && !m.queryAction).map((m) => ({ role: m.role, content: m.content }));
  const last = list[list.length - 1];
  if (o.context && last) last.content = `${last.content}\n\n---\n${o.context}`;
  const frame: Record<string, unknown> = { messages: list, schema: o.schema || 'public', mode: o.mode };
  if (o.database) frame.database = o.database;
  if (o.availableDatabases && o.availableDatabases.length > 0) frame.available_databases = o.availableDatabases;
  if (o.reviewAll) frame.review_all = true;
  return frame;
}

// ---- frames ----------------------------------------------------------------

export interface SchemaLoading {
  percent: number;
  phase: string;
}

export interface FrameOutcome {
  messages: ChatMessage[];
  thinking?: boolean;
  // undefined: unchanged; null: cleared.
  schemaLoading?: SchemaLoading | null;
  panelWriteApproved?: boolean;
  schemaContext?: string;
  noReconnect?: boolean;
  refreshSchema?: boolean;
}

type Frame = Record<string, unknown>;

const text = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);
const num = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);
const system = (content: string, queryAction?: QueryAction): ChatMessage => (queryAction ? { role: 'system', content, queryAction } : { role: 'system', content });

function columnNames(v: unknown): string[] {
  if (!Array.isArray(v)) return [];
  return v.map((c) => (typeof c === 'string' ? c : c && typeof c === 'object' && typeof (c as { name?: unknown }).name === 'string' ? (c as { name: string }).name : String(c)));
}

// The last "executing" action becomes the outcome; without one, it is appended.
function settleExecuting(messages: ChatMessage[], action: QueryAction): ChatMessage[] {
  for (let i = messages.length - 1; i >= 0; i--) {
    const a = messages[i].queryAction;
    if (a?.type === 'executing') {
      const next = messages.slice();
      next[i] = { ...messages[i], queryAction: { ...action, sql: action.sql || a.sql } };
      return next;
    }
  }
  return [...messages, system('', action)];
}

export function applyFrame(messages: ChatMessage[], frame: Frame): FrameOutcome {
  switch (frame.type) {
    case 'status': {
      if (frame.state === 'loading_schema') {
        return { messages, thinking: true, schemaLoading: { percent: num(frame.percent) ?? 0, phase: text(frame.phase) || 'Loading schema' } };
      }
      return { messages, thinking: frame.state === 'thinking', schemaLoading: null };
    }
    case 'context':
      return { messages, schemaContext: text(frame.summary) ?? '' };
    case 'warning':
      return { messages: [...messages, system(text(frame.message) ?? '')] };
    case 'chunk': {
      const piece = text(frame.content) ?? '';
      const last = messages[messages.length - 1];
      if (isStreaming(last)) return { messages: [...messages.slice(0, -1), { ...last, content: last.content + piece }], schemaLoading: null };
      return { messages: [...messages, { role: 'assistant', content: piece }], schemaLoading: null };
    }
    case 'response_end': {
      const done = {
        sql: text(frame.sql) ?? null,
        tokensUsed: num(frame.tokens_used) ?? 0,
        model: text(frame.model),
        provider: text(frame.provider),
      };
      const content = text(frame.content);
      let at = -1;
      for (let i = messages.length - 1; i >= 0; i--) {
        if (messages[i].role === 'assistant') {
          at = i;
          break;
        }
      }
      const next = messages.slice();
      if (at !== -1 && isStreaming(messages[at])) next[at] = { ...messages[at], content: content ?? messages[at].content, ...done };
      else if (content) next.push({ role: 'assistant', content, ...done });
      return { messages: next, thinking: false, schemaLoading: null };
    }
    case 'response':
      return {
        messages: [
          ...messages,
          {
            role: 'assistant',
            content: text(frame.content) ?? '',
            sql: text(frame.sql) ?? null,
            tokensUsed: num(frame.tokens_used) ?? 0,
            model: text(frame.model),
            provider: text(frame.provider),
          },
        ],
      };
    case 'query_execute':
      return { messages: [...messages, system('', { type: 'executing', sql: text(frame.sql) ?? '' })] };
    case 'query_result':
    case 'query_affected': {
      const sql = text(frame.sql) ?? '';
      const action: QueryAction =
        frame.type === 'query_result'
          ? {
              type: 'result',
              sql,
              columns: columnNames(frame.columns),
              rows: Array.isArray(frame.rows) ? (frame.rows as unknown[]).map((r) => (Array.isArray(r) ? r : [r])) : [],
              executionTimeMs: num(frame.execution_time_ms) ?? 0,
              totalRows: num(frame.total_rows) ?? null,
            }
          : { type: 'affected', sql, affectedRows: num(frame.affected_rows) ?? 0, executionTimeMs: num(frame.execution_time_ms) ?? 0 };
      return { messages: settleExecuting(messages, action), refreshSchema: isDdl(sql) || undefined };
    }
    case 'confirm_request':
      return {
        messages: [
          ...messages,
          system('', {
            type: 'confirm_pending',
            sql: text(frame.sql) ?? '',
            dangers: Array.isArray(frame.dangers) ? frame.dangers.filter((d): d is string => typeof d === 'string') : [],
            confirmationId: text(frame.confirmation_id) ?? '',
            canAllowWritesForPanel: frame.can_allow_writes_for_panel === true,
            isReadOnly: frame.is_read_only === true,
          }),
        ],
      };
    case 'write_approval_state':
      return { messages, panelWriteApproved: frame.enabled === true };
    case 'query_error':
      return { messages: [...messages, system('', { type: 'error', sql: text(frame.sql) ?? '', error: text(frame.error) || UNKNOWN_ERROR })] };
    case 'error': {
      const reason = text(frame.reason) || UNKNOWN_ERROR;
      const action = text(frame.action);
      return {
        messages: [...messages, system(action ? `${reason}\n${action}` : reason)],
        thinking: false,
        noReconnect: reason.includes(NO_PROVIDER) || undefined,
      };
    }
    default:
      return { messages };
  }
}

// ---- connection events ------------------------------------------------------

export function denyPending(messages: ChatMessage[]): ChatMessage[] {
  if (!messages.some((m) => m.queryAction?.type === 'confirm_pending')) return messages;
  return messages.map((m) => (m.queryAction?.type === 'confirm_pending' ? { ...m, queryAction: { ...m.queryAction, type: 'denied' } } : m));
}

// The answer to one card: the latest pending action with that id.
export function decide(messages: ChatMessage[], confirmationId: string, approved: boolean): ChatMessage[] {
  for (let i = messages.length - 1; i >= 0; i--) {
    const a = messages[i].queryAction;
    if (a?.type === 'confirm_pending' && a.confirmationId === confirmationId) {
      const next = messages.slice();
      next[i] = { ...messages[i], queryAction: { ...a, type: approved ? 'confirmed' : 'denied' } };
      return next;
    }
  }
  return messages;
}

// Consecutive losses say so once.
export function noteLost(messages: ChatMessage[]): ChatMessage[] {
  const last = messages[messages.length - 1];
  if (last?.role === 'system' && !last.queryAction && last.content === LOST_TEXT) return messages;
  return [...messages, system(LOST_TEXT)];
}

export function noteReconnected(messages: ChatMessage[]): ChatMessage[] {
  const last = messages[messages.length - 1];
  if (last?.role === 'system' && !last.queryAction && last.content.includes('Connection lost')) {
    return [...messages.slice(0, -1), system(RECONNECTED_TEXT)];
  }
  return [...messages, system(RECONNECTED_TEXT)];
}

export function dropNoProvider(messages: ChatMessage[]): ChatMessage[] {
  return messages.filter((m) => !(m.role === 'system' && !m.queryAction && m.content.includes(NO_PROVIDER)));
}

export const hasPendingConfirmation = (messages: ChatMessage[]): boolean => messages.some((m) => m.queryAction?.type === 'confirm_pending');
