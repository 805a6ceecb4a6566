// The pure rules of a broadcast: which connections may be targets, the limit,
// and how legs are labelled and summarised.
import type { SavedConnection } from '../connect/saved';
import type { OpenConnection } from '../stores/connection';
import { durationText, plural } from '../query/durations';
import type { Leg } from './store';

export const MAX_TARGETS = 20;
export const PREVIEW_CHARS = 600;
export const LEG_PAGE = 200;
export const NEUTRAL_ACCENT = 'var(--zdb-border-strong)';

export function isCompatible(targetType: string | null | undefined, databaseType: string): boolean {
  return !targetType || targetType.toLowerCase() === databaseType.toLowerCase();
}

export function limitText(selected: number): string | null {
  return selected > MAX_TARGETS ? `A broadcast can target at most ${MAX_TARGETS} connections. Deselect ${selected - MAX_TARGETS} to continue.` : null;
}

export function previewText(sql: string): string {
  if (!sql.trim()) return '— empty —';
  return sql.length > PREVIEW_CHARS ? `${sql.slice(0, PREVIEW_CHARS)}…` : sql;
}

export function selectedText(n: number): string {
  return n === 1 ? '1 target selected' : `${n} targets selected`;
}

export function runLabel(n: number): string {
  return n === 1 ? 'Run on 1 connection' : `Run on ${n} connections`;
}

export function typeLine(databaseType: string, host: string, database: string): string {
  // A SQLite file is its own host and database: name it once.
  if (databaseType === 'sqlite') return `${databaseType} · ${database || host || 'local'}`;
  return `${databaseType} · ${host || 'local'}${database ? ` · ${database}` : ''}`;
}

export function incompatibleNote(targetType: string): string {
  return ` — different database type (broadcast targets must be ${targetType})`;
}
export const REOPEN_NOTE = ' — reopen this connection to include it in a broadcast';
export const ENTRA_NOTE = ' — requires Microsoft Entra sign-in; connect it from the sidebar first';

// A saved connection counts as open when an open one carries its tag.
export function savedNotOpen(saved: SavedConnection[], open: OpenConnection[]): SavedConnection[] {
  const tags = new Set(open.map((c) => c.connectionTag));
  return saved.filter((s) => !tags.has(`saved:${s.id}`));
}

type ServerLeg = Omit<Leg, 'label' | 'host' | 'database' | 'databaseType' | 'accentColor'>;

function number(v: unknown): number {
  const n = typeof v === 'number' ? v : Number(v);
  return Number.isFinite(n) ? n : 0;
}

export function readServerLegs(answer: unknown): ServerLeg[] {
  const list = answer && typeof answer === 'object' && Array.isArray((answer as { results?: unknown }).results) ? (answer as { results: unknown[] }).results : [];
  return list.map((raw) => {
    const r = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>;
    const error = r.error && typeof r.error === 'object' ? (r.error as { message?: unknown }) : undefined;
    return {
      connection_id: typeof r.connection_id === 'string' ? r.connection_id : String(r.connection_id ?? ''),
      ok: r.ok === true,
      duration_ms: number(r.duration_ms),
      result: r.result && typeof r.result === 'object' ? (r.result as Leg['result']) : undefined,
      error: error ? { message: typeof error.message === 'string' ? error.message : undefined } : undefined,
    };
  });
}

export function decorateLeg(leg: ServerLeg, open: OpenConnection[]): Leg {
  const c = open.find((x) => x.connectionId === leg.connection_id);
  if (!c) return { ...leg, label: leg.connection_id, host: '', database: '', databaseType: '', accentColor: NEUTRAL_ACCENT };
  return { ...leg, label: c.label, host: c.host, database: c.currentDatabase, databaseType: c.databaseType, accentColor: c.accentColor };
}

export function failedSavedLeg(saved: SavedConnection, message: string): Leg {
  return {
    connection_id: `saved:${saved.id}`,
    ok: false,
    duration_ms: 0,
    error: { message },
    label: saved.name || saved.id,
    host: saved.host,
    database: saved.database,
    databaseType: saved.databaseType,
    accentColor: NEUTRAL_ACCENT,
  };
}

export interface RunSummary {
  ok: number;
  total: number;
  failed: number;
  fastest: number | null;
  slowest: number | null;
}

export function summarize(legs: Leg[]): RunSummary {
  const good = legs.filter((l) => l.ok);
  const times = good.map((l) => l.duration_ms);
  return {
    ok: good.length,
    total: legs.length,
    failed: legs.length - good.length,
    fastest: times.length ? Math.min(...times) : null,
    slowest: times.length ? Math.max(...times) : null,
  };
}

export function statusText(broadcasting: boolean, pending: number, s: RunSummary | null): string {
  if (broadcasting) return `Broadcasting to ${plural(pending, 'connection')}…`;
  if (!s) return '';
  return `Broadcast complete: ${s.ok} of ${s.total} succeeded${s.failed ? `, ${s.failed} failed` : ''}`;
}

export function speedText(s: RunSummary): string | null {
  return s.fastest === null || s.slowest === null ? null : `fastest ${durationText(s.fastest)} · slowest ${durationText(s.slowest)}`;
}

export function legSummary(leg: Leg, itemWord = 'document'): string {
  const r = leg.result;
  if (!r) return '';
  if (r.type === 'rows') return plural(r.rows?.length ?? 0, 'row');
  if (r.type === 'affected') return `${Number(r.affected_rows ?? 0).toLocaleString('en-US')} affected`;
  return plural(r.documents?.length ?? 0, itemWord);
}
