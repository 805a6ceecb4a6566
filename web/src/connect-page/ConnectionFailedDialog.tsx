import { Dialog } from '../ui/Dialog';

export function ConnectionFailedDialog({ message, onClose, onRetry }: { message: string; onClose(): void; onRetry?: (() => void) | null }) {
  return (
    <Dialog title="Connection Failed" onClose={onClose} layer={1300} testId="connection-failed">
      <p role="alert">{message}</p>
      <div className="zdb-actions">
        <button type="button" onClick={onClose}>
          Close
        </button>
        {onRetry ? (
          <button type="button" className="zdb-primary" onClick={onRetry}>
            Retry
          </button>
        ) : null}
      </div>
    </Dialog>
  );
}
