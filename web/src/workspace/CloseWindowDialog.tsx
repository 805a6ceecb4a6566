// The question before a pop-out connection window closes.
import { shellBridge } from '../api/bridge';
import { ConfirmDialog } from '../ui/ConfirmDialog';

export function CloseWindowDialog({ database, onDone }: { database: string; onDone(): void }) {
  return (
    <ConfirmDialog
      title="Close this connection window?"
      text={database ? `Are you sure you want to close the ${database} connection?` : 'Are you sure you want to close this connection?'}
      explanation="Closing this window dismisses this connection. Your other open connections in the main window are unaffected."
      confirmLabel="Close window"
      onConfirm={() => {
        onDone();
        void shellBridge()
          ?.invoke('close_window')
          .catch(() => undefined);
      }}
      onCancel={onDone}
    />
  );
}
