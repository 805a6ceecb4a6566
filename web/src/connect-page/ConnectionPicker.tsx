// The searchable list of saved connections shared by the connect page and
// the workspace.
import { useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { kindLabel } from '../connect/kinds';
import type { SavedConnection } from '../connect/saved';
import { baseColor, badgeColor } from '../stores/accent';
import { useThemeStore } from '../stores/theme';
import { Dialog } from '../ui/Dialog';
import { addressLine, detailLine, pickerFilter, pickerOrder, tabCounts, type PickerTab } from './picker';

export interface ConnectionPickerProps {
  connections: SavedConnection[];
  currentId?: string | null;
  title?: string;
  onPick(connection: SavedConnection): void;
  onClose(): void;
}

const TABS: Array<{ id: PickerTab; label: string }> = [
  { id: 'all', label: 'All' },
  { id: 'local', label: 'Local' },
  { id: 'vault', label: 'Vault' },
];

export function ConnectionPicker({ connections, currentId = null, title = 'Switch Connection', onPick, onClose }: ConnectionPickerProps) {
  const [query, setQuery] = useState('');
  const [tab, setTab] = useState<PickerTab>('all');
  const [highlight, setHighlight] = useState(0);
  const search = useRef<HTMLInputElement>(null);
  const counts = useMemo(() => tabCounts(connections), [connections]);
  const shown = useMemo(() => pickerFilter(pickerOrder(connections, currentId), query, tab, currentId), [connections, currentId, query, tab]);
  const active = shown.length === 0 ? -1 : Math.min(highlight, shown.length - 1);
  const dark = useThemeStore((t) => t.isDark());
  const kindColour = dark ? baseColor : badgeColor;

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      if (shown.length === 0) return;
      const step = e.key === 'ArrowDown' ? 1 : -1;
      setHighlight((active + step + shown.length) % shown.length);
    } else if (e.key === 'Enter') {
      if ((e.target as HTMLElement).tagName === 'BUTTON') return;
      e.preventDefault();
      if (active >= 0) onPick(shown[active]);
    }
  };

  return (
    <Dialog title={`${title}`} onClose={onClose} initialFocus={search} testId="connection-picker" className="zdb-picker">
      <div onKeyDown={onKeyDown}>
        <p className="zdb-muted" data-testid="picker-count">
          {shown.length} of {counts.all}
        </p>
        {counts.vault > 0 ? (
          <div role="tablist" className="zdb-row">
            {TABS.map((t) => (
              <button
                key={t.id}
                type="button"
                role="tab"
                aria-selected={tab === t.id}
                onClick={() => {
                  setTab(t.id);
                  setHighlight(0);
                }}
              >
                {t.label} · {counts[t.id]}
              </button>
            ))}
          </div>
        ) : null}
        <input
          ref={search}
          type="search"
          aria-label="Search connections"
          placeholder="Search by name, host, database, username, or record UID…"
          value={query}
          onChange={(e) => {
            setQuery(e.target.value);
            setHighlight(0);
          }}
        />
        {shown.length === 0 ? (
          <p className="zdb-muted">{connections.length === 0 ? 'No saved connections yet.' : 'No connections match your search.'}</p>
        ) : (
          <ul role="listbox" aria-label="Saved connections" className="zdb-picker-list">
            {shown.map((c, i) => (
              <li
                key={c.id}
                role="option"
                aria-selected={i === active}
                className={i === active ? 'zdb-combo-active' : undefined}
                onMouseEnter={() => setHighlight(i)}
                onClick={() => onPick(c)}
              >
                <span className="zdb-kind" title={c.databaseType.toUpperCase()} style={{ color: kindColour(c.databaseType) }}>
                  {kindLabel(c.databaseType)}
                </span>{' '}
                <strong>{c.name || addressLine(c)}</strong>
                {c.id === currentId ? <span className="zdb-badge"> Active</span> : null}
                {c.fromVault && !c.hasCredentials ? <span className="zdb-badge"> no credentials</span> : null}
                {c.fromVault ? (
                  <span className="zdb-badge" title={`${c.vaultName} · ${c.recordUid}`}>
                    {' '}
                    VAULT
                  </span>
                ) : null}
                <div className="zdb-muted">{addressLine(c)}</div>
                {detailLine(c) ? <div className="zdb-muted">{detailLine(c)}</div> : null}
              </li>
            ))}
          </ul>
        )}
        <footer className="zdb-muted">↑↓ navigate · ↵ select · esc cancel</footer>
      </div>
    </Dialog>
  );
}
