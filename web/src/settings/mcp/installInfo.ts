// What the program says about the bundled MCP server and Claude Code.
type Obj = Record<string, unknown>;

export interface InstallInfo {
  sidecarPresent: boolean;
  config: string;
  platform: string;
  sidecarPath: string;
  // The program's data folder, which an MCP client set up by hand may need to be told.
  dataDir: string;
}

export function readInstallInfo(raw: unknown): InstallInfo | null {
  if (!raw || typeof raw !== 'object') return null;
  const r = raw as Obj;
  const text = (v: unknown) => (typeof v === 'string' ? v : '');
  return { sidecarPresent: r.sidecar_present === true, config: text(r.config), platform: text(r.platform), sidecarPath: text(r.sidecar_path), dataDir: text(r.data_dir) };
}

// Claude Code: null while unknown; "failed" when the check itself failed.
export type ClaudeCodeStatus = { available: boolean; alreadyInstalled: boolean; timedOut: boolean } | 'failed' | null;

export function readClaudeCode(raw: unknown): ClaudeCodeStatus {
  if (!raw || typeof raw !== 'object') return 'failed';
  const r = raw as Obj;
  return { available: r.available === true, alreadyInstalled: r.already_installed === true, timedOut: r.timed_out === true };
}
