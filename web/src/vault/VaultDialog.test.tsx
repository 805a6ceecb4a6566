import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAppStore } from '../stores/app';
import { fakeServer } from '../test/fakeServer';
import { resetStores } from '../test/resetStores';
import { VaultDialog } from './VaultDialog';

beforeEach(() => {
  resetStores();
  useAppStore.setState({ standalone: true });
});
afterEach(() => vi.unstubAllGlobals());

const vault = { vault_id: 'V1', name: '<b>Eng</b>', hostname: 'us.example', device_id: 'd' };
const record = (id: string, vaultId: string) => ({ id, name: id, database_type: 'postgres', source: 'vault', vault: { vault_id: vaultId, vault_name: 'x', record_uid: id } });

async function attach(name: string, token: string) {
  fireEvent.change(screen.getByLabelText('Vault name'), { target: { value: name } });
  fireEvent.change(screen.getByLabelText('ZSM token or base64 configuration'), { target: { value: token } });
  await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Connect' })));
}

describe('vault dialog', () => {
  it.each([
    { name: '', token: 'US:abc' },
    { name: 'Eng', token: '   ' },
  ])('refuses a blank name or token ($name / $token) without a request', async ({ name, token }) => {
    const server = fakeServer(() => undefined);
    render(<VaultDialog publicRoutes onClose={() => undefined} />);
    await attach(name, token);
    expect(screen.getByRole('alert').textContent).toBe('Name and token are required.');
    expect(server.paths().some((p) => p.includes('zevrin-vault'))).toBe(false);
  });

  it.each([
    {
      what: 'counts the new vault records',
      list: { status: 200, body: { data: [record('r1', 'V1'), record('r2', 'V1'), record('r3', 'OTHER')] } },
      text: 'Added 2 connection profiles from "<b>Eng</b>".',
    },
    {
      what: 'tolerates a failed count',
      list: { status: 500, body: { error: { code: 'INTERNAL', message: 'no' } } },
      text: 'Connected to "<b>Eng</b>". Your vault\'s database records will appear in the saved connections list.',
    },
  ])('$what and reports the vault on close', async ({ list, text }) => {
    const server = fakeServer((r) => {
      if (r.path === '/api/zevrin-vault-public') return { body: { data: vault } };
      if (r.path === '/api/connections/saved-public') return list;
      return undefined;
    });
    const onClose = vi.fn();
    render(<VaultDialog publicRoutes onClose={onClose} />);
    await attach(' <b>Eng</b> ', ' US:secret-token ');
    expect(server.requests.find((r) => r.path === '/api/zevrin-vault-public')?.body).toEqual({ name: '<b>Eng</b>', token: 'US:secret-token' });
    // The name shows as text, not markup.
    expect((await screen.findByTestId('vault-added')).textContent).toBe(text);
    expect(document.querySelector('[data-testid="vault-added"] b')).toBeNull();
    expect(screen.getByText('Server: us.example')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Done' }));
    expect(onClose).toHaveBeenCalledWith(expect.objectContaining({ vaultId: 'V1' }));
  });

  it('shows the server message of a refused token and keeps the form', async () => {
    fakeServer((r) => (r.path === '/api/zevrin-vault' ? { status: 400, body: { error: { code: 'VAULT', message: 'The one-time token was already used' } } } : undefined));
    render(<VaultDialog publicRoutes={false} onClose={() => undefined} />);
    await attach('Eng', 'US:used');
    expect((await screen.findByRole('alert')).textContent).toBe('The one-time token was already used');
    expect((screen.getByLabelText('ZSM token or base64 configuration') as HTMLTextAreaElement).value).toBe('US:used');
  });
});
