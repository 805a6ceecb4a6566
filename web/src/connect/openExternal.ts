import { api } from '../api/operations';

// Opens one of our fixed download pages in the system browser through the
// program, or in a new tab where the program cannot. Never pass text that
// came from a server answer.
export async function openExternal(url: string): Promise<void> {
  try {
    await api.openExternalUrl(url);
  } catch {
    window.open(url, '_blank', 'noopener,noreferrer');
  }
}

export type Platform = 'mac' | 'windows' | 'linux' | 'other';

export function detectPlatform(platform: string = navigator.platform ?? '', userAgent: string = navigator.userAgent ?? ''): Platform {
  const p = platform.toLowerCase();
  const ua = userAgent.toLowerCase();
  if (p.startsWith('mac') || ua.includes('mac os')) return 'mac';
  if (p.startsWith('win') || ua.includes('windows')) return 'windows';
  if (p.includes('linux') || ua.includes('linux')) return 'linux';
  return 'other';
}

export const ORACLE_DOWNLOAD_PAGES: Record<Platform, string> = {
  mac: 'https://www.oracle.com/database/technologies/instant-client/macos-arm64-downloads.html',
  windows: 'https://www.oracle.com/database/technologies/instant-client/winx64-64-downloads.html',
  linux: 'https://www.oracle.com/database/technologies/instant-client/linux-x86-64-downloads.html',
  other: 'https://www.oracle.com/database/technologies/instant-client.html',
};

export const ZEVRINDB_DOWNLOAD_PAGES: Record<Platform, string> = {
  mac: 'https://zevrindb.com/download/macos',
  windows: 'https://zevrindb.com/download/windows',
  linux: 'https://zevrindb.com/download/linux',
  other: 'https://zevrindb.com/download',
};

// The maker's addresses, supplied with each deployment; until then these
// placeholders under ".invalid" hold their place and never resolve.
export const ZEVRIN_PAGES = {
  site: 'https://zevrin.placeholder.invalid/',
  pamDocs: 'https://docs.zevrin.placeholder.invalid/pam',
  dbDocs: 'https://docs.zevrin.placeholder.invalid/zevrindb',
  zsmIntegration: 'https://docs.zevrin.placeholder.invalid/zevrindb/zsm-integration',
} as const;

// The secrets-manager host of the default region, shown for a vault that names none.
export const DEFAULT_VAULT_HOST = 'us.zsm-placeholder.invalid';
