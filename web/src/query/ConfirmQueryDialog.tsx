import { useRef } from 'react';
import { Dialog } from '../ui/Dialog';
import { dangerLabelsText } from './dangerLabels';
import type { PendingConfirm } from './execution';

export function ConfirmQueryDialog({ pending, running, onConfirm, onCancel }: { pending: PendingConfirm; running: boolean; onConfirm(): void; onCancel(): void }) {
  const cancel = useRef<HTMLButtonElement>(null);
  const onlyNonReadOnly = pending.aggregateOps.length === 1 && pending.aggregateOps[0] === 'NON_READ_ONLY';
  return (
    <Dialog title="Confirm Query" onClose={onCancel} initialFocus={cancel} closeOnBackdrop={false} testId="confirm-query">
      <p>This script contains statements that may modify data. Review and confirm.</p>
      {pending.aggregateOps.length ? <p className="zdb-muted">{dangerLabelsText(pending.aggregateOps)}</p> : null}
      <pre className="zdb-code">{pending.formatted}</pre>
      <div className="zdb-actions">
        <button ref={cancel} type="button" onClick={onCancel}>
          Cancel
        </button>
        <button type="button" className="zdb-danger" disabled={running} onClick={onConfirm}>
          {onlyNonReadOnly ? 'Run query' : 'Execute all'}
        </button>
      </div>
    </Dialog>
  );
}
