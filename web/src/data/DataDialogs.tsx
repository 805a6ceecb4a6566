// The Data tab's confirmation of a cell update and its failure toast.
import { Dialog } from '../ui/Dialog';
import type { PendingUpdate } from './update';

export function CellUpdateDialog({ pending, onCancel, onExecute }: { pending: PendingUpdate; onCancel(): void; onExecute(): void }) {
  return (
    <Dialog title="Confirm Cell Update" onClose={onCancel} testId="confirm-cell-update">
      <pre className="zdb-code zdb-update-preview">{pending.sql}</pre>
      {pending.warning ? (
        <p className="zdb-warning" role="alert">
          {pending.warning}
        </p>
      ) : null}
      <div className="zdb-actions">
        <button type="button" onClick={onCancel}>
          Cancel
        </button>
        <button type="button" className="zdb-primary" onClick={onExecute}>
          Execute
        </button>
      </div>
    </Dialog>
  );
}

export function UpdateErrorToast({ text, onDismiss }: { text: string; onDismiss(): void }) {
  return (
    <div className="zdb-toast" role="alert" data-testid="update-error">
      <span aria-hidden="true">⚠</span>
      <div>
        <strong>Update failed</strong>
        <div>{text}</div>
      </div>
      <button type="button" aria-label="Dismiss error" onClick={onDismiss}>
        ×
      </button>
    </div>
  );
}
