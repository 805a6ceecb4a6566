import { describe, expect, it } from 'vitest';
import { savedEntry, type SavedConnection } from '../../connect/saved';
import { buildConnection } from '../../stores/connection';
import { activeSavedId, addedText, countLabel, matchCount, currentConnectionName, editorBody, editorFor, editorKindChange, vaultDetail, visibleConnections } from './rules';

const list: SavedConnection[] = [
  savedEntry({ id: 'a', name: 'Orders prod', databaseType: 'postgres', host: 'pg1.example', port: 5432, database: 'orders', username: 'app', updatedAt: '2026-01-01T00:00:00Z' }),
  savedEntry({ id: 'b', name: 'Billing', databaseType: 'mysql', host: 'my.example', port: 3306, database: 'billing', username: 'root', updatedAt: '2026-03-01T00:00:00Z' }),
  savedEntry({ id: 'c', name: 'Local file', databaseType: 'sqlite', host: '/tmp/x.db', updatedAt: '2026-02-01T00:00:00Z' }),
  savedEntry({ id: 'v', name: 'Vault PG', databaseType: 'postgres', host: 'vault-pg', fromVault: true, vaultId: 'V1', vaultName: 'Eng', updatedAt: '2025-01-01T00:00:00Z' }),
];

describe('saved-connection list', () => {
  it.each([
    { filter: '', active: null, tab: 'all', ids: ['b', 'c', 'a', 'v'] },
    { filter: '', active: 'a', tab: 'all', ids: ['a', 'b', 'c', 'v'] },
    { filter: 'ORDERS', active: null, tab: 'all', ids: ['a'] },
    { filter: 'postgres prod', active: null, tab: 'all', ids: ['a'] },
    { filter: 'postgres billing', active: null, tab: 'all', ids: [] },
    { filter: 'eng', active: null, tab: 'all', ids: ['v'] },
    { filter: 'sqlite', active: 'a', tab: 'all', ids: ['a', 'c'] },
    { filter: '  ', active: null, tab: 'vault', ids: ['v'] },
    { filter: '', active: 'v', tab: 'local', ids: ['b', 'c', 'a'] },
  ] as const)('filter "$filter" with active $active on $tab lists $ids', ({ filter, active, tab, ids }) => {
    expect(visibleConnections(list, filter, active, tab).map((c) => c.id)).toEqual(ids);
  });

  it.each([
    { filter: 'sqlite', tab: 'all', n: 1 },
    { filter: 'postgres', tab: 'all', n: 2 },
    { filter: 'postgres', tab: 'local', n: 1 },
    { filter: 'nothing', tab: 'all', n: 0 },
  ] as const)('"$filter" on $tab matches $n, whatever stays listed', ({ filter, tab, n }) => {
    expect(matchCount(list, filter, tab)).toBe(n);
  });

  it('counts matches of the total only while filtering', () => {
    expect(countLabel(2, 4, 'pg')).toBe('2 of 4');
    expect(countLabel(4, 4, ' ')).toBe('4 saved');
  });

  const session = (tag: string, fields: Record<string, unknown>, extras: { port?: number; username?: string } = {}) =>
    buildConnection({ connection_id: 'c_1', schemas: [], ...fields }, tag, extras);

  it.each([
    { what: 'by its tag', s: session('saved:b', { database_type: 'postgres', host: 'elsewhere', database: 'x' }), id: 'b' },
    {
      what: 'by identity when the tag names no listed entry',
      s: session('saved:gone', { database_type: 'postgres', host: 'pg1.example', database: 'orders' }, { port: 5432, username: 'app' }),
      id: 'a',
    },
    {
      what: 'not when the database differs',
      s: session('manual', { database_type: 'postgres', host: 'pg1.example', database: 'other' }, { port: 5432, username: 'app' }),
      id: null,
    },
    { what: 'not without a session', s: null, id: null },
  ])('finds the active connection $what', ({ s, id }) => {
    expect(activeSavedId(list, s)).toBe(id);
  });

  it('offers the session label without its kind, or a default', () => {
    expect(currentConnectionName(session('manual', { database_type: 'postgres', host: 'h', database: 'd' }))).toBe('h/d');
    expect(currentConnectionName(null)).toBe('My Connection');
  });
});

describe('connection editor body', () => {
  const mssql = savedEntry({
    id: 'm',
    name: 'Azure',
    databaseType: 'mssql',
    host: 'sql.example',
    port: 1433,
    database: 'app',
    username: 'sa',
    hasPassword: true,
    sslMode: 'require',
    advancedOptions: { driver: 'mssql', failover_partner: 'mirror' },
  });
  const pg = savedEntry({
    id: 'p',
    name: 'Cluster',
    databaseType: 'postgres',
    host: 'pg1',
    port: 5432,
    database: 'db',
    username: 'u',
    hosts: [
      { host: 'pg1', port: 5432 },
      { host: 'pg2', port: 5433 },
    ],
    advancedOptions: { driver: 'postgres', target_session_attrs: 'read-write', load_balance_hosts: 'random' },
  });

  it('SQL Server login to token mode drops the user name and the password, keeps the stored options', () => {
    const state = editorFor(mssql);
    expect(state.form.mssqlAuthMode).toBe('sql_server');
    state.form = { ...state.form, mssqlAuthMode: 'aad_token', password: 'typed' };
    const body = editorBody(state, mssql);
    expect(body).toMatchObject({ id: 'm', username: '', ssl_mode: 'require', advanced_options: { driver: 'mssql', failover_partner: 'mirror', auth_mode: 'aad_token' } });
    expect(body).not.toHaveProperty('password');
  });

  it.each([
    { user: 'CORP\\ann', mode: 'windows' },
    { user: 'ann', mode: 'sql_server' },
  ])('SQL Server without a stored mode starts in $mode for user $user', ({ user, mode }) => {
    expect(editorFor({ ...mssql, username: user, advancedOptions: {} }).form.mssqlAuthMode).toBe(mode);
  });

  it('SQL Server login sends no options when only the driver is left', () => {
    const bare = { ...mssql, advancedOptions: { driver: 'mssql', auth_mode: 'windows' } };
    const state = editorFor(bare);
    state.form = { ...state.form, mssqlAuthMode: 'sql_server' };
    expect(editorBody(state, bare)).not.toHaveProperty('advanced_options');
  });

  it('reads the stored PostgreSQL options and extra nodes and sends them back', () => {
    const body = editorBody(editorFor(pg), pg);
    expect(body.hosts).toEqual([
      { host: 'pg1', port: 5432 },
      { host: 'pg2', port: 5433 },
    ]);
    expect(body.advanced_options).toEqual({ driver: 'postgres', target_session_attrs: 'read-write', load_balance_hosts: 'random' });
  });

  it('a kind change drops stored options, extra nodes and connection fields', () => {
    const changed = editorKindChange(editorFor(pg), 'mysql');
    changed.form = { ...changed.form, host: 'my', database: 'shop' };
    const body = editorBody(changed, pg);
    expect(body).toMatchObject({ database_type: 'mysql', port: 3306, username: '' });
    expect(body).not.toHaveProperty('hosts');
    expect(body).not.toHaveProperty('advanced_options');
  });

  it('names an unnamed connection after its kind and host or database; SQLite sends no user or port', () => {
    const state = editorFor(null);
    state.form = { ...state.form, kind: 'sqlite', host: '/data/app.db', port: '', username: 'ignored', password: '' };
    const body = editorBody(state, null);
    expect(body).toEqual({ name: 'SQLite - /data/app.db', database_type: 'sqlite', host: '/data/app.db', database: '', username: '' });
    const pgState = editorFor(null);
    pgState.form = { ...editorKindChange(pgState, 'postgres').form, database: 'only-db', password: 'pw' };
    expect(editorBody(pgState, null)).toMatchObject({ name: 'PostgreSQL - only-db', port: 5432, password: 'pw' });
  });
});

describe('vault texts', () => {
  it.each([
    { count: 1, text: 'Added 1 connection profile from "Eng".' },
    { count: 2, text: 'Added 2 connection profiles from "Eng".' },
    { count: null, text: 'Connected to "Eng". Your vault\'s database records will appear in the saved connections list.' },
  ])('after adding with count $count', ({ count, text }) => {
    expect(addedText('Eng', count)).toBe(text);
  });

  it('shows the host, six characters of the device id and the record count', () => {
    expect(vaultDetail({ vaultId: 'V', name: 'Eng', hostname: 'us.example', deviceId: 'abcdefghij' }, 1)).toBe('us.example · Device ID: abcdef · 1 record');
    expect(vaultDetail({ vaultId: 'V', name: 'Eng', hostname: 'us.example', deviceId: '' }, 3)).toBe('us.example · 3 records');
  });
});
