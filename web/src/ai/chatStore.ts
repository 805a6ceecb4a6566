// The AI panel's conversation, kept apart from the socket so that a remount of
// the panel keeps what was said; it is emptied when the active connection changes.
import { create } from 'zustand';
import { useConnectionStore } from '../stores/connection';

export type QueryActionType = 'executing' | 'result' | 'affected' | 'error' | 'confirm_pending' | 'confirmed' | 'denied';

export interface QueryAction {
  type: QueryActionType;
  sql: string;
  columns?: string[];
  rows?: unknown[][];
  executionTimeMs?: number;
  totalRows?: number | null;
  affectedRows?: number;
  error?: string;
  dangers?: string[];
  confirmationId?: string;
  canAllowWritesForPanel?: boolean;
  isReadOnly?: boolean;
}

export interface ChatMessage {
  role: 'user' | 'assistant' | 'system';
  content: string;
  // Set once an assistant answer is complete; without `tokensUsed` it still streams.
  sql?: string | null;
  tokensUsed?: number;
  model?: string;
  provider?: string;
  queryAction?: QueryAction;
}

export interface ChatState {
  messages: ChatMessage[];
  schemaContext: string | null;
  setMessages(next: ChatMessage[] | ((old: ChatMessage[]) => ChatMessage[])): void;
  setSchemaContext(summary: string | null): void;
  reset(): void;
}

export const useChatStore = create<ChatState>()((set) => ({
  messages: [],
  schemaContext: null,
  setMessages: (next) => set((s) => ({ messages: typeof next === 'function' ? next(s.messages) : next })),
  setSchemaContext: (schemaContext) => set({ schemaContext }),
  reset: () => set({ messages: [], schemaContext: null }),
}));

export const isStreaming = (m: ChatMessage | undefined): boolean => !!m && m.role === 'assistant' && m.tokensUsed === undefined && !m.queryAction;

// Whether or not the panel is open, a conversation belongs to one connection.
let chatConnection = useConnectionStore.getState().activeConnectionId;
useConnectionStore.subscribe((s) => {
  if (s.activeConnectionId === chatConnection) return;
  chatConnection = s.activeConnectionId;
  useChatStore.getState().reset();
});
