import { useEffect, useMemo, useRef, useState } from 'react';
import type { SavedConnection } from '../../connect/saved';
import { allowlistRows, grantedCount, selectShown, toggled } from './rules';

export interface AllowlistBlockProps {
  saved: SavedConnection[];
  // What the screen shows (the server's answers) and what changes build on.
  shown: string[];
  requested: string[];
  onChange(next: string[]): void;
}

export function AllowlistBlock({ saved, shown, requested, onChange }: AllowlistBlockProps) {
  const [query, setQuery] = useState('');
  const [pinned, setPinned] = useState<ReadonlySet<string>>(() => new Set(shown));
  const [undo, setUndo] = useState<{ list: string[]; button: 'select' | 'deselect' } | null>(null);
  const selectButton = useRef<HTMLButtonElement>(null);
  const deselectButton = useRef<HTMLButtonElement>(null);
  const shownRef = useRef(shown);
  shownRef.current = shown;

  // The order is fixed when the search text changes, not on every tick.
  useEffect(() => setPinned(new Set(shownRef.current)), [query]);

  const rows = useMemo(() => allowlistRows(saved, query, pinned), [saved, query, pinned]);

  if (saved.length === 0) {
    return <p className="zdb-muted">No saved connections yet — save a connection first, then opt it in here.</p>;
  }

  const bulk = (on: boolean) => {
    const next = selectShown(
      requested,
      rows.map((c) => c.id),
      on,
    );
    if (!next) return;
    setUndo({ list: requested, button: on ? 'select' : 'deselect' });
    onChange(next);
  };

  const restore = () => {
    if (!undo) return;
    onChange(undo.list);
    (undo.button === 'select' ? selectButton : deselectButton).current?.focus();
    setUndo(null);
  };

  return (
    <div className="zdb-mcp-allowlist">
      <div className="zdb-row">
        <input type="search" aria-label="Search connections" placeholder="Search connections…" value={query} onChange={(e) => setQuery(e.target.value)} />
        <button ref={selectButton} type="button" onClick={() => bulk(true)}>
          Select all
        </button>
        <button ref={deselectButton} type="button" onClick={() => bulk(false)}>
          Deselect all
        </button>
        {undo ? (
          <button type="button" onClick={restore}>
            Undo
          </button>
        ) : null}
      </div>
      <p className="zdb-muted" data-testid="mcp-granted-count">
        {grantedCount(saved, shown)}
      </p>
      {rows.length === 0 ? (
        <p className="zdb-muted">No connections match “{query}”.</p>
      ) : (
        <ul className="zdb-mcp-list">
          {rows.map((c) => (
            <li key={c.id} data-testid="mcp-allowlist-row" data-id={c.id}>
              <label className="zdb-check">
                <input
                  type="checkbox"
                  checked={shown.includes(c.id)}
                  onChange={(e) => {
                    setUndo(null);
                    onChange(toggled(requested, c.id, e.target.checked));
                  }}
                />
                <span>
                  <strong>{c.name}</strong>
                  <br />
                  <small className="zdb-muted">
                    {c.databaseType} · {c.host}
                  </small>
                </span>
              </label>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
