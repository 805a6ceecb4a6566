import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useConnectionStore, type OpenConnection } from '../stores/connection';
import { useChatStore } from './chatStore';
import { ChatSocketClient, useChatSocketStore } from './chatSocket';

// Stands in for the browser's socket; the test plays the server's side.
class FakeSocket {
  readyState = 0;
  sent: unknown[] = [];
  onopen: (() => void) | null = null;
  onmessage: ((e: { data: string }) => void) | null = null;
  onclose: (() => void) | null = null;
  constructor(public url: string) {}
  send(text: string) {
    this.sent.push(JSON.parse(text));
  }
  close() {
    this.readyState = 3;
  }
  open() {
    this.readyState = 1;
    this.onopen?.();
  }
  frame(f: Record<string, unknown>) {
    this.onmessage?.({ data: JSON.stringify(f) });
  }
  drop() {
    this.readyState = 3;
    this.onclose?.();
  }
}

let sockets: FakeSocket[];
let client: ChatSocketClient;
const latest = () => sockets[sockets.length - 1];
const texts = () => useChatStore.getState().messages.map((m) => m.queryAction?.type ?? m.content);
const state = () => useChatSocketStore.getState().connectionState;

beforeEach(() => {
  vi.useFakeTimers();
  sockets = [];
  useChatStore.getState().reset();
  useChatSocketStore.setState({ connectionState: 'disconnected', isThinking: false, schemaLoading: null, panelWriteApproved: false, reconnectAttempts: 0 });
  useConnectionStore.setState({ session: { currentSchema: 'public', currentDatabase: 'app' } as OpenConnection });
  client = new ChatSocketClient((url) => {
    const s = new FakeSocket(url);
    sockets.push(s);
    return s as unknown as WebSocket;
  });
});

afterEach(() => {
  client.dispose();
  vi.useRealTimers();
});

const pendingCard = {
  type: 'confirm_request',
  sql: 'UPDATE t SET a = 1',
  dangers: ['NON_READ_ONLY'],
  confirmation_id: 'c-1',
  can_allow_writes_for_panel: true,
  is_read_only: false,
};

describe('the chat socket', () => {
  it('reports two losses in a row once, denies the waiting card, and says when it is back', () => {
    client.connect();
    latest().open();
    latest().frame({ type: 'write_approval_state', enabled: true });
    latest().frame(pendingCard);
    expect(useChatSocketStore.getState().panelWriteApproved).toBe(true);

    latest().drop();
    expect(state()).toBe('reconnecting');
    expect(useChatSocketStore.getState().panelWriteApproved).toBe(false);
    expect(texts()).toEqual(['denied', 'Connection lost. Reconnecting...']);
    vi.advanceTimersByTime(999);
    expect(sockets).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(sockets).toHaveLength(2);
    latest().drop();
    vi.advanceTimersByTime(1999);
    expect(sockets).toHaveLength(2);
    vi.advanceTimersByTime(1);
    expect(texts()).toEqual(['denied', 'Connection lost. Reconnecting...']);

    latest().open();
    expect(state()).toBe('connected');
    expect(texts()).toEqual(['denied', 'Reconnected to AI assistant.']);
    expect(useChatSocketStore.getState().reconnectAttempts).toBe(0);
  });

  it('does not reconnect after "No AI provider configured"', () => {
    client.connect();
    latest().open();
    latest().frame({ type: 'error', reason: 'No AI provider configured', action: 'Open Settings to configure your AI provider' });
    latest().drop();
    expect(state()).toBe('disconnected');
    vi.advanceTimersByTime(60_000);
    expect(sockets).toHaveLength(1);
    expect(texts()).toEqual(['No AI provider configured\nOpen Settings to configure your AI provider']);

    // A configuration change clears that message and opens a new socket.
    client.configChanged();
    expect(texts()).toEqual([]);
    vi.advanceTimersByTime(500);
    expect(sockets).toHaveLength(2);
  });

  it('ignores frames of a replaced socket and names the new target', () => {
    client.connect();
    const first = latest();
    first.open();
    first.frame(pendingCard);
    client.reopen(100);
    expect(texts()).toEqual(['denied']);
    first.frame({ type: 'chunk', content: 'late' });
    first.drop();
    expect(texts()).toEqual(['denied']);
    expect(state()).toBe('disconnected');
    vi.advanceTimersByTime(100);
    expect(sockets).toHaveLength(2);
    latest().open();
    expect(texts()).toEqual(['denied']);
  });

  it('stops without treating it as a loss and sends only while connected', () => {
    client.connect();
    expect(client.send('too early', { mode: 'chat', reviewAll: false, context: '' })).toBe(false);
    latest().open();
    expect(client.send('why', { mode: 'autonomous', reviewAll: true, context: '[view]' })).toBe(true);
    expect(latest().sent[0]).toEqual({
      messages: [{ role: 'user', content: 'why\n\n---\n[view]' }],
      schema: 'public',
      database: 'app',
      mode: 'autonomous',
      review_all: true,
    });
    latest().frame({ type: 'status', state: 'thinking' });
    latest().frame(pendingCard);
    client.stop();
    expect(useChatSocketStore.getState().isThinking).toBe(false);
    expect(texts()).toEqual(['why', 'confirm_pending', 'Stopped.']);
    vi.advanceTimersByTime(500);
    expect(sockets).toHaveLength(2);
  });

  it('answers a card and marks it', () => {
    client.connect();
    latest().open();
    latest().frame(pendingCard);
    client.confirm('c-1', true, true);
    expect(latest().sent).toEqual([{ type: 'confirm_response', confirmation_id: 'c-1', approved: true, allow_writes_for_panel: true }]);
    expect(texts()).toEqual(['confirmed']);
  });

  it('forgets the conversation when another connection becomes active', () => {
    useChatStore.getState().setMessages([{ role: 'user', content: 'about the first database' }]);
    useChatStore.getState().setSchemaContext('tables of the first');
    useConnectionStore.setState({ activeConnectionId: 'second' });
    expect(useChatStore.getState().messages).toEqual([]);
    expect(useChatStore.getState().schemaContext).toBeNull();
  });
});
