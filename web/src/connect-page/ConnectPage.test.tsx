import { act, fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter, Route, Routes } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeServer, sessionAnswer, type Recorded } from '../test/fakeServer';
import { resetStores } from '../test/resetStores';
import { useAppStore } from '../stores/app';
import { ConnectPage, EMPTY_VAULT_BANNER, REFRESH_NOTE_MS } from './ConnectPage';

interface World {
  health?: Record<string, unknown>;
  saved?: unknown[] | 'fail';
  vaults?: unknown[] | 'fail';
  connect?: (r: Recorded) => { status?: number; body?: unknown } | undefined;
  versionCheck?: string;
}

function serve(world: World) {
  return fakeServer((r) => {
    if (r.path === '/api/health') return { body: { status: 'ok', version: '1.4.0', commit: 'abc1234', standalone: true, desktop: false, ...world.health } };
    if (r.path === '/api/connections/saved-public') return world.saved === 'fail' ? { status: 500, body: {} } : { body: { data: world.saved ?? [] } };
    if (r.path === '/api/zevrin-vault-public') return world.vaults === 'fail' ? { status: 500, body: {} } : { body: { data: world.vaults ?? [] } };
    if (r.path.startsWith('/api/connections/saved-public/')) return world.connect?.(r);
    if (r.path === '/api/session') return { body: sessionAnswer() };
    if (r.path === '/api/version-check') return { body: { data: { latest: world.versionCheck ?? null } } };
    return undefined;
  });
}

const pg = {
  id: 'p1',
  name: 'Orders',
  database_type: 'postgres',
  host: 'pg.local',
  port: 5432,
  database: 'orders',
  username: 'app',
  has_password: false,
  updated_at: '2026-01-01T00:00:00Z',
};

async function renderPage() {
  render(
    <MemoryRouter initialEntries={['/']}>
      <Routes>
        <Route path="/" element={<ConnectPage />} />
        <Route path="/explorer" element={<div data-testid="explorer" />} />
      </Routes>
    </MemoryRouter>,
  );
  await act(async () => undefined);
}

async function pickSaved(name: string) {
  fireEvent.click(screen.getByRole('button', { name: /Saved Connections/ }));
  await act(async () => fireEvent.click(screen.getByRole('option', { name: new RegExp(name) })));
}

beforeEach(() => {
  resetStores();
  useAppStore.setState({ standalone: true });
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('chooser', () => {
  it('greets a first run with the vault and manual cards only', async () => {
    serve({});
    await renderPage();
    expect(screen.getByRole('heading', { name: 'Welcome to ZevrinDB' })).toBeTruthy();
    expect(screen.getByRole('button', { name: /Connect to your Zevrin Vault/ })).toBeTruthy();
    expect(screen.getByRole('button', { name: /Enter connection details manually/ })).toBeTruthy();
    expect(screen.queryByRole('button', { name: /Saved Connections/ })).toBeNull();
  });

  it('shows the empty-vault banner and no vault card when a vault holds no records', async () => {
    serve({ vaults: [{ id: 'v1', name: 'Team' }] });
    await renderPage();
    expect(screen.getByText(EMPTY_VAULT_BANNER)).toBeTruthy();
    expect(screen.queryByRole('button', { name: /Connect to your Zevrin Vault/ })).toBeNull();
  });

  it('welcomes back with the saved count', async () => {
    serve({ saved: [pg] });
    await renderPage();
    expect(screen.getByRole('heading', { name: 'Welcome back' })).toBeTruthy();
    expect(screen.getByText('1 connection ready to use. Click to choose.')).toBeTruthy();
  });
});

describe('one-click connect', () => {
  it('asks once for a missing password; cancelling leaves the chooser as it was', async () => {
    const server = serve({ saved: [pg], connect: () => ({ status: 400, body: { error: { code: 'PASSWORD_REQUIRED', message: 'Password required' } } }) });
    await renderPage();
    await pickSaved('Orders');
    expect(screen.getByTestId('password-prompt').textContent).toContain('Orders');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Cancel' })));
    expect(screen.queryByTestId('password-prompt')).toBeNull();
    expect(screen.getByRole('heading', { name: 'Welcome back' })).toBeTruthy();
    expect(server.requests.filter((r) => r.path.endsWith('/connect'))).toHaveLength(1);
  });

  it('retries with the typed password and lands on the workspace', async () => {
    const server = serve({
      saved: [pg],
      connect: (r) =>
        (r.body as { password?: string } | undefined)?.password === 'pw'
          ? { body: { data: { connection_id: 'c_1' } } }
          : { status: 400, body: { error: { code: 'PASSWORD_REQUIRED', message: 'Password required' } } },
    });
    await renderPage();
    await pickSaved('Orders');
    fireEvent.change(screen.getByLabelText('Password'), { target: { value: 'pw' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Connect' })));
    await act(async () => undefined);
    expect(screen.getByTestId('explorer')).toBeTruthy();
    const connects = server.requests.filter((r) => r.path.endsWith('/connect'));
    expect(connects.map((r) => r.body)).toEqual([undefined, { password: 'pw' }]);
  });

  it('a failure fills the form from the saved connection and keeps the message', async () => {
    const vaultRecord = { ...pg, id: 'v1', name: 'Vault PG', source: 'vault', vault: { vault_name: 'Team', record_uid: 'U1', has_credentials: false } };
    serve({ saved: [vaultRecord], connect: () => ({ status: 502, body: { error: { code: 'CONNECT_FAILED', message: 'connection refused' } } }) });
    await renderPage();
    await pickSaved('Vault PG');
    expect(screen.getByRole('alert').textContent).toBe('connection refused');
    expect((screen.getByLabelText('Host') as HTMLInputElement).value).toBe('pg.local');
    expect((screen.getByLabelText('Username') as HTMLInputElement).value).toBe('app');
    expect((screen.getByLabelText('Password') as HTMLInputElement).value).toBe('');
    expect(screen.getByRole('note').textContent).toBe(
      'Vault record "Vault PG" has no linked credentials and the empty-credential attempt failed. Enter credentials below to retry.',
    );
  });

  it('opens a token-mode SQL Server entry in the form with the Entra prompt', async () => {
    const entra = { ...pg, id: 'm1', name: 'Azure', database_type: 'mssql', port: null, advanced_options: { driver: 'mssql', auth_mode: 'aad_token' } };
    const server = serve({ saved: [entra] });
    await renderPage();
    await pickSaved('Azure');
    expect(screen.getByText('This connection uses Microsoft Entra ID — sign in or paste an access token to connect.')).toBeTruthy();
    expect((screen.getByLabelText('Port') as HTMLInputElement).value).toBe('1433');
    expect(server.requests.some((r) => r.path.endsWith('/connect'))).toBe(false);
  });
});

describe('lists and version line', () => {
  it('keeps the previous lists when a refresh fails and reports it for 1.2 s', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const world: World = { saved: [pg] };
    serve(world);
    await renderPage();
    world.saved = 'fail';
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Refresh' })));
    expect(screen.getByRole('button', { name: 'Failed' })).toBeTruthy();
    expect(screen.getByRole('heading', { name: 'Welcome back' })).toBeTruthy();
    await act(async () => vi.advanceTimersByTimeAsync(REFRESH_NOTE_MS + 50));
    expect(screen.getByRole('button', { name: 'Refresh' })).toBeTruthy();
  });

  it('an unreadable saved list is said, not shown as a first run', async () => {
    fakeServer((r) => {
      if (r.path === '/api/connections/saved-public') {
        return { status: 403, body: { error: { code: 'UI_APPROVAL_REQUIRED', message: 'This action can only be performed from the ZevrinDB app window', status: 403 } } };
      }
      if (r.path === '/api/zevrin-vault-public') return { body: { data: [] } };
      return undefined;
    });
    await renderPage();
    expect(screen.getByRole('alert').textContent).toBe('Your saved connections could not be loaded: This action can only be performed from the ZevrinDB app window');
    expect(screen.queryByText(/first database/)).toBeNull();
    expect(screen.queryByRole('heading', { name: 'Welcome to ZevrinDB' })).toBeNull();
  });

  it('shows the saved list when only the vault list fails, and Refresh reports the failure', async () => {
    serve({ saved: [pg], vaults: 'fail' });
    await renderPage();
    expect(screen.getByRole('heading', { name: 'Welcome back' })).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Refresh' })));
    expect(screen.getByRole('button', { name: 'Failed' })).toBeTruthy();
  });

  const versions: Array<{ desktop: boolean; latest: string; link: boolean }> = [
    { desktop: true, latest: '1.5.0', link: true },
    { desktop: true, latest: '1.4.0', link: false },
    { desktop: true, latest: '1.4.0-rc.1', link: false },
    { desktop: false, latest: '9.0.0', link: false },
  ];
  it.each(versions)('desktop $desktop, published $latest: update link $link', async ({ desktop, latest, link }) => {
    serve({ health: { desktop }, versionCheck: latest });
    await renderPage();
    await act(async () => undefined);
    const line = screen.getByTestId('version-line');
    expect(line.textContent?.startsWith('v1.4.0 · abc1234')).toBe(true);
    expect(line.querySelector('a')?.textContent ?? null).toBe(link ? `new version ${latest} available` : null);
  });
});
