// What the storage section decides from the server's answers.
import type { VaultInfo } from '../connections/rules';

export interface FolderCandidate {
  folderUid: string;
  name: string;
  nested: boolean;
}

export interface SyncReport {
  pushed: number;
  updated: number;
  deleted: number;
  errors: unknown[];
}

export interface StorageConfig {
  vaultId: string;
  vaultName: string;
  folderUid: string;
  recordTypeDefault: string;
  lastSyncReport: SyncReport | null;
}

export interface SyncProgress {
  inProgress: boolean;
  completed: number;
  total: number;
}

export const RECORD_TYPE_CHOICES = [
  { value: 'database_credentials', label: 'Database' },
  { value: 'pam_database', label: 'PAM Database' },
];

export const NESTED_SUFFIX = ' (Nested Shared Subfolder — not supported)';
export const NESTED_ALERT_TITLE = 'Nested Shared Subfolders not yet supported.';
export const NESTED_ALERT_TEXT =
  ' This vault uses Nested Shared Subfolders, which do not yet support ZSM record creation. Please use a Classic Shared Folder: in your Zevrin vault, create a Classic Shared Folder and share it with this ZSM application.';

type Obj = Record<string, unknown>;
const obj = (v: unknown): Obj => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Obj) : {});
const text = (v: unknown) => (typeof v === 'string' ? v : '');
const count = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

export function readFolders(raw: unknown): FolderCandidate[] {
  const list = Array.isArray(raw) ? raw : [];
  return list
    .map(obj)
    .map((f) => ({ folderUid: text(f.folder_uid), name: text(f.name), nested: f.is_zevrin_drive === true }))
    .filter((f) => f.folderUid !== '');
}

export function readReport(raw: unknown): SyncReport | null {
  if (!raw || typeof raw !== 'object') return null;
  const r = obj(raw);
  return { pushed: count(r.pushed), updated: count(r.updated), deleted: count(r.deleted), errors: Array.isArray(r.errors) ? r.errors : [] };
}

// Null when storage is not set up.
export function readStorageConfig(raw: unknown): StorageConfig | null {
  const r = obj(raw);
  if (!text(r.vault_id)) return null;
  return {
    vaultId: text(r.vault_id),
    vaultName: text(r.vault_name),
    folderUid: text(r.folder_uid),
    recordTypeDefault: text(r.record_type_default) || 'database_credentials',
    lastSyncReport: readReport(r.last_sync_report),
  };
}

export function readProgress(raw: unknown): SyncProgress {
  const r = obj(raw);
  return { inProgress: r.in_progress === true, completed: count(r.completed), total: count(r.total) };
}

// A folder the user chose stays while it is offered and usable; a lone usable folder is chosen for them.
export function chosenFolder(folders: FolderCandidate[], current: string): string {
  if (folders.some((f) => f.folderUid === current && !f.nested)) return current;
  if (folders.length === 1 && !folders[0].nested) return folders[0].folderUid;
  return '';
}

export function onlyNested(folders: FolderCandidate[]): boolean {
  return folders.length > 0 && folders.every((f) => f.nested);
}

export function progressSuffix(progress: SyncProgress | null): string {
  if (!progress || !progress.inProgress || progress.total <= 0) return '';
  return ` ${progress.completed} of ${progress.total}`;
}

export function reportLine(report: SyncReport): string {
  const base = `Last sync: pushed ${report.pushed}, updated ${report.updated}, deleted ${report.deleted}`;
  const n = report.errors.length;
  return n > 0 ? `${base} · ${n} ${n === 1 ? 'warning' : 'warnings'}` : base;
}

export function vaultOptionLabel(vault: VaultInfo): string {
  return vault.hostname ? `${vault.name} (${vault.hostname})` : vault.name;
}
