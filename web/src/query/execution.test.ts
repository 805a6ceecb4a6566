import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { buildConnection, useConnectionStore } from '../stores/connection';
import { fakeServer, type Recorded } from '../test/fakeServer';
import { resetStores } from '../test/resetStores';
import { cancelPending, confirmPending, NOTHING_AT_CURSOR, NOTHING_BUT_COMMENTS, runText, useExecutionStore } from './execution';
import { useQueryTabStore } from './queryTabs';

const rows = (v: number) => ({ data: { type: 'rows', columns: [{ name: 'v' }], rows: [[v]], truncated: false, execution_time_ms: 1 } });

function dropServer() {
  return fakeServer((r: Recorded) => {
    const sql = (r.body as { sql: string }).sql;
    if (r.path === '/api/query' && sql.startsWith('DROP')) {
      return {
        status: 409,
        body: {
          error: { code: 'CONFIRMATION_REQUIRED', message: 'Confirmation required for dangerous operation', status: 409, operations: ['DROP'], confirmation_token: 'tok-1' },
        },
      };
    }
    if (r.path === '/api/query/confirm') return { body: { data: { type: 'affected', affected_rows: 0, execution_time_ms: 2 } } };
    if (r.path === '/api/query') return { body: rows(Number(/\d+/.exec(sql)?.[0] ?? 0)) };
    return undefined;
  });
}

const KEY = 'c_1';
const tabId = () => useQueryTabStore.getState().entry(KEY).activeId;
const results = () => {
  const entry = useQueryTabStore.getState().entry(KEY);
  return entry.tabs.find((t) => t.id === entry.activeId)!.results;
};

beforeEach(() => {
  resetStores();
  useQueryTabStore.setState({ byConn: {} });
  useExecutionStore.setState({ byConn: {} });
  const session = buildConnection({ database_type: 'postgres', host: 'h', database: 'd', schemas: ['public'] }, 'tag', { connectionId: KEY });
  useConnectionStore.setState({ session, connections: [session], activeConnectionId: KEY });
  useQueryTabStore.getState().addTab(KEY, 'Sheet 2');
});
afterEach(() => vi.unstubAllGlobals());

describe('run loop with confirmations', () => {
  const script = 'SELECT 1; DROP TABLE t; SELECT 2';

  it('stops at the held statement, then confirming runs it through the confirm route and the rest', async () => {
    const { requests } = dropServer();
    await runText(tabId(), script);
    const pending = useExecutionStore.getState().entry(KEY).pendingConfirm!;
    expect(pending.aggregateOps).toEqual(['DROP']);
    expect(pending.formatted).toBe('-- Statement 2 (Drops a database object):\nDROP TABLE t');
    expect(results()).toEqual([]);

    await confirmPending(KEY);
    expect(results().map((r) => r.result?.type)).toEqual(['rows', 'affected', 'rows']);
    expect(requests.map((r) => `${r.path} ${(r.body as { sql: string }).sql}`)).toEqual([
      '/api/query SELECT 1',
      '/api/query DROP TABLE t',
      '/api/query/confirm DROP TABLE t',
      '/api/query SELECT 2',
    ]);
    expect(requests[2].body).toEqual({ sql: 'DROP TABLE t', confirm: true, confirmation_token: 'tok-1' });
    expect(useExecutionStore.getState().entry(KEY).pendingConfirm).toBeNull();
  });

  it('cancelling keeps the results of statements that already ran and says what was not run', async () => {
    const { requests } = dropServer();
    await runText(tabId(), script);
    cancelPending(KEY);
    expect(results().map((r) => r.result?.rows ?? r.notice)).toEqual([[[1]], 'Statement 2 and the statements after it were not run.']);
    expect(requests.some((r) => r.path === '/api/query/confirm')).toBe(false);
  });

  it.each([
    { text: '   ', error: NOTHING_AT_CURSOR },
    { text: '-- only a note', error: NOTHING_BUT_COMMENTS },
  ])('"$text" sets "$error" and sends nothing', async ({ text, error }) => {
    const { requests } = dropServer();
    await runText(tabId(), text);
    expect(useExecutionStore.getState().entry(KEY).error).toBe(error);
    expect(requests).toHaveLength(0);
  });

  it('the first failure stops the run with its message', async () => {
    const server = fakeServer((r) =>
      (r.body as { sql: string }).sql === 'SELECT x' ? { status: 400, body: { error: { code: 'QUERY_FAILED', message: 'column "x" does not exist' } } } : { body: rows(1) },
    );
    await runText(tabId(), 'SELECT 1; SELECT x; SELECT 3; SELECT 4');
    expect(results().map((r) => (r.notRun ? 'not run' : (r.error ?? 'ok')))).toEqual(['ok', 'column "x" does not exist', 'not run', 'not run']);
    // Listed, never sent: the server saw the first two statements only.
    expect(results().map((r) => r.sql)).toEqual(['SELECT 1', 'SELECT x', 'SELECT 3', 'SELECT 4']);
    expect(server.requests.map((r) => (r.body as { sql: string }).sql)).toEqual(['SELECT 1', 'SELECT x']);
  });

  it('a run that outlives a connection switch stores its results in its own sheet', async () => {
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    fakeServer(async () => {
      await gate;
      return { body: rows(7) };
    });
    const run = runText(tabId(), 'SELECT 7');
    useConnectionStore.setState({ activeConnectionId: 'c_2' });
    release();
    await run;
    expect(results().map((r) => r.result?.rows)).toEqual([[[7]]]);
    expect(useQueryTabStore.getState().byConn.c_2).toBeUndefined();
  });

  it('cancel aborts the statement in flight and marks it "Cancelled"', async () => {
    fakeServer(
      (r) =>
        new Promise((_resolve, reject) => {
          void r;
          setTimeout(() => reject(new DOMException('aborted', 'AbortError')), 20);
        }),
    );
    const run = runText(tabId(), 'SELECT pg_sleep(10); SELECT 2');
    useExecutionStore.getState().cancel(KEY);
    expect(useExecutionStore.getState().entry(KEY).executing).toBe(false);
    await run;
    expect(results().map((r) => r.error)).toEqual(['Cancelled', undefined]);
    expect(results()[0].cancelledAfterMs).toBeGreaterThanOrEqual(0);
    expect(results()[1]).toMatchObject({ sql: 'SELECT 2', index: 2, notRun: true });
  });
});

describe('schema refresh after DDL in a script', () => {
  // Each refresh reads the schema list once.
  const refreshes = (requests: Recorded[]) => requests.filter((r) => r.path === '/api/schemas').length;

  it.each([
    { name: 'DDL inside a script that runs through', script: 'SELECT 1; CREATE TABLE t (a int); SELECT 2', refreshed: 1 },
    { name: 'DDL before a statement held for confirmation', script: 'CREATE TABLE t (a int); DROP TABLE u', refreshed: 1 },
    { name: 'DDL after a leading comment', script: 'SELECT 1;\n-- make it\nALTER TABLE t ADD b int', refreshed: 1 },
    { name: 'no DDL', script: 'SELECT 1; SELECT 2', refreshed: 0 },
  ])('$name', async ({ script, refreshed }) => {
    const { requests } = fakeServer((r: Recorded) => {
      if (r.path === '/api/schemas') return { body: { data: ['public'] } };
      const sql = (r.body as { sql?: string } | undefined)?.sql ?? '';
      if (r.path === '/api/query' && sql.startsWith('DROP')) {
        return { status: 409, body: { error: { code: 'CONFIRMATION_REQUIRED', message: 'Confirmation required', operations: ['DROP'], confirmation_token: 't' } } };
      }
      if (r.path === '/api/query') return { body: rows(1) };
      return undefined;
    });
    await runText(tabId(), script);
    await vi.waitFor(() => expect(refreshes(requests)).toBe(refreshed));
  });
});
