import { useState } from 'react';
import { api } from '../../api/operations';
import { shortGroupLabels, TOOL_GROUPS, readOverride, type ClientOverride, type McpSettings, type PairedClient } from '../../mcp/rules';
import { Dialog } from '../../ui/Dialog';
import { ErrorLine } from '../../ui/ErrorLine';
import { NumericField } from '../../ui/NumericField';
import {
  effectiveGrant,
  GUARDRAILS_REMOVE_FAILED,
  GUARDRAILS_SAVE_FAILED,
  overrideBody,
  overrideHasConnection,
  overrideRowsCap,
  ROWS_MIN,
  toggleOverrideConnection,
  toggleOverrideGroup,
} from './rules';

export interface GuardrailsDialogProps {
  client: PairedClient;
  settings: McpSettings;
  names: Record<string, string>;
  onSaved(override: ClientOverride | null): void;
  onClose(): void;
}

export function GuardrailsDialog({ client, settings, names, onSaved, onClose }: GuardrailsDialogProps) {
  const existing = settings.client_overrides[client.clientId];
  const [draft, setDraft] = useState<ClientOverride>(() => ({ ...(existing ?? {}) }));
  const [busy, setBusy] = useState<'save' | 'reset' | null>(null);
  const [error, setError] = useState<string | null>(null);
  const cap = overrideRowsCap(settings);
  const grant = effectiveGrant(settings, draft);

  const save = async () => {
    setBusy('save');
    setError(null);
    try {
      const answer = await api.setMcpClientOverride(client.clientId, { ...overrideBody(draft) });
      onSaved(readOverride(answer?.override ?? overrideBody(draft)));
      onClose();
    } catch {
      setError(GUARDRAILS_SAVE_FAILED);
    } finally {
      setBusy(null);
    }
  };

  const reset = async () => {
    setBusy('reset');
    setError(null);
    try {
      await api.deleteMcpClientOverride(client.clientId);
      onSaved(null);
      onClose();
    } catch {
      setError(GUARDRAILS_REMOVE_FAILED);
    } finally {
      setBusy(null);
    }
  };

  const global = settings.connection_allowlist;
  return (
    <Dialog title={`Guardrails for ${client.name}`} onClose={onClose} layer={1100} testId="guardrails-dialog" className="zdb-mcp-guardrails">
      <p className="zdb-muted">
        Guardrails can only narrow what the global MCP policy grants this client — never widen it (for example, giving an automated review bot fewer connections or tool groups than
        your personal assistant). Global-only settings (enable, mode, remember-paired-clients, max rows cap) are not shown here.
      </p>
      <fieldset className="zdb-fieldset-plain">
        <legend>Connection allowlist</legend>
        {global.length === 0 ? (
          <>
            <p>
              <strong>No connections available to restrict</strong>
            </p>
            <p className="zdb-muted">
              Nothing is enabled in the global MCP connection allowlist above, so there is nothing to narrow for this client yet. Guardrails can only restrict what the global
              policy already grants — enable a connection there first, then come back here to scope it to this specific client.
            </p>
          </>
        ) : (
          global.map((id) => (
            <label key={id} className="zdb-check">
              <input type="checkbox" checked={overrideHasConnection(draft, id)} onChange={() => setDraft((d) => toggleOverrideConnection(settings, d, id))} />
              {names[id] ?? id}
            </label>
          ))
        )}
      </fieldset>
      <fieldset className="zdb-fieldset-plain">
        <legend>Tool groups</legend>
        {TOOL_GROUPS.map((g) => (
          <label key={g.key} className="zdb-check">
            <input
              type="checkbox"
              checked={grant.groups[g.key]}
              disabled={!settings.tool_groups[g.key]}
              onChange={() => setDraft((d) => toggleOverrideGroup(settings, d, g.key))}
            />
            {g.label}
          </label>
        ))}
      </fieldset>
      <fieldset className="zdb-fieldset-plain">
        <label className="zdb-switch">
          <input
            type="checkbox"
            role="switch"
            checked={draft.default_rows !== undefined}
            onChange={(e) =>
              setDraft((d) => {
                const next = { ...d };
                if (e.target.checked) next.default_rows = cap;
                else delete next.default_rows;
                return next;
              })
            }
          />
          Default rows for this client
        </label>
        {draft.default_rows !== undefined ? (
          <NumericField
            label="Rows"
            value={draft.default_rows}
            min={ROWS_MIN}
            max={cap}
            hint={`${ROWS_MIN}–${cap} (cannot exceed the global default of ${settings.default_rows}).`}
            onCommit={(value) => setDraft((d) => ({ ...d, default_rows: value }))}
          />
        ) : null}
      </fieldset>
      <div className="zdb-info" data-testid="guardrails-effective">
        <strong>What this client actually gets</strong>
        <p>Connections: {grant.connections.length ? grant.connections.map((id) => names[id] ?? id).join(', ') : 'none'}</p>
        <p>Tool groups: {shortGroupLabels(grant.groups)}</p>
        <p>Default rows: {grant.defaultRows}</p>
      </div>
      <ErrorLine message={error} />
      <div className="zdb-actions">
        {existing ? (
          <button type="button" disabled={busy !== null} onClick={() => void reset()}>
            Reset to global policy
          </button>
        ) : null}
        <button type="button" onClick={onClose}>
          Cancel
        </button>
        <button type="button" className="zdb-primary" disabled={busy !== null} onClick={() => void save()}>
          {busy === 'save' ? 'Saving…' : 'Save guardrails'}
        </button>
      </div>
    </Dialog>
  );
}
