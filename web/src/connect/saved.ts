// A saved connection as the public list gives it, read defensively.
export interface SavedConnection {
  id: string;
  name: string;
  databaseType: string;
  host: string;
  port: number | null;
  database: string;
  username: string;
  hasPassword: boolean;
  fromVault: boolean;
  vaultId: string;
  vaultName: string;
  recordUid: string;
  hasCredentials: boolean;
  advancedOptions: Record<string, unknown>;
  sslMode: string | null;
  hosts: Array<{ host: string; port: number | null }>;
  recordTypeOverride: string;
  updatedAt: string;
}

type Obj = Record<string, unknown>;

// An entry with nothing set but what the caller gives.
export function savedEntry(fields: Partial<SavedConnection> & { id: string }): SavedConnection {
  return {
    name: '',
    databaseType: '',
    host: '',
    port: null,
    database: '',
    username: '',
    hasPassword: false,
    fromVault: false,
    vaultId: '',
    vaultName: '',
    recordUid: '',
    hasCredentials: true,
    advancedOptions: {},
    sslMode: null,
    hosts: [],
    recordTypeOverride: '',
    updatedAt: '',
    ...fields,
  };
}
const text = (v: unknown) => (typeof v === 'string' ? v : typeof v === 'number' ? String(v) : '');
const obj = (v: unknown): Obj => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Obj) : {});

function readHosts(raw: unknown): SavedConnection['hosts'] {
  if (!Array.isArray(raw)) return [];
  return raw
    .map(obj)
    .map((h) => ({ host: text(h.host), port: typeof h.port === 'number' ? h.port : null }))
    .filter((h) => h.host !== '');
}

export function readSavedConnection(raw: unknown): SavedConnection | null {
  const r = obj(raw);
  const id = text(r.id);
  if (!id) return null;
  const vault = obj(r.vault);
  const portNumber = typeof r.port === 'number' ? r.port : Number(text(r.port));
  return {
    id,
    name: text(r.name),
    databaseType: text(r.database_type),
    host: text(r.host),
    port: Number.isFinite(portNumber) && text(r.port) !== '' ? portNumber : null,
    database: text(r.database),
    username: text(r.username),
    hasPassword: r.has_password === true,
    fromVault: r.source === 'vault',
    vaultId: text(vault.vault_id),
    vaultName: text(vault.vault_name),
    recordUid: text(vault.record_uid),
    hasCredentials: vault.has_credentials !== false,
    advancedOptions: obj(r.advanced_options),
    sslMode: typeof r.ssl_mode === 'string' ? r.ssl_mode : null,
    hosts: readHosts(r.hosts),
    recordTypeOverride: text(r.record_type_override),
    updatedAt: text(r.updated_at) || text(r.created_at),
  };
}

export function readSavedList(raw: unknown): SavedConnection[] {
  const list = Array.isArray(raw) ? raw : Array.isArray(obj(raw).connections) ? (obj(raw).connections as unknown[]) : [];
  return list.map(readSavedConnection).filter((c): c is SavedConnection => c !== null);
}
