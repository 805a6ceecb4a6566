// While the Query tab shows: the run shortcuts (document events from the
// workspace) and the sheet keys: Ctrl+T new, Ctrl+W close, next and previous.
import { useEffect } from 'react';
import { matchesCombination, useShortcutStore } from '../stores/shortcuts';
import { useQueryTabStore, type Entry } from './queryTabs';

export function useSheetKeys(active: boolean, key: string, entry: Entry, run: (all: boolean) => void, closeTab: (id: string) => void) {
  // Re-bound on every render: the handlers read this render's sheets.
  useEffect(() => {
    if (!active) return;
    const tabs = useQueryTabStore.getState();
    const current = () => run(false);
    const all = () => run(true);
    const onKey = (e: KeyboardEvent) => {
      const mod = e.ctrlKey || e.metaKey;
      if (mod && !e.shiftKey && !e.altKey && e.key.toLowerCase() === 't') {
        e.preventDefault();
        if (!e.repeat) tabs.addTab(key);
        return;
      }
      if (mod && !e.shiftKey && !e.altKey && e.key.toLowerCase() === 'w' && entry.tabs.length > 1) {
        e.preventDefault();
        closeTab(entry.activeId);
        return;
      }
      const shortcuts = useShortcutStore.getState().shortcuts;
      const step = matchesCombination(e, shortcuts.queryTabNext) ? 1 : matchesCombination(e, shortcuts.queryTabPrevious) ? -1 : 0;
      if (step && entry.tabs.length >= 2) {
        e.preventDefault();
        const at = entry.tabs.findIndex((t) => t.id === entry.activeId);
        tabs.setActiveId(key, entry.tabs[(at + step + entry.tabs.length) % entry.tabs.length].id);
      }
    };
    document.addEventListener('zevrindb:run-current', current);
    document.addEventListener('zevrindb:run-all', all);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('zevrindb:run-current', current);
      document.removeEventListener('zevrindb:run-all', all);
      document.removeEventListener('keydown', onKey);
    };
  });
}
