// The chat socket to the server's assistant: connection states, reconnection
// with back-off, and the frames both ways. The conversation lives in ChatStore.
import { create } from 'zustand';
import { aiChatSocketUrl } from '../api/client';
import { parseJson, stringifyJson } from '../api/json';
import { useConnectionStore } from '../stores/connection';
import { useChatStore, type ChatMessage } from './chatStore';
import { applyFrame, decide, denyPending, dropNoProvider, messageFrame, noteLost, noteReconnected, reconnectDelay, STOPPED_TEXT, type SchemaLoading } from './chatRules';

export type ConnectionState = 'disconnected' | 'connecting' | 'connected' | 'reconnecting';

export interface ChatSocketState {
  connectionState: ConnectionState;
  isThinking: boolean;
  schemaLoading: SchemaLoading | null;
  panelWriteApproved: boolean;
  reconnectAttempts: number;
}

export const useChatSocketStore = create<ChatSocketState>()(() => ({
  connectionState: 'disconnected',
  isThinking: false,
  schemaLoading: null,
  panelWriteApproved: false,
  reconnectAttempts: 0,
}));

export const STOP_REOPEN_MS = 500;
export const SWITCH_REOPEN_MS = 100;
export const CONFIG_REOPEN_MS = 500;

export interface SendOptions {
  mode: 'autonomous' | 'chat';
  reviewAll: boolean;
  context: string;
}

const setState = (patch: Partial<ChatSocketState>) => useChatSocketStore.setState(patch);
const setMessages = (next: (old: ChatMessage[]) => ChatMessage[]) => useChatStore.getState().setMessages(next);

export class ChatSocketClient {
  private ws: WebSocket | null = null;
  private noReconnect = false;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private disposed = false;

  constructor(private readonly makeSocket: (url: string) => WebSocket = (url) => new WebSocket(url)) {}

  connect(): void {
    if (this.disposed || !useConnectionStore.getState().session) return;
    if (this.ws && (this.ws.readyState === WebSocket.OPEN || this.ws.readyState === WebSocket.CONNECTING)) return;
    this.noReconnect = false;
    setState({ connectionState: 'connecting' });
    const ws = this.makeSocket(aiChatSocketUrl());
    this.ws = ws;
    // Every handler first checks that its socket is still the current one.
    ws.onopen = () => {
      if (this.ws === ws) this.opened();
    };
    ws.onmessage = (e) => {
      if (this.ws === ws && typeof e.data === 'string') this.received(e.data);
    };
    ws.onclose = () => {
      if (this.ws === ws) this.closed();
    };
  }

  private opened(): void {
    const { reconnectAttempts } = useChatSocketStore.getState();
    setState({ connectionState: 'connected', panelWriteApproved: false, reconnectAttempts: 0 });
    if (reconnectAttempts > 0) {
      setState({ isThinking: false });
      setMessages((m) => noteReconnected(denyPending(m)));
    }
  }

  private closed(): void {
    this.ws = null;
    setState({ isThinking: false, schemaLoading: null, panelWriteApproved: false });
    setMessages(denyPending);
    if (this.noReconnect || this.disposed) {
      setState({ connectionState: 'disconnected' });
      return;
    }
    const attempts = useChatSocketStore.getState().reconnectAttempts;
    setState({ connectionState: 'reconnecting', reconnectAttempts: attempts + 1 });
    setMessages(noteLost);
    this.schedule(reconnectDelay(attempts));
  }

  private received(data: string): void {
    let frame: unknown;
    try {
      frame = parseJson(data);
    } catch {
      return;
    }
    if (!frame || typeof frame !== 'object' || Array.isArray(frame)) return;
    const outcome = applyFrame(useChatStore.getState().messages, frame as Record<string, unknown>);
    useChatStore.getState().setMessages(outcome.messages);
    const patch: Partial<ChatSocketState> = {};
    if (outcome.thinking !== undefined) patch.isThinking = outcome.thinking;
    if (outcome.schemaLoading !== undefined) patch.schemaLoading = outcome.schemaLoading;
    if (outcome.panelWriteApproved !== undefined) patch.panelWriteApproved = outcome.panelWriteApproved;
    setState(patch);
    if (outcome.schemaContext !== undefined) useChatStore.getState().setSchemaContext(outcome.schemaContext);
    if (outcome.noReconnect) this.noReconnect = true;
    if (outcome.refreshSchema)
      void useConnectionStore
        .getState()
        .refreshSchema()
        .catch(() => undefined);
  }

  private schedule(ms: number): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      this.connect();
    }, ms);
  }

  private transmit(frame: unknown): boolean {
    const ws = this.ws;
    if (!ws || ws.readyState !== WebSocket.OPEN || useChatSocketStore.getState().connectionState !== 'connected') return false;
    ws.send(stringifyJson(frame));
    return true;
  }

  // The current socket is let go at once, so nothing it still delivers counts.
  private drop(): void {
    const ws = this.ws;
    this.ws = null;
    if (ws) {
      ws.onopen = ws.onmessage = ws.onclose = null;
      try {
        ws.close();
      } catch {
        // already closing
      }
    }
  }

  send(text: string, o: SendOptions): boolean {
    if (useChatSocketStore.getState().connectionState !== 'connected') return false;
    setMessages((m) => [...m, { role: 'user', content: text }]);
    const s = useConnectionStore.getState();
    return this.transmit(
      messageFrame(useChatStore.getState().messages, {
        schema: s.session?.currentSchema ?? null,
        database: s.session?.currentDatabase || null,
        availableDatabases: s.availableDatabases,
        mode: o.mode,
        reviewAll: o.reviewAll,
        context: o.context,
      }),
    );
  }

  confirm(confirmationId: string, approved: boolean, allowWritesForPanel = false): void {
    this.transmit({ type: 'confirm_response', confirmation_id: confirmationId, approved, allow_writes_for_panel: approved && allowWritesForPanel });
    setMessages((m) => decide(m, confirmationId, approved));
  }

  setReviewAll(value: boolean): void {
    this.transmit({ type: 'set_review_all', value });
  }

  turnOffPanelWrites(): void {
    setState({ panelWriteApproved: false });
    this.transmit({ type: 'set_write_approval', value: false });
  }

  // Not a loss: pending cards stay as they are.
  stop(): void {
    this.drop();
    setState({ connectionState: 'disconnected', isThinking: false, schemaLoading: null, panelWriteApproved: false });
    setMessages((m) => [...m, { role: 'system', content: STOPPED_TEXT }]);
    this.schedule(STOP_REOPEN_MS);
  }

  // Another connection or database: a fresh socket names the new target.
  reopen(delayMs: number): void {
    setMessages(denyPending);
    this.noReconnect = true;
    this.drop();
    setState({ connectionState: 'disconnected', isThinking: false, schemaLoading: null, panelWriteApproved: false, reconnectAttempts: 0 });
    this.schedule(delayMs);
  }

  // The AI configuration changed: the server's answer may differ now.
  configChanged(): void {
    setMessages((m) => dropNoProvider(denyPending(m)));
    useChatStore.getState().setSchemaContext(null);
    if (useConnectionStore.getState().session) this.reopen(CONFIG_REOPEN_MS);
  }

  dispose(): void {
    this.disposed = true;
    this.noReconnect = true;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.drop();
    setState({ connectionState: 'disconnected', isThinking: false, schemaLoading: null, panelWriteApproved: false, reconnectAttempts: 0 });
    setMessages(denyPending);
  }
}
