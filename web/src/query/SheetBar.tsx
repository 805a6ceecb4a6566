// The Query tab's sheets: one button each (double-click renames), a close
// button while there is more than one, and "+" for a new one.
import { useState } from 'react';
import { useQueryTabStore, type Entry } from './queryTabs';

interface SheetBarProps {
  connKey: string;
  entry: Entry;
  standalone: boolean;
  onClose(id: string): void;
}

export function SheetBar({ connKey: key, entry, standalone, onClose }: SheetBarProps) {
  const tabs = useQueryTabStore.getState();
  const [renaming, setRenaming] = useState<string | null>(null);
  return (
    <div className="zdb-sheet-bar" role="tablist" aria-label="Query tabs">
      {entry.tabs.map((t) => (
        <span key={t.id} className={`zdb-sheet${t.id === entry.activeId ? ' zdb-active' : ''}`}>
          {renaming === t.id ? (
            <input
              autoFocus
              defaultValue={t.title}
              aria-label="Tab title"
              onBlur={(e) => {
                if (e.target.value.trim()) tabs.renameTab(key, t.id, e.target.value.trim());
                setRenaming(null);
              }}
              onKeyDown={(e) => {
                if (e.key === 'Enter') (e.target as HTMLInputElement).blur();
                if (e.key === 'Escape') setRenaming(null);
              }}
            />
          ) : (
            <button type="button" role="tab" aria-selected={t.id === entry.activeId} onClick={() => tabs.setActiveId(key, t.id)} onDoubleClick={() => setRenaming(t.id)}>
              {!standalone && t.title.toLowerCase().endsWith('.sql') ? t.title.slice(0, -4) : t.title}
              {standalone && t.isDirty ? <span className="zdb-dot" aria-label="Unsaved changes" /> : null}
            </button>
          )}
          {entry.tabs.length > 1 ? (
            <button type="button" title="Close tab" aria-label={`Close ${t.title}`} onClick={() => onClose(t.id)}>
              ×
            </button>
          ) : null}
        </span>
      ))}
      <button type="button" title="New tab (Ctrl+T)" onClick={() => tabs.addTab(key)}>
        +
      </button>
    </div>
  );
}
