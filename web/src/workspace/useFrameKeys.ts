// The workspace frame's keys: Ctrl+B the sidebar, Ctrl+I the AI panel, and on
// the Query tab Ctrl+Enter (Shift for all) runs.
import { useEffect, type Dispatch, type SetStateAction } from 'react';
import type { WorkspaceTab } from './stores';

function isMod(e: KeyboardEvent) {
  return e.ctrlKey || e.metaKey;
}

export function useFrameKeys(activeTab: WorkspaceTab, aiOpen: boolean, setAi: (open: boolean) => void, setSidebarOpen: Dispatch<SetStateAction<boolean>>) {
  // Bound afresh each render, so the keys see the panel as it is now.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!isMod(e)) return;
      const k = e.key.toLowerCase();
      if (!e.shiftKey && k === 'b') {
        e.preventDefault();
        setSidebarOpen((o) => !o);
      } else if (!e.shiftKey && k === 'i') {
        e.preventDefault();
        setAi(!aiOpen);
      } else if (activeTab === 'query' && e.key === 'Enter') {
        e.preventDefault();
        document.dispatchEvent(new Event(e.shiftKey ? 'zevrindb:run-all' : 'zevrindb:run-current'));
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });
}
