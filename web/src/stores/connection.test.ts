import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeServer, sessionAnswer, type Recorded } from '../test/fakeServer';
import { resetStores } from '../test/resetStores';
import { useAppStore } from './app';
import { buildConnection, pickCurrentSchema, RECONNECT_BANNER, UI_STATE_KEY, useConnectionStore, type OpenConnection } from './connection';
import { registerWorkspaceHooks } from './workspace';

const store = () => useConnectionStore.getState();

function entry(id: string, fields: Record<string, unknown> = {}): OpenConnection {
  return buildConnection(sessionAnswer({ connection_id: id, host: `h-${id}`, ...fields }).data, `saved:${id}`);
}

function openMany(...ids: string[]) {
  const list = ids.map((id) => entry(id));
  useConnectionStore.setState({ connections: list, session: list[0], activeConnectionId: ids[0] });
  return list;
}

function deferred<T = void>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

let unregister: () => void = () => undefined;

beforeEach(() => {
  resetStores();
  useAppStore.setState({ standalone: true });
});

afterEach(() => {
  unregister();
  vi.unstubAllGlobals();
});

describe('current schema of a new entry', () => {
  it.each([
    [['mysql', 'shop'], 'Shop', 'shop'],
    [['information_schema', 'public', 'app'], 'APP', 'app'],
    [['pg_catalog', 'public', 'sales'], 'warehouse', 'public'],
    [['pg_catalog', 'pg_temp_1', 'Sys', 'reports'], 'x', 'reports'],
    [['mysql', 'sys'], 'x', 'mysql'],
    [[], 'x', null],
  ])('schemas %j with database %s start on %s', (schemas, database, expected) => {
    expect(pickCurrentSchema(schemas, database)).toBe(expected);
  });
});

describe('schema switches', () => {
  it('a slower answer for an earlier choice does not override the later one', async () => {
    openMany('c_1');
    const answers = new Map<string, ReturnType<typeof deferred>>([
      ['A', deferred()],
      ['B', deferred()],
    ]);
    fakeServer(async (r: Recorded) => {
      const name = decodeURIComponent(r.path.split('/')[3]);
      await answers.get(name)!.promise;
      return { body: { data: { schema: name } } };
    });
    const a = store().setCurrentSchema('A');
    const b = store().setCurrentSchema('B');
    answers.get('B')!.resolve(undefined);
    await b;
    answers.get('A')!.resolve(undefined);
    await a;
    expect(store().session?.currentSchema).toBe('B');
    expect(JSON.parse(localStorage.getItem(UI_STATE_KEY)!)).toEqual({ currentSchema: 'B' });
  });

  it('a refused switch falls back to the last schema the server accepted and shows the error', async () => {
    openMany('c_1');
    fakeServer(() => ({ status: 400, body: { error: { code: 'BAD', message: 'schema "nope" does not exist' } } }));
    await store().setCurrentSchema('nope');
    expect(store().session).toMatchObject({
      currentSchema: 'public',
      schemaError: { schema: 'nope', message: 'schema "nope" does not exist', appliedSchema: 'public' },
    });
  });

  it('NOT_SUPPORTED counts as success', async () => {
    openMany('c_1');
    fakeServer(() => ({ status: 400, body: { error: { code: 'NOT_SUPPORTED', message: 'no' } } }));
    await store().setCurrentSchema('other');
    expect(store().session).toMatchObject({ currentSchema: 'other', schemaError: null });
  });
});

describe('switching and closing connections', () => {
  it('two quick switches load tabs only for the last one', async () => {
    openMany('c_1', 'c_2', 'c_3');
    const loadTabs = vi.fn();
    const flush = deferred();
    unregister = registerWorkspaceHooks({ loadTabs, flushSave: () => flush.promise });
    fakeServer(() => ({ body: { data: {} } }));
    const first = store().setActiveConnection('c_2');
    const second = store().setActiveConnection('c_3');
    flush.resolve();
    await Promise.all([first, second]);
    expect(loadTabs.mock.calls).toEqual([['c_3']]);
    expect(store().activeConnectionId).toBe('c_3');
    expect(store().session?.connectionId).toBe('c_3');
  });

  it('closing the active of three activates the first remaining one', async () => {
    openMany('c_1', 'c_2', 'c_3');
    useConnectionStore.setState({ session: store().connections[1], activeConnectionId: 'c_2' });
    const resetConn = vi.fn();
    const loadTabs = vi.fn();
    unregister = registerWorkspaceHooks({ resetConn, loadTabs });
    const server = fakeServer(() => ({ body: { data: {} } }));
    await store().closeConnection('c_2');
    expect(store().connections.map((c) => c.connectionId)).toEqual(['c_1', 'c_3']);
    expect(store().activeConnectionId).toBe('c_1');
    expect(resetConn).toHaveBeenCalledWith('c_2');
    expect(loadTabs).toHaveBeenCalledWith('c_1');
    const disconnect = server.requests.find((r) => r.method === 'DELETE')!;
    expect(disconnect.headers['x-connection-id']).toBe('c_2');
  });

  it('closing the last connection disconnects everything, even when the server fails', async () => {
    openMany('c_1');
    const server = fakeServer(() => ({ status: 500, body: {} }));
    await store().closeConnection('c_1');
    expect(server.paths()).toEqual(['DELETE /api/disconnect']);
    expect(store()).toMatchObject({ session: null, connections: [], activeConnectionId: null });
  });
});

describe('connects', () => {
  it('a typed-in connect replaces open connections and tags the entry', async () => {
    openMany('c_old');
    const reset = vi.fn();
    unregister = registerWorkspaceHooks({ resetWorkspace: reset });
    const server = fakeServer((r) =>
      r.path === '/api/connect'
        ? { body: { data: { connection_id: 'c_new' } } }
        : { body: sessionAnswer({ connection_id: 'c_new', database_type: 'mysql', host: 'm', database: 'Shop', schemas: ['mysql', 'shop'] }) },
    );
    await store().connect({ type: 'mysql', host: 'm', port: 3306, username: 'bob', database: 'Shop' });
    expect(reset).toHaveBeenCalled();
    expect(store().connections).toHaveLength(1);
    expect(store().session).toMatchObject({
      connectionId: 'c_new',
      connectionTag: 'manual:bob@mysql://m/Shop',
      port: 3306,
      username: 'bob',
      currentSchema: 'shop',
      label: 'mysql://m/Shop',
    });
    expect(server.requests[1].headers['x-connection-id']).toBe('c_new');
  });

  it('a failed connect leaves the error and rethrows', async () => {
    fakeServer(() => ({ status: 502, body: { error: { code: 'CONNECTION_FAILED', message: 'Connection failed: refused' } } }));
    await expect(store().connectDemo()).rejects.toMatchObject({ status: 502 });
    expect(store()).toMatchObject({ isConnecting: false, error: 'Connection failed: refused' });
  });

  it('a failed saved-connection switch restores the previous connections and offers a retry', async () => {
    const before = openMany('c_1', 'c_2');
    fakeServer(() => ({ status: 401, body: { error: { code: 'PASSWORD_REQUIRED', message: 'Password required' } } }));
    await expect(store().connectViaSavedConnection('saved-9')).rejects.toMatchObject({ code: 'PASSWORD_REQUIRED' });
    expect(store().connections).toEqual(before);
    expect(store().session).toEqual(before[0]);
    expect(store().activeConnectionId).toBe('c_1');
    expect(store().switchError).toEqual({ message: 'Password required', retryId: 'saved-9' });
  });

  it('additional connects are refused outside standalone mode', async () => {
    useAppStore.setState({ standalone: false });
    const server = fakeServer(() => ({ body: { data: {} } }));
    await expect(store().addConnectionDemo()).rejects.toThrow('Multiple connections are not available in this mode.');
    expect(server.requests).toEqual([]);
  });

  it('an additional connect without an id fails with its own text', async () => {
    openMany('c_1');
    fakeServer(() => ({ body: { data: {} } }));
    await expect(store().addConnectionDemo()).rejects.toThrow('Server did not return a connection id for the additive connection.');
    expect(store()).toMatchObject({ pendingConnection: null, error: 'Server did not return a connection id for the additive connection.' });
  });

  it('a typed-in additional connect shows its kind while it runs', async () => {
    openMany('c_1');
    fakeServer((r) =>
      r.path === '/api/connect'
        ? { body: { data: { connection_id: 'c_my' } } }
        : { body: sessionAnswer({ connection_id: 'c_my', database_type: 'mysql', host: 'm', database: 'Shop' }) },
    );
    const seen: unknown[] = [];
    const stop = useConnectionStore.subscribe((s) => seen.push(s.pendingConnection));
    await expect(store().addConnectionManual({ type: 'mysql', host: 'm', port: 3306, username: 'bob', database: 'Shop' })).resolves.toBe('c_my');
    stop();
    expect(seen).toContainEqual({ databaseType: 'mysql', label: 'Shop' });
  });

  it('an additional connect activates the new entry and loads its tabs', async () => {
    openMany('c_1');
    const loadTabs = vi.fn();
    unregister = registerWorkspaceHooks({ loadTabs });
    const server = fakeServer((r) =>
      r.path === '/api/demo/connect'
        ? { body: { data: { connection_id: 'c_demo' } } }
        : { body: sessionAnswer({ connection_id: 'c_demo', database_type: 'sqlite', host: 'localhost' }) },
    );
    await expect(store().addConnectionDemo()).resolves.toBe('c_demo');
    expect(server.requests[0].body).toEqual({ additive: true });
    expect(store().connections.map((c) => c.connectionId)).toEqual(['c_1', 'c_demo']);
    expect(store()).toMatchObject({ activeConnectionId: 'c_demo', pendingConnection: null });
    expect(store().session?.connectionTag).toBe('demo:localhost');
    expect(loadTabs).toHaveBeenCalledWith('c_demo');
  });
});

describe('revalidation', () => {
  it('ends a session it cannot recover with the reconnect banner', async () => {
    openMany('c_1');
    useConnectionStore.setState({ session: { ...store().session!, connectionTag: 'manual:x@pg://h/d' } });
    fakeServer(() => ({ status: 401, body: {} }));
    await expect(store().revalidateAndReconnect()).resolves.toBe(false);
    expect(store().session).toBeNull();
    expect(useAppStore.getState().reconnectBanner).toBe(RECONNECT_BANNER);
  });

  it('concurrent callers share one run', async () => {
    openMany('c_1');
    const server = fakeServer(() => ({ body: sessionAnswer() }));
    const results = await Promise.all([store().revalidateAndReconnect(), store().revalidateAndReconnect()]);
    expect(results).toEqual([true, true]);
    expect(server.requests).toHaveLength(1);
  });
});

describe('restoring', () => {
  // A connect earlier in this browser left the note that a session may exist.
  beforeEach(() => localStorage.setItem('zevrindb.sessionOpened', '1'));

  it('asks nothing when this browser never connected', async () => {
    localStorage.removeItem('zevrindb.sessionOpened');
    const server = fakeServer(() => ({ body: sessionAnswer() }));
    await store().restoreSession();
    expect(server.paths()).toEqual([]);
    expect(store().session).toBeNull();
    expect(store().isRestoring).toBe(false);
  });

  it('restores the stored schema and removes the legacy key', async () => {
    localStorage.setItem('zevrindb-sessions', '[]');
    localStorage.setItem(UI_STATE_KEY, JSON.stringify({ currentSchema: 'sales' }));
    const server = fakeServer((r) => (r.method === 'GET' ? { body: sessionAnswer({ schemas: ['public', 'sales'] }) } : { body: { data: {} } }));
    await store().restoreSession();
    expect(localStorage.getItem('zevrindb-sessions')).toBeNull();
    expect(store().session).toMatchObject({ currentSchema: 'sales', connectionTag: 'restore:postgres://db.local/app' });
    expect(server.paths()).toEqual(['GET /api/session', 'PUT /api/schemas/sales/use']);
  });

  it('a failed restore leaves the store empty', async () => {
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => undefined);
    fakeServer(() => ({ status: 401, body: { error: { code: 'UNAUTHORIZED', message: 'no session' } } }));
    await store().restoreSession();
    expect(store()).toMatchObject({ session: null, connections: [], isRestoring: false });
    expect(debug).toHaveBeenCalledWith('[session] restore failed:', 'no session');
    // The server has no session for this browser: the next start asks nothing.
    expect(localStorage.getItem('zevrindb.sessionOpened')).toBeNull();
  });

  it('a connect leaves the note for the next start', async () => {
    localStorage.removeItem('zevrindb.sessionOpened');
    fakeServer((r) =>
      r.path === '/api/connect' ? { body: { data: { session_token: 't', database_type: 'postgres', host: 'h', database: 'd', schemas: ['public'] } } } : undefined,
    );
    await store().connect({ type: 'postgres', host: 'h', port: 5432, username: 'u', database: 'd' });
    expect(localStorage.getItem('zevrindb.sessionOpened')).toBe('1');
  });
});
