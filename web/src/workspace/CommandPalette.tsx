// Ctrl+K: theme switches and a schema refresh.
import { useEffect, useRef, useState } from 'react';
import { useConnectionStore } from '../stores/connection';
import { useThemeStore } from '../stores/theme';
import { Dialog } from '../ui/Dialog';

interface Command {
  id: string;
  category: string;
  label: string;
  glyph?: string;
  run(): void;
}

const COMMANDS: Command[] = [
  { id: 'theme-dark', category: 'Theme', label: 'Switch to Dark Theme', run: () => useThemeStore.getState().setMode('dark') },
  { id: 'theme-light', category: 'Theme', label: 'Switch to Light Theme', run: () => useThemeStore.getState().setMode('light') },
  { id: 'theme-system', category: 'Theme', label: 'Use System Theme', run: () => useThemeStore.getState().setMode('system') },
  {
    id: 'refresh',
    category: 'Navigation',
    label: 'Refresh Schema',
    glyph: '⟳',
    run: () =>
      void useConnectionStore
        .getState()
        .refreshSchema()
        .catch(() => undefined),
  },
];

export function matchingCommands(search: string): Command[] {
  const s = search.toLowerCase();
  return COMMANDS.filter((c) => c.label.toLowerCase().includes(s));
}

export function CommandPalette() {
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState('');
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && !e.shiftKey && e.key.toLowerCase() === 'k') {
        e.preventDefault();
        setSearch('');
        setOpen((o) => !o);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
  if (!open) return null;
  const hits = matchingCommands(search);
  const run = (c: Command) => {
    setOpen(false);
    c.run();
  };
  return (
    <Dialog title="Commands" onClose={() => setOpen(false)} initialFocus={field} testId="command-palette">
      <input
        ref={field}
        placeholder="Type a command..."
        aria-label="Type a command..."
        value={search}
        onChange={(e) => setSearch(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && hits[0]) run(hits[0]);
        }}
      />
      <span role="status" className="zdb-sr-only">{`${hits.length} ${hits.length === 1 ? 'command' : 'commands'}`}</span>
      {hits.length === 0 ? <p className="zdb-muted">No commands found</p> : null}
      <ul>
        {hits.map((c) => (
          <li key={c.id}>
            <button type="button" onClick={() => run(c)}>
              <span className="zdb-muted">{c.category}</span> {c.glyph ? `${c.glyph} ` : ''}
              {c.label}
            </button>
          </li>
        ))}
      </ul>
      <footer className="zdb-muted">
        ↵<span className="zdb-sr-only"> Enter</span> to select · esc to close · Ctrl+K
      </footer>
    </Dialog>
  );
}
