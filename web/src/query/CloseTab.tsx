// Closing a sheet: one with SQL in it asks first, unless that question was
// turned off; the last sheet stays.
import { useState } from 'react';
import { useConfirmSkipStore } from '../stores/confirmSkip';
import { ConfirmDialog } from '../ui/ConfirmDialog';
import { useQueryTabStore, type Entry } from './queryTabs';

export function useCloseTab(key: string, entry: Entry) {
  const [closing, setClosing] = useState<string | null>(null);

  const closeTab = (id: string) => {
    const t = entry.tabs.find((x) => x.id === id);
    if (!t || entry.tabs.length <= 1) return;
    if (t.content.trim() && !useConfirmSkipStore.getState().skipCloseTab) setClosing(id);
    else useQueryTabStore.getState().closeTab(key, id);
  };

  const dialog = closing ? (
    <ConfirmDialog
      title="Close tab?"
      text={`${entry.tabs.find((t) => t.id === closing)?.title ?? 'This tab'} has unsaved SQL. Closing the tab will discard it.`}
      confirmLabel="Close tab"
      skipFlag="skipCloseTab"
      onConfirm={() => {
        useQueryTabStore.getState().closeTab(key, closing);
        setClosing(null);
      }}
      onCancel={() => setClosing(null)}
    />
  ) : null;

  return { closeTab, dialog };
}
