// One saved connection in the Connections section: its name, badges and
// address, and Switch, Edit and Delete; an open editor sits under it.
import type { ReactNode } from 'react';
import type { SavedConnection } from '../../connect/saved';
import { detailLine } from './rules';

interface RowProps {
  entry: SavedConnection;
  active: boolean;
  // The id of the connection being switched to, if any.
  switching: string | null;
  editable: boolean;
  onSwitch(): void;
  onEdit(): void;
  onDelete(): void;
  children?: ReactNode;
}

export function SavedRow({ entry: c, active, switching, editable, onSwitch, onEdit, onDelete, children }: RowProps) {
  return (
    <li data-testid="saved-row" data-id={c.id} data-active={active ? 'true' : undefined}>
      <div className="zdb-saved-row">
        <div>
          <strong>{c.name}</strong> {active ? <span className="zdb-badge">Active</span> : null}{' '}
          {c.fromVault ? (
            <span className="zdb-badge" title="Managed by Zevrin Vault">
              Vault
            </span>
          ) : null}
          <div className="zdb-muted">
            {detailLine(c)}
            {!c.fromVault && c.hasPassword ? ' (password saved)' : ''}
          </div>
          {c.fromVault ? (
            <div className="zdb-muted">
              {c.vaultName} · {c.recordUid}
            </div>
          ) : null}
        </div>
        <div className="zdb-actions">
          <button type="button" disabled={active || switching !== null} onClick={onSwitch}>
            {switching === c.id ? 'Switching…' : 'Switch'}
          </button>
          {editable ? (
            <>
              <button type="button" onClick={onEdit}>
                Edit
              </button>
              <button type="button" className="zdb-danger" onClick={onDelete}>
                Delete
              </button>
            </>
          ) : null}
        </div>
      </div>
      {children}
    </li>
  );
}
