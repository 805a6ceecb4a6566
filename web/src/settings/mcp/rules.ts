// The MCP section's form rules: the allowlist and its overlapping saves, the
// guardrails' effective grant, and the activity texts.
import type { SavedConnection } from '../../connect/saved';
import { mbText, TOOL_GROUPS, type ClientOverride, type McpSettings, type ToolGroup, type ToolGroups } from '../../mcp/rules';

export const ROWS_MIN = 1;
export const ROWS_MAX = 500;
export const RETENTION_DAYS = [7, 30, 60, 90];
export const SIZE_LIMITS_MB = [10, 25, 50];

export const LOAD_FAILED = 'MCP settings could not be loaded. They may be unavailable on this build.';
export const SAVE_FAILED = 'Saving MCP settings failed. The change was not applied.';
export const REVOKE_FAILED = 'Revoking failed. Please retry.';
export const GUARDRAILS_SAVE_FAILED = 'Saving the guardrails failed. Please retry.';
export const GUARDRAILS_REMOVE_FAILED = 'Removing the guardrails failed. Please retry.';
export const STALE_LIST = 'This list may be out of date — it could not be refreshed.';
export const ACTIVITY_LOAD_FAILED = 'MCP activity could not be loaded.';
export const LIMIT_REFUSED_CODE = 'MCP_ACTIVITY_LIMIT_BELOW_CURRENT_SIZE';

// ---- allowlist listing -------------------------------------------------------

export function matchesQuery(c: SavedConnection, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (!q) return true;
  return [c.name, c.databaseType, c.host].some((field) => field.toLowerCase().includes(q));
}

// The shown rows: those allowlisted when the search text last changed first,
// each part in saved order, so ticking a box never moves its row.
export function allowlistRows(saved: SavedConnection[], query: string, pinned: ReadonlySet<string>): SavedConnection[] {
  const shown = saved.filter((c) => matchesQuery(c, query));
  return [...shown.filter((c) => pinned.has(c.id)), ...shown.filter((c) => !pinned.has(c.id))];
}

export function grantedCount(saved: SavedConnection[], allowlist: string[]): string {
  const granted = saved.filter((c) => allowlist.includes(c.id)).length;
  return `MCP access granted to ${granted} of ${saved.length} connection${saved.length === 1 ? '' : 's'}`;
}

export function toggled(list: string[], id: string, on: boolean): string[] {
  if (on) return list.includes(id) ? list : [...list, id];
  return list.filter((x) => x !== id);
}

// "Select all" and "Deselect all" on the shown rows; null when nothing would change.
export function selectShown(list: string[], shownIds: string[], on: boolean): string[] | null {
  const next = on ? shownIds.reduce((acc, id) => toggled(acc, id, true), list) : list.filter((id) => !shownIds.includes(id));
  return next.length === list.length && next.every((id, i) => id === list[i]) ? null : next;
}

// ---- overlapping allowlist saves --------------------------------------------

export interface AllowlistSaves {
  // The newest list asked for: every change builds on it.
  requested: string[];
  // The newest list the server confirmed, which the screen shows.
  confirmed: string[];
  confirmedSeq: number;
  pending: Array<{ seq: number; list: string[] }>;
  nextSeq: number;
}

export function allowlistSaves(list: string[]): AllowlistSaves {
  return { requested: list, confirmed: list, confirmedSeq: 0, pending: [], nextSeq: 1 };
}

export function startSave(s: AllowlistSaves, list: string[]): { state: AllowlistSaves; seq: number } {
  const seq = s.nextSeq;
  return { seq, state: { ...s, requested: list, pending: [...s.pending, { seq, list }], nextSeq: seq + 1 } };
}

// An answer older than one already applied changes nothing on screen.
export function saveSucceeded(s: AllowlistSaves, seq: number, answered: string[]): AllowlistSaves {
  const pending = s.pending.filter((p) => p.seq !== seq);
  if (seq < s.confirmedSeq) return { ...s, pending };
  return { ...s, pending, confirmed: answered, confirmedSeq: seq, requested: pending.length ? s.requested : answered };
}

// A failed save falls back to the newest list still on its way, or to the
// last one the server confirmed.
export function saveFailed(s: AllowlistSaves, seq: number): AllowlistSaves {
  const pending = s.pending.filter((p) => p.seq !== seq);
  const newest = pending.reduce<{ seq: number; list: string[] } | null>((a, p) => (a === null || p.seq > a.seq ? p : a), null);
  return { ...s, pending, requested: newest ? newest.list : s.confirmed };
}

// A settings reload while saves are on their way keeps the local lists.
export function reloaded(s: AllowlistSaves, list: string[]): AllowlistSaves {
  return s.pending.length ? s : { ...s, requested: list, confirmed: list };
}

// ---- guardrails -------------------------------------------------------------

export interface EffectiveGrant {
  connections: string[];
  groups: ToolGroups;
  defaultRows: number;
}

export function effectiveGrant(global: McpSettings, override: ClientOverride | undefined): EffectiveGrant {
  const own = override?.connection_allowlist;
  const groups = {} as ToolGroups;
  for (const { key } of TOOL_GROUPS) groups[key] = global.tool_groups[key] && (override?.tool_groups?.[key] ?? true);
  return {
    connections: own ? global.connection_allowlist.filter((id) => own.includes(id)) : global.connection_allowlist,
    groups,
    defaultRows: override?.default_rows !== undefined ? Math.min(global.default_rows, override.default_rows) : global.default_rows,
  };
}

export function overrideRowsCap(global: McpSettings): number {
  return Math.min(ROWS_MAX, global.default_rows);
}

export function overrideHasConnection(draft: ClientOverride, id: string): boolean {
  return draft.connection_allowlist === undefined || draft.connection_allowlist.includes(id);
}

export function toggleOverrideConnection(global: McpSettings, draft: ClientOverride, id: string): ClientOverride {
  const base = draft.connection_allowlist ?? global.connection_allowlist;
  return { ...draft, connection_allowlist: toggled(base, id, !base.includes(id)) };
}

// A group the global policy switches off stays off for every client.
export function toggleOverrideGroup(global: McpSettings, draft: ClientOverride, group: ToolGroup): ClientOverride {
  if (!global.tool_groups[group]) return draft;
  const on = draft.tool_groups?.[group] ?? true;
  return { ...draft, tool_groups: { ...draft.tool_groups, [group]: !on } };
}

export function overrideBody(draft: ClientOverride): ClientOverride {
  const body: ClientOverride = {};
  if (draft.connection_allowlist !== undefined) body.connection_allowlist = draft.connection_allowlist;
  if (draft.tool_groups !== undefined) body.tool_groups = draft.tool_groups;
  if (draft.default_rows !== undefined) body.default_rows = draft.default_rows;
  return body;
}

// ---- activity texts ---------------------------------------------------------

export function limitRefusedText(requestedMb: number, sizeBytes: number | null): string {
  const size = sizeBytes !== null ? `${mbText(sizeBytes)} MB` : 'larger than that';
  return `Can't set the limit to ${requestedMb} MB: MCP activity is already ${size}. Clear activity first, or choose a larger limit.`;
}

export const usingText = (sizeBytes: number, limitBytes: number) => `Using ${mbText(sizeBytes)} of ${mbText(limitBytes)} MB`;

export const fullText = (limitBytes: number) =>
  `MCP activity has reached its ${mbText(limitBytes)} MB limit. AI agent tool calls are blocked until you clear activity or choose a larger limit.`;
