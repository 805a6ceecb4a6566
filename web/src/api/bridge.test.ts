import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeServer } from '../test/fakeServer';
import { resetStores } from '../test/resetStores';
import { LAUNCH_KEY_STORAGE, shellBridge } from './bridge';
import { request } from './client';

beforeEach(() => resetStores());
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('headless bridge', () => {
  it('mints through the bridge route with the launch key and sends the token', async () => {
    sessionStorage.setItem(LAUNCH_KEY_STORAGE, 'k-123');
    const server = fakeServer((r) => (r.path.startsWith('/api/desktop/bridge/') ? { body: { data: { token: 'tok-1' } } } : { body: { data: {} } }));
    await request('/settings');
    expect(server.requests.map((r) => [r.method, r.path, r.headers['x-zevrindb-launch-key']])).toEqual([
      ['POST', '/api/desktop/bridge/mint_ui_approval_token', 'k-123'],
      ['GET', '/api/settings', undefined],
    ]);
    expect(server.requests[1].headers['x-zevrindb-ui-approval']).toBe('tok-1');
  });

  it('a refused mint warns without the key and sends no approval header', async () => {
    sessionStorage.setItem(LAUNCH_KEY_STORAGE, 'secret-key');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const server = fakeServer((r) => (r.path.startsWith('/api/desktop/bridge/') ? { status: 403, body: {} } : { body: { data: {} } }));
    await request('/settings');
    expect(server.requests[1].headers).not.toHaveProperty('x-zevrindb-ui-approval');
    expect(JSON.stringify(warn.mock.calls)).not.toContain('secret-key');
  });

  it('sends only the commands the headless route serves; window commands fail without a request', async () => {
    sessionStorage.setItem(LAUNCH_KEY_STORAGE, 'k-123');
    const server = fakeServer(() => ({ body: { data: null } }));
    const bridge = shellBridge()!;
    for (const command of ['is_window_focused', 'unminimize_window', 'show_window', 'focus_window', 'open_file_dialog'] as const) {
      await expect(bridge.invoke(command)).rejects.toThrow(`bridge command ${command} is not served without a desktop window`);
    }
    await bridge.invoke('mcp_notify_pairing_request', { clientName: 'agent' });
    expect(server.paths()).toEqual(['POST /api/desktop/bridge/mcp_notify_pairing_request']);
  });

  it('without a bridge nothing is minted', async () => {
    const server = fakeServer(() => ({ body: { data: {} } }));
    await request('/settings');
    expect(server.paths()).toEqual(['GET /api/settings']);
  });
});

describe('window bridge', () => {
  // Stands in for the shell's isolated-world script: answers each invoke event
  // with a reply event carrying the same id, out of order when asked.
  function installShell(answer: (command: string) => { ok: boolean; value?: unknown; error?: string }) {
    document.documentElement.dataset.zevrindbBridge = 'window';
    const seen: string[] = [];
    const onInvoke = (event: Event) => {
      const request = JSON.parse(String((event as CustomEvent).detail));
      seen.push(request.command);
      const reply = { id: request.id, ...answer(request.command) };
      queueMicrotask(() => window.dispatchEvent(new CustomEvent('zevrindb:reply', { detail: JSON.stringify(reply) })));
    };
    window.addEventListener('zevrindb:invoke', onInvoke);
    return {
      seen,
      remove() {
        window.removeEventListener('zevrindb:invoke', onInvoke);
        delete document.documentElement.dataset.zevrindbBridge;
      },
    };
  }

  it('mints through the window events and matches replies by id', async () => {
    const shell = installShell(() => ({ ok: true, value: 'tok-w' }));
    try {
      const server = fakeServer(() => ({ body: { data: {} } }));
      await request('/settings');
      expect(shell.seen).toEqual(['mint_ui_approval_token']);
      expect(server.requests[0].headers['x-zevrindb-ui-approval']).toBe('tok-w');
    } finally {
      shell.remove();
    }
  });

  it('a refused call sends no approval header', async () => {
    const shell = installShell(() => ({ ok: false, error: 'not allowed' }));
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    try {
      const server = fakeServer(() => ({ body: { data: {} } }));
      await request('/settings');
      expect(server.requests[0].headers).not.toHaveProperty('x-zevrindb-ui-approval');
    } finally {
      shell.remove();
    }
  });
});
