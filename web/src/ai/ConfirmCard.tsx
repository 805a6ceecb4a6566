// A statement the assistant wants to run, held until the user answers.
import { useEffect, useRef, useState } from 'react';
import { dangerLabelText } from '../query/dangerLabels';
import { ConfirmDialog } from '../ui/ConfirmDialog';
import type { QueryAction } from './chatStore';

export const REVIEW_LINE = 'Review requested — review all queries is enabled';
export const APPROVED_TEXT = 'Approved — executing query...';
export const DENIED_TEXT = 'Denied — query was not executed.';
export const ALLOW_WRITES_TEXT =
  'Allow ZevrinAI to execute future write queries without asking again in this AI panel? ZevrinAI can then run any write this database login allows, including data, schema, and permission changes. Only statements it recognizes as destructive, such as DROP and TRUNCATE, still ask first. The permission ends when this panel reconnects or closes.';

export function cardTitle(action: QueryAction): { title: string; review: boolean } {
  const dangers = action.dangers ?? [];
  if (dangers.length === 1 && dangers[0] === 'REVIEW_REQUESTED') return { title: 'Review Query', review: true };
  return { title: action.isReadOnly ? 'Confirm Query With Side Effects' : 'Confirm Data-Altering Query', review: false };
}

export interface ConfirmCardProps {
  action: QueryAction;
  onDecide(approved: boolean, allowWrites: boolean): void;
}

export function ConfirmCard({ action, onDecide }: ConfirmCardProps) {
  const [asking, setAsking] = useState(false);
  const card = useRef<HTMLDivElement>(null);
  const pending = action.type === 'confirm_pending';

  // The input is locked while a card waits, so the card takes the focus unless
  // the user is busy elsewhere in the workspace.
  useEffect(() => {
    if (!pending) return;
    const active = document.activeElement;
    if (!active || active === document.body || active.closest('[data-testid="ai-panel"]')) card.current?.focus();
  }, [pending]);

  if (action.type === 'confirmed' || action.type === 'denied') {
    return (
      <div className={`zdb-ai-card zdb-ai-card-${action.type}`}>
        <pre className="zdb-ai-sql">{action.sql}</pre>
        <p className="zdb-muted">{action.type === 'confirmed' ? APPROVED_TEXT : DENIED_TEXT}</p>
      </div>
    );
  }

  const { title, review } = cardTitle(action);
  const decide = (approved: boolean, allowWrites = false) => {
    onDecide(approved, allowWrites);
    setTimeout(() => document.querySelector<HTMLElement>('[data-ai-log]')?.focus(), 0);
  };
  return (
    <div
      ref={card}
      tabIndex={-1}
      className={`zdb-ai-card ${review ? 'zdb-ai-card-review' : 'zdb-ai-card-danger'}`}
      data-testid="ai-confirm-card"
      onKeyDown={(e) => {
        if (e.key === 'Escape' && !asking) {
          e.stopPropagation();
          decide(false);
        }
      }}
    >
      <strong role="alert">{title}</strong>
      {!review ? (
        <ul className="zdb-ai-dangers">
          {(action.dangers ?? []).map((d) => (
            <li key={d}>{d === 'REVIEW_REQUESTED' ? REVIEW_LINE : dangerLabelText(d)}</li>
          ))}
        </ul>
      ) : null}
      <pre className="zdb-ai-sql" role="region" aria-label="Query awaiting approval" tabIndex={0}>
        {action.sql}
      </pre>
      <div className="zdb-actions">
        <button type="button" onClick={() => decide(false)}>
          Deny
        </button>
        {!review && action.canAllowWritesForPanel ? (
          <button type="button" onClick={() => setAsking(true)}>
            Execute and allow writes
          </button>
        ) : null}
        <button type="button" className={review ? 'zdb-primary' : 'zdb-danger'} onClick={() => decide(true)}>
          Execute
        </button>
      </div>
      {asking ? (
        <ConfirmDialog
          title="Allow ZevrinAI writes?"
          text={ALLOW_WRITES_TEXT}
          confirmLabel="Allow and execute"
          onCancel={() => setAsking(false)}
          onConfirm={() => {
            setAsking(false);
            decide(true, true);
          }}
        />
      ) : null}
    </div>
  );
}
