// Picks the database on servers that keep databases and schemas apart.
import { useEffect, useRef, useState } from 'react';
import { useConnectionStore } from '../stores/connection';
import { useOutsideClose } from '../workspace/useOutsideClose';
import { splitDatabases } from './names';
import { FloatingMenu } from '../ui/FloatingMenu';
import { Glyph, Icon } from '../ui/icons';
import { ChevronDown, Database } from 'lucide-react';

export function DatabaseSelector() {
  const session = useConnectionStore((s) => s.session);
  const isConnecting = useConnectionStore((s) => s.isConnecting);
  const [open, setOpen] = useState(false);
  const [filter, setFilter] = useState('');
  const [names, setNames] = useState<string[] | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let live = true;
    setNames(null);
    setFailure(null);
    useConnectionStore
      .getState()
      .loadAvailableDatabases()
      .then(
        (list) => {
          if (!live) return;
          if (list.length === 0) setFailure('Failed to list databases');
          setNames(list);
        },
        (err: unknown) => {
          if (!live) return;
          setFailure(err instanceof Error && err.message ? err.message : 'Failed to list databases');
          setNames([]);
        },
      );
    return () => {
      live = false;
    };
  }, [session?.connectionTag]);

  useOutsideClose(box, open, () => setOpen(false));

  if (!session) return null;
  const current = session.currentDatabase;
  const f = filter.trim().toLowerCase();
  const { user, system } = splitDatabases(names ?? [], session.databaseType);
  const keep = (list: string[]) => list.filter((n) => n.toLowerCase().includes(f));
  const choose = (name: string) => {
    setOpen(false);
    if (name !== current)
      void useConnectionStore
        .getState()
        .switchDatabase(name)
        .catch(() => undefined);
  };
  const item = (n: string) => (
    <li key={n}>
      <button type="button" role="option" aria-selected={n === current} onClick={() => choose(n)}>
        {n}
        {n === current ? <span className="zdb-badge">current</span> : null}
      </button>
    </li>
  );

  return (
    <div className="zdb-db-selector" ref={box} onKeyDown={(e) => e.key === 'Escape' && setOpen(false)}>
      <span className="zdb-muted">Database</span>
      <button type="button" disabled={isConnecting} aria-haspopup="listbox" aria-expanded={open} onClick={() => setOpen(!open)}>
        <Icon icon={Database} /> {current || 'No database'} <Glyph icon={ChevronDown} text="▼" />
      </button>
      {open ? (
        <FloatingMenu>
          <input autoFocus placeholder="Filter databases…" value={filter} onChange={(e) => setFilter(e.target.value)} />
          {names === null ? (
            <p>Loading…</p>
          ) : failure ? (
            <p role="alert">{failure}</p>
          ) : keep(user).length + keep(system).length === 0 ? (
            <p>No databases found</p>
          ) : (
            <ul role="listbox" aria-label="Databases">
              {keep(user).map(item)}
              {keep(system).length ? <li className="zdb-separator">System</li> : null}
              {keep(system).map(item)}
            </ul>
          )}
        </FloatingMenu>
      ) : null}
    </div>
  );
}
