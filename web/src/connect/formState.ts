import { defaultPortText, type DbKind } from './kinds';

export type MssqlAuthMode = 'sql_server' | 'windows' | 'aad_token' | 'aad_password';
export type OracleDriverMode = 'auto' | 'thin' | 'thick';
export type OracleSslMode = 'auto' | 'disable' | 'require';
export type ProxyCertMode = 'self-signed' | 'ca-file' | 'none';

export interface ClusterNode {
  host: string;
  port: string;
}

export interface FormState {
  kind: DbKind;
  host: string;
  port: string;
  username: string;
  password: string;
  database: string;
  extraNodes: ClusterNode[];
  targetSession: string;
  loadBalanceHosts: string;
  mssqlAuthMode: MssqlAuthMode;
  failoverPartner: string;
  multiSubnetFailover: boolean;
  mssqlEncryptionDisabled: boolean;
  // On by default: a SQL Server certificate is validated unless the user opts out.
  strictCertValidation: boolean;
  oracleLoadBalance: boolean;
  oracleDriverMode: OracleDriverMode;
  oracleSslMode: OracleSslMode;
  oracleConnectionString: string;
  oracleUseProxy: boolean;
  oracleProxyUseSsl: boolean;
  oracleProxyCertMode: ProxyCertMode;
  oracleProxyCaPath: string;
  mongoReplicaSet: string;
  mongoTls: boolean;
  mongoCaCert: string;
  mongoAllowInvalid: boolean;
  dynamoSessionToken: string;
  dynamoEndpoint: string;
  connectTimeoutSecs: number;
}

export const DEFAULT_CONNECT_TIMEOUT_SECS = 30;

export function initialFormState(overrides: Partial<FormState> = {}): FormState {
  return {
    kind: 'mysql',
    host: '',
    port: '3306',
    username: '',
    password: '',
    database: '',
    extraNodes: [],
    targetSession: '',
    loadBalanceHosts: '',
    mssqlAuthMode: 'sql_server',
    failoverPartner: '',
    multiSubnetFailover: false,
    mssqlEncryptionDisabled: false,
    strictCertValidation: true,
    oracleLoadBalance: false,
    oracleDriverMode: 'auto',
    oracleSslMode: 'auto',
    oracleConnectionString: '',
    oracleUseProxy: false,
    oracleProxyUseSsl: false,
    oracleProxyCertMode: 'self-signed',
    oracleProxyCaPath: '',
    mongoReplicaSet: '',
    mongoTls: true,
    mongoCaCert: '',
    mongoAllowInvalid: false,
    dynamoSessionToken: '',
    dynamoEndpoint: '',
    connectTimeoutSecs: DEFAULT_CONNECT_TIMEOUT_SECS,
    ...overrides,
  };
}

export function isEntraMode(mode: MssqlAuthMode): boolean {
  return mode === 'aad_token' || mode === 'aad_password';
}

export function usesOracleProxy(s: FormState): boolean {
  return s.kind === 'oracle' && s.oracleUseProxy;
}

// A new kind starts from its default port and empty connection fields; the
// options of other kinds do not carry over.
export function changeKind(s: FormState, kind: DbKind, resetProxy = false): FormState {
  const fresh = initialFormState();
  const next: FormState = {
    ...s,
    kind,
    port: defaultPortText(kind),
    host: '',
    database: '',
    username: '',
    password: '',
    oracleConnectionString: '',
    mongoReplicaSet: fresh.mongoReplicaSet,
    mongoTls: fresh.mongoTls,
    mongoCaCert: fresh.mongoCaCert,
    mongoAllowInvalid: fresh.mongoAllowInvalid,
    dynamoSessionToken: fresh.dynamoSessionToken,
    dynamoEndpoint: fresh.dynamoEndpoint,
  };
  if (kind !== 'postgres') {
    next.extraNodes = [];
    next.loadBalanceHosts = '';
  }
  if (kind !== 'mssql') next.mssqlAuthMode = 'sql_server';
  if (resetProxy && kind !== 'oracle') {
    next.oracleUseProxy = false;
    next.oracleProxyUseSsl = false;
    next.oracleProxyCertMode = 'self-signed';
    next.oracleProxyCaPath = '';
  }
  return next;
}
