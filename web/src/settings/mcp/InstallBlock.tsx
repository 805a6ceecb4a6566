// The bundled MCP server's setup: the instructions to copy, Claude Code
// registration and the Claude Desktop install.
import { useEffect, useRef, useState } from 'react';
import { ClaudeCodeRow } from './ClaudeCodeRow';
import { InstallDialog } from './InstallDialog';
import type { ClaudeCodeStatus, InstallInfo } from './installInfo';

export function InstallBlock({ info, claude, onClaudeChecked }: { info: InstallInfo; claude: ClaudeCodeStatus; onClaudeChecked(s: ClaudeCodeStatus): void }) {
  const [copyNote, setCopyNote] = useState<string | null>(null);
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
      {info.dataDir ? (
        <p data-testid="mcp-data-dir">
          Data folder: <code>{info.dataDir}</code>
        </p>
      ) : null}
      <ClaudeCodeRow claude={claude} onClaudeChecked={onClaudeChecked} />
      <button type="button" onClick={() => setDialog(true)}>
        Install for Claude Desktop…
      </button>
      {dialog ? <InstallDialog info={info} onClose={() => setDialog(false)} /> : null}
    </div>
  );
}
