import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAppStore } from '../stores/app';
import { fakeServer } from '../test/fakeServer';
import { resetStores } from '../test/resetStores';
import { useQueryTabStore } from '../query/queryTabs';
import { nameAndHost, slotNotice } from './ConnectionStrip';
import { normaliseUiState, useSaveStatusStore, useUiStateStore, useWorkspaceTabStore, workspaceTabOf } from './stores';
import { storedSidebarWidth, SIDEBAR_KEY } from './Workspace';

beforeEach(() => {
  resetStores();
  useUiStateStore.getState().reset();
  useSaveStatusStore.getState().reset();
  useQueryTabStore.setState({ byConn: {} });
  useWorkspaceTabStore.setState({ byConn: {} });
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('screen state', () => {
  it.each([
    {
      name: 'snake-case keys',
      answer: { current_schema: 's', selected_table: { schema: 's', table: 't' }, sidebar_open: false, active_tab: 'scratchpad' },
      want: { currentSchema: 's', selectedTable: { schema: 's', table: 't' }, sidebarOpen: false, activeTab: 'scratchpad' },
    },
    { name: 'camel-case keys', answer: { currentSchema: 'x', activeTab: 'graph' }, want: { currentSchema: 'x', selectedTable: null, sidebarOpen: true, activeTab: 'graph' } },
    {
      name: 'a table without a schema name is dropped',
      answer: { selected_table: { table: 't' }, sidebar_open: 'no', active_tab: '' },
      want: { currentSchema: null, selectedTable: null, sidebarOpen: true, activeTab: 'data' },
    },
    { name: 'not an object', answer: ['x'], want: { currentSchema: null, selectedTable: null, sidebarOpen: true, activeTab: 'data' } },
  ])('$name', ({ answer, want }) => {
    expect(normaliseUiState(answer)).toEqual(want);
  });

  it.each([
    ['scratchpad', 'notebook'],
    ['perf', 'perf'],
    ['data', 'data'],
    ['settings', null],
  ])('stored tab %s opens %s', (stored, tab) => {
    expect(workspaceTabOf(stored)).toBe(tab);
  });

  it('saves once, 2 s after the last change, and reports through the save indicator', async () => {
    vi.useFakeTimers();
    const { requests } = fakeServer(() => ({ body: { data: {} } }));
    const ui = useUiStateStore.getState();
    ui.update({ activeTab: 'query' });
    vi.advanceTimersByTime(1500);
    ui.update({ currentSchema: 'sales' });
    vi.advanceTimersByTime(1999);
    expect(requests).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(useSaveStatusStore.getState().state).toBe('saving');
    await vi.waitFor(() => expect(useSaveStatusStore.getState().state).toBe('saved'));
    expect(requests.map((r) => r.body)).toEqual([{ current_schema: 'sales', selected_table: null, sidebar_open: true, active_tab: 'query' }]);
    vi.advanceTimersByTime(2000);
    expect(useSaveStatusStore.getState().state).toBe('idle');
  });

  it('a seed does not overwrite a tab the user already chose', () => {
    const tabs = useWorkspaceTabStore.getState();
    tabs.setActiveTab('c1', 'graph');
    tabs.seed('c1', { activeTab: 'notebook' });
    tabs.seed('c2', { activeTab: 'notebook' });
    expect(useWorkspaceTabStore.getState().byConn.c1.activeTab).toBe('graph');
    expect(useWorkspaceTabStore.getState().byConn.c2.activeTab).toBe('notebook');
  });
});

describe('frame', () => {
  it.each([
    [14, ''],
    [15, '15 of 16 connections open — one slot left.'],
    [16, 'Connection limit reached (16 open). Close one to open another.'],
  ])('%i connections in use: "%s"', (n, text) => {
    expect(slotNotice(n)).toBe(text);
  });

  it.each([
    ['900', 260],
    ['259', 260],
    ['400', 400],
    ['abc', 260],
  ])('a stored sidebar width of %s gives %i', (stored, width) => {
    window.localStorage.setItem(SIDEBAR_KEY, stored);
    expect(storedSidebarWidth()).toBe(width);
  });

  it('names a connection from its label, else its database', () => {
    expect(nameAndHost({ label: 'postgres://db.local/shop', currentDatabase: 'x', host: 'h' })).toEqual({ name: 'shop', host: 'db.local' });
    expect(nameAndHost({ label: 'odd', currentDatabase: 'app', host: 'h' })).toEqual({ name: 'app', host: 'h' });
  });

  it('names a SQLite connection by its file name and keeps the path as given', () => {
    const cases = [
      { host: '/srv/db/shop.sqlite', currentDatabase: 'shop.sqlite', name: 'shop.sqlite', path: '/srv/db/shop.sqlite' },
      { host: 'relative/app.db', currentDatabase: 'app.db', name: 'app.db', path: 'relative/app.db' },
      { host: 'C:\\data\\shop.db', currentDatabase: 'shop.db', name: 'shop.db', path: 'C:\\data\\shop.db' },
      { host: '', currentDatabase: 'main', name: 'main', path: 'main' },
    ];
    for (const c of cases) {
      const label = `sqlite://${c.host}/${c.currentDatabase}`;
      expect(nameAndHost({ label, currentDatabase: c.currentDatabase, host: c.host, databaseType: 'sqlite' })).toEqual({ name: c.name, host: c.path });
    }
  });
});

describe('query sheets', () => {
  it('restores saved sheets with their file paths; a path restored this way is not trusted for writing', async () => {
    useAppStore.setState({ standalone: true });
    fakeServer((r) =>
      r.path === '/api/state/query-tabs'
        ? {
            body: {
              data: {
                tabs: [
                  { id: 'a1', title: 'one.sql', content: 'SELECT 1', filePath: '/tmp/one.sql' },
                  { id: 'b2', title: 'Sheet 2', content: '' },
                ],
              },
            },
          }
        : undefined,
    );
    await useQueryTabStore.getState().loadTabs('c1');
    const entry = useQueryTabStore.getState().entry('c1');
    expect(entry.tabs.map((t) => [t.id, t.filePath, t.filePathConfirmed, t.isDirty])).toEqual([
      ['a1', '/tmp/one.sql', false, false],
      ['b2', null, false, false],
    ]);
    expect(entry.activeId).toBe('a1');
  });

  it('an empty list falls back to the older editor text and saves it as one sheet', async () => {
    useAppStore.setState({ standalone: true });
    const { requests } = fakeServer((r) => {
      if (r.path === '/api/state/query-tabs' && r.method === 'GET') return { body: { data: { tabs: [] } } };
      if (r.path === '/api/state/query-editor') return { body: { data: { content: 'SELECT old' } } };
      return undefined;
    });
    await useQueryTabStore.getState().loadTabs('c1');
    expect(
      useQueryTabStore
        .getState()
        .entry('c1')
        .tabs.map((t) => [t.title, t.content]),
    ).toEqual([['Sheet 1', 'SELECT old']]);
    const saved = requests.find((r) => r.method === 'POST');
    expect(saved?.headers['x-connection-id']).toBe('c1');
    expect((saved?.body as { tabs: unknown[] }).tabs).toHaveLength(1);
  });

  // The sheets' answer arrives after the user typed into the first sheet and ran it.
  it.each([
    { name: 'nothing stored', stored: [], old: '', want: [['Sheet 1', 'SELECT typed']] },
    {
      name: 'older editor text',
      stored: [],
      old: 'SELECT old',
      want: [
        ['Sheet 1', 'SELECT old'],
        ['Sheet 2', 'SELECT typed'],
      ],
    },
    {
      name: 'stored sheets',
      stored: [
        { id: 'a1', title: 'Sheet 1', content: 'SELECT stored' },
        { id: 'b2', title: 'report', content: '' },
      ],
      old: '',
      want: [
        ['Sheet 1', 'SELECT stored'],
        ['report', ''],
        ['Sheet 3', 'SELECT typed'],
      ],
    },
  ])('what is typed and run before the sheets load is kept: $name', async ({ stored, old, want }) => {
    useAppStore.setState({ standalone: true });
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const { requests } = fakeServer((r) => {
      if (r.path === '/api/state/query-tabs' && r.method === 'GET') return gate.then(() => ({ body: { data: { tabs: stored } } }));
      if (r.path === '/api/state/query-editor') return { body: { data: { content: old } } };
      return undefined;
    });
    const tabs = useQueryTabStore.getState();
    const loading = tabs.loadTabs('c1');
    const early = tabs.entry('c1').activeId;
    tabs.updateContent('c1', early, 'SELECT typed');
    // A save before the answer would replace the stored sheets with this one.
    await tabs.flushSave('c1');
    expect(requests.filter((r) => r.method === 'POST')).toEqual([]);
    release();
    await loading;
    tabs.setResults('c1', early, [{ sql: 'SELECT typed', index: 1 }]);
    const entry = useQueryTabStore.getState().entry('c1');
    expect(entry.tabs.map((t) => [t.title, t.content])).toEqual(want);
    expect(entry.activeId).toBe(early);
    expect(entry.tabs.find((t) => t.id === early)?.results).toHaveLength(1);
    const saved = requests.filter((r) => r.method === 'POST');
    expect(saved).toHaveLength(1);
    expect((saved[0].body as { tabs: { content: string }[] }).tabs.map((t) => t.content)).toEqual(want.map(([, content]) => content));
  });

  it('closing the active sheet activates its neighbour; the last one stays', () => {
    const tabs = useQueryTabStore.getState();
    const a = tabs.entry('k').activeId;
    const b = tabs.addTab('k');
    const c = tabs.addTab('k');
    tabs.setActiveId('k', b);
    tabs.closeTab('k', b);
    expect(useQueryTabStore.getState().entry('k').activeId).toBe(c);
    tabs.closeTab('k', c);
    tabs.closeTab('k', a);
    expect(
      useQueryTabStore
        .getState()
        .entry('k')
        .tabs.map((t) => t.id),
    ).toEqual([a]);
  });
});
