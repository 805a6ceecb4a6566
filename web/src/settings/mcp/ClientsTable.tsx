// The paired clients: who they are, when they were seen, revoking and guardrails.
import type { ClientOverride, PairedClient } from '../../mcp/rules';
import { localDateTime } from '../../mcp/rules';
import { ErrorLine } from '../../ui/ErrorLine';
import { STALE_LIST } from './rules';

export type Revoking = { kind: 'one'; client: PairedClient } | { kind: 'all' };

interface ClientsTableProps {
  clients: PairedClient[];
  stale: boolean;
  error: string | null;
  // Guardrails are offered while MCP is on.
  enabled: boolean;
  overrides: Record<string, ClientOverride>;
  onRetry(): void;
  onRevoke(target: Revoking): void;
  onGuardrails(client: PairedClient): void;
}

export function ClientsTable({ clients, stale, error, enabled, overrides, onRetry, onRevoke, onGuardrails }: ClientsTableProps) {
  const anyActive = clients.some((c) => !c.revoked);
  const anyRevoked = clients.some((c) => c.revoked);
  return (
    <div className="zdb-mcp-block">
      {stale ? (
        <p className="zdb-warning" role="alert">
          {STALE_LIST}{' '}
          <button type="button" onClick={onRetry}>
            Try again
          </button>
        </p>
      ) : null}
      <ErrorLine message={error} />
      <table className="zdb-mcp-table" data-testid="mcp-clients">
        <thead>
          <tr>
            <th>Client</th>
            <th>Paired</th>
            <th>Last seen</th>
            <th>Status</th>
            {enabled ? <th>Guardrails</th> : null}
          </tr>
        </thead>
        <tbody>
          {clients.map((c) => (
            <tr key={c.clientId} data-testid="mcp-client-row" data-client-id={c.clientId}>
              <td>
                <strong>{c.name}</strong>
                {/* The badge may go under the name rather than widen the column. */}
                {overrides[c.clientId] ? (
                  <>
                    {' '}
                    <span className="zdb-badge">Guardrails</span>
                  </>
                ) : null}
                <br />
                <small className="zdb-muted">{c.fingerprint}</small>
              </td>
              <td>{localDateTime(c.created)}</td>
              <td>{localDateTime(c.lastSeen)}</td>
              <td>
                {c.revoked ? (
                  'Revoked'
                ) : (
                  <>
                    Active{' '}
                    <button type="button" aria-label={`Revoke ${c.name}`} onClick={() => onRevoke({ kind: 'one', client: c })}>
                      Revoke
                    </button>
                  </>
                )}
              </td>
              {enabled ? (
                <td>
                  {c.revoked ? null : (
                    // The column says what the button edits.
                    <button type="button" aria-label={`Guardrails for ${c.name}`} onClick={() => onGuardrails(c)}>
                      Edit
                    </button>
                  )}
                </td>
              ) : null}
            </tr>
          ))}
        </tbody>
      </table>
      {anyActive ? (
        <button type="button" className="zdb-danger" onClick={() => onRevoke({ kind: 'all' })}>
          Revoke all clients
        </button>
      ) : null}
      {anyRevoked ? <p className="zdb-muted">Revoked clients stay listed so a returning client is refused instead of re-prompting an approval.</p> : null}
    </div>
  );
}
