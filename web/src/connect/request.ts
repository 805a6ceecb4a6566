// Turns the form into the connection request of the connect, test and
// additional-connect routes, and into the body of the automatic save.
import { defaultPortText } from './kinds';
import { isEntraMode, usesOracleProxy, type FormState } from './formState';
import type { SavedConnection } from './saved';
import type { ConnectHost, ConnectRequest } from '../api/types';

export type { ConnectRequest };

export function portNumber(text: string): number | undefined {
  const t = text.trim();
  if (t === '') return undefined;
  const n = Number(t);
  return Number.isFinite(n) ? n : undefined;
}

const trimmed = (v: string) => v.trim();

function withPort(host: string, port: string): ConnectHost {
  const n = portNumber(port);
  return n === undefined ? { host } : { host, port: n };
}

export function clusterHosts(s: FormState): ConnectHost[] | undefined {
  if (s.kind !== 'postgres') return undefined;
  const extras = s.extraNodes.filter((n) => n.host.trim() !== '');
  if (extras.length === 0) return undefined;
  return [withPort(s.host, s.port), ...extras.map((n) => withPort(n.host.trim(), n.port))];
}

function sslMode(s: FormState): string | undefined {
  if (s.kind === 'oracle') {
    if (s.oracleUseProxy) return s.oracleProxyUseSsl ? 'require' : 'disable';
    return s.oracleSslMode === 'auto' ? undefined : s.oracleSslMode;
  }
  if (s.kind === 'mongodb' && s.mongoTls) return 'require';
  return undefined;
}

function advancedOptions(s: FormState): Record<string, unknown> | undefined {
  const timeout = s.connectTimeoutSecs;
  switch (s.kind) {
    case 'postgres': {
      const o: Record<string, unknown> = { driver: 'postgres', connect_timeout_secs: timeout };
      if (s.targetSession) o.target_session_attrs = s.targetSession;
      if (s.loadBalanceHosts) o.load_balance_hosts = s.loadBalanceHosts;
      return o;
    }
    case 'mysql':
      return { driver: 'mysql', connect_timeout_secs: timeout };
    case 'mssql': {
      const o: Record<string, unknown> = { driver: 'mssql', connect_timeout_secs: timeout };
      const entra = isEntraMode(s.mssqlAuthMode);
      if (s.mssqlAuthMode !== 'sql_server') o.auth_mode = s.mssqlAuthMode;
      if (trimmed(s.failoverPartner)) o.failover_partner = trimmed(s.failoverPartner);
      if (s.multiSubnetFailover) o.multi_subnet_failover = true;
      if (s.mssqlEncryptionDisabled && !entra) o.encrypt = false;
      // Entra modes always validate; elsewhere only an explicit opt-out trusts the certificate.
      if (!s.strictCertValidation && !entra) o.trust_server_certificate = true;
      return o;
    }
    case 'oracle': {
      const o: Record<string, unknown> = { driver: 'oracle', connect_timeout_secs: timeout };
      if (s.oracleLoadBalance) o.load_balance = true;
      if (trimmed(s.oracleConnectionString)) o.connection_string_override = trimmed(s.oracleConnectionString);
      if (s.oracleUseProxy) {
        o.driver_mode = 'thin';
        o.use_proxy_auth = true;
        if (s.oracleProxyUseSsl) {
          o.proxy_tls_verify = s.oracleProxyCertMode;
          if (s.oracleProxyCertMode === 'ca-file' && trimmed(s.oracleProxyCaPath)) o.proxy_tls_ca_path = trimmed(s.oracleProxyCaPath);
        }
      } else if (s.oracleDriverMode !== 'auto') {
        o.driver_mode = s.oracleDriverMode;
      }
      return o;
    }
    case 'mongodb': {
      const o: Record<string, unknown> = {};
      if (trimmed(s.mongoReplicaSet)) o.replica_set = trimmed(s.mongoReplicaSet);
      if (s.mongoTls) {
        if (trimmed(s.mongoCaCert)) o.tls_ca_cert = trimmed(s.mongoCaCert);
        if (s.mongoAllowInvalid) o.allow_invalid_certificates = true;
      }
      return Object.keys(o).length > 0 ? { driver: 'mongodb', ...o } : undefined;
    }
    case 'dynamodb': {
      const o: Record<string, unknown> = {};
      if (trimmed(s.dynamoSessionToken)) o.session_token = trimmed(s.dynamoSessionToken);
      if (trimmed(s.dynamoEndpoint)) o.endpoint_url = trimmed(s.dynamoEndpoint);
      return Object.keys(o).length > 0 ? { driver: 'dynamodb', ...o } : undefined;
    }
    default:
      return undefined;
  }
}

function credentials(s: FormState): { username: string; password: string } {
  if (s.kind === 'mssql' && s.mssqlAuthMode === 'aad_token') return { username: '', password: s.password };
  if (usesOracleProxy(s)) return { username: 'proxy', password: '' };
  return { username: s.username, password: s.password };
}

// A token-mode SQL Server form without a token cannot be sent.
export function missingToken(s: FormState): boolean {
  return s.kind === 'mssql' && s.mssqlAuthMode === 'aad_token' && s.password.trim() === '';
}

export function buildConnectRequest(s: FormState, savedPasswordId?: string | null): ConnectRequest {
  const req: ConnectRequest = { type: s.kind, host: s.host };
  const port = portNumber(s.port);
  if (port !== undefined) req.port = port;
  Object.assign(req, credentials(s));
  req.database = s.database;
  const ssl = sslMode(s);
  if (ssl !== undefined) req.ssl_mode = ssl;
  const hosts = clusterHosts(s);
  if (hosts) req.hosts = hosts;
  const options = advancedOptions(s);
  if (options) req.advanced_options = options;
  if (savedPasswordId) req.saved_password_id = savedPasswordId;
  return req;
}

// The saved connection whose stored password a retry may reuse: only while
// the form still names the same account on the same server.
export function savedPasswordApplies(s: FormState, saved: SavedConnection | null | undefined): boolean {
  if (!saved) return false;
  if (s.password !== '') return false;
  if (saved.fromVault || !saved.hasPassword) return false;
  if (s.kind !== saved.databaseType) return false;
  if (s.host !== saved.host) return false;
  const formPort = s.port.trim() === '' ? defaultPortText(s.kind) : s.port.trim();
  const savedPort = saved.port === null ? defaultPortText(saved.databaseType) : String(saved.port);
  if (formPort !== savedPort) return false;
  if (s.username !== saved.username) return false;
  if (usesOracleProxy(s)) return false;
  if (s.kind === 'mssql' && isEntraMode(s.mssqlAuthMode)) return false;
  return true;
}

function lastPathSegment(path: string): string {
  const parts = path.split(/[\\/]/).filter(Boolean);
  return parts[parts.length - 1] ?? path;
}

export function autoSaveName(s: FormState): string {
  if (s.kind === 'sqlite') return `SQLite — ${lastPathSegment(s.host) || s.host}`;
  return `${s.kind} — ${s.host}${s.database ? `/${s.database}` : ''}`;
}

// The body of the automatic save after a typed-in connect succeeded. Secrets
// that are only good for this session (Entra tokens, STS tokens) stay out.
export function autoSaveBody(s: FormState): Record<string, unknown> {
  const req = buildConnectRequest(s);
  const body: Record<string, unknown> = {
    name: autoSaveName(s),
    database_type: s.kind,
    host: s.host,
  };
  if (req.port !== undefined) body.port = req.port;
  body.database = s.database;
  body.username = s.kind === 'sqlite' ? '' : req.username;
  const tokenMode = s.kind === 'mssql' && s.mssqlAuthMode === 'aad_token';
  if (req.password && !usesOracleProxy(s) && !tokenMode) body.password = req.password;
  if (req.hosts) body.hosts = req.hosts;
  if (req.ssl_mode) body.ssl_mode = req.ssl_mode;
  const options = req.advanced_options;
  if (options) {
    const kept = { ...options };
    if (s.kind === 'dynamodb') delete kept.session_token;
    // DynamoDB keeps its options only when something besides the driver is left.
    if (s.kind !== 'dynamodb' || Object.keys(kept).length > 1) body.advanced_options = kept;
  }
  return body;
}
