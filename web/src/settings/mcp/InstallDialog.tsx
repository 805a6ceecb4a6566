// Installing the bundled MCP server into Claude Desktop as an extension bundle,
// with the manual steps for when no application opens the bundle.
import { useState } from 'react';
import { api } from '../../api/operations';
import { Dialog } from '../../ui/Dialog';
import type { InstallInfo } from './installInfo';

function ManualSteps({ path }: { path: string }) {
  return (
    <p>
      open Settings → Developer → Edit Config in Claude Desktop and add a <code>zevrindb</code> entry under <code>mcpServers</code> whose <code>command</code> is{' '}
      <code>{path}</code>.
    </p>
  );
}

type BundleResult = { kind: 'opened'; path: string } | { kind: 'unopened'; path: string; openError: string } | { kind: 'failed' };

export function InstallDialog({ info, onClose }: { info: InstallInfo; onClose(): void }) {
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
