import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { MemoryRouter, Route, Routes } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { savedEntry } from '../connect/saved';
import { useAppStore } from '../stores/app';
import { buildConnection, useConnectionStore } from '../stores/connection';
import { fakeServer, sessionAnswer } from '../test/fakeServer';
import { resetStores } from '../test/resetStores';
import { CANCEL_VISIBLE_FROM_S, ConnectingOverlay } from './ConnectingOverlay';
import { MissingDatabaseDialog } from './MissingDatabaseDialog';
import { OpenAnotherConnectionDialog } from './OpenAnotherConnectionDialog';

function inRouter(node: React.ReactNode) {
  return render(
    <MemoryRouter initialEntries={['/explorer']}>
      <Routes>
        <Route path="*" element={node} />
      </Routes>
    </MemoryRouter>,
  );
}

beforeEach(() => {
  resetStores();
  useAppStore.setState({ standalone: true });
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('Open Another Connection', () => {
  const openTwo = () => {
    const a = buildConnection(sessionAnswer({ connection_id: 'c_a', database_type: 'postgres', host: 'PG.local', database: 'Orders' }).data, 't1');
    const b = buildConnection(sessionAnswer({ connection_id: 'c_b', database_type: 'mysql', host: 'maria', database: 'shop' }).data, 't2');
    useConnectionStore.setState({ session: b, connections: [a, b], activeConnectionId: 'c_b' });
  };

  it('switches to an open connection with the same target instead of opening another', async () => {
    const server = fakeServer(() => undefined);
    openTwo();
    const onClose = vi.fn();
    const saved = savedEntry({ id: 's1', name: 'Orders', databaseType: 'postgres', host: 'pg.local', database: 'orders' });
    inRouter(<OpenAnotherConnectionDialog savedConnections={[saved]} onClose={onClose} />);
    fireEvent.click(screen.getByRole('button', { name: 'Open a saved connection… (1)' }));
    await act(async () => fireEvent.click(within(screen.getByTestId('connection-picker')).getByRole('option', { name: /Orders/ })));
    expect(useConnectionStore.getState().activeConnectionId).toBe('c_a');
    expect(onClose).toHaveBeenCalled();
    expect(server.requests.some((r) => r.path.includes('/connect'))).toBe(false);
  });

  it('opens a saved connection that is not open and offers a retry when it fails', async () => {
    openTwo();
    let attempts = 0;
    fakeServer((r) => {
      if (r.path === '/api/connections/saved-public/s2/connect') {
        attempts++;
        return { status: 502, body: { error: { code: 'CONNECT_FAILED', message: 'no route to host' } } };
      }
      return undefined;
    });
    const saved = savedEntry({ id: 's2', name: 'Reports', databaseType: 'postgres', host: 'other', database: 'r' });
    inRouter(<OpenAnotherConnectionDialog savedConnections={[saved]} onClose={() => undefined} />);
    fireEvent.click(screen.getByRole('button', { name: 'Open a saved connection… (1)' }));
    await act(async () => fireEvent.click(within(screen.getByTestId('connection-picker')).getByRole('option', { name: /Reports/ })));
    expect(screen.getByTestId('connection-failed').textContent).toContain('no route to host');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Retry' })));
    expect(attempts).toBe(2);
  });

  it('offers the demo entry first when the demo is available', async () => {
    fakeServer(() => undefined);
    useAppStore.setState({ demoAvailable: true });
    inRouter(<OpenAnotherConnectionDialog savedConnections={[savedEntry({ id: 's1', name: 'Orders', updatedAt: '2026-01-01T00:00:00Z' })]} onClose={() => undefined} />);
    fireEvent.click(screen.getByRole('button', { name: 'Open a saved or demo connection… (2)' }));
    expect(within(screen.getByTestId('connection-picker')).getAllByRole('option')[0].textContent).toContain('Demo Database (Chinook)');
  });
});

describe('missing-database dialog', () => {
  const cases: Array<{ name: string; detail: Record<string, unknown>; steps: string[]; tip: string }> = [
    {
      name: 'PAM record',
      detail: { recordTitle: 'Prod PG', recordType: 'pamDatabase', vaultName: 'Ops', dbType: 'postgres' },
      steps: [
        'Open the Ops vault in Zevrin and locate this PAM record.',
        'Edit the record and open the Connection settings panel.',
        'Set the Database field to your database name (e.g. analytics, production).',
        'Save the record.',
        'Return to ZevrinDB and try connecting again.',
      ],
      tip: 'pamSettings.connection.database',
    },
    {
      name: 'other record',
      detail: { recordTitle: 'Shop DB', recordType: 'databaseCredentials', vaultName: 'Team', dbType: 'mysql' },
      steps: [
        'Open the Team vault in Zevrin and locate this record.',
        'Click Edit.',
        'Click + Add Custom Field and set:Field label: databaseField type: TextValue: your database name (e.g. analytics, production)',
        'Save the record.',
        'Return to ZevrinDB and try connecting again.',
      ],
      tip: 'The field label must be exactly database (case-insensitive).',
    },
  ];
  it.each(cases)('shows the steps for a $name', async ({ detail, steps, tip }) => {
    render(<MissingDatabaseDialog />);
    await act(async () => window.dispatchEvent(new CustomEvent('zevrindb-missing-database', { detail })));
    const dialog = screen.getByTestId('missing-database');
    expect(dialog.textContent).toContain(`${detail.recordTitle} doesn't have a database name set.`);
    const items = Array.from(dialog.querySelectorAll('ol > li')).map((li) => li.textContent);
    expect(items).toEqual(steps);
    expect(dialog.textContent).toContain(tip);
    fireEvent.click(screen.getByRole('button', { name: 'Got it' }));
    expect(screen.queryByTestId('missing-database')).toBeNull();
  });

  it('stays closed for an event without a record title', async () => {
    render(<MissingDatabaseDialog />);
    await act(async () => window.dispatchEvent(new CustomEvent('zevrindb-missing-database', { detail: { dbType: 'postgres' } })));
    expect(screen.queryByTestId('missing-database')).toBeNull();
  });
});

describe('connecting overlay', () => {
  it('offers its cancel only from the third second', async () => {
    vi.useFakeTimers();
    fakeServer(() => undefined);
    useConnectionStore.setState({ isConnecting: true });
    inRouter(<ConnectingOverlay />);
    await act(async () => vi.advanceTimersByTimeAsync(1_000));
    expect(screen.getByTestId('connecting-overlay').textContent).toBe('ZevrinDBConnecting…');
    await act(async () => vi.advanceTimersByTimeAsync(1_100));
    expect(screen.getByText('2s elapsed')).toBeTruthy();
    expect(screen.queryByRole('button', { name: '■ Cancel' })).toBeNull();
    await act(async () => vi.advanceTimersByTimeAsync(CANCEL_VISIBLE_FROM_S * 1000 - 2_000));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: '■ Cancel' })));
    expect(useConnectionStore.getState().isConnecting).toBe(false);
    expect(screen.queryByTestId('connecting-overlay')).toBeNull();
  });
});

describe('picker keys', () => {
  it('moves the highlight cyclically and picks with Enter', async () => {
    const { ConnectionPicker } = await import('./ConnectionPicker');
    const picked: string[] = [];
    const list = [savedEntry({ id: 'a', name: 'Alpha', updatedAt: '2026-03-01T00:00:00Z' }), savedEntry({ id: 'b', name: 'Beta', updatedAt: '2026-02-01T00:00:00Z' })];
    render(<ConnectionPicker connections={list} onPick={(c) => picked.push(c.id)} onClose={() => undefined} />);
    const search = screen.getByRole('searchbox', { name: 'Search connections' });
    expect(document.activeElement).toBe(search);
    fireEvent.keyDown(search, { key: 'ArrowUp' });
    fireEvent.keyDown(search, { key: 'Enter' });
    fireEvent.keyDown(search, { key: 'ArrowDown' });
    fireEvent.keyDown(search, { key: 'Enter' });
    fireEvent.change(search, { target: { value: 'nothing-like-it' } });
    fireEvent.keyDown(search, { key: 'ArrowDown' });
    fireEvent.keyDown(search, { key: 'Enter' });
    expect(picked).toEqual(['b', 'a']);
    expect(screen.getByText('No connections match your search.')).toBeTruthy();
    expect(screen.getByTestId('picker-count').textContent).toBe('0 of 2');
  });
});

describe('Entra sign-in dialog', () => {
  it('connects a pasted token as an access token for this session only', async () => {
    const { EntraSignInDialog } = await import('./EntraSignInDialog');
    const server = fakeServer((r) => {
      if (r.path === '/api/connections/saved-public/m1/connect') return { body: { data: { connection_id: 'c_m' } } };
      if (r.path === '/api/session') return { body: sessionAnswer({ connection_id: 'c_m', database_type: 'mssql' }) };
      return undefined;
    });
    const onClose = vi.fn();
    const entry = savedEntry({ id: 'm1', name: 'Azure SQL', databaseType: 'mssql', advancedOptions: { driver: 'mssql', auth_mode: 'aad_token' } });
    inRouter(<EntraSignInDialog connection={entry} onClose={onClose} />);
    expect(screen.getByRole('heading', { name: 'Sign in to Azure SQL' })).toBeTruthy();
    const connect = screen.getByRole('button', { name: 'Connect' }) as HTMLButtonElement;
    expect(connect.disabled).toBe(true);
    fireEvent.change(screen.getByPlaceholderText('paste an Entra ID access token'), { target: { value: ' eyJ.tok ' } });
    await act(async () => fireEvent.click(connect));
    const call = server.requests.find((r) => r.path === '/api/connections/saved-public/m1/connect');
    expect(call?.url).toContain('additive=true');
    expect(call?.body).toEqual({ access_token: 'eyJ.tok' });
    expect(onClose).toHaveBeenCalled();
    const stored = [window.localStorage, window.sessionStorage].flatMap((area) => Object.keys(area).map((k) => area.getItem(k)));
    expect(stored.join(' ')).not.toContain('eyJ');
  });
});
