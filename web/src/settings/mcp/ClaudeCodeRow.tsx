// Registering the bundled MCP server with Claude Code, shown while Claude Code
// is being looked for, when the look failed, or when it was found.
import { useState } from 'react';
import { api } from '../../api/operations';
import type { ClaudeCodeStatus } from './installInfo';

export function ClaudeCodeRow({ claude, onClaudeChecked }: { claude: ClaudeCodeStatus; onClaudeChecked(s: ClaudeCodeStatus): void }) {
  const [note, setNote] = useState<string | null>(null);
  const [registering, setRegistering] = useState(false);

  const register = async () => {
    setRegistering(true);
    setNote(null);
    try {
      const a = (await api.installClaudeCode()) ?? {};
      if (a.already_installed === true) setNote('Already registered with Claude Code');
      else if (a.exit_code === 0) setNote('Registered with Claude Code');
      else setNote(a.stderr?.trim() || 'claude mcp add failed');
      if (a.already_installed === true || a.exit_code === 0) onClaudeChecked({ available: true, alreadyInstalled: true, timedOut: false });
    } catch {
      setNote('Could not reach the ZevrinDB server.');
    } finally {
      setRegistering(false);
    }
  };

  if (!(claude === null || claude === 'failed' || claude.available)) return null;
  const status = registering
    ? 'Registering with Claude Code…'
    : (note ??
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
    <div className="zdb-row">
      {claude !== null && claude !== 'failed' && claude.available && !claude.alreadyInstalled ? (
        <button type="button" disabled={registering} onClick={() => void register()}>
          Install for Claude Code
        </button>
      ) : null}
      {status ? <span role="status">{status}</span> : null}
    </div>
  );
}
