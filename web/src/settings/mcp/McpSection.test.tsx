import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAppStore } from '../../stores/app';
import { useConnectionStore } from '../../stores/connection';
import { fakeServer, type Answer, type Recorded } from '../../test/fakeServer';
import { resetStores } from '../../test/resetStores';
import { CLIENTS_CHANGED } from '../../mcp/rules';
import { McpSection } from './McpSection';

const MiB = 1_048_576;
const saved = [
  { id: 'a', name: 'Orders', database_type: 'postgres', host: 'db1' },
  { id: 'b', name: 'Billing', database_type: 'mysql', host: 'db2' },
  { id: 'c', name: 'Scratch', database_type: 'sqlite', host: '/tmp/s.db' },
];

let settings: Record<string, unknown>;
let extra: (r: Recorded) => Answer | undefined;

function server() {
  return fakeServer((r) => {
    const answer = extra(r);
    if (answer) return answer;
    if (r.path === '/api/mcp/settings' && r.method === 'GET') return { body: { data: settings } };
    if (r.path === '/api/mcp/clients') return { body: { data: { clients: [] } } };
    if (r.path === '/api/connections/saved') return { body: { data: saved } };
    if (r.path === '/api/mcp/activity') return { body: { data: { entries: [] } } };
    if (r.path === '/api/mcp/activity/status') return { body: { data: { size_bytes: 11 * MiB, limit_bytes: 25 * MiB, full: false } } };
    if (r.path === '/api/mcp/install/config') return { body: { data: { sidecar_present: false } } };
    return undefined;
  });
}

function deferred() {
  let resolve!: (a: { status?: number; body?: unknown }) => void;
  const promise = new Promise<{ status?: number; body?: unknown }>((r) => (resolve = r));
  return { promise, resolve };
}

// Ticks "Orders", then "Billing", with both saves left unanswered.
async function twoQuickSaves() {
  const answers: Array<ReturnType<typeof deferred>> = [];
  const s = server();
  extra = (r) => {
    if (r.path !== '/api/mcp/settings' || r.method !== 'POST') return undefined;
    const d = deferred();
    answers.push(d);
    return d.promise;
  };
  render(<McpSection />);
  await screen.findByText('Connection allowlist');
  fireEvent.click(box('Orders'));
  await settle();
  fireEvent.click(box('Billing'));
  await settle();
  return { s, answers };
}

const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));
const row = (name: string) => screen.getAllByTestId('mcp-allowlist-row').find((el) => el.textContent?.includes(name))!;
const box = (name: string) => within(row(name)).getByRole('checkbox') as HTMLInputElement;

beforeEach(() => {
  resetStores();
  useAppStore.setState({ standalone: true, desktopApp: true, mcpAvailable: true });
  useConnectionStore.setState({ session: { connectionTag: 1 } as never });
  settings = { enabled: true, connection_allowlist: [], activity_max_size_mb: 25 };
  extra = () => undefined;
});
afterEach(() => vi.unstubAllGlobals());

describe('MCP section', () => {
  it('outside the desktop application shows only its note', () => {
    useAppStore.setState({ desktopApp: false });
    const s = server();
    render(<McpSection />);
    expect(screen.getByRole('note').textContent).toContain('MCP access is only available in the ZevrinDB desktop app');
    expect(s.requests).toHaveLength(0);
  });

  it('a failed load says so', async () => {
    extra = (r) => (r.path === '/api/mcp/settings' ? { status: 404, body: { error: { code: 'NOT_FOUND', message: 'no' } } } : undefined);
    server();
    render(<McpSection />);
    expect((await screen.findByRole('alert')).textContent).toBe('MCP settings could not be loaded. They may be unavailable on this build.');
  });

  it('quick clicks build on each other and end with the newest list when answers come out of order', async () => {
    const { s, answers } = await twoQuickSaves();
    const posts = s.requests.filter((r) => r.method === 'POST').map((r) => r.body);
    expect(posts).toEqual([{ connection_allowlist: ['a'] }, { connection_allowlist: ['a', 'b'] }]);
    answers[1].resolve({ body: { data: { ...settings, connection_allowlist: ['a', 'b'] } } });
    await settle();
    answers[0].resolve({ body: { data: { ...settings, connection_allowlist: ['a'] } } });
    await settle();
    expect([box('Orders').checked, box('Billing').checked, box('Scratch').checked]).toEqual([true, true, false]);
    expect(screen.getByTestId('mcp-granted-count').textContent).toBe('MCP access granted to 2 of 3 connections');
  });

  it('a failed save says so, reloads the settings and the next change builds on what is still pending', async () => {
    const { s, answers } = await twoQuickSaves();
    answers[1].resolve({ status: 500, body: { error: { code: 'INTERNAL', message: 'disk full' } } });
    await settle();
    expect(screen.getByText('Saving MCP settings failed. The change was not applied.')).toBeTruthy();
    expect(s.requests.filter((r) => r.method === 'GET' && r.path === '/api/mcp/settings')).toHaveLength(2);
    fireEvent.click(box('Scratch'));
    await settle();
    expect(s.requests.filter((r) => r.method === 'POST').map((r) => r.body)).toEqual([
      { connection_allowlist: ['a'] },
      { connection_allowlist: ['a', 'b'] },
      { connection_allowlist: ['a', 'c'] },
    ]);
  });

  it('Select all on a filtered list adds only the shown rows, and Undo restores and returns focus', async () => {
    settings = { ...settings, connection_allowlist: ['c'] };
    const s = server();
    extra = (r) => (r.path === '/api/mcp/settings' && r.method === 'POST' ? { body: { data: { ...settings, ...(r.body as object) } } } : undefined);
    render(<McpSection />);
    await screen.findByText('Connection allowlist');
    expect(screen.getAllByTestId('mcp-allowlist-row').map((el) => el.dataset.id)).toEqual(['c', 'a', 'b']);
    fireEvent.change(screen.getByLabelText('Search connections'), { target: { value: 'SQL' } });
    expect(screen.getAllByTestId('mcp-allowlist-row').map((el) => el.dataset.id)).toEqual(['c', 'b']);
    const selectAll = screen.getByRole('button', { name: 'Select all' });
    fireEvent.click(selectAll);
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Undo' }));
    await settle();
    expect(document.activeElement).toBe(selectAll);
    expect(s.requests.filter((r) => r.method === 'POST').map((r) => r.body)).toEqual([{ connection_allowlist: ['c', 'b'] }, { connection_allowlist: ['c'] }]);
    expect(screen.getByTestId('mcp-granted-count').textContent).toBe('MCP access granted to 1 of 3 connections');
  });

  it('a smaller size limit refused by the server names the current size and keeps the old choice', async () => {
    server();
    extra = (r) =>
      r.path === '/api/mcp/settings' && r.method === 'POST'
        ? { status: 409, body: { error: { code: 'MCP_ACTIVITY_LIMIT_BELOW_CURRENT_SIZE', message: 'MCP activity is already larger than the requested size limit' } } }
        : undefined;
    render(<McpSection />);
    const size = (await screen.findByLabelText('Maximum activity size')) as HTMLSelectElement;
    await screen.findByText('Using 11 of 25 MB');
    fireEvent.change(size, { target: { value: '10' } });
    expect(await screen.findByText("Can't set the limit to 10 MB: MCP activity is already 11 MB. Clear activity first, or choose a larger limit.")).toBeTruthy();
    expect(size.value).toBe('25');
  });

  it('a failed client reload keeps the list and says it may be out of date; late answers of older loads are dropped', async () => {
    const clients = (name: string) => ({ body: { data: { clients: [{ client_id: 'k1', name, pubkey_fingerprint: 'F', revoked: false }] } } });
    let next: Answer = clients('First');
    server();
    extra = (r) => (r.path === '/api/mcp/clients' ? next : undefined);
    render(<McpSection />);
    await screen.findByText('First');

    next = { status: 500, body: { error: { code: 'INTERNAL', message: 'x' } } };
    await act(async () => void window.dispatchEvent(new Event(CLIENTS_CHANGED)));
    expect(await screen.findByText('This list may be out of date — it could not be refreshed.')).toBeTruthy();
    expect(screen.getByText('First')).toBeTruthy();

    const slow = deferred();
    next = slow.promise;
    await act(async () => void window.dispatchEvent(new Event(CLIENTS_CHANGED)));
    next = clients('Newest');
    await act(async () => void window.dispatchEvent(new Event(CLIENTS_CHANGED)));
    await screen.findByText('Newest');
    slow.resolve(clients('Older'));
    await settle();
    expect(screen.queryByText('Older')).toBeNull();
    expect(screen.queryByText('This list may be out of date — it could not be refreshed.')).toBeNull();
  });

  it('a failed activity load says so', async () => {
    server();
    extra = (r) => (r.path === '/api/mcp/activity' ? { status: 500, body: { error: { code: 'INTERNAL', message: 'x' } } } : undefined);
    render(<McpSection />);
    expect(await screen.findByText('MCP activity could not be loaded.')).toBeTruthy();
  });
});
