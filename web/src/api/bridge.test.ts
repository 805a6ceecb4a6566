import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeServer } from '../test/fakeServer';
import { resetStores } from '../test/resetStores';
import { LAUNCH_KEY_STORAGE } from './bridge';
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

  it('without a bridge nothing is minted', async () => {
    const server = fakeServer(() => ({ body: { data: {} } }));
    await request('/settings');
    expect(server.paths()).toEqual(['GET /api/settings']);
  });
});
