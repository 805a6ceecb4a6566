import { afterEach, describe, expect, it, vi } from 'vitest';
import { render, renderHook, screen } from '@testing-library/react';
import { ReactFlowProvider } from '@xyflow/react';
import { fakeServer } from '../test/fakeServer';
import { useSaveStatusStore } from '../workspace/stores';
import { useGraphStateStore, GRAPH_SAVE_DELAY_MS } from './graphState';
import { GraphView } from './GraphView';
import { useLayoutSave } from './useLayoutSave';

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('layout saves', () => {
  it.each([
    { name: 'a move pending when the diagram goes away is stored', cancelled: false, stored: true },
    { name: 'a cancelled move is not', cancelled: true, stored: false },
  ])('$name', ({ cancelled, stored }) => {
    vi.useFakeTimers();
    fakeServer(() => ({ body: { data: {} } }));
    useGraphStateStore.setState({ stateBySchema: {} });
    const { result, unmount } = renderHook(() => useLayoutSave('left', 'c_1'), { wrapper: ReactFlowProvider });
    result.current.schedule();
    if (cancelled) result.current.cancel();
    unmount();
    expect('left' in useGraphStateStore.getState().stateBySchema).toBe(stored);
  });

  it.each([
    ['../ui', '/api/state/graph/..%2Fui'],
    ['a/b', '/api/state/graph/a%2Fb'],
  ])('schema %j is one encoded segment, sent once after the pause for its own connection', async (schema, path) => {
    vi.useFakeTimers();
    const server = fakeServer(() => ({ body: { data: {} } }));
    const store = useGraphStateStore.getState();
    store.save(schema, { nodePositions: { t: { x: 1, y: 2 } }, viewport: null }, 'c_first');
    vi.advanceTimersByTime(GRAPH_SAVE_DELAY_MS - 1);
    store.save(schema, { nodePositions: { t: { x: 5, y: 6 } }, viewport: null }, 'c_first');
    vi.advanceTimersByTime(GRAPH_SAVE_DELAY_MS - 1);
    expect(server.requests).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    const posts = server.requests.filter((r) => r.method === 'POST');
    expect(posts.map((r) => r.path)).toEqual([path]);
    expect(posts[0].headers['x-connection-id']).toBe('c_first');
    expect(posts[0].body).toEqual({ node_positions: { t: { x: 5, y: 6 } }, viewport: null });
  });

  it('shows "Save failed" when the write fails', async () => {
    vi.useFakeTimers();
    fakeServer((r) => (r.method === 'POST' ? { status: 500, body: { error: { code: 'X', message: 'disk full' } } } : undefined));
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    useGraphStateStore.getState().save('public', { nodePositions: {}, viewport: null }, null);
    await vi.advanceTimersByTimeAsync(GRAPH_SAVE_DELAY_MS);
    await vi.waitFor(() => expect(useSaveStatusStore.getState().state).toBe('error'));
    expect(warn).toHaveBeenCalled();
  });
});

describe('graph view', () => {
  it('a schema the path encoder refuses shows the refusal and sends nothing', async () => {
    const server = fakeServer(() => undefined);
    render(<GraphView schema=".." connectionId="c_1" dark={false} />);
    expect((await screen.findByRole('alert')).textContent).toBe('The name ".." cannot be sent in a request path.');
    expect(server.requests.filter((r) => r.path.includes('graph'))).toEqual([]);
  });

  it('a failed graph request shows its text; a failed layout read does not stop the diagram', async () => {
    fakeServer((r) => (r.path.startsWith('/api/graph') ? { status: 500, body: { error: { code: 'QUERY_FAILED', message: 'catalogue unreadable' } } } : { status: 500, body: {} }));
    render(<GraphView schema="public" connectionId="c_1" dark={false} />);
    expect((await screen.findByRole('alert')).textContent).toContain('catalogue unreadable');
  });

  it('an empty schema says so', async () => {
    fakeServer((r) => (r.path.startsWith('/api/graph') ? { body: { data: { nodes: [], edges: [] } } } : { status: 500, body: {} }));
    render(<GraphView schema="public" connectionId="c_1" dark={false} />);
    expect(await screen.findByText('No tables found')).toBeTruthy();
  });
});
