import { describe, expect, it } from 'vitest';
import { changeKind, initialFormState, type FormState } from './formState';
import { autoSaveBody, buildConnectRequest, missingToken, savedPasswordApplies } from './request';
import { savedEntry, type SavedConnection } from './saved';

const form = (patch: Partial<FormState>) => initialFormState(patch);

describe('connection request', () => {
  const pgWithTwoNodes = form({
    kind: 'postgres',
    host: 'pg1',
    port: '5432',
    extraNodes: [
      { host: 'pg2', port: '5433' },
      { host: 'pg3', port: '' },
    ],
    loadBalanceHosts: 'random',
  });

  const cases: Array<{ name: string; state: FormState; expect: Record<string, unknown>; absent?: string[] }> = [
    {
      name: 'PostgreSQL with two cluster nodes lists the primary first and leaves out empty ports',
      state: pgWithTwoNodes,
      expect: {
        hosts: [{ host: 'pg1', port: 5432 }, { host: 'pg2', port: 5433 }, { host: 'pg3' }],
        advanced_options: { driver: 'postgres', connect_timeout_secs: 30, load_balance_hosts: 'random' },
      },
    },
    {
      name: 'SQLite chosen after PostgreSQL with two nodes sends no hosts',
      state: { ...changeKind(pgWithTwoNodes, 'sqlite'), host: '/tmp/a.db' },
      expect: { type: 'sqlite', host: '/tmp/a.db', username: '', password: '', database: '' },
      absent: ['hosts', 'port', 'advanced_options', 'ssl_mode'],
    },
    {
      name: 'one blank extra node sends no hosts',
      state: form({ kind: 'postgres', host: 'pg1', port: '5432', extraNodes: [{ host: '   ', port: '5433' }] }),
      expect: { port: 5432 },
      absent: ['hosts'],
    },
    {
      name: 'Oracle through the proxy',
      state: form({ kind: 'oracle', host: 'ora', port: '1521', username: 'scott', password: 'tiger', oracleUseProxy: true, oracleDriverMode: 'thick' }),
      expect: {
        username: 'proxy',
        password: '',
        ssl_mode: 'disable',
        advanced_options: { driver: 'oracle', connect_timeout_secs: 30, driver_mode: 'thin', use_proxy_auth: true },
      },
    },
    {
      name: 'Oracle through the proxy with proxy TLS and a CA file',
      state: form({
        kind: 'oracle',
        host: 'ora',
        oracleUseProxy: true,
        oracleProxyUseSsl: true,
        oracleProxyCertMode: 'ca-file',
        oracleProxyCaPath: ' /ca.pem ',
      }),
      expect: {
        ssl_mode: 'require',
        advanced_options: {
          driver: 'oracle',
          connect_timeout_secs: 30,
          driver_mode: 'thin',
          use_proxy_auth: true,
          proxy_tls_verify: 'ca-file',
          proxy_tls_ca_path: '/ca.pem',
        },
      },
    },
    {
      name: 'Oracle direct keeps user, password and a chosen SSL mode and driver',
      state: form({ kind: 'oracle', host: 'ora', username: 'scott', password: 'tiger', oracleSslMode: 'disable', oracleDriverMode: 'thin' }),
      expect: { username: 'scott', password: 'tiger', ssl_mode: 'disable', advanced_options: { driver: 'oracle', connect_timeout_secs: 30, driver_mode: 'thin' } },
    },
    {
      name: 'MongoDB with TLS only',
      state: form({ kind: 'mongodb', host: 'mongo', port: '27017' }),
      expect: { ssl_mode: 'require' },
      absent: ['advanced_options'],
    },
    {
      name: 'MongoDB without TLS drops the TLS-only options',
      state: form({ kind: 'mongodb', host: 'mongo', mongoTls: false, mongoAllowInvalid: true, mongoCaCert: 'PEM', mongoReplicaSet: ' rs0 ' }),
      expect: { advanced_options: { driver: 'mongodb', replica_set: 'rs0' } },
      absent: ['ssl_mode'],
    },
    {
      name: 'SQL Server token mode sends the token as password and no user name',
      state: form({ kind: 'mssql', host: 'sql', port: '1433', username: 'left-over', password: 'eyJtoken', mssqlAuthMode: 'aad_token', strictCertValidation: false }),
      expect: { username: '', password: 'eyJtoken', advanced_options: { driver: 'mssql', connect_timeout_secs: 30, auth_mode: 'aad_token' } },
    },
    {
      name: 'SQL Server login validates certificates unless told otherwise',
      state: form({ kind: 'mssql', host: 'sql', username: 'sa', password: 'pw' }),
      expect: { advanced_options: { driver: 'mssql', connect_timeout_secs: 30 } },
    },
    {
      name: 'SQL Server with strict validation off trusts the certificate',
      state: form({ kind: 'mssql', host: 'sql', strictCertValidation: false, mssqlEncryptionDisabled: true, failoverPartner: ' mirror ' }),
      expect: {
        advanced_options: { driver: 'mssql', connect_timeout_secs: 30, failover_partner: 'mirror', encrypt: false, trust_server_certificate: true },
      },
    },
    {
      name: 'DynamoDB options only when set, trimmed',
      state: form({ kind: 'dynamodb', host: 'eu-west-1', port: '', dynamoEndpoint: ' http://localhost:4566 ' }),
      expect: { host: 'eu-west-1', advanced_options: { driver: 'dynamodb', endpoint_url: 'http://localhost:4566' } },
      absent: ['port'],
    },
    {
      name: 'Redshift carries no options',
      state: form({ kind: 'redshift', host: 'rs', port: '5439' }),
      expect: { port: 5439 },
      absent: ['advanced_options'],
    },
  ];

  it.each(cases)('$name', ({ state, expect: fields, absent = [] }) => {
    const req = buildConnectRequest(state);
    expect(req).toMatchObject(fields);
    for (const [key, value] of Object.entries(fields)) expect(req[key]).toEqual(value);
    for (const key of absent) expect(req).not.toHaveProperty(key);
  });

  it('token mode without a token cannot be submitted', () => {
    expect(missingToken(form({ kind: 'mssql', mssqlAuthMode: 'aad_token', password: '  ' }))).toBe(true);
    expect(missingToken(form({ kind: 'mssql', mssqlAuthMode: 'aad_token', password: 't' }))).toBe(false);
    expect(missingToken(form({ kind: 'mssql', mssqlAuthMode: 'sql_server', password: '' }))).toBe(false);
  });
});

describe('automatic save', () => {
  const cases: Array<{ name: string; state: FormState; expect: Record<string, unknown>; absent: string[] }> = [
    {
      name: 'DynamoDB keeps the endpoint and never the session token',
      state: form({ kind: 'dynamodb', host: 'us-east-1', port: '', username: 'AKIA', password: 'secret', dynamoSessionToken: 'sts', dynamoEndpoint: 'http://x:4566' }),
      expect: { name: 'dynamodb — us-east-1', password: 'secret', advanced_options: { driver: 'dynamodb', endpoint_url: 'http://x:4566' } },
      absent: ['port'],
    },
    {
      name: 'DynamoDB with only a session token saves no options',
      state: form({ kind: 'dynamodb', host: 'us-east-1', port: '', dynamoSessionToken: 'sts' }),
      expect: {},
      absent: ['advanced_options', 'password'],
    },
    {
      name: 'SQL Server token mode saves no password',
      state: form({ kind: 'mssql', host: 'sql', database: 'app', password: 'eyJtoken', mssqlAuthMode: 'aad_token' }),
      expect: { name: 'mssql — sql/app', username: '' },
      absent: ['password'],
    },
    {
      name: 'Oracle through the proxy saves no password',
      state: form({ kind: 'oracle', host: 'ora', password: 'x', oracleUseProxy: true }),
      expect: { username: 'proxy', ssl_mode: 'disable' },
      absent: ['password'],
    },
    {
      name: 'SQLite is named after the file',
      state: form({ kind: 'sqlite', host: '/data/shop/music.db', port: '' }),
      expect: { name: 'SQLite — music.db', database_type: 'sqlite', username: '' },
      absent: ['password', 'port'],
    },
    {
      name: 'PostgreSQL keeps its password, hosts and options',
      state: form({ kind: 'postgres', host: 'pg', port: '5432', database: 'app', username: 'u', password: 'p', extraNodes: [{ host: 'pg2', port: '' }] }),
      expect: {
        name: 'postgres — pg/app',
        port: 5432,
        password: 'p',
        hosts: [{ host: 'pg', port: 5432 }, { host: 'pg2' }],
        advanced_options: { driver: 'postgres', connect_timeout_secs: 30 },
      },
      absent: [],
    },
  ];

  it.each(cases)('$name', ({ state, expect: fields, absent }) => {
    const body = autoSaveBody(state);
    for (const [key, value] of Object.entries(fields)) expect(body[key]).toEqual(value);
    for (const key of absent) expect(body).not.toHaveProperty(key);
  });
});

describe('saved-password reuse', () => {
  const saved = savedEntry({ id: 's1', name: 'prod', databaseType: 'postgres', host: 'pg', database: 'app', username: 'u', hasPassword: true });
  const base = form({ kind: 'postgres', host: 'pg', port: '5432', username: 'u', database: 'other' });

  const cases: Array<{ name: string; state: FormState; saved?: Partial<SavedConnection>; applies: boolean }> = [
    { name: 'same account, default port on both sides', state: base, applies: true },
    { name: 'empty port compares as the default', state: { ...base, port: '' }, saved: { port: 5432 }, applies: true },
    { name: 'a typed password wins', state: { ...base, password: 'x' }, applies: false },
    { name: 'vault record', state: base, saved: { fromVault: true }, applies: false },
    { name: 'no stored password', state: base, saved: { hasPassword: false }, applies: false },
    { name: 'other host', state: { ...base, host: 'pg2' }, applies: false },
    { name: 'other port', state: { ...base, port: '6432' }, applies: false },
    { name: 'other user', state: { ...base, username: 'v' }, applies: false },
    { name: 'other kind', state: { ...base, kind: 'redshift' }, applies: false },
    {
      name: 'Oracle through the proxy',
      state: form({ kind: 'oracle', host: 'pg', port: '1521', username: 'u', oracleUseProxy: true }),
      saved: { databaseType: 'oracle' },
      applies: false,
    },
    {
      name: 'SQL Server Entra password mode',
      state: form({ kind: 'mssql', host: 'pg', port: '1433', username: 'u', mssqlAuthMode: 'aad_password' }),
      saved: { databaseType: 'mssql' },
      applies: false,
    },
    {
      name: 'SQL Server login',
      state: form({ kind: 'mssql', host: 'pg', port: '1433', username: 'u' }),
      saved: { databaseType: 'mssql' },
      applies: true,
    },
  ];

  it.each(cases)('$name', ({ state, saved: patch, applies }) => {
    expect(savedPasswordApplies(state, { ...saved, ...patch })).toBe(applies);
    expect(buildConnectRequest(state, applies ? 's1' : null).saved_password_id).toBe(applies ? 's1' : undefined);
  });
});
