import { useEffect, useRef, useState } from 'react';
import { api } from '../../api/operations';
import { Dialog } from '../../ui/Dialog';

type Obj = Record<string, unknown>;

export interface InstallInfo {
  sidecarPresent: boolean;
  config: string;
  platform: string;
  sidecarPath: string;
}

export function readInstallInfo(raw: unknown): InstallInfo | null {
  if (!raw || typeof raw !== 'object') return null;
  const r = raw as Obj;
  const text = (v: unknown) => (typeof v === 'string' ? v : '');
  return { sidecarPresent: r.sidecar_present === true, config: text(r.config), platform: text(r.platform), sidecarPath: text(r.sidecar_path) };
}

// Claude Code: null while unknown; "failed" when the check itself failed.
export type ClaudeCodeStatus = { available: boolean; alreadyInstalled: boolean; timedOut: boolean } | 'failed' | null;

export function readClaudeCode(raw: unknown): ClaudeCodeStatus {
  if (!raw || typeof raw !== 'object') return 'failed';
  const r = raw as Obj;
  return { available: r.available === true, alreadyInstalled: r.already_installed === true, timedOut: r.timed_out === true };
}

function ManualSteps({ path }: { path: string }) {
  return (
    <p>
      open Settings → Developer → Edit Config in Claude Desktop and add a <code>zevrindb</code> entry under <code>mcpServers</code> whose <code>command</code> is{' '}
      <code>{path}</code>.
    </p>
  );
}

type BundleResult = { kind: 'opened'; path: string } | { kind: 'unopened'; path: string; openError: string } | { kind: 'failed' };

function InstallDialog({ info, onClose }: { info: InstallInfo; onClose(): void }) {
  const [running, setRunning] = useState(false);
  const [result, setResult] = useState<BundleResult | null>(null);
  const install = async () => {
    if (running) return;
    setRunning(true);
    try {
      const a = (await api.emitMcpInstallBundle(true)) ?? {};
      const path = a.path ?? '';
      setResult(a.opened === true ? { kind: 'opened', path } : { kind: 'unopened', path, openError: a.open_error ?? '' });
    } catch {
      setResult({ kind: 'failed' });
    } finally {
      setRunning(false);
    }
  };
  return (
    <Dialog title="Install for Claude Desktop" onClose={onClose} layer={1100} testId="mcp-install-dialog">
      <p>
        This creates a Desktop Extension bundle (<code>.mcpb</code>) containing the ZevrinDB MCP server and opens it with Claude Desktop, which shows its own install prompt.
      </p>
      <p>
        <strong>Installing grants no access.</strong> The bundle contains no password, token, or port. Nothing can read your databases until you approve the pairing request that
        appears in ZevrinDB — that approval dialog shows exactly what is being shared, and you can revoke it any time from this page.
      </p>
      {info.platform === 'linux' ? (
        <>
          <p>
            On Linux, no application may be registered to open <code>.mcpb</code> files (the AppImage cannot register one). If nothing happens, add ZevrinDB manually instead:
          </p>
          <ManualSteps path={info.sidecarPath} />
        </>
      ) : null}
      {result ? (
        <div role="status">
          <strong>Result</strong>
          {result.kind === 'opened' ? (
            <>
              <p>Bundle opened — check Claude Desktop for its install prompt.</p>
              <p>Written to {result.path}</p>
              <p>
                Nothing happening in Claude Desktop after a few seconds? Some accounts (for example, Bedrock-provisioned enterprise accounts) don’t have a Desktop Extensions
                install surface at all. Add ZevrinDB manually instead:
              </p>
            </>
          ) : result.kind === 'unopened' ? (
            <p>
              The bundle was written to {result.path}, but no application opened it{result.openError ? ` (${result.openError})` : ''}. Open the bundle yourself, or add ZevrinDB
              manually instead:
            </p>
          ) : (
            <p>Creating the extension bundle failed. Please retry, or add ZevrinDB manually:</p>
          )}
          <ManualSteps path={info.sidecarPath} />
        </div>
      ) : null}
      <div className="zdb-actions">
        <button type="button" onClick={onClose}>
          Close
        </button>
        <button type="button" className="zdb-primary" disabled={running} onClick={() => void install()}>
          {running ? 'Creating bundle…' : result ? 'Install again' : 'Install'}
        </button>
      </div>
    </Dialog>
  );
}

export function InstallBlock({ info, claude, onClaudeChecked }: { info: InstallInfo; claude: ClaudeCodeStatus; onClaudeChecked(s: ClaudeCodeStatus): void }) {
  const [copyNote, setCopyNote] = useState<string | null>(null);
  const [claudeNote, setClaudeNote] = useState<string | null>(null);
  const [registering, setRegistering] = useState(false);
  const [dialog, setDialog] = useState(false);
  const noteTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (noteTimer.current) clearTimeout(noteTimer.current);
    },
    [],
  );

  if (!info.sidecarPresent) {
    return (
      <p className="zdb-muted">
        This build does not include the ZevrinDB MCP server binary, so there is nothing to install locally. MCP-enabled builds are published to the internal dev channel only.
      </p>
    );
  }

  const copy = async () => {
    let note: string;
    try {
      await navigator.clipboard.writeText(info.config);
      note = 'Setup instructions copied to clipboard';
    } catch {
      note = 'Copy failed — select the instructions below instead';
    }
    setCopyNote(note);
    if (noteTimer.current) clearTimeout(noteTimer.current);
    noteTimer.current = setTimeout(() => setCopyNote(null), 3_000);
  };

  const register = async () => {
    setRegistering(true);
    setClaudeNote(null);
    try {
      const a = (await api.installClaudeCode()) ?? {};
      if (a.already_installed === true) setClaudeNote('Already registered with Claude Code');
      else if (a.exit_code === 0) setClaudeNote('Registered with Claude Code');
      else setClaudeNote(a.stderr?.trim() || 'claude mcp add failed');
      if (a.already_installed === true || a.exit_code === 0) onClaudeChecked({ available: true, alreadyInstalled: true, timedOut: false });
    } catch {
      setClaudeNote('Could not reach the ZevrinDB server.');
    } finally {
      setRegistering(false);
    }
  };

  const showClaude = claude === null || claude === 'failed' || claude.available;
  const claudeStatus = registering
    ? 'Registering with Claude Code…'
    : (claudeNote ??
      (claude === null
        ? 'Checking for Claude Code…'
        : claude === 'failed'
          ? "Couldn't check for Claude Code"
          : claude.timedOut
            ? "Couldn't check whether ZevrinDB is already registered"
            : claude.alreadyInstalled
              ? 'Already registered with Claude Code'
              : ''));

  return (
    <div className="zdb-mcp-install">
      <h5>Use the server bundled with this app</h5>
      <p className="zdb-muted">
        Copy this prompt and paste it into your AI agent’s chat (Cursor, VS Code, opencode, …), and it will add ZevrinDB to its own configuration. Claude Desktop can’t do this; use
        “Install for Claude Desktop” below.
      </p>
      <div className="zdb-row">
        <button type="button" onClick={() => void copy()}>
          Copy setup instructions
        </button>
        {copyNote ? <span role="status">{copyNote}</span> : null}
      </div>
      <pre className="zdb-mcp-config" tabIndex={0} aria-label="Setup instructions">
        {info.config}
      </pre>
      {showClaude ? (
        <div className="zdb-row">
          {claude !== null && claude !== 'failed' && claude.available && !claude.alreadyInstalled ? (
            <button type="button" disabled={registering} onClick={() => void register()}>
              Install for Claude Code
            </button>
          ) : null}
          {claudeStatus ? <span role="status">{claudeStatus}</span> : null}
        </div>
      ) : null}
      <button type="button" onClick={() => setDialog(true)}>
        Install for Claude Desktop…
      </button>
      {dialog ? <InstallDialog info={info} onClose={() => setDialog(false)} /> : null}
    </div>
  );
}
