import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeServer, type Recorded } from '../test/fakeServer';
import { resetStores } from '../test/resetStores';
import { ConnectionForm } from './ConnectionForm';
import type { FormState } from './formState';
import { ORACLE_KEYS } from './oracleMemory';
import type { ConnectRequest } from './request';

function chooseKind(label: string) {
  fireEvent.change(screen.getByLabelText('Database Type'), { target: { value: label } });
}

function renderForm(props: Partial<Parameters<typeof ConnectionForm>[0]> = {}) {
  const sent: ConnectRequest[] = [];
  const onSubmit = props.onSubmit ?? (async (req: ConnectRequest) => void sent.push(req));
  const view = render(<ConnectionForm submitLabel="Connect" onSubmit={onSubmit} {...props} />);
  return { sent, view };
}

const labels = () => Array.from(document.querySelectorAll('label.zdb-field > span')).map((s) => s.textContent);

beforeEach(() => {
  resetStores();
  fakeServer(() => undefined);
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('field visibility', () => {
  const cases: Array<{ kind: string; fields: string[] }> = [
    { kind: 'mysql', fields: ['Database Type', 'Host', 'Port', 'Database', 'Username', 'Password'] },
    { kind: 'sqlite', fields: ['Database Type', 'File Path'] },
    { kind: 'dynamodb', fields: ['Database Type', 'AWS Region', 'Host', 'Username (optional)', 'Password'] },
    { kind: 'mssql', fields: ['Database Type', 'Host', 'Port', 'Database', 'Username', 'Password'] },
    { kind: 'mongodb', fields: ['Database Type', 'Host', 'Port', 'Database', 'Username', 'Password'] },
  ];
  it.each(cases)('$kind shows $fields', ({ kind, fields }) => {
    renderForm();
    chooseKind(kind);
    expect(labels()).toEqual(fields);
  });

  it('fills the default port of a kind and shows the DynamoDB endpoint of the region', () => {
    renderForm();
    expect((screen.getByLabelText('Port') as HTMLInputElement).value).toBe('3306');
    chooseKind('oracle');
    expect((screen.getByLabelText('Port') as HTMLInputElement).value).toBe('1521');
    chooseKind('dynamodb');
    fireEvent.change(screen.getByLabelText('AWS Region'), { target: { value: 'eu-central-1' } });
    const host = screen.getByLabelText('Host') as HTMLInputElement;
    expect(host.readOnly).toBe(true);
    expect(host.value).toBe('dynamodb.eu-central-1.amazonaws.com');
  });

  it('hides the credentials behind the Oracle proxy and marks overridden fields', () => {
    renderForm({ initial: { kind: 'oracle', port: '1521', oracleConnectionString: '(DESCRIPTION=...)' } });
    expect(labels()).toContain('Host (overridden)');
    fireEvent.click(screen.getByLabelText(/Connect through Zevrin PAM proxy/));
    expect(labels()).not.toContain('Username');
    expect(labels()).not.toContain('Password');
  });
});

describe('submitting', () => {
  it('sends the built request and keeps the server message on failure', async () => {
    const onSubmit = vi.fn(async (_req: ConnectRequest) => {
      const { ApiError } = await import('../api/errors');
      throw new ApiError(401, 'AUTH_FAILED', 'password authentication failed for user "u"');
    });
    renderForm({ onSubmit, initial: { kind: 'postgres', port: '5432' } });
    fireEvent.change(screen.getByLabelText('Host'), { target: { value: 'pg' } });
    fireEvent.change(screen.getByLabelText('Username'), { target: { value: 'u' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Connect' })));
    expect(onSubmit.mock.calls[0][0]).toMatchObject({ type: 'postgres', host: 'pg', port: 5432, username: 'u' });
    expect(screen.getByRole('alert').textContent).toBe('password authentication failed for user "u"');
    expect((screen.getByLabelText('Host') as HTMLInputElement).value).toBe('pg');
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('a cancelled connect says "Connection cancelled", never the server text', async () => {
    vi.useFakeTimers();
    const onSubmit = (_req: ConnectRequest, signal: AbortSignal) =>
      new Promise<void>((_, reject) => signal.addEventListener('abort', () => reject(new Error('socket closed by peer'))));
    renderForm({ onSubmit, initial: { host: 'h' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Connect' })));
    await act(async () => vi.advanceTimersByTimeAsync(2_100));
    const cancel = screen.getByRole('button', { name: '■ Cancel · 2s / 100s' });
    await act(async () => fireEvent.click(cancel));
    expect(screen.getByRole('alert').textContent).toBe('Connection cancelled');
  });

  it('shows the Oracle client card instead of the plain error', async () => {
    const { ApiError } = await import('../api/errors');
    renderForm({ initial: { kind: 'oracle', host: 'ora' }, onSubmit: async () => Promise.reject(new ApiError(500, 'ORACLE_CLIENT_MISSING', 'libclntsh not found')) });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Connect' })));
    const card = screen.getByTestId('oracle-client-card');
    expect(card.textContent).toContain('Oracle Instant Client is not installed');
    expect(card.textContent).not.toContain('libclntsh not found');
  });

  it('marks a reused saved password and sends its id', async () => {
    const { savedEntry } = await import('./saved');
    const saved = savedEntry({ id: 's9', databaseType: 'postgres', host: 'pg', username: 'u', hasPassword: true });
    const { sent } = renderForm({ initial: { kind: 'postgres', host: 'pg', port: '5432', username: 'u' }, savedRef: saved });
    expect((screen.getByLabelText('Password') as HTMLInputElement).placeholder).toBe('using saved password');
    expect(screen.getByText('Retrying with the saved password — type to override.')).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Connect' })));
    expect(sent[0].saved_password_id).toBe('s9');
  });
});

describe('SQL Server certificates', () => {
  it('validates by default and warns when validation is turned off', async () => {
    const { sent } = renderForm({ initial: { kind: 'mssql', host: 'sql', port: '1433' } });
    fireEvent.click(screen.getByRole('button', { name: 'Advanced…' }));
    const strict = screen.getByLabelText('Require strict certificate validation (Azure SQL / corp CA)') as HTMLInputElement;
    expect(strict.checked).toBe(true);
    expect(screen.queryByRole('note')).toBeNull();
    fireEvent.click(strict);
    expect(screen.getByRole('note').textContent).toContain('Certificate validation is off');
    fireEvent.click(screen.getByRole('button', { name: 'OK' }));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Connect' })));
    expect((sent[0].advanced_options as Record<string, unknown>).trust_server_certificate).toBe(true);
  });
});

describe('SQL Server token mode', () => {
  const tokenMode: Partial<FormState> = { kind: 'mssql', host: 'sql.example', port: '1433', mssqlAuthMode: 'aad_token' };

  it('cannot submit without a token', () => {
    renderForm({ initial: tokenMode });
    const submit = screen.getByRole('button', { name: 'Connect' }) as HTMLButtonElement;
    expect(submit.disabled).toBe(true);
    expect(submit.title).toBe('Sign in with Microsoft or paste an access token first');
    expect(screen.getByText('Sign in with Microsoft or paste an access token to connect.')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Access Token'), { target: { value: 'eyJ' } });
    expect(submit.disabled).toBe(false);
  });

  it('signs in with Microsoft, fills the token and submits by itself', async () => {
    vi.useFakeTimers();
    const requests: Recorded[] = [];
    fakeServer((r) => {
      requests.push(r);
      if (r.path === '/api/auth/entra/start') return { body: { data: { flow_id: 'f', auth_url: 'https://login.example', opened: true } } };
      if (r.path === '/api/auth/entra/poll') return { body: { data: { status: 'ready', token: 'tok-1', upn: 'ann@corp.example' } } };
      return undefined;
    });
    const sent: ConnectRequest[] = [];
    let finish: () => void = () => undefined;
    const onSubmit = (req: ConnectRequest) => {
      sent.push(req);
      return new Promise<void>((resolve) => (finish = resolve));
    };
    renderForm({ initial: tokenMode, onSubmit, desktop: true });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Sign in with Microsoft (opens in a new tab)' })));
    expect(screen.getByRole('button', { name: 'Cancel Microsoft sign-in' })).toBeTruthy();
    await act(async () => vi.advanceTimersByTimeAsync(2_100));
    expect(screen.getByText('Signed in as ann@corp.example — connecting…')).toBeTruthy();
    expect(sent).toHaveLength(1);
    expect(sent[0]).toMatchObject({ username: '', password: 'tok-1' });
    expect(requests.find((r) => r.path === '/api/auth/entra/start')?.body).toEqual({ open_browser: true });
    await act(async () => finish());
  });

  it('waits for the required fields after sign-in', async () => {
    vi.useFakeTimers();
    fakeServer((r) =>
      r.path === '/api/auth/entra/start'
        ? { body: { data: { flow_id: 'f', auth_url: 'https://x', opened: true } } }
        : r.path === '/api/auth/entra/poll'
          ? { body: { data: { status: 'ready', token: 't' } } }
          : undefined,
    );
    const onSubmit = vi.fn(async () => undefined);
    renderForm({ initial: { ...tokenMode, host: '' }, onSubmit });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Sign in with Microsoft (opens in a new tab)' })));
    await act(async () => vi.advanceTimersByTimeAsync(2_100));
    expect(screen.getByText('Signed in — complete the required fields to connect.')).toBeTruthy();
    expect(onSubmit).not.toHaveBeenCalled();
  });
});

describe('connection test', () => {
  it('shows latency, version and driver, dismissed with ×', async () => {
    fakeServer((r) => (r.path === '/api/connect/test' ? { body: { data: { ok: true, latency_ms: 7, server_version: 'PostgreSQL 15.6', driver_mode: 'thin' } } } : undefined));
    renderForm({ showTest: true, initial: { kind: 'postgres', host: 'pg', port: '5432' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Test Connection' })));
    const box = screen.getByTestId('test-result');
    expect(within(box).getByText('Connected (7 ms)')).toBeTruthy();
    expect(within(box).getByText('PostgreSQL 15.6')).toBeTruthy();
    expect(within(box).getByText('Driver: thin')).toBeTruthy();
    fireEvent.click(within(box).getByRole('button', { name: 'Dismiss' }));
    expect(screen.queryByTestId('test-result')).toBeNull();
  });
});

describe('browser storage', () => {
  it('keeps only the Oracle switches, never a password or token', async () => {
    renderForm({ rememberOracle: true, initial: { kind: 'oracle', host: 'ora', port: '1521' } });
    fireEvent.change(screen.getByLabelText('Password'), { target: { value: 'hunter2-secret' } });
    fireEvent.click(screen.getByLabelText(/Connect through Zevrin PAM proxy/));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Connect' })));
    const keys = Object.keys(window.localStorage);
    expect(keys.sort()).toEqual(Object.values(ORACLE_KEYS).sort());
    expect(window.localStorage.getItem(ORACLE_KEYS.useProxy)).toBe('1');
    const everything = [...keys.map((k) => window.localStorage.getItem(k)), ...Object.keys(window.sessionStorage).map((k) => window.sessionStorage.getItem(k))].join(' ');
    expect(everything).not.toContain('hunter2');
  });

  it('restores the remembered Oracle switches on the next visit', () => {
    window.localStorage.setItem(ORACLE_KEYS.useProxy, '1');
    window.localStorage.setItem(ORACLE_KEYS.driverMode, 'bogus');
    renderForm({ rememberOracle: true });
    chooseKind('oracle');
    expect((screen.getByLabelText(/Connect through Zevrin PAM proxy/) as HTMLInputElement).checked).toBe(true);
  });
});
