// The "MCP" settings section: the switch, the policy, the paired clients and
// the activity, in the desktop app only (pairing needs its approval dialog).
import { useEffect, useState } from 'react';
import { useAppStore } from '../../stores/app';
import { useConfirmSkipStore } from '../../stores/confirmSkip';
import { ConfirmDialog } from '../../ui/ConfirmDialog';
import { ErrorLine } from '../../ui/ErrorLine';
import type { McpSettings, PairedClient } from '../../mcp/rules';
import { ActivityBlock } from './ActivityBlock';
import { ClientsTable } from './ClientsTable';
import { PolicyBlocks, Switch } from './PolicyBlocks';
import { GuardrailsDialog } from './GuardrailsDialog';
import { LOAD_FAILED } from './rules';
import { useMcpActions } from './useMcpActions';
import { useMcpData } from './useMcpData';
import './mcp.css';

export { ACTIVITY_LIMIT } from './useMcpData';

export function McpSection() {
  const standalone = useAppStore((s) => s.standalone);
  const desktopApp = useAppStore((s) => s.desktopApp);
  const mcpAvailable = useAppStore((s) => s.mcpAvailable);
  const inDesktop = standalone && desktopApp && mcpAvailable;
  const data = useMcpData(inDesktop);
  const act = useMcpActions(data);
  const [guardrails, setGuardrails] = useState<PairedClient | null>(null);
  const { loaded, loadFailed, settings, saves, saved, clients, install, claude, setClaude } = data;
  const { revoking, clearing } = act;

  // "Don't ask again" for revoking lasts while the section is open.
  useEffect(() => () => useConfirmSkipStore.getState().set('skipRevokeMcpClient', false), []);

  if (!inDesktop) {
    return (
      <section aria-label="MCP">
        <h3>MCP</h3>
        <div className="zdb-info" role="note">
          <p>MCP access is only available in the ZevrinDB desktop app — pairing requires the in-app approval dialog, which has no equivalent on a headless server.</p>
        </div>
      </section>
    );
  }

  // The global allowlist as the screen shows it.
  const policy: McpSettings = { ...settings, connection_allowlist: saves.confirmed };
  const names = Object.fromEntries(saved.map((c) => [c.id, c.name]));

  return (
    <section aria-label="MCP" className="zdb-mcp">
      <h3>MCP</h3>
      <p className="zdb-muted">
        Let AI agents (Claude Desktop, Claude Code, other MCP clients) work with this ZevrinDB install. Access is read-only, per-connection opt-in, and every client must be
        approved by you in this app before it can connect. All rules below are enforced by the ZevrinDB server on every request.
      </p>
      {!loaded ? (
        <p role="status">Loading MCP settings…</p>
      ) : loadFailed ? (
        <ErrorLine message={LOAD_FAILED} />
      ) : (
        <>
          <ErrorLine message={act.settingsError} />
          <div className="zdb-mcp-block">
            <Switch label="Enable MCP access" checked={settings.enabled} onChange={(on) => void act.save({ enabled: on })} />
            <p className="zdb-muted">Off by default. Turning this off immediately invalidates every paired client’s access token.</p>
          </div>
          {settings.enabled ? (
            <PolicyBlocks
              settings={settings}
              install={install}
              claude={claude}
              onClaudeChecked={setClaude}
              saved={saved}
              saves={saves}
              noClients={clients.length === 0}
              onAllowlist={act.changeAllowlist}
              onSave={(patch) => void act.save(patch)}
            />
          ) : null}
          {clients.length > 0 ? (
            <ClientsTable
              clients={clients}
              stale={data.clientsStale}
              error={act.clientsError}
              enabled={settings.enabled}
              overrides={settings.client_overrides}
              onRetry={() => void data.loadClients()}
              onRevoke={act.askRevoke}
              onGuardrails={setGuardrails}
            />
          ) : null}
          <ActivityBlock
            settings={settings}
            entries={data.entries}
            failed={data.activityFailed}
            status={data.status}
            error={act.activityError}
            limitNote={act.limitNote}
            onClear={() => act.setClearing(true)}
            onRefresh={() => void data.loadActivity()}
            onLimit={(patch) => void act.changeLimit(patch)}
          />
        </>
      )}
      {revoking ? (
        <ConfirmDialog
          title={revoking.kind === 'one' ? 'Revoke MCP client?' : 'Revoke all MCP clients?'}
          text={
            revoking.kind === 'one'
              ? `"${revoking.client.name}" immediately loses access and must be re-approved to connect again.`
              : 'Every paired client immediately loses access and must be re-approved to connect again.'
          }
          skipFlag="skipRevokeMcpClient"
          confirmLabel="Revoke"
          layer={1100}
          onConfirm={() => void act.revoke(revoking)}
          onCancel={() => act.setRevoking(null)}
        />
      ) : null}
      {clearing ? (
        <ConfirmDialog
          title="Clear MCP activity?"
          text="Every MCP activity entry on this device is permanently deleted."
          confirmLabel="Clear"
          layer={1100}
          onConfirm={() => void act.clearActivity()}
          onCancel={() => act.setClearing(false)}
        />
      ) : null}
      {guardrails ? (
        <GuardrailsDialog
          client={guardrails}
          settings={policy}
          names={names}
          onSaved={(override) => act.overrideSaved(guardrails.clientId, override)}
          onClose={() => setGuardrails(null)}
        />
      ) : null}
    </section>
  );
}
