// The desktop program's footer menu: settings, lock, disconnect.
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { useOutsideClose } from './useOutsideClose';
import { FloatingMenu } from '../ui/FloatingMenu';
import { Glyph, Icon } from '../ui/icons';
import { ChevronUp, CircleUser } from 'lucide-react';

interface Props {
  hasSession: boolean;
  onLock(): void;
  onDisconnect(): void;
}

export function AccountMenu({ hasSession, onLock, onDisconnect }: Props) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLSpanElement>(null);
  const list = useRef<HTMLDivElement>(null);
  useOutsideClose(box, open, () => setOpen(false));
  useEffect(() => {
    if (!open) return;
    const close = () => setOpen(false);
    window.addEventListener('resize', close);
    (list.current?.querySelector('button:not(:disabled)') as HTMLElement | null)?.focus();
    return () => window.removeEventListener('resize', close);
  }, [open]);

  const move = (e: KeyboardEvent) => {
    const items = [...(list.current?.querySelectorAll<HTMLButtonElement>('button:not(:disabled)') ?? [])];
    const at = items.indexOf(document.activeElement as HTMLButtonElement);
    const target = { ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: items.length - 1 }[e.key];
    if (e.key === 'Escape') setOpen(false);
    if (target === undefined || items.length === 0) return;
    e.preventDefault();
    items[(target + items.length) % items.length].focus();
  };
  const choose = (run: () => void) => () => {
    setOpen(false);
    run();
  };

  return (
    <span className="zdb-menu-anchor" ref={box}>
      <button type="button" aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen(!open)}>
        <Icon icon={CircleUser} /> Account <Glyph icon={ChevronUp} text="▴" />
      </button>
      {open ? (
        <FloatingMenu placement="above" role="menu" menuRef={list} onKeyDown={move}>
          <button type="button" role="menuitem" onClick={choose(() => window.dispatchEvent(new CustomEvent('zevrindb-open-settings')))}>
            Settings
          </button>
          <button type="button" role="menuitem" onClick={choose(onLock)}>
            Lock Screen
          </button>
          <hr />
          <button
            type="button"
            role="menuitem"
            disabled={!hasSession}
            title={hasSession ? 'Disconnect — closes the database session, then locks' : 'No active session to disconnect'}
            onClick={choose(onDisconnect)}
          >
            Disconnect
          </button>
        </FloatingMenu>
      ) : null}
    </span>
  );
}
