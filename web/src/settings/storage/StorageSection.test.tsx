import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAppStore } from '../../stores/app';
import { fakeServer, type Recorded } from '../../test/fakeServer';
import { resetStores } from '../../test/resetStores';
import { StorageSection } from './StorageSection';

beforeEach(() => {
  resetStores();
  useAppStore.setState({ standalone: true, desktop: true });
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const vaults = { data: [{ vault_id: 'V1', name: 'Eng', hostname: 'us.example', device_id: 'dev' }] };

function storageServer(folders: unknown[], extra: (r: Recorded) => ReturnType<Parameters<typeof fakeServer>[0]> = () => undefined) {
  return fakeServer((r) => {
    const answer = extra(r);
    if (answer) return answer;
    if (r.path === '/api/storage/vault' && r.method === 'GET') return { body: { data: null } };
    if (r.path === '/api/zevrin-vault-public') return { body: vaults };
    if (r.path === '/api/storage/vault/folders') return { body: { data: folders } };
    return undefined;
  });
}

async function chooseVault() {
  render(<StorageSection onConnectVault={() => undefined} />);
  const select = await screen.findByLabelText('Vault');
  await act(async () => fireEvent.change(select, { target: { value: 'V1' } }));
}

const saveButton = () => screen.getByRole('button', { name: 'Save to Zevrin Vault' }) as HTMLButtonElement;

describe('storage set-up', () => {
  it('a vault whose only folder is nested keeps the save disabled and shows the alert', async () => {
    storageServer([{ folder_uid: 'D1', name: 'Drive', is_zevrin_drive: true }]);
    await chooseVault();
    expect((await screen.findByTestId('nested-alert')).textContent).toContain('Nested Shared Subfolders not yet supported.');
    expect(screen.getByRole('option', { name: 'Drive (Nested Shared Subfolder — not supported)' })).toHaveProperty('disabled', true);
    expect(saveButton().disabled).toBe(true);
  });

  it('a vault with one usable folder preselects it and saves it', async () => {
    const server = storageServer([{ folder_uid: 'F1', name: 'Shared DBs' }], (r) =>
      r.path === '/api/storage/vault' && r.method === 'POST'
        ? {
            body: {
              data: {
                vault_id: 'V1',
                vault_name: 'Eng',
                folder_uid: 'F9',
                record_type_default: 'pam_database',
                last_sync_report: { pushed: 2, updated: 0, deleted: 0, errors: [] },
              },
            },
          }
        : undefined,
    );
    await chooseVault();
    expect(((await screen.findByLabelText('Folder')) as HTMLSelectElement).value).toBe('F1');
    fireEvent.click(screen.getByRole('button', { name: 'PAM Database' }));
    await act(async () => fireEvent.click(saveButton()));
    expect(server.requests.find((r) => r.method === 'POST' && r.path === '/api/storage/vault')?.body).toEqual({
      vault_id: 'V1',
      parent_folder_uid: 'F1',
      record_type_default: 'pam_database',
    });
    expect((await screen.findByTestId('sync-report')).textContent).toBe('Last sync: pushed 2, updated 0, deleted 0');
    expect(screen.getByText('folder UID: F9')).toBeTruthy();
  });

  it('a failed configuration keeps the form and shows the message', async () => {
    storageServer([{ folder_uid: 'F1', name: 'Shared DBs' }], (r) =>
      r.path === '/api/storage/vault' && r.method === 'POST' ? { status: 502, body: { error: { code: 'VAULT', message: 'folder is read-only' } } } : undefined,
    );
    await chooseVault();
    await screen.findByLabelText('Folder');
    await act(async () => fireEvent.click(saveButton()));
    expect((await screen.findByRole('alert')).textContent).toBe('folder is read-only');
    expect(screen.getByTestId('storage-setup')).toBeTruthy();
  });
});

describe('sync progress', () => {
  it('shows "k of n" while the server reports a total and drops it when the total is 0', async () => {
    let progress = { in_progress: true, completed: 3, total: 12 };
    let finish: (v: { body: unknown }) => void = () => undefined;
    const server = fakeServer((r) => {
      if (r.path === '/api/storage/vault') return { body: { data: { vault_id: 'V1', vault_name: 'Eng', folder_uid: 'F1', record_type_default: 'database_credentials' } } };
      if (r.path === '/api/zevrin-vault-public') return { body: vaults };
      if (r.path === '/api/storage/sync') return new Promise((resolve) => (finish = resolve));
      if (r.path === '/api/storage/sync/progress') return { body: { data: progress } };
      return undefined;
    });
    render(<StorageSection onConnectVault={() => undefined} />);
    const sync = await screen.findByTestId('sync-now');
    await act(async () => fireEvent.click(sync));
    expect((await screen.findByTestId('sync-now')).textContent).toBe('Syncing… 3 of 12');
    progress = { in_progress: true, completed: 0, total: 0 };
    await screen.findByText('Syncing…', {}, { timeout: 5000 });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Cancel' })));
    await vi.waitFor(() => expect(server.paths()).toContain('POST /api/storage/sync/cancel'));
    await act(async () => finish({ body: { data: { pushed: 1, updated: 0, deleted: 0, errors: ['slow'] } } }));
    expect((await screen.findByTestId('sync-report')).textContent).toBe('Last sync: pushed 1, updated 0, deleted 0 · 1 warning');
    expect((screen.getByTestId('sync-now') as HTMLButtonElement).disabled).toBe(false);
  });
});
