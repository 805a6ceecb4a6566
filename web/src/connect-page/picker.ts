// Ordering, searching and describing the saved connections of the picker.
import type { SavedConnection } from '../connect/saved';

export type PickerTab = 'all' | 'local' | 'vault';

export function tabCounts(list: SavedConnection[]): Record<PickerTab, number> {
  const vault = list.filter((c) => c.fromVault).length;
  return { all: list.length, local: list.length - vault, vault };
}

// The current connection first, then the newest change first.
export function pickerOrder(list: SavedConnection[], currentId: string | null): SavedConnection[] {
  const stamp = (c: SavedConnection) => {
    const t = Date.parse(c.updatedAt);
    return Number.isNaN(t) ? -Infinity : t;
  };
  return [...list].sort((a, b) => {
    if (a.id === currentId) return -1;
    if (b.id === currentId) return 1;
    return stamp(b) - stamp(a);
  });
}

function haystack(c: SavedConnection): string {
  return [c.name, c.host, c.database, c.databaseType, c.username, c.vaultName, c.recordUid].join(' ').toLowerCase();
}

export function pickerFilter(list: SavedConnection[], query: string, tab: PickerTab, currentId: string | null): SavedConnection[] {
  const words = query.toLowerCase().split(/\s+/).filter(Boolean);
  return list.filter((c) => {
    if (c.id === currentId) return true;
    if (tab === 'local' && c.fromVault) return false;
    if (tab === 'vault' && !c.fromVault) return false;
    const text = haystack(c);
    return words.every((w) => text.includes(w));
  });
}

export function authLabel(c: SavedConnection): string | null {
  if (c.databaseType !== 'mssql') return null;
  const opts = c.advancedOptions;
  if (opts.driver === 'mssql') {
    if (opts.auth_mode === 'aad_token') return 'Entra ID';
    if (opts.auth_mode === 'aad_password') return 'Entra ID Password';
    if (opts.auth_mode === 'windows') return 'NTLM';
    return null;
  }
  return /[\\@]/.test(c.username) ? 'NTLM' : null;
}

export function addressLine(c: SavedConnection): string {
  return `${c.host}${c.port !== null ? `:${c.port}` : ''}${c.database ? `/${c.database}` : ''}`;
}

export function detailLine(c: SavedConnection): string {
  const parts = [c.username];
  if (c.fromVault && c.recordUid) parts.push(`UID ${c.recordUid}`);
  const auth = authLabel(c);
  if (auth) parts.push(auth);
  return parts.filter(Boolean).join(' · ');
}

export function isEntraTokenEntry(c: SavedConnection): boolean {
  return c.databaseType === 'mssql' && c.advancedOptions.auth_mode === 'aad_token';
}
