import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from '../api/errors';
import { api } from '../api/operations';
import { savedEntry } from '../connect/saved';
import { buildConnection, useConnectionStore } from '../stores/connection';
import { NEUTRAL_ACCENT, decorateLeg, isCompatible, legSummary, limitText, previewText, speedText, statusText, summarize, typeLine } from './rules';
import { runBroadcast } from './running';
import { useBroadcastStore, type Leg } from './store';

const emptyRun = { sql: 'SELECT 1', startedAt: 1, legs: [] };

describe('BroadcastStore', () => {
  beforeEach(() => useBroadcastStore.getState().clear());

  it.each([
    {
      name: 'start clears the error and counts targets',
      steps: (s: typeof useBroadcastStore, c: AbortController) => {
        s.getState().fail('old');
        s.getState().start(3, c);
      },
      expected: { broadcasting: true, pendingCount: 3, error: null, hasRun: false, aborted: false },
    },
    {
      name: 'finish stores the run',
      steps: (s: typeof useBroadcastStore, c: AbortController) => {
        s.getState().start(1, c);
        s.getState().finish(emptyRun);
      },
      expected: { broadcasting: false, pendingCount: 0, error: null, hasRun: true, aborted: false },
    },
    {
      name: 'fail keeps the message',
      steps: (s: typeof useBroadcastStore, c: AbortController) => {
        s.getState().start(2, c);
        s.getState().fail('Broadcast targets must share one database type');
      },
      expected: { broadcasting: false, pendingCount: 0, error: 'Broadcast targets must share one database type', hasRun: false, aborted: false },
    },
    {
      name: 'cancel aborts and keeps the previous run',
      steps: (s: typeof useBroadcastStore, c: AbortController) => {
        s.getState().finish(emptyRun);
        s.getState().start(2, c);
        s.getState().cancel();
      },
      expected: { broadcasting: false, pendingCount: 0, error: null, hasRun: true, aborted: true },
    },
    {
      name: 'clear aborts and empties everything',
      steps: (s: typeof useBroadcastStore, c: AbortController) => {
        s.getState().finish(emptyRun);
        s.getState().start(2, c);
        s.getState().clear();
      },
      expected: { broadcasting: false, pendingCount: 0, error: null, hasRun: false, aborted: true },
    },
  ])('$name', ({ steps, expected }) => {
    const c = new AbortController();
    steps(useBroadcastStore, c);
    const s = useBroadcastStore.getState();
    expect({ broadcasting: s.broadcasting, pendingCount: s.pendingCount, error: s.error, hasRun: s.run !== null, aborted: c.signal.aborted }).toEqual(expected);
    if (!s.broadcasting) expect(s.controller).toBeNull();
  });
});

describe('targets', () => {
  it.each([
    ['postgres', 'postgres', true],
    ['postgres', 'POSTGRES', true],
    ['PostgreSQL', 'postgresql', true],
    ['postgres', 'mysql', false],
    ['', 'mysql', true],
    [null, 'sqlite', true],
  ])('target %s accepts %s: %s', (target, type, ok) => expect(isCompatible(target, type)).toBe(ok));

  it.each([
    [0, null],
    [20, null],
    [21, 'A broadcast can target at most 20 connections. Deselect 1 to continue.'],
    [25, 'A broadcast can target at most 20 connections. Deselect 5 to continue.'],
  ])('%i targets: %s', (n, text) => expect(limitText(n)).toBe(text));

  it.each([
    ['   ', '— empty —'],
    ['SELECT 1', 'SELECT 1'],
    ['x'.repeat(600), 'x'.repeat(600)],
    ['x'.repeat(601), `${'x'.repeat(600)}…`],
  ])('preview of %#', (sql, text) => expect(previewText(sql)).toBe(text));

  it.each([
    ['postgres', 'db1', 'shop', 'postgres · db1 · shop'],
    ['mysql', '', '', 'mysql · local'],
    ['sqlite', '/home/u/notes.db', '/home/u/notes.db', 'sqlite · /home/u/notes.db'],
    ['sqlite', '', '/home/u/notes.db', 'sqlite · /home/u/notes.db'],
  ])('the line of %s %j %j', (type, host, database, line) => expect(typeLine(type, host, database)).toBe(line));
});

const pg = buildConnection({ database_type: 'postgres', host: 'db1', database: 'shop', schemas: [] }, 'saved:a', { connectionId: 'c1' });

const leg = (id: string, ok: boolean, ms: number, result?: Leg['result']): Leg => ({
  ...decorateLeg({ connection_id: id, ok, duration_ms: ms, result, error: ok ? undefined : { message: 'boom' } }, [pg]),
});

describe('legs', () => {
  it.each([
    { id: 'c1', label: 'postgres://db1/shop', host: 'db1', database: 'shop', type: 'postgres', accent: pg.accentColor },
    { id: 'gone', label: 'gone', host: '', database: '', type: '', accent: NEUTRAL_ACCENT },
  ])('decorates a leg for $id', ({ id, label, host, database, type, accent }) => {
    const l = leg(id, true, 5);
    expect([l.label, l.host, l.database, l.databaseType, l.accentColor]).toEqual([label, host, database, type, accent]);
  });

  it('summarises over successful legs only', () => {
    const legs = [leg('c1', true, 12), leg('c1', false, 1), leg('c1', true, 1500), leg('x', false, 0)];
    const s = summarize(legs);
    expect(s).toEqual({ ok: 2, total: 4, failed: 2, fastest: 12, slowest: 1500 });
    expect(speedText(s)).toBe('fastest 12ms · slowest 1.5s');
    expect(statusText(false, 0, s)).toBe('Broadcast complete: 2 of 4 succeeded, 2 failed');
    expect(speedText(summarize([leg('c1', false, 3)]))).toBeNull();
    expect(statusText(false, 0, summarize([leg('c1', true, 3)]))).toBe('Broadcast complete: 1 of 1 succeeded');
  });

  it.each([
    [1, 'Broadcasting to 1 connection…'],
    [3, 'Broadcasting to 3 connections…'],
  ])('running status for %i', (n, text) => expect(statusText(true, n, null)).toBe(text));

  it.each([
    [{ type: 'rows' as const, rows: [[1], [2]] }, '2 rows'],
    [{ type: 'rows' as const, rows: [[1]] }, '1 row'],
    [{ type: 'affected' as const, affected_rows: 7 }, '7 affected'],
    [{ type: 'documents' as const, documents: [{}, {}, {}] }, '3 documents'],
  ])('leg summary %#', (result, text) => expect(legSummary(leg('c1', true, 1, result))).toBe(text));
});

describe('runBroadcast', () => {
  const saved = (id: string, name: string) => savedEntry({ id, name, databaseType: 'postgres', host: 'h', database: 'd' });
  beforeEach(() => {
    useBroadcastStore.getState().clear();
    useConnectionStore.setState({ connections: [pg] });
  });
  afterEach(() => vi.restoreAllMocks());

  it('records saved connections that fail to open and sends nothing when no target remains', async () => {
    const open = vi
      .fn()
      .mockRejectedValueOnce(new ApiError(428, 'PASSWORD_REQUIRED', 'Password required'))
      .mockRejectedValueOnce(new ApiError(502, 'CONNECTION_FAILED', ''));
    useConnectionStore.setState({ addConnectionForBroadcast: open });
    const post = vi.spyOn(api, 'broadcastQuery');
    const ask = vi.fn().mockResolvedValue(null);
    await runBroadcast({ sql: 'SELECT 1', openIds: [], saved: [{ saved: saved('s1', 'One') }, { saved: saved('s2', 'Two') }], requestPassword: ask });
    expect(post).not.toHaveBeenCalled();
    expect(ask).toHaveBeenCalledWith('One');
    const legs = useBroadcastStore.getState().run?.legs ?? [];
    expect(legs.map((l) => [l.connection_id, l.ok, l.duration_ms, l.error?.message, l.label, l.accentColor])).toEqual([
      ['saved:s1', false, 0, 'Password required — skipped', 'One', NEUTRAL_ACCENT],
      ['saved:s2', false, 0, 'Connection failed', 'Two', NEUTRAL_ACCENT],
    ]);
  });

  it('retries with the prompted password and puts failed saved legs after the server legs', async () => {
    const open = vi
      .fn()
      .mockRejectedValueOnce(new ApiError(428, 'PASSWORD_REQUIRED', 'Password required'))
      .mockResolvedValueOnce('c9');
    useConnectionStore.setState({ addConnectionForBroadcast: open });
    const post = vi.spyOn(api, 'broadcastQuery').mockResolvedValue({
      results: [
        { connection_id: 'c1', ok: true, duration_ms: 4, result: { type: 'rows', rows: [[1]] } },
        { connection_id: 'c9', ok: false, duration_ms: 2, error: {} },
      ],
    });
    await runBroadcast({ sql: 'SELECT 1', openIds: ['c1'], saved: [{ saved: saved('s1', 'One'), password: 'typed' }], requestPassword: async () => 'answer' });
    expect(open.mock.calls.map((c) => c[1])).toEqual(['typed', 'answer']);
    expect(post.mock.calls[0].slice(0, 2)).toEqual(['SELECT 1', ['c1', 'c9']]);
    expect(useBroadcastStore.getState().run?.legs.map((l) => [l.connection_id, l.ok])).toEqual([
      ['c1', true],
      ['c9', false],
    ]);
  });

  it('a refused request fails the broadcast; a cancelled one keeps the previous run', async () => {
    vi.spyOn(api, 'broadcastQuery').mockRejectedValueOnce(new ApiError(400, 'BAD_REQUEST', 'Broadcast targets must share one database type'));
    await runBroadcast({ sql: 'SELECT 1', openIds: ['c1'], saved: [], requestPassword: async () => null });
    expect(useBroadcastStore.getState().error).toBe('Broadcast targets must share one database type');

    useBroadcastStore.getState().finish(emptyRun);
    vi.spyOn(api, 'broadcastQuery').mockImplementationOnce(
      (_sql, _ids, signal) => new Promise((_resolve, reject) => signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')))),
    );
    const running = runBroadcast({ sql: 'SELECT 2', openIds: ['c1'], saved: [], requestPassword: async () => null });
    expect(useBroadcastStore.getState().broadcasting).toBe(true);
    useBroadcastStore.getState().cancel();
    await running;
    const s = useBroadcastStore.getState();
    expect([s.broadcasting, s.error, s.run]).toEqual([false, null, emptyRun]);
  });
});
