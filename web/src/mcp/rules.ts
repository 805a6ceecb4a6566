// What the MCP surfaces read from the program's answers, and the texts and
// arithmetic they share. Every answer is read defensively: fields of the
// wrong type fall back to their defaults.
type Obj = Record<string, unknown>;

export const PAIRING_POLL_MS = 3_000;
export const ACTIVITY_STATUS_POLL_MS = 30_000;
export const PAIRING_GUARD_MS = 500;
export const COPY_FEEDBACK_MS = 2_000;

export const CLIENTS_CHANGED = 'zevrindb-mcp-clients-changed';
export const ACTIVITY_CHANGED = 'zevrindb-mcp-activity-changed';

export function announce(event: typeof CLIENTS_CHANGED | typeof ACTIVITY_CHANGED): void {
  window.dispatchEvent(new Event(event));
}

// The master switch as the settings screen last read or saved it; the pairing
// watcher polls only while it is on.
export const SWITCH_CHANGED = 'zevrindb-mcp-switch-changed';

export function announceSwitch(enabled: boolean): void {
  window.dispatchEvent(new CustomEvent<boolean>(SWITCH_CHANGED, { detail: enabled }));
}

export type ToolGroup = 'schema' | 'query' | 'perf';

export const TOOL_GROUPS: Array<{ key: ToolGroup; label: string; short: string }> = [
  { key: 'schema', label: 'Schema exploration (tables, columns, DDL, ER graph)', short: 'Schema' },
  { key: 'query', label: 'Read-only SQL queries', short: 'Query' },
  { key: 'perf', label: 'Performance monitoring (snapshot, process list)', short: 'Performance' },
];

export type ToolGroups = Record<ToolGroup, boolean>;

export interface ClientOverride {
  connection_allowlist?: string[];
  tool_groups?: Partial<ToolGroups>;
  default_rows?: number;
}

export interface McpSettings {
  enabled: boolean;
  mode: string;
  connection_allowlist: string[];
  tool_groups: ToolGroups;
  remember_paired_clients: boolean;
  tools_while_locked: boolean;
  default_rows: number;
  max_rows_cap: number;
  activity_retention_days: number;
  activity_max_size_mb: number;
  client_overrides: Record<string, ClientOverride>;
}

export const DEFAULT_SETTINGS: McpSettings = {
  enabled: false,
  mode: 'read_only',
  connection_allowlist: [],
  tool_groups: { schema: true, query: true, perf: true },
  remember_paired_clients: true,
  tools_while_locked: false,
  default_rows: 50,
  max_rows_cap: 500,
  activity_retention_days: 90,
  activity_max_size_mb: 50,
  client_overrides: {},
};

const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const text = (v: unknown, fallback = ''): string => (typeof v === 'string' ? v : fallback);
const bool = (v: unknown, fallback: boolean): boolean => (typeof v === 'boolean' ? v : fallback);
const num = (v: unknown, fallback: number): number => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);
const strings = (v: unknown): string[] => (Array.isArray(v) ? v.filter((s): s is string => typeof s === 'string') : []);

function readGroups(raw: unknown): ToolGroups {
  const g = isObj(raw) ? raw : {};
  return { schema: bool(g.schema, true), query: bool(g.query, true), perf: bool(g.perf, true) };
}

export function readOverride(raw: unknown): ClientOverride {
  const o = isObj(raw) ? raw : {};
  const out: ClientOverride = {};
  if (Array.isArray(o.connection_allowlist)) out.connection_allowlist = strings(o.connection_allowlist);
  if (isObj(o.tool_groups)) {
    const groups: Partial<ToolGroups> = {};
    for (const { key } of TOOL_GROUPS) if (typeof o.tool_groups[key] === 'boolean') groups[key] = o.tool_groups[key] as boolean;
    out.tool_groups = groups;
  }
  if (typeof o.default_rows === 'number' && Number.isFinite(o.default_rows)) out.default_rows = o.default_rows;
  return out;
}

export function readSettings(raw: unknown): McpSettings {
  const s = isObj(raw) ? raw : {};
  const d = DEFAULT_SETTINGS;
  const overrides: Record<string, ClientOverride> = {};
  if (isObj(s.client_overrides)) for (const [id, o] of Object.entries(s.client_overrides)) overrides[id] = readOverride(o);
  return {
    enabled: bool(s.enabled, d.enabled),
    mode: text(s.mode, d.mode),
    connection_allowlist: Array.isArray(s.connection_allowlist) ? strings(s.connection_allowlist) : [],
    tool_groups: readGroups(s.tool_groups),
    remember_paired_clients: bool(s.remember_paired_clients, d.remember_paired_clients),
    tools_while_locked: bool(s.tools_while_locked, d.tools_while_locked),
    default_rows: num(s.default_rows, d.default_rows),
    max_rows_cap: num(s.max_rows_cap, d.max_rows_cap),
    activity_retention_days: num(s.activity_retention_days, d.activity_retention_days),
    activity_max_size_mb: num(s.activity_max_size_mb, d.activity_max_size_mb),
    client_overrides: overrides,
  };
}

export interface GrantPreview {
  settings: McpSettings;
  names: Record<string, string>;
}

export interface PairRequest {
  pairingId: string;
  clientName: string;
  clientVersion: string;
  fingerprint: string;
  preview: GrantPreview | null;
}

function readPreview(raw: unknown): GrantPreview | null {
  if (!isObj(raw) || !isObj(raw.settings)) return null;
  const names: Record<string, string> = {};
  if (Array.isArray(raw.connections)) {
    for (const c of raw.connections) if (isObj(c) && typeof c.id === 'string' && typeof c.name === 'string') names[c.id] = c.name;
  }
  return { settings: readSettings(raw.settings), names };
}

export function readPairRequests(raw: unknown): PairRequest[] {
  const list = Array.isArray(raw) ? raw : isObj(raw) && Array.isArray(raw.requests) ? raw.requests : [];
  const out: PairRequest[] = [];
  for (const r of list) {
    if (!isObj(r) || typeof r.pairing_id !== 'string' || !r.pairing_id) continue;
    out.push({
      pairingId: r.pairing_id,
      clientName: text(r.client_name),
      clientVersion: text(r.client_version),
      fingerprint: text(r.pubkey_fingerprint),
      preview: readPreview(r.grant_preview),
    });
  }
  return out;
}

export const MODE_LABEL = 'Read-only';

export function shortGroupLabels(groups: Partial<ToolGroups>): string {
  const on = TOOL_GROUPS.filter((g) => groups[g.key] !== false).map((g) => g.short);
  return on.length ? on.join(', ') : 'none';
}

// The preview's lines: mode, the allowlisted connections by name, the tools.
export function grantLines(preview: GrantPreview): { connections: string | null; tools: string } {
  const ids = preview.settings.connection_allowlist;
  const groups = preview.settings.tool_groups;
  return {
    connections: ids.length ? ids.map((id) => preview.names[id] ?? id).join(', ') : null,
    tools: shortGroupLabels(groups),
  };
}

// The name handed to the desktop notification.
export function notificationName(name: string): string {
  const chars = Array.from(name);
  return chars.length > 40 ? `${chars.slice(0, 40).join('')}…` : name;
}

export const expiredText = (name: string) => `Pairing request from ${name} expired and was denied automatically.`;
export const answeredText = (name: string, approved: boolean) => `Pairing with ${name} ${approved ? 'approved' : 'denied'}.`;

// Requests of the previous answer that are gone now and were not answered here.
export function expiredRequests(previous: PairRequest[], current: PairRequest[], answered: ReadonlySet<string>): PairRequest[] {
  const now = new Set(current.map((r) => r.pairingId));
  return previous.filter((r) => !now.has(r.pairingId) && !answered.has(r.pairingId));
}

// ---- activity ---------------------------------------------------------------

export interface ActivityStatus {
  sizeBytes: number;
  limitBytes: number;
  full: boolean;
}

export function readStatus(raw: unknown): ActivityStatus | null {
  if (!isObj(raw) || typeof raw.size_bytes !== 'number' || typeof raw.limit_bytes !== 'number') return null;
  return { sizeBytes: raw.size_bytes, limitBytes: raw.limit_bytes, full: raw.full === true };
}

const MIB = 1_048_576;

// Megabytes as the screens show them: whole, or with one decimal.
export function mbText(bytes: number): string {
  const mb = bytes / MIB;
  return Number.isInteger(mb) ? String(mb) : mb.toFixed(1);
}

export const fullAlertText = (limitBytes: number) =>
  `MCP activity has reached its ${mbText(limitBytes)} MB size limit, so ZevrinDB is blocking AI agent tool calls. Clear the activity history, or choose a larger limit in Settings → MCP, to resume. Clearing permanently deletes the activity history on this device.`;

export const ACTIVITY_LABELS: Record<string, string> = {
  mcp_pair_approved: 'Pairing approved',
  mcp_pair_denied: 'Pairing denied',
  mcp_pair_expired: 'Pairing expired',
  mcp_pair_verified: 'Silent re-pair',
  mcp_connect: 'Connected',
  mcp_reconnect: 'Reconnected',
  mcp_revoke: 'Revoked',
  mcp_revoke_all: 'Revoked (all)',
  query: 'Query',
  query_confirmed: 'Query (confirmed)',
  mcp_activity_cleared: 'Activity cleared',
  mcp_denied: 'Denied',
};

export const activityLabel = (action: string) => ACTIVITY_LABELS[action] ?? action;

export interface ActivityEntry {
  action: string;
  details: string;
  timestamp: string;
  success: boolean;
  clientName: string;
  clientId: string;
  fingerprint: string;
  grant: string;
  whileLocked: boolean;
}

export function readActivity(raw: unknown): ActivityEntry[] {
  const list = isObj(raw) && Array.isArray(raw.entries) ? raw.entries : Array.isArray(raw) ? raw : [];
  return list.filter(isObj).map((e) => {
    const m = isObj(e.mcp) ? e.mcp : {};
    return {
      action: text(e.action),
      details: text(e.details),
      timestamp: text(e.timestamp),
      success: e.success === true,
      clientName: text(m.client_name),
      clientId: text(m.client_id),
      fingerprint: text(m.pubkey_fingerprint),
      grant: typeof m.grant === 'string' ? m.grant : '',
      whileLocked: m.while_locked === true,
    };
  });
}

const DETAIL_ACTIONS = new Set(['query', 'query_confirmed', 'mcp_denied']);

export function activityDetail(e: ActivityEntry): string {
  if (DETAIL_ACTIONS.has(e.action)) return e.details;
  return e.grant ? `connection: ${e.grant}` : '';
}

// The client column: the best name, and the id or fingerprint beneath it.
export function activityClient(e: ActivityEntry): { main: string; sub: string } {
  if (e.clientName) return { main: e.clientName, sub: e.clientId || e.fingerprint };
  if (e.clientId) return { main: e.clientId, sub: '' };
  if (e.fingerprint) return { main: e.fingerprint, sub: '' };
  return { main: '—', sub: '' };
}

export function localDateTime(stamp: string): string {
  if (!stamp) return '—';
  const d = new Date(stamp);
  return Number.isNaN(d.getTime()) ? stamp : d.toLocaleString();
}

// ---- clients ----------------------------------------------------------------

export interface PairedClient {
  clientId: string;
  name: string;
  fingerprint: string;
  created: string;
  lastSeen: string;
  revoked: boolean;
}

export function readClients(raw: unknown): PairedClient[] {
  const list = isObj(raw) && Array.isArray(raw.clients) ? raw.clients : Array.isArray(raw) ? raw : [];
  return list
    .filter((c): c is Obj => isObj(c) && typeof c.client_id === 'string')
    .map((c) => ({
      clientId: c.client_id as string,
      name: text(c.name),
      fingerprint: text(c.pubkey_fingerprint),
      created: text(c.created),
      lastSeen: text(c.last_seen),
      revoked: c.revoked === true,
    }));
}
