import { describe, expect, it } from 'vitest';
import { savedEntry, type SavedConnection } from '../connect/saved';
import { detailLine, pickerFilter, pickerOrder, tabCounts } from './picker';

const entry = (patch: Partial<SavedConnection>) => savedEntry({ id: 'x', databaseType: 'postgres', ...patch });

const list = [
  entry({ id: 'old', name: 'Billing', host: 'pg.internal', database: 'billing', username: 'ann', updatedAt: '2025-01-01T00:00:00Z' }),
  entry({ id: 'new', name: 'Shop', databaseType: 'mysql', host: 'maria.local', database: 'shop', username: 'bob', updatedAt: '2026-03-01T00:00:00Z' }),
  entry({
    id: 'vault',
    name: 'Warehouse',
    databaseType: 'mssql',
    host: 'sql.corp',
    database: 'wh',
    fromVault: true,
    vaultName: 'Finance',
    recordUid: 'Rk3_uid',
    updatedAt: '2025-06-01T00:00:00Z',
  }),
  entry({ id: 'undated', name: 'Scratch', databaseType: 'sqlite', host: '/tmp/s.db' }),
];

describe('picker', () => {
  it('puts the current connection first, then the newest', () => {
    expect(pickerOrder(list, null).map((c) => c.id)).toEqual(['new', 'vault', 'old', 'undated']);
    expect(pickerOrder(list, 'old').map((c) => c.id)).toEqual(['old', 'new', 'vault', 'undated']);
  });

  const searches: Array<{ query: string; tab?: 'all' | 'local' | 'vault'; current?: string; ids: string[] }> = [
    { query: '', ids: ['old', 'new', 'vault', 'undated'] },
    { query: 'SHOP', ids: ['new'] },
    { query: 'maria shop', ids: ['new'] },
    { query: 'maria billing', ids: [] },
    { query: 'finance', ids: ['vault'] },
    { query: 'rk3_UID', ids: ['vault'] },
    { query: 'mssql', ids: ['vault'] },
    { query: 'ann', ids: ['old'] },
    { query: '  wh  ', ids: ['vault'] },
    { query: 'zzz', current: 'undated', ids: ['undated'] },
    { query: '', tab: 'vault', ids: ['vault'] },
    { query: '', tab: 'local', ids: ['old', 'new', 'undated'] },
    { query: '', tab: 'vault', current: 'old', ids: ['old', 'vault'] },
  ];
  it.each(searches)('search "$query" on $tab keeps $ids', ({ query, tab = 'all', current = null, ids }) => {
    expect(pickerFilter(list, query, tab, current).map((c) => c.id)).toEqual(ids);
  });

  it('counts all, local and vault entries', () => {
    expect(tabCounts(list)).toEqual({ all: 4, local: 3, vault: 1 });
  });

  const details: Array<[Partial<SavedConnection>, string]> = [
    [{ databaseType: 'mssql', username: 'sa', advancedOptions: { driver: 'mssql', auth_mode: 'aad_token' } }, 'sa · Entra ID'],
    [{ databaseType: 'mssql', username: 'u', advancedOptions: { driver: 'mssql', auth_mode: 'aad_password' } }, 'u · Entra ID Password'],
    [{ databaseType: 'mssql', username: 'CORP\\ann' }, 'CORP\\ann · NTLM'],
    [{ databaseType: 'mssql', username: 'CORP\\ann', advancedOptions: { driver: 'mssql' } }, 'CORP\\ann'],
    [{ databaseType: 'postgres', username: 'a@b' }, 'a@b'],
    [{ fromVault: true, recordUid: 'R1', username: 'x' }, 'x · UID R1'],
  ];
  it.each(details)('detail line of %o', (patch, line) => {
    expect(detailLine(entry(patch))).toBe(line);
  });
});
