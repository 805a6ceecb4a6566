import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeServer, sessionAnswer } from '../test/fakeServer';
import { resetStores } from '../test/resetStores';
import { useAppStore } from '../stores/app';
import { buildConnection, useConnectionStore } from '../stores/connection';
import { useLockStore } from '../stores/lock';
import {
  CONNECTION_LOST_MESSAGE,
  CONNECTION_RETRY_MS,
  ensureAppAccess,
  exportDownload,
  exportToStash,
  queueSettingsWrite,
  request,
  retryWithAppSession,
  aiChatSocketUrl,
} from './client';
import { ApiError } from './errors';
import { api } from './operations';

function withBridge() {
  let n = 0;
  const invoke = vi.fn(async () => `token-${++n}`);
  window.__ZEVRINDB_BRIDGE__ = { invoke };
  return invoke;
}

function openSession(id = 'c_1', tag = 'manual:u@postgres://db/app') {
  const entry = buildConnection(sessionAnswer({ connection_id: id }).data, tag);
  useConnectionStore.setState({ session: entry, connections: [entry], activeConnectionId: id });
  return entry;
}

beforeEach(() => {
  resetStores();
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('approval tokens', () => {
  it('shares one mint between concurrent callers and reuses it for 20 s', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(1_000_000);
    const invoke = withBridge();
    const server = fakeServer(() => ({ body: { data: {} } }));

    await Promise.all([request('/a'), request('/b')]);
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(invoke).toHaveBeenCalledWith('mint_ui_approval_token', undefined);

    vi.setSystemTime(1_000_000 + 19_999);
    await request('/c');
    expect(invoke).toHaveBeenCalledTimes(1);

    vi.setSystemTime(1_000_000 + 20_000);
    await request('/d');
    expect(invoke).toHaveBeenCalledTimes(2);
    expect(server.requests.map((r) => r.headers['x-zevrindb-ui-approval'])).toEqual(['token-1', 'token-1', 'token-1', 'token-2']);
  });

  it('sends no approval header outside the desktop, also for sensitive writes', async () => {
    const server = fakeServer(() => ({ body: { data: {} } }));
    await request('/settings');
    await api.saveAISettings({ provider: 'x' });
    for (const r of server.requests) expect(r.headers).not.toHaveProperty('x-zevrindb-ui-approval');
  });

  it('mints a fresh token for a sensitive write instead of the cached one', async () => {
    withBridge();
    const server = fakeServer(() => ({ body: { data: {} } }));
    await request('/settings');
    await api.disableAI();
    expect(server.requests.map((r) => r.headers['x-zevrindb-ui-approval'])).toEqual(['token-1', 'token-2']);
  });

  it("keeps the caller's approval header whatever its case", async () => {
    const invoke = withBridge();
    const server = fakeServer(() => ({ body: { data: {} } }));
    await request('/x', { headers: { 'x-zevrindb-ui-approval': 'mine' } });
    expect(invoke).not.toHaveBeenCalled();
    expect(server.requests[0].headers['x-zevrindb-ui-approval']).toBe('mine');
  });

  it('a failed mint yields no token and a warning that names no secret', async () => {
    window.__ZEVRINDB_BRIDGE__ = { invoke: vi.fn(async () => Promise.reject(new Error('denied'))) };
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const server = fakeServer(() => ({ body: { data: {} } }));
    await request('/x');
    expect(server.requests[0].headers).not.toHaveProperty('x-zevrindb-ui-approval');
    expect(warn).toHaveBeenCalledWith('ZevrinDB: could not mint the UI approval token', 'denied');
  });
});

describe('connection header in standalone mode', () => {
  it.each([
    ['/schemas', true],
    ['/session', true],
    ['/connect', false],
    ['/auth/url-login', false],
    ['/demo/connect', false],
    ['/disconnect', false],
    ['/version-check', false],
    ['/session/app', false],
    ['/connections/saved/s1/connect', false],
    ['/connections/saved-public/s1/connect?additive=true', false],
    ['/connections/saved/s1', true],
  ])('%s carries the active id: %s', async (path, carries) => {
    useAppStore.setState({ standalone: true });
    openSession('c_active');
    const server = fakeServer(() => ({ body: { data: {} } }));
    await request(path);
    expect(server.requests[0].headers['x-connection-id']).toBe(carries ? 'c_active' : undefined);
  });

  it('disconnect without an id carries none, with an id carries that one', async () => {
    useAppStore.setState({ standalone: true });
    openSession('c_active');
    const server = fakeServer(() => ({ body: { data: {} } }));
    await api.disconnect();
    await api.disconnect('c_other');
    expect(server.requests.map((r) => r.headers['x-connection-id'])).toEqual([undefined, 'c_other']);
  });

  it('is not added outside standalone mode', async () => {
    openSession('c_active');
    const server = fakeServer(() => ({ body: { data: {} } }));
    await request('/schemas');
    expect(server.requests[0].headers).not.toHaveProperty('x-connection-id');
  });
});

describe('401 answers', () => {
  type Case = {
    name: string;
    path: string;
    mode: 'standalone' | 'server' | 'pam';
    options?: Parameters<typeof request>[1];
    recovers: boolean;
  };
  const cases: Case[] = [
    { name: 'session-bound request, standalone', path: '/schemas', mode: 'standalone', recovers: true },
    { name: 'session-bound request, server mode', path: '/schemas', mode: 'server', recovers: true },
    { name: 'plain connect', path: '/connect', mode: 'standalone', recovers: false },
    { name: 'URL sign-in', path: '/auth/url-login', mode: 'pam', recovers: false },
    { name: 'saved connect', path: '/connections/saved/s1/connect', mode: 'standalone', recovers: false },
    { name: 'saved-public connect', path: '/connections/saved-public/s1/connect?additive=true', mode: 'standalone', recovers: false },
    { name: '/session outside PAM mode', path: '/session', mode: 'standalone', recovers: false },
    { name: '/session in server mode', path: '/session', mode: 'server', recovers: false },
    { name: '/session in PAM mode', path: '/session', mode: 'pam', recovers: true },
    { name: 'recovery switched off', path: '/state/query-tabs', mode: 'standalone', options: { recoverSession: false }, recovers: false },
    { name: 'names another connection', path: '/schemas', mode: 'standalone', options: { headers: { 'X-Connection-Id': 'c_other' } }, recovers: false },
    { name: 'names the active connection', path: '/schemas', mode: 'standalone', options: { headers: { 'X-Connection-Id': 'c_1' } }, recovers: true },
  ];

  it.each(cases)('$name: recovers $recovers', async ({ path, mode, options, recovers }) => {
    useAppStore.setState({ standalone: mode === 'standalone', pamMode: mode === 'pam' });
    openSession('c_1');
    const revalidate = vi.fn(async () => true);
    useConnectionStore.setState({ revalidateAndReconnect: revalidate });
    fakeServer(() => ({ status: 401, body: { error: { code: 'UNAUTHORIZED', message: 'Unauthorized' } } }));

    await expect(request(path, options)).rejects.toMatchObject({ status: 401, code: 'UNAUTHORIZED' });
    const acted = revalidate.mock.calls.length > 0 || useAppStore.getState().sessionEnded;
    expect(acted).toBe(recovers);
    if (recovers) {
      // Standalone reconnects; server and PAM mode end the session instead.
      expect(revalidate.mock.calls.length > 0).toBe(mode === 'standalone');
      expect(useAppStore.getState().sessionEnded).toBe(mode !== 'standalone');
    }
  });

  it('does nothing when the session changed while the request ran', async () => {
    useAppStore.setState({ standalone: true });
    openSession('c_1');
    const revalidate = vi.fn(async () => true);
    useConnectionStore.setState({ revalidateAndReconnect: revalidate });
    fakeServer(() => {
      openSession('c_2', 'saved:s2');
      return { status: 401, body: {} };
    });
    await expect(request('/schemas')).rejects.toBeInstanceOf(ApiError);
    expect(revalidate).not.toHaveBeenCalled();
  });

  it('does nothing while locked in standalone mode', async () => {
    useAppStore.setState({ standalone: true });
    useLockStore.setState({ locked: true });
    openSession('c_1');
    const revalidate = vi.fn(async () => true);
    useConnectionStore.setState({ revalidateAndReconnect: revalidate });
    fakeServer(() => ({ status: 401, body: {} }));
    await expect(request('/schemas')).rejects.toBeInstanceOf(ApiError);
    expect(revalidate).not.toHaveBeenCalled();
  });

  it('a burst of 401 answers probes the session once and reconnects once', async () => {
    useAppStore.setState({ standalone: true });
    openSession('c_1', 'saved:s1');
    let probes = 0;
    let reconnects = 0;
    const server = fakeServer(async (r) => {
      if (r.path === '/api/session') {
        probes++;
        if (probes === 1) return { status: 401, body: {} };
        return { body: sessionAnswer({ connection_id: 'c_9', database_type: 'sqlite' }) };
      }
      if (r.path.endsWith('/connect')) {
        reconnects++;
        return { body: { data: { connection_id: 'c_9' } } };
      }
      return { status: 401, body: {} };
    });
    await Promise.allSettled([request('/schemas'), request('/metadata'), request('/databases')]);
    await vi.waitFor(() => expect(useConnectionStore.getState().session?.databaseType).toBe('sqlite'));
    expect(probes).toBe(2);
    expect(reconnects).toBe(1);
    expect(server.paths()).toContain('POST /api/connections/saved-public/s1/connect');
  });
});

describe('errors and answers', () => {
  it.each([
    [{ status: 500, text: '' }, 500, 'UNKNOWN', 'Request failed (500)'],
    [{ status: 404, text: '<html>nope</html>' }, 404, 'UNKNOWN', 'Request failed (404)'],
    [{ status: 400, body: { error: { code: 'BAD', message: 'Bad thing' } } }, 400, 'BAD', 'Bad thing'],
    [{ status: 409, body: { message: 'no error member' } }, 409, 'UNKNOWN', 'Request failed (409)'],
    [{ status: 200, text: 'not json' }, 502, 'BAD_RESPONSE', 'Server returned a non-JSON response'],
    [{ status: 204, text: '' }, 502, 'BAD_RESPONSE', 'Server returned a non-JSON response'],
  ])('answer %j becomes %s %s', async (answer, status, code, message) => {
    fakeServer(() => answer);
    const err = await request('/x').catch((e: unknown) => e);
    expect(err).toBeInstanceOf(ApiError);
    expect(err).toMatchObject({ name: 'ApiError', status, code, message });
  });

  it('carries the error extras', async () => {
    fakeServer(() => ({
      status: 409,
      body: {
        error: {
          code: 'CONFIRMATION_REQUIRED',
          message: 'Confirm',
          confirmation_token: 'tok',
          operations: ['DROP'],
          aad_token_challenge: 'ch',
        },
      },
    }));
    await expect(request('/query')).rejects.toMatchObject({ confirmationToken: 'tok', operations: ['DROP'], aadTokenChallenge: 'ch' });
  });

  it.each([
    [false, false],
    [true, false],
    [false, true],
  ])('423 with resetting=%s in pam=%s', async (resetting, pam) => {
    useLockStore.setState({ resetting });
    useAppStore.setState({ pamMode: pam });
    fakeServer(() => ({ status: 423, body: { error: { code: 'LOCKED', message: 'App is locked' } } }));
    await expect(request('/settings')).rejects.toMatchObject({ status: 423 });
    expect(useLockStore.getState().locked).toBe(!resetting);
  });

  it('returns the data member and keeps large integers exact', async () => {
    fakeServer(() => ({ text: '{"data":{"id":12345678901234567890,"small":42,"neg":-9007199254740993}}' }));
    await expect(request('/x')).resolves.toEqual({ id: 12345678901234567890n, small: 42, neg: -9007199254740993n });
  });

  it('sends large integers in bodies as number literals', async () => {
    const server = fakeServer(() => ({ body: { data: {} } }));
    await api.insertRow('s', 't', { id: 12345678901234567890n });
    expect(server.fetchMock.mock.calls[0][1]?.body).toBe('{"row":{"id":12345678901234567890}}');
  });

  it('MISSING_DATABASE dispatches the dialog event outside PAM mode', async () => {
    const events: unknown[] = [];
    const listener = (e: Event) => events.push((e as CustomEvent).detail);
    window.addEventListener('zevrindb-missing-database', listener);
    fakeServer(() => ({
      status: 400,
      body: { error: { code: 'MISSING_DATABASE', message: '', db_type: 'postgres', record_title: 'Prod', vault_name: 'V', record_type: 'pam' } },
    }));
    const err = (await request('/connect').catch((e: unknown) => e)) as ApiError;
    window.removeEventListener('zevrindb-missing-database', listener);
    expect(err.message).toBe('Database name is required.');
    expect(err.missingDatabase).toEqual({ dbType: 'postgres', recordTitle: 'Prod', vaultName: 'V', recordType: 'pam' });
    expect(events).toEqual([{ dbType: 'postgres', recordTitle: 'Prod', vaultName: 'V', recordType: 'pam', message: 'Database name is required.' }]);
  });

  it('MISSING_DATABASE ends the session in PAM mode with the terminal message', async () => {
    useAppStore.setState({ pamMode: true });
    fakeServer(() => ({ status: 400, body: { error: { code: 'MISSING_DATABASE', message: 'No database', db_type: 'mysql' } } }));
    await expect(request('/auth/url-login')).rejects.toBeInstanceOf(ApiError);
    expect(useAppStore.getState()).toMatchObject({
      sessionEnded: true,
      terminalMessage: 'No database. Contact your Zevrin administrator to set the Database field on the PAM record.',
    });
  });
});

describe('operations', () => {
  it('builds row queries with URLSearchParams and leaves empty filters out', async () => {
    const server = fakeServer(() => ({ body: { data: {} } }));
    await api.getRows('public', 'orders', { page: 2, pageSize: 50 });
    await api.getRows('public', 'orders', { page: 1, pageSize: 10, filters: [{ column: 'a&b', value: '1=2' }], skipCount: true });
    expect(server.requests[0].url).toBe('/api/data/public/orders?page=2&page_size=50');
    const url = new URL(server.requests[1].url, 'http://x');
    expect(url.searchParams.get('filters')).toBe('[{"column":"a&b","value":"1=2"}]');
    expect(url.searchParams.get('skip_count')).toBe('true');
  });

  it('refuses "." and ".." names before sending anything', async () => {
    const server = fakeServer(() => ({ body: { data: {} } }));
    await expect(api.insertRow('main', '..', {})).rejects.toMatchObject({ code: 'INVALID_PATH_SEGMENT', status: 0 });
    await expect(api.getRows('.', 't')).rejects.toMatchObject({ code: 'INVALID_PATH_SEGMENT' });
    expect(server.requests).toEqual([]);
  });

  it('a table named ../../settings stays inside the data route', async () => {
    const server = fakeServer(() => ({ body: { data: {} } }));
    await api.insertRow('main', '../../settings', { a: 1 });
    expect(server.requests[0].url).toBe('/api/data/main/..%2F..%2Fsettings');
    expect(new URL(server.requests[0].url, 'http://h').pathname).toBe('/api/data/main/..%2F..%2Fsettings');
  });

  it('announces executed queries', async () => {
    fakeServer(() => ({ body: { data: { rows: [] } } }));
    const seen = vi.fn();
    window.addEventListener('zevrindb-query-executed', seen);
    await api.executeQuery('select 1');
    window.removeEventListener('zevrindb-query-executed', seen);
    expect(seen).toHaveBeenCalledTimes(1);
  });

  it.each([
    [{}, undefined],
    [{ additive: true }, { additive: true }],
  ])('demo connect body %j', async (opts, body) => {
    const server = fakeServer(() => ({ body: { data: {} } }));
    await api.connectDemo(Boolean((opts as { additive?: boolean }).additive));
    expect(server.requests[0].body).toEqual(body);
  });

  it('heartbeat sends ids only when there are some', async () => {
    const server = fakeServer(() => ({ body: { data: {} } }));
    await api.heartbeat([]);
    await api.heartbeat(['c_1', 'c_2']);
    expect(server.requests.map((r) => r.body)).toEqual([undefined, { connections: ['c_1', 'c_2'] }]);
  });
});

describe('direct fetches', () => {
  it('health returns the whole object and fails with HEALTH_FAILED', async () => {
    fakeServer(() => ({ body: { status: 'ok', version: '1.4.0' } }));
    await expect(api.health()).resolves.toEqual({ status: 'ok', version: '1.4.0' });
    fakeServer(() => ({ status: 503, body: {} }));
    await expect(api.health()).rejects.toMatchObject({ status: 503, code: 'HEALTH_FAILED', message: 'health endpoint failed' });
  });

  it.each([
    [{ status: 200, text: 'a,b\n1,2\n', headers: { 'x-exported-rows': '1', 'x-total-rows': '7' } }, null],
    [
      { status: 500, text: '' },
      { code: 'EXPORT_FAILED', message: 'Export failed (500)' },
    ],
    [
      { status: 400, body: { error: { code: 'BAD', message: 'Nope' } } },
      { code: 'BAD', message: 'Nope' },
    ],
  ])('exportDownload %j', async (answer, failure) => {
    useAppStore.setState({ standalone: true });
    openSession('c_1');
    const server = fakeServer(() => answer);
    const result = exportDownload('format=csv&table=t').catch((e: unknown) => e);
    if (failure) await expect(result).resolves.toMatchObject(failure);
    else await expect(result).resolves.toEqual({ text: 'a,b\n1,2\n', exportedRows: 1, totalRows: 7 });
    expect(server.requests[0].url).toBe('/api/export/download?format=csv&table=t');
    expect(server.requests[0].headers['x-connection-id']).toBe('c_1');
    expect(server.requests[0].headers).not.toHaveProperty('x-zevrindb-ui-approval');
  });

  it.each([
    [{ body: { data: { id: 'ab12', file_name: 't.csv', exported_rows: 3, total_rows: 9 } } }, { id: 'ab12', exportedRows: 3, totalRows: 9 }],
    [{ body: { data: { id: 'ab12', exported_rows: 3, total_rows: null } } }, { id: 'ab12', exportedRows: 3, totalRows: null }],
    [{ body: { data: { exported_rows: 3 } } }, { code: 'EXPORT_FAILED', message: 'Export returned no download id' }],
    [
      { status: 429, body: { error: { message: 'download stash is full; retry shortly', status: 429 } } },
      { status: 429, message: 'download stash is full; retry shortly' },
    ],
  ])('exportToStash %j', async (answer, expected) => {
    useAppStore.setState({ standalone: true });
    openSession('c_2');
    const server = fakeServer(() => answer);
    const result = await exportToStash({ schema: 's', table: 't', format: 'csv', max_rows: 10 }).catch((e: unknown) => e);
    expect(result).toMatchObject(expected);
    expect(server.paths()).toEqual(['POST /api/export']);
    expect(server.requests[0].body).toEqual({ schema: 's', table: 't', format: 'csv', max_rows: 10, stash: true });
    expect(server.requests[0].headers['x-connection-id']).toBe('c_2');
  });
});

describe('app access', () => {
  beforeEach(() => useAppStore.setState({ standalone: true, desktopApp: true }));

  it('opens one app session for concurrent callers without a session', async () => {
    const server = fakeServer(async () => ({ body: { data: { ok: true } } }));
    await Promise.all([ensureAppAccess(), ensureAppAccess(), ensureAppAccess()]);
    expect(server.paths()).toEqual(['POST /api/session/app']);
  });

  it('is not needed with a session or in PAM mode', async () => {
    const server = fakeServer(() => ({ body: { data: {} } }));
    openSession();
    await ensureAppAccess();
    useConnectionStore.setState({ session: null, connections: [], activeConnectionId: null });
    useAppStore.setState({ pamMode: true });
    await ensureAppAccess();
    expect(server.requests).toEqual([]);
  });

  it('retries a 401 once after opening an app session', async () => {
    let calls = 0;
    const server = fakeServer(() => ({ body: { data: {} } }));
    const op = vi.fn(async () => {
      calls++;
      if (calls === 1) throw new ApiError(401, 'UNAUTHORIZED', 'no');
      return 'done';
    });
    await expect(retryWithAppSession(op)).resolves.toBe('done');
    expect(op).toHaveBeenCalledTimes(2);
    expect(server.paths()).toEqual(['POST /api/session/app']);
  });

  it('asks for an app session once, and again only after a call is refused', async () => {
    let refuse = true;
    const server = fakeServer((r) => {
      if (r.path.endsWith('/session/app')) return { body: { data: { kind: 'app' } } };
      return refuse ? { status: 401, body: { error: { code: 'SESSION_NOT_FOUND', message: 'gone' } } } : { body: { data: {} } };
    });
    const write = () => ensureAppAccess().then(() => retryWithAppSession(() => request('/settings', { method: 'POST', body: {} })));
    const refused = () => expect(request('/settings')).rejects.toMatchObject({ status: 401 });
    await refused(); // whatever an earlier case left, the page now holds no app session
    refuse = false;
    await write();
    await write();
    refuse = true;
    await refused();
    refuse = false;
    await write();
    // A second ask would end the session that calls in flight went out under.
    expect(server.paths().filter((p) => p.endsWith('/session/app'))).toHaveLength(2);
  });

  it.each([
    ['another status', new ApiError(500, 'X', 'boom'), {}],
    ['locked', new ApiError(401, 'X', 'no'), { locked: true }],
  ])('rethrows without retry: %s', async (_name, error, lock) => {
    useLockStore.setState(lock);
    fakeServer(() => ({ body: { data: {} } }));
    const op = vi.fn(async () => Promise.reject(error));
    await expect(retryWithAppSession(op)).rejects.toBe(error);
    expect(op).toHaveBeenCalledTimes(1);
  });

  it('serialises settings writes, a failure not stopping the next', async () => {
    const order: string[] = [];
    let releaseFirst!: () => void;
    const first = queueSettingsWrite(
      () =>
        new Promise((_, reject) => {
          order.push('first start');
          releaseFirst = () => {
            order.push('first end');
            reject(new Error('first failed'));
          };
        }),
    );
    const second = queueSettingsWrite(async () => {
      order.push('second');
      return 2;
    });
    fakeServer(() => ({ body: { data: {} } }));
    await vi.waitFor(() => expect(order).toEqual(['first start']));
    releaseFirst();
    await expect(first).rejects.toThrow('first failed');
    await expect(second).resolves.toBe(2);
    expect(order).toEqual(['first start', 'first end', 'second']);
  });
});

describe('socket address', () => {
  it('uses the page host and the active connection in standalone mode', () => {
    useAppStore.setState({ standalone: true });
    openSession('c/1 x');
    expect(aiChatSocketUrl()).toBe(`ws://${window.location.host}/api/ws/ai-chat?connection_id=c%2F1%20x`);
    useAppStore.setState({ standalone: false });
    expect(aiChatSocketUrl()).toBe(`ws://${window.location.host}/api/ws/ai-chat`);
  });
});

describe('a program that stops answering', () => {
  it('fails with one clear error, marks the page as disconnected, and clears it once the program answers again', async () => {
    vi.useFakeTimers();
    let up = false;
    fakeServer((r) => {
      if (!up) return Promise.reject(new TypeError('Failed to fetch'));
      return r.path === '/api/health' ? { body: { status: 'ok' } } : { body: { data: { ok: true } } };
    });
    await expect(request('/query', { method: 'POST', body: { sql: 'SELECT 1' } })).rejects.toMatchObject({
      code: 'CONNECTION_LOST',
      message: CONNECTION_LOST_MESSAGE,
    });
    expect(useAppStore.getState().connectionLost).toBe(true);
    // Still gone at the first retry.
    await vi.advanceTimersByTimeAsync(CONNECTION_RETRY_MS + 10);
    expect(useAppStore.getState().connectionLost).toBe(true);
    up = true;
    await vi.advanceTimersByTimeAsync(CONNECTION_RETRY_MS + 10);
    expect(useAppStore.getState().connectionLost).toBe(false);
  });

  it('an abort is not a lost program', async () => {
    fakeServer(() => undefined);
    const controller = new AbortController();
    controller.abort();
    await expect(request('/query', { signal: controller.signal })).rejects.toMatchObject({ name: 'AbortError' });
    expect(useAppStore.getState().connectionLost).toBe(false);
  });
});
