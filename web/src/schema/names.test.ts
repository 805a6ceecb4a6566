import { describe, expect, it } from 'vitest';
import type { SessionSummary } from '../api/types';
import { buildConnection, type OpenConnection } from '../stores/connection';
import { filterTree, keepsDatabasesApart, qualifiedName, quoteName, schemaErrorText, splitDatabases, treeRoot } from './names';

describe('schema tree names', () => {
  it.each([
    { type: 'mysql', name: 'we`ird', want: '`we``ird`' },
    { type: 'MariaDB', name: 'a`b', want: '`a``b`' },
    { type: 'mssql', name: 'x]y', want: '[x]]y]' },
    { type: 'sqlserver', name: 'plain', want: '[plain]' },
    { type: 'postgres', name: 'say "hi"', want: '"say ""hi"""' },
    { type: 'sqlite', name: 't', want: '"t"' },
  ])('$type quotes $name as $want', ({ type, name, want }) => {
    expect(quoteName(name, type)).toBe(want);
  });

  const apart = { capabilities: { has_separate_databases_and_schemas: true } } as unknown as OpenConnection['metadata'];
  const together = { capabilities: { has_separate_databases_and_schemas: false } } as unknown as OpenConnection['metadata'];
  it.each([
    // The database is one of the schemas: the top row is the server.
    {
      databaseType: 'mysql',
      currentDatabase: 'Chinook',
      host: '127.0.0.1',
      schemas: ['Chinook', 'information_schema'],
      metadata: together,
      want: { label: '127.0.0.1', server: true },
    },
    { databaseType: 'mysql', currentDatabase: 'gone', host: 'db', schemas: ['app'], metadata: together, want: { label: 'gone', server: false } },
    { databaseType: 'postgres', currentDatabase: 'public', host: 'pg', schemas: ['public'], metadata: apart, want: { label: 'public', server: false } },
    { databaseType: 'postgres', currentDatabase: 'shop', host: 'pg', schemas: ['public'], metadata: apart, want: { label: 'shop', server: false } },
    {
      databaseType: 'sqlite',
      currentDatabase: 'main',
      host: '/srv/data/Chinook.sqlite',
      schemas: ['main'],
      metadata: together,
      want: { label: 'Chinook.sqlite', title: '/srv/data/Chinook.sqlite', server: false },
    },
  ])('the top row of a $databaseType tree on $currentDatabase is $want.label', ({ want, ...s }) => {
    expect(treeRoot({ ...s, label: `${s.databaseType}://${s.host}/${s.currentDatabase}` })).toMatchObject(want);
  });

  it('joins the parts a row has', () => {
    expect(qualifiedName([null, 'public', 'orders', 'id'], 'postgres')).toBe('"public"."orders"."id"');
    expect(qualifiedName(['shop', 'dbo', 'orders'], 'mssql')).toBe('[shop].[dbo].[orders]');
  });

  it.each([
    { type: 'mssql', names: ['sales', 'master', 'tempdb', 'Model', 'msdb', 'app'], user: ['sales', 'app'], system: ['master', 'tempdb', 'Model', 'msdb'] },
    { type: 'postgres', names: ['app', 'rdsadmin'], user: ['app'], system: ['rdsadmin'] },
    { type: 'mysql', names: ['mysql', 'app'], user: ['mysql', 'app'], system: [] },
  ])('$type lists system databases apart', ({ type, names, user, system }) => {
    expect(splitDatabases(names, type)).toEqual({ user, system });
  });

  it('the schema-switch alert names the requested schema, then the one still in use', () => {
    expect(schemaErrorText({ schema: 'sales', appliedSchema: 'public', message: 'permission denied' })).toBe(
      'Couldn\'t switch to "sales" (still using "public"): permission denied',
    );
    expect(schemaErrorText({ schema: 'sales', appliedSchema: 'sales', message: 'x' })).toBe('Couldn\'t switch to "sales": x');
  });

  it.each([
    { filter: 'sales', want: { sales: ['orders', 'people'] } },
    { filter: 'ORD', want: { sales: ['orders'], public: ['orders_archive'] } },
    { filter: '  ', want: { sales: ['orders', 'people'], public: ['orders_archive', 'x'] } },
    { filter: 'nothing', want: {} },
  ])('filter "$filter"', ({ filter, want }) => {
    const tree = [
      { name: 'sales', tables: [{ name: 'orders' }, { name: 'people' }] },
      { name: 'public', tables: [{ name: 'orders_archive' }, { name: 'x' }] },
    ];
    expect(Object.fromEntries(filterTree(tree, filter).map((s) => [s.name, (s.shown ?? []).map((t) => t.name)]))).toEqual(want);
  });
});

describe('database selector', () => {
  // Metadata as the /session answer carries it: the flag is one of the capabilities.
  const capabilities = (separate: boolean) => ({
    supports_schemas: true,
    supports_database_switch: true,
    supports_create_table: true,
    supports_foreign_keys: true,
    has_separate_databases_and_schemas: separate,
  });
  const cases: Array<{ name: string; metadata: SessionSummary['metadata']; want: boolean }> = [
    { name: 'a server that keeps them apart', metadata: { database_type: 'mssql', type_definitions: [], operators: [], capabilities: capabilities(true) }, want: true },
    { name: 'a server that does not', metadata: { database_type: 'postgres', type_definitions: [], operators: [], capabilities: capabilities(false) }, want: false },
    { name: 'no metadata yet', metadata: {}, want: false },
    { name: 'a session answer without metadata', metadata: undefined, want: false },
  ];
  it.each(cases)('$name', ({ metadata, want }) => {
    const session = buildConnection({ database_type: 'mssql', host: 'h', database: 'd', schemas: ['dbo'], metadata }, 'manual:x');
    expect(keepsDatabasesApart(session.metadata)).toBe(want);
  });
});
