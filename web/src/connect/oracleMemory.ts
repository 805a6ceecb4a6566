// The five Oracle switches the connect page remembers between visits. Nothing
// else of the form (least of all a password or token) goes to browser storage.
import { readStorage, writeStorage } from '../stores/storage';
import type { FormState, OracleDriverMode, OracleSslMode, ProxyCertMode } from './formState';

const PREFIX = 'zevrindb.connect.';
export const ORACLE_KEYS = {
  driverMode: `${PREFIX}oracleDriverMode`,
  sslMode: `${PREFIX}oracleDirectSslMode`,
  useProxy: `${PREFIX}oracleUseProxyAuth`,
  proxySsl: `${PREFIX}oracleProxyUseSsl`,
  certMode: `${PREFIX}oracleProxyCertMode`,
} as const;

function oneOf<T extends string>(value: string | null, allowed: readonly T[], fallback: T): T {
  return allowed.includes(value as T) ? (value as T) : fallback;
}

export type OracleMemory = Pick<FormState, 'oracleDriverMode' | 'oracleSslMode' | 'oracleUseProxy' | 'oracleProxyUseSsl' | 'oracleProxyCertMode'>;

export function readOracleMemory(): OracleMemory {
  return {
    oracleDriverMode: oneOf<OracleDriverMode>(readStorage('local', ORACLE_KEYS.driverMode), ['auto', 'thin', 'thick'], 'auto'),
    oracleSslMode: oneOf<OracleSslMode>(readStorage('local', ORACLE_KEYS.sslMode), ['auto', 'disable', 'require'], 'auto'),
    oracleUseProxy: readStorage('local', ORACLE_KEYS.useProxy) === '1',
    oracleProxyUseSsl: readStorage('local', ORACLE_KEYS.proxySsl) === '1',
    oracleProxyCertMode: oneOf<ProxyCertMode>(readStorage('local', ORACLE_KEYS.certMode), ['self-signed', 'ca-file', 'none'], 'self-signed'),
  };
}

export function writeOracleMemory(s: OracleMemory): void {
  writeStorage('local', ORACLE_KEYS.driverMode, s.oracleDriverMode);
  writeStorage('local', ORACLE_KEYS.sslMode, s.oracleSslMode);
  writeStorage('local', ORACLE_KEYS.useProxy, s.oracleUseProxy ? '1' : '0');
  writeStorage('local', ORACLE_KEYS.proxySsl, s.oracleProxyUseSsl ? '1' : '0');
  writeStorage('local', ORACLE_KEYS.certMode, s.oracleProxyCertMode);
}
