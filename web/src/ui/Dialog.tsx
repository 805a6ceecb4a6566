import { useEffect, useId, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from 'react';
import { createPortal } from 'react-dom';
import { focusableWithin, pushLayer } from './layers';
import { Glyph } from './icons';
import { X } from 'lucide-react';

export const DEFAULT_DIALOG_LAYER = 1000;

export interface DialogProps {
  title: ReactNode;
  onClose(): void;
  children: ReactNode;
  layer?: number;
  closeOnBackdrop?: boolean;
  focusDialog?: boolean;
  initialFocus?: RefObject<HTMLElement | null>;
  className?: string;
  testId?: string;
}

// The frame of every modal dialog: title with a close button, Escape by layer,
// focus kept inside while open and given back on close.
export function Dialog({ title, onClose, children, layer = DEFAULT_DIALOG_LAYER, closeOnBackdrop = true, focusDialog = false, initialFocus, className, testId }: DialogProps) {
  const frame = useRef<HTMLDivElement>(null);
  const body = useRef<HTMLDivElement>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  const titleId = useId();
  const [scrollable, setScrollable] = useState(false);

  useLayoutEffect(() => {
    const previous = document.activeElement as HTMLElement | null;
    const handle = pushLayer({ layer, onEscape: () => closeRef.current(), element: frame.current, modal: true });
    const root = frame.current;
    if (root) {
      const first = focusDialog ? null : (initialFocus?.current ?? focusableWithin(root)[0]);
      (first ?? root).focus();
    }
    return () => {
      handle.remove();
      if (previous && previous.isConnected && previous !== document.body) previous.focus();
      else document.querySelector<HTMLElement>('main')?.focus();
    };
    // initialFocus is read once, at opening.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [layer, focusDialog]);

  useEffect(() => {
    const el = body.current;
    if (!el) return;
    const check = () => setScrollable(el.scrollHeight > el.clientHeight);
    check();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(check);
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  return createPortal(
    <div
      className="zdb-backdrop"
      style={{ zIndex: layer }}
      onMouseDown={(e) => {
        if (closeOnBackdrop && e.target === e.currentTarget) closeRef.current();
      }}
    >
      <div ref={frame} role="dialog" aria-modal="true" aria-labelledby={titleId} tabIndex={-1} className={`zdb-dialog ${className ?? ''}`} data-testid={testId}>
        <header className="zdb-dialog-header">
          <h2 id={titleId}>{title}</h2>
          <button type="button" aria-label="Close" onClick={() => closeRef.current()}>
            <Glyph icon={X} text="✕" size={16} />
          </button>
        </header>
        <div
          ref={body}
          className="zdb-dialog-body"
          tabIndex={scrollable ? 0 : undefined}
          role={scrollable ? 'region' : undefined}
          aria-label={scrollable ? 'Dialog content' : undefined}
        >
          {children}
        </div>
      </div>
    </div>,
    document.body,
  );
}
