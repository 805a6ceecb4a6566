// What paired clients may do while MCP is on: the mode, setting a client up,
// the allowlist, the tool groups, the row budget and how pairings last.
import type { SavedConnection } from '../../connect/saved';
import { MODE_LABEL, TOOL_GROUPS, type McpSettings, type ToolGroup } from '../../mcp/rules';
import { NumericField } from '../../ui/NumericField';
import { AllowlistBlock } from './AllowlistBlock';
import { InstallBlock } from './InstallBlock';
import type { ClaudeCodeStatus, InstallInfo } from './installInfo';
import { ROWS_MAX, ROWS_MIN, type AllowlistSaves } from './rules';

export function Switch({ label, checked, disabled, onChange }: { label: string; checked: boolean; disabled?: boolean; onChange(on: boolean): void }) {
  return (
    <label className="zdb-switch">
      <input type="checkbox" role="switch" checked={checked} disabled={disabled} onChange={(e) => onChange(e.target.checked)} />
      {label}
    </label>
  );
}

interface PolicyBlocksProps {
  settings: McpSettings;
  install: InstallInfo | null;
  claude: ClaudeCodeStatus;
  onClaudeChecked(status: ClaudeCodeStatus): void;
  saved: SavedConnection[];
  saves: AllowlistSaves;
  noClients: boolean;
  onAllowlist(next: string[]): void;
  onSave(patch: Partial<McpSettings>): void;
}

export function PolicyBlocks({ settings, install, claude, onClaudeChecked, saved, saves, noClients, onAllowlist, onSave }: PolicyBlocksProps) {
  return (
    <>
      <div className="zdb-mcp-block">
        <h4>Mode</h4>
        <p className="zdb-muted">What paired clients are allowed to execute.</p>
        <p>{MODE_LABEL}</p>
      </div>
      <div className="zdb-mcp-block">
        <h4>Connect an MCP client</h4>
        <p className="zdb-muted">
          Set up Claude Desktop, Claude Code, or another MCP client to use this ZevrinDB. None of these grants access by itself — access is granted only when you approve the
          client's pairing request in this app.
        </p>
        {install ? <InstallBlock info={install} claude={claude} onClaudeChecked={onClaudeChecked} /> : null}
      </div>
      <div className="zdb-mcp-block">
        <h4>Connection allowlist</h4>
        <p className="zdb-muted">MCP clients can only see and open the saved connections you check here. Nothing is shared by default.</p>
        <AllowlistBlock saved={saved} shown={saves.confirmed} requested={saves.requested} onChange={onAllowlist} />
      </div>
      <div className="zdb-mcp-block">
        <h4>Tool groups</h4>
        <p className="zdb-muted">Narrow what an enabled surface exposes. The server re-checks the group on every call.</p>
        {TOOL_GROUPS.map((g) => (
          <Switch key={g.key} label={g.label} checked={settings.tool_groups[g.key]} onChange={(on) => onSave({ tool_groups: { [g.key]: on } as Record<ToolGroup, boolean> })} />
        ))}
      </div>
      <div className="zdb-mcp-block">
        <h4>Row budget</h4>
        <p className="zdb-muted">Rows returned to an agent per query. Enforced server-side on top of the normal LIMIT injection.</p>
        <NumericField
          label="Default rows"
          value={settings.default_rows}
          min={ROWS_MIN}
          max={ROWS_MAX}
          hint={`${ROWS_MIN}–${ROWS_MAX}. Used when a query names no row count.`}
          onCommit={(value) => onSave({ default_rows: value })}
        />
        <NumericField
          label="Max rows cap"
          value={settings.max_rows_cap}
          min={ROWS_MIN}
          max={ROWS_MAX}
          hint={`${ROWS_MIN}–${ROWS_MAX}. Ceiling on any requested row count.`}
          onCommit={(value) => onSave({ max_rows_cap: value })}
        />
      </div>
      <div className="zdb-mcp-block">
        <h4>Paired clients</h4>
        <p className="zdb-muted">Clients you have approved. Revoking takes effect on the client's next request.</p>
        <Switch label="Remember paired clients across restarts" checked={settings.remember_paired_clients} onChange={(on) => onSave({ remember_paired_clients: on })} />
        <p className="zdb-muted">When off, every client re-prompts the approval dialog after ZevrinDB restarts.</p>
        <Switch
          label="Keep MCP working while ZevrinDB is locked"
          checked={settings.tools_while_locked}
          disabled={!settings.remember_paired_clients}
          onChange={(on) => onSave({ tools_while_locked: on })}
        />
        <p className="zdb-muted">
          Agents keep using your allowlisted connections while ZevrinDB is locked, including after auto-lock. Their passwords stay in memory until you unlock. New clients still
          need you to unlock to approve them. To revoke an agent, unlock ZevrinDB first.
          {settings.remember_paired_clients ? null : ' Turn on Remember paired clients to use this.'}
        </p>
        {noClients ? <p className="zdb-muted">No clients have paired yet. Pairing starts from the MCP client (e.g. Claude Desktop) and shows an approval dialog here.</p> : null}
      </div>
    </>
  );
}
