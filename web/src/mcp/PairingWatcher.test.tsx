import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAppStore } from '../stores/app';
import { useConnectionStore } from '../stores/connection';
import { fakeServer } from '../test/fakeServer';
import { resetStores } from '../test/resetStores';
import { appSessionOpened, PairingWatcher } from './PairingWatcher';
import { ACTIVITY_CHANGED, announceSwitch, CLIENTS_CHANGED } from './rules';

const MARKUP = '<img src=x onerror=alert(1)>Agent';
const PREVIEW = { settings: { enabled: true, connection_allowlist: ['a'] }, connections: [{ id: 'a', name: 'Orders' }] };

function request(id: string, fields: Record<string, unknown> = {}) {
  return { pairing_id: id, client_name: MARKUP, client_version: '2.0', pubkey_fingerprint: 'ABCD-EF01-2345-6789', grant_preview: PREVIEW, ...fields };
}

let pending: unknown[];
let pollStatus: number;
let minted: number;
let bridgeCalls: Array<{ command: string; args?: Record<string, unknown> }>;
let notifyFails: boolean;
let switchedOn: boolean;

function setup() {
  const server = fakeServer((r) => {
    if (r.path === '/api/mcp/pair-requests') {
      return pollStatus === 200 ? { body: { data: pending } } : { status: pollStatus, body: { error: { code: 'SESSION_NOT_FOUND', message: 'no session' } } };
    }
    if (r.path.startsWith('/api/mcp/pair/')) return { body: { data: { ok: true } } };
    if (r.path === '/api/mcp/settings') return { body: { data: { enabled: switchedOn } } };
    return undefined;
  });
  window.__ZEVRINDB_BRIDGE__ = {
    invoke: vi.fn(async (command: string, args?: Record<string, unknown>) => {
      bridgeCalls.push({ command, args });
      if (command === 'mint_ui_approval_token') return `tok-${++minted}`;
      if (command === 'mcp_notify_pairing_request' && !notifyFails) return null;
      throw new Error(`${command} unavailable`);
    }),
  };
  return server;
}

const responds = (server: ReturnType<typeof setup>) => server.requests.filter((r) => r.method === 'POST' && r.path.startsWith('/api/mcp/pair/'));
const polls = (server: ReturnType<typeof setup>) => server.requests.filter((r) => r.path === '/api/mcp/pair-requests');
const flush = (ms = 0) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

beforeEach(() => {
  resetStores();
  useAppStore.setState({ standalone: true, desktopApp: true, mcpAvailable: true });
  vi.useFakeTimers();
  pending = [request('p1')];
  pollStatus = 200;
  minted = 0;
  bridgeCalls = [];
  notifyFails = false;
  switchedOn = true;
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('pairing consent', () => {
  it('shows name, version and fingerprint as text, ignores the first 500 ms and answers once with a fresh token', async () => {
    const server = setup();
    const events: string[] = [];
    const listen = (e: Event) => events.push(e.type);
    window.addEventListener(CLIENTS_CHANGED, listen);
    window.addEventListener(ACTIVITY_CHANGED, listen);
    render(<PairingWatcher splashShowing={false} />);
    await flush();

    const dialog = screen.getByTestId('pairing-dialog');
    expect(screen.getByTestId('pairing-client-name').textContent).toBe(MARKUP);
    expect(dialog.querySelector('img')).toBeNull();
    expect(dialog.textContent).toContain(' (v2.0) is asking to pair with ZevrinDB.');
    expect(screen.getByTestId('pairing-fingerprint').textContent).toBe('ABCD-EF01-2345-6789');
    expect(dialog.textContent).toContain('Connections: Orders');

    // Stray clicks, Escape and the close button do nothing at first.
    fireEvent.click(screen.getByRole('button', { name: 'Approve' }));
    fireEvent.keyDown(document, { key: 'Escape' });
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    await flush(499);
    expect(responds(server)).toHaveLength(0);
    expect(screen.getByTestId('pairing-dialog')).toBeTruthy();

    await flush(1);
    const approve = screen.getByRole('button', { name: 'Approve' });
    fireEvent.click(approve);
    fireEvent.click(approve);
    fireEvent.keyDown(document, { key: 'Escape' });
    await flush();
    await flush(3_000);

    expect(responds(server).map((r) => [r.path, r.body])).toEqual([['/api/mcp/pair/p1/respond', { approve: true }]]);
    // The answer's token was minted for it: no poll carried the same one.
    const token = responds(server)[0].headers['x-zevrindb-ui-approval'];
    expect(token).toMatch(/^tok-\d+$/);
    expect(polls(server).map((r) => r.headers['x-zevrindb-ui-approval'])).not.toContain(token);
    expect(screen.getByTestId('pairing-announcer').textContent).toBe(`Pairing with ${MARKUP} approved.`);
    expect(events).toEqual([CLIENTS_CHANGED, ACTIVITY_CHANGED]);
    // Still pending on the server: it is not asked about again from this page.
    expect(screen.queryByTestId('pairing-dialog')).toBeNull();
  });

  it.each([
    ['Escape', () => fireEvent.keyDown(document, { key: 'Escape' })],
    ['the close button', () => fireEvent.click(screen.getByRole('button', { name: 'Close' }))],
    ['Deny', () => fireEvent.click(screen.getByRole('button', { name: 'Deny' }))],
  ])('%s denies', async (_name, close) => {
    const server = setup();
    render(<PairingWatcher splashShowing={false} />);
    await flush();
    await flush(500);
    close();
    await flush();
    expect(responds(server).map((r) => r.body)).toEqual([{ approve: false }]);
    expect(screen.getByTestId('pairing-announcer').textContent).toBe(`Pairing with ${MARKUP} denied.`);
  });

  it.each([
    ['without a fingerprint', { pubkey_fingerprint: '' }, 'unavailable — this request can’t be verified, so Approve is disabled. Deny it.'],
    ['without a grant preview', { grant_preview: null }, 'Couldn’t load what this approval grants — Approve is unavailable. Deny it and ask the client to pair again.'],
  ])('%s the request can only be denied', async (_name, fields, text) => {
    pending = [request('p1', fields)];
    const server = setup();
    render(<PairingWatcher splashShowing={false} />);
    await flush();
    await flush(500);
    expect(screen.getByTestId('pairing-dialog').textContent).toContain(text);
    const approve = screen.getByRole('button', { name: 'Approve' }) as HTMLButtonElement;
    expect(approve.disabled).toBe(true);
    fireEvent.click(approve);
    await flush();
    expect(responds(server)).toHaveLength(0);
  });

  it('waits for the splash screen, then notifies the desktop once with the name cut to 40 characters', async () => {
    const long = `<b>${'n'.repeat(50)}</b>`;
    pending = [request('p1', { client_name: long })];
    setup();
    const { rerender } = render(<PairingWatcher splashShowing />);
    await flush();
    expect(screen.queryByTestId('pairing-dialog')).toBeNull();
    rerender(<PairingWatcher splashShowing={false} />);
    await flush();
    await flush(6_000);
    const notes = bridgeCalls.filter((c) => c.command === 'mcp_notify_pairing_request');
    expect(notes).toEqual([{ command: 'mcp_notify_pairing_request', args: { clientName: `${long.slice(0, 40)}…` } }]);
    expect(bridgeCalls.some((c) => c.command === 'focus_window')).toBe(true);
  });

  it('falls back to a system notification with the name as plain text', async () => {
    notifyFails = true;
    const shown: Array<[string, NotificationOptions | undefined]> = [];
    class FakeNotification {
      static permission = 'granted';
      static requestPermission = vi.fn(async () => 'granted');
      constructor(title: string, options?: NotificationOptions) {
        shown.push([title, options]);
      }
    }
    vi.stubGlobal('Notification', FakeNotification);
    setup();
    render(<PairingWatcher splashShowing={false} />);
    await flush();
    await flush();
    expect(shown).toEqual([
      ['ZevrinDB — approve MCP client?', { body: `Client name: ${MARKUP} (unverified). Approve or deny in ZevrinDB — this request expires in about two minutes.` }],
    ]);
  });

  it('announces a request that vanished unanswered as expired, and moves on to the next', async () => {
    pending = [request('p1'), request('p2', { client_name: 'Second' })];
    setup();
    const events: string[] = [];
    window.addEventListener(ACTIVITY_CHANGED, (e) => events.push(e.type));
    render(<PairingWatcher splashShowing={false} />);
    await flush();
    pending = [request('p2', { client_name: 'Second' })];
    await flush(3_000);
    expect(screen.getByTestId('pairing-announcer').textContent).toBe(`Pairing request from ${MARKUP} expired and was denied automatically.`);
    expect(screen.getByTestId('pairing-client-name').textContent).toBe('Second');
    expect(events).toEqual([ACTIVITY_CHANGED]);
  });

  it('a 401 without a session pauses the poll until a session exists', async () => {
    pollStatus = 401;
    const server = setup();
    render(<PairingWatcher splashShowing={false} />);
    await flush();
    await flush(9_000);
    expect(polls(server)).toHaveLength(1);
    pollStatus = 200;
    act(() => useConnectionStore.setState({ session: { connectionTag: 1 } as never }));
    await flush();
    expect(polls(server)).toHaveLength(2);
    expect(screen.getByTestId('pairing-dialog')).toBeTruthy();
  });

  it('in a browser tab asks nothing before a session exists, then polls', async () => {
    const server = setup();
    delete window.__ZEVRINDB_BRIDGE__;
    render(<PairingWatcher splashShowing={false} />);
    await flush(9_000);
    expect(server.requests).toHaveLength(0);
    act(() => useConnectionStore.setState({ session: { connectionTag: 1 } as never }));
    await flush();
    expect(server.requests.map((r) => r.path)).toEqual(['/api/mcp/settings', '/api/mcp/pair-requests']);
  });

  it('an app session opened by the settings also ends the pause', async () => {
    pollStatus = 401;
    const server = setup();
    render(<PairingWatcher splashShowing={false} />);
    await flush();
    pollStatus = 200;
    act(() => appSessionOpened());
    await flush();
    expect(polls(server)).toHaveLength(2);
    expect(screen.getByTestId('pairing-dialog')).toBeTruthy();
  });

  it('a failed poll with a session empties the list and keeps polling', async () => {
    useConnectionStore.setState({ session: { connectionTag: 1 } as never });
    const server = setup();
    render(<PairingWatcher splashShowing={false} />);
    await flush();
    expect(screen.getByTestId('pairing-dialog')).toBeTruthy();
    pollStatus = 500;
    await flush(3_000);
    expect(screen.queryByTestId('pairing-dialog')).toBeNull();
    await flush(3_000);
    expect(polls(server)).toHaveLength(3);
  });

  it('polls nothing while MCP access is switched off, and starts when it is switched on', async () => {
    switchedOn = false;
    const server = setup();
    render(<PairingWatcher splashShowing={false} />);
    await flush(10_000);
    expect(polls(server)).toHaveLength(0);
    act(() => announceSwitch(true));
    await flush();
    expect(screen.getByTestId('pairing-dialog')).toBeTruthy();
    await flush(3_000);
    expect(polls(server)).toHaveLength(2);
  });

  it('stops polling when the switch goes off elsewhere', async () => {
    useConnectionStore.setState({ session: { connectionTag: 1 } as never });
    const server = setup();
    render(<PairingWatcher splashShowing={false} />);
    await flush();
    pollStatus = 404;
    await flush(3_000);
    await flush(9_000);
    expect(polls(server)).toHaveLength(2);
  });
});
