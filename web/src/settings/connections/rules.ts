// The saved-connection list's order, filter and active entry, and the body the
// inline editor sends.
import { changeKind, initialFormState, type FormState, type MssqlAuthMode } from '../../connect/formState';
import { formFromSaved } from '../../connect/fromSaved';
import { defaultPortText, kindLabel, type DbKind } from '../../connect/kinds';
import { DEFAULT_VAULT_HOST } from '../../connect/openExternal';
import { clusterHosts, portNumber } from '../../connect/request';
import type { SavedConnection } from '../../connect/saved';
import type { OpenConnection } from '../../stores/connection';

export type SourceTab = 'all' | 'local' | 'vault';

// The session's connection as the saved list knows it: by its tag first, then
// by what it points at.
export function activeSavedId(list: SavedConnection[], session: OpenConnection | null): string | null {
  if (!session) return null;
  const tag = session.connectionTag;
  if (tag.startsWith('saved:')) {
    const id = tag.slice('saved:'.length);
    if (list.some((c) => c.id === id)) return id;
  }
  const match = list.find(
    (c) =>
      c.databaseType === session.databaseType && c.host === session.host && c.port === session.port && c.database === session.currentDatabase && c.username === session.username,
  );
  return match?.id ?? null;
}

function newestFirst(a: SavedConnection, b: SavedConnection): number {
  return a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0;
}

function filterWords(filter: string): string[] {
  return filter.toLowerCase().split(/\s+/).filter(Boolean);
}

function inSourceTab(c: SavedConnection, tab: SourceTab): boolean {
  return tab === 'all' || (tab === 'vault') === c.fromVault;
}

function matchesWords(c: SavedConnection, words: string[]): boolean {
  const haystack = [c.name, c.host, c.database, c.databaseType, c.vaultName].join('\n').toLowerCase();
  return words.every((w) => haystack.includes(w));
}

// Every word must occur somewhere; the active entry stays whatever the filter.
export function visibleConnections(list: SavedConnection[], filter: string, activeId: string | null, tab: SourceTab = 'all'): SavedConnection[] {
  const words = filterWords(filter);
  const active = list.find((c) => c.id === activeId && inSourceTab(c, tab));
  const rest = list.filter((c) => c.id !== activeId && inSourceTab(c, tab) && matchesWords(c, words)).sort(newestFirst);
  return active ? [active, ...rest] : rest;
}

// The entries the filter itself matches, the kept active one only when it matches too.
export function matchCount(list: SavedConnection[], filter: string, tab: SourceTab = 'all'): number {
  const words = filterWords(filter);
  return list.filter((c) => inSourceTab(c, tab) && matchesWords(c, words)).length;
}

export function countLabel(shown: number, total: number, filter: string): string {
  return filter.trim() ? `${shown} of ${total}` : `${total} saved`;
}

export function detailLine(c: SavedConnection): string {
  let line = `${c.databaseType} - ${c.host}`;
  if (c.port !== null) line += `:${c.port}`;
  if (c.database) line += `/${c.database}`;
  return line;
}

// "Save Current" offers the session's label without its kind.
export function currentConnectionName(session: OpenConnection | null): string {
  const label = session?.label ?? '';
  const stripped = label.replace(/^[^:/]*:\/\//, '');
  return stripped || 'My Connection';
}

// ---- the inline editor ------------------------------------------------------

export const EDITOR_KINDS: DbKind[] = ['mysql', 'postgres', 'sqlite', 'mssql', 'oracle', 'redshift'];

export const RECORD_TYPES = [
  { value: '', label: 'Default (from Settings → Storage)' },
  { value: 'database_credentials', label: 'Database' },
  { value: 'pam_database', label: 'PAM Database' },
];

export const MSSQL_EDITOR_MODES: Array<{ value: MssqlAuthMode; label: string; note?: string }> = [
  { value: 'sql_server', label: 'SQL Server Login' },
  { value: 'aad_token', label: 'Azure AD Token (Entra ID)', note: 'Sign-in happens at connect time — no username or password is stored.' },
  {
    value: 'aad_password',
    label: 'Entra ID Password (legacy)',
    note: 'Legacy Entra password sign-in exchanges the credentials for a database access token. MFA and Conditional Access may not work.',
  },
  { value: 'windows', label: 'Windows Authentication (NTLM)', note: 'Windows Authentication — enter the username as DOMAIN\\user.' },
];

export interface EditorState {
  name: string;
  form: FormState;
  recordType: string;
}

const AUTH_MODES: MssqlAuthMode[] = ['sql_server', 'aad_token', 'aad_password', 'windows'];
const text = (v: unknown) => (typeof v === 'string' ? v : '');

export function editorFor(saved: SavedConnection | null): EditorState {
  if (!saved) return { name: '', form: initialFormState(), recordType: '' };
  const form = initialFormState(formFromSaved(saved));
  const opts = saved.advancedOptions;
  if (form.kind === 'mssql') {
    const stored = AUTH_MODES.find((m) => m === opts.auth_mode);
    form.mssqlAuthMode = stored ?? (saved.username.includes('\\') ? 'windows' : 'sql_server');
  }
  if (form.kind === 'postgres') {
    form.targetSession = text(opts.target_session_attrs);
    form.loadBalanceHosts = text(opts.load_balance_hosts);
    form.extraNodes = saved.hosts.slice(1).map((h) => ({ host: h.host, port: h.port === null ? '' : String(h.port) }));
  }
  return { name: saved.name, form, recordType: saved.recordTypeOverride };
}

// A kind change starts the connection fields over.
export function editorKindChange(state: EditorState, kind: DbKind): EditorState {
  const form = changeKind(state.form, kind);
  if (kind !== 'postgres') form.targetSession = '';
  return { ...state, form: { ...form, port: defaultPortText(kind) } };
}

export function hasAdvancedPostgres(form: FormState): boolean {
  return form.kind === 'postgres' && (form.targetSession !== '' || form.loadBalanceHosts !== '' || form.extraNodes.length > 0);
}

export function defaultConnectionName(form: FormState): string {
  return `${kindLabel(form.kind)} - ${form.host.trim() || form.database.trim()}`;
}

function editorOptions(form: FormState, original: SavedConnection | null): Record<string, unknown> | undefined {
  const sameKind = original !== null && original.databaseType === form.kind;
  if (form.kind === 'postgres') {
    if (!form.targetSession && !form.loadBalanceHosts) return undefined;
    const o: Record<string, unknown> = { driver: 'postgres' };
    if (form.targetSession) o.target_session_attrs = form.targetSession;
    if (form.loadBalanceHosts && form.extraNodes.length > 0) o.load_balance_hosts = form.loadBalanceHosts;
    return o;
  }
  if (form.kind === 'mssql') {
    const o: Record<string, unknown> = sameKind && original.advancedOptions.driver === 'mssql' ? { ...original.advancedOptions } : { driver: 'mssql' };
    delete o.auth_mode;
    if (form.mssqlAuthMode !== 'sql_server') o.auth_mode = form.mssqlAuthMode;
    return Object.keys(o).some((k) => k !== 'driver') ? o : undefined;
  }
  return sameKind && Object.keys(original.advancedOptions).length > 0 ? { ...original.advancedOptions } : undefined;
}

// POST /connections/saved: the password only when typed, never in token mode.
export function editorBody(state: EditorState, original: SavedConnection | null): Record<string, unknown> {
  const { form } = state;
  const tokenMode = form.kind === 'mssql' && form.mssqlAuthMode === 'aad_token';
  const body: Record<string, unknown> = {};
  if (original) body.id = original.id;
  body.name = state.name.trim() || defaultConnectionName(form);
  body.database_type = form.kind;
  body.host = form.host.trim();
  const port = form.kind === 'sqlite' ? undefined : portNumber(form.port);
  if (port !== undefined) body.port = port;
  body.database = form.kind === 'sqlite' ? '' : form.database.trim();
  body.username = form.kind === 'sqlite' || tokenMode ? '' : form.username.trim();
  if (!tokenMode && form.password !== '') body.password = form.password;
  const hosts = clusterHosts(form);
  if (hosts) body.hosts = hosts;
  const options = editorOptions(form, original);
  if (options) body.advanced_options = options;
  if (original?.sslMode) body.ssl_mode = original.sslMode;
  if (state.recordType) body.record_type_override = state.recordType;
  return body;
}

// ---- vaults -----------------------------------------------------------------

export interface VaultInfo {
  vaultId: string;
  name: string;
  hostname: string;
  deviceId: string;
}

export function readVaults(raw: unknown): VaultInfo[] {
  const list = Array.isArray(raw) ? raw : [];
  return list
    .filter((v): v is Record<string, unknown> => !!v && typeof v === 'object')
    .map((v) => ({ vaultId: text(v.vault_id), name: text(v.name), hostname: text(v.hostname), deviceId: text(v.device_id) }))
    .filter((v) => v.vaultId !== '');
}

export function recordCount(list: SavedConnection[], vaultId: string): number {
  return list.filter((c) => c.fromVault && c.vaultId === vaultId).length;
}

export function vaultDetail(vault: VaultInfo, records: number): string {
  const host = vault.hostname || DEFAULT_VAULT_HOST;
  const device = vault.deviceId ? ` · Device ID: ${vault.deviceId.slice(0, 6)}` : '';
  return `${host}${device} · ${records} ${records === 1 ? 'record' : 'records'}`;
}

export function addedText(name: string, count: number | null): string {
  if (count === null) return `Connected to "${name}". Your vault's database records will appear in the saved connections list.`;
  return count === 1 ? `Added 1 connection profile from "${name}".` : `Added ${count} connection profiles from "${name}".`;
}
