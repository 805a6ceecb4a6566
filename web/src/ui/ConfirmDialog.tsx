import { useRef, type ReactNode } from 'react';
import { useConfirmSkipStore, type SkipFlag } from '../stores/confirmSkip';
import { Dialog } from './Dialog';

export interface ConfirmDialogProps {
  title: string;
  text?: ReactNode;
  item?: string;
  explanation?: ReactNode;
  skipFlag?: SkipFlag;
  confirmLabel?: string;
  tone?: 'danger' | 'primary';
  layer?: number;
  onConfirm(): void;
  onCancel(): void;
}

export function ConfirmDialog({ title, text, item, explanation, skipFlag, confirmLabel = 'Delete', tone = 'danger', layer, onConfirm, onCancel }: ConfirmDialogProps) {
  const skip = useConfirmSkipStore((s) => (skipFlag ? s[skipFlag] : false));
  const setSkip = useConfirmSkipStore((s) => s.set);
  const cancel = useRef<HTMLButtonElement>(null);
  return (
    <Dialog title={title} onClose={onCancel} layer={layer} initialFocus={cancel} testId="confirm-dialog">
      <p>
        {text ?? (
          <>
            Are you sure you want to delete <strong>{item}</strong>?
          </>
        )}
      </p>
      {explanation ? <p className="zdb-muted">{explanation}</p> : null}
      {skipFlag ? (
        <label className="zdb-check">
          <input type="checkbox" checked={skip} onChange={(e) => setSkip(skipFlag, e.target.checked)} />
          Don't ask again this session
        </label>
      ) : null}
      <div className="zdb-actions">
        <button ref={cancel} type="button" onClick={onCancel}>
          Cancel
        </button>
        <button type="button" className={tone === 'danger' ? 'zdb-danger' : 'zdb-primary'} onClick={onConfirm}>
          {confirmLabel}
        </button>
      </div>
    </Dialog>
  );
}
