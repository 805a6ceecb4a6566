import { defaultPortText, isKind } from './kinds';
import type { FormState, MssqlAuthMode } from './formState';
import type { SavedConnection } from './saved';

const AUTH_MODES: MssqlAuthMode[] = ['aad_token', 'aad_password', 'windows'];

// The form filled from a saved connection, without its password.
export function formFromSaved(saved: SavedConnection): Partial<FormState> {
  if (!isKind(saved.databaseType)) return {};
  const opts = saved.advancedOptions;
  const text = (v: unknown) => (typeof v === 'string' ? v : '');
  const mode = AUTH_MODES.find((m) => m === opts.auth_mode) ?? 'sql_server';
  const fields: Partial<FormState> = {
    kind: saved.databaseType,
    host: saved.host,
    port: saved.port !== null ? String(saved.port) : defaultPortText(saved.databaseType),
    database: saved.database,
    username: saved.username,
    password: '',
  };
  if (saved.databaseType === 'mssql') fields.mssqlAuthMode = mode;
  if (saved.databaseType === 'mongodb') {
    fields.mongoTls = saved.sslMode === 'require';
    fields.mongoCaCert = text(opts.tls_ca_cert);
    fields.mongoAllowInvalid = opts.allow_invalid_certificates === true;
    fields.mongoReplicaSet = text(opts.replica_set);
  }
  return fields;
}
