// The query sheets of each connection, saved in the server's workspace record.
import { create } from 'zustand';
import { api } from '../api/operations';
import { useAppStore } from '../stores/app';
import { keyedDebounce } from '../stores/keyedDebounce';
import { DEFAULT_KEY, keyOf } from '../workspace/connectionKey';

import type { ExecutionResult } from '../api/types';

export type { ExecutionResult };

export interface StatementResult {
  sql: string;
  index: number;
  result?: ExecutionResult;
  error?: string;
  // A cancelled statement: how long it had run when the user stopped it.
  cancelledAfterMs?: number;
  notice?: string;
  // The run stopped at an earlier statement, so this one was never sent.
  notRun?: boolean;
}

export interface QueryTab {
  id: string;
  title: string;
  content: string;
  results: StatementResult[];
  fileHandle: unknown | null;
  filePath: string | null;
  // A restored path was not picked in a dialog during this run: the first
  // save goes through the dialog.
  filePathConfirmed: boolean;
  isDirty: boolean;
  lastFileSavedContent: string;
}

export interface Entry {
  tabs: QueryTab[];
  activeId: string;
  loaded: boolean;
}

export const TAB_SAVE_DELAY_MS = 2000;

export function newTabId(): string {
  let id = '';
  while (id.length < 8) id += Math.floor(Math.random() * 36).toString(36);
  return id;
}

export function blankTab(title: string, content = ''): QueryTab {
  return {
    id: newTabId(),
    title,
    content,
    results: [],
    fileHandle: null,
    filePath: null,
    filePathConfirmed: false,
    isDirty: false,
    lastFileSavedContent: '',
  };
}

// A key without an entry reads as one unsaved "Sheet 1"; the same one each
// time, so that views keyed by its id stay put until the real list arrives.
const fallbacks = new Map<string, Entry>();
function fallbackEntry(key: string): Entry {
  let entry = fallbacks.get(key);
  if (!entry) {
    const tab = blankTab('Sheet 1');
    entry = { tabs: [tab], activeId: tab.id, loaded: false };
    fallbacks.set(key, entry);
  }
  return entry;
}

interface QueryTabState {
  byConn: Record<string, Entry>;
  entry(key: string): Entry;
  loadTabs(connectionId: string | null): Promise<void>;
  flushSave(connectionId?: string | null, recoverSession?: boolean): Promise<void>;
  addTab(key: string, title?: string, content?: string): string;
  closeTab(key: string, id: string): void;
  renameTab(key: string, id: string, title: string): void;
  setActiveId(key: string, id: string): void;
  updateContent(key: string, id: string, content: string): void;
  setFileHandle(key: string, id: string, handle: unknown, title: string): void;
  setFilePath(key: string, id: string, path: string, title: string): void;
  markFileSaved(key: string, id: string): void;
  setResults(key: string, id: string, results: StatementResult[]): void;
  resetConn(key: string): void;
}

const pendingSaves = keyedDebounce(TAB_SAVE_DELAY_MS);
const connectionIdOf = (key: string) => (key === DEFAULT_KEY ? null : key);

function persisted(tab: QueryTab) {
  return { id: tab.id, title: tab.title, content: tab.content, ...(tab.filePath ? { filePath: tab.filePath } : {}) };
}

function restoredTab(raw: unknown, index: number): QueryTab {
  const r = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>;
  const content = typeof r.content === 'string' ? r.content : '';
  const tab = blankTab(typeof r.title === 'string' && r.title ? r.title : `Sheet ${index + 1}`, content);
  if (typeof r.id === 'string' && r.id) tab.id = r.id;
  const path = typeof r.filePath === 'string' ? r.filePath : typeof r.file_path === 'string' ? r.file_path : null;
  if (path) {
    tab.filePath = path;
    tab.lastFileSavedContent = content;
  }
  return tab;
}

export const useQueryTabStore = create<QueryTabState>()((set, get) => {
  const write = (key: string, entry: Entry) => set({ byConn: { ...get().byConn, [key]: entry } });
  const modify = (key: string, id: string, change: (tab: QueryTab) => QueryTab, save: boolean) => {
    const entry = get().entry(key);
    write(key, { ...entry, tabs: entry.tabs.map((t) => (t.id === id ? change(t) : t)) });
    if (save) schedule(key);
  };
  const save = (key: string, recoverSession = true) => {
    if (!useAppStore.getState().standalone) return Promise.resolve();
    const entry = get().byConn[key];
    // Before the stored sheets arrive, a save would replace them with what the page holds so far.
    if (!entry?.loaded) return Promise.resolve();
    return api.saveQueryTabs(entry.tabs.map(persisted), connectionIdOf(key), recoverSession).then(
      () => undefined,
      () => undefined,
    );
  };
  const schedule = (key: string) => pendingSaves.schedule(key, () => void save(key));

  return {
    byConn: {},
    entry: (key) => get().byConn[key] ?? fallbackEntry(key),

    async loadTabs(connectionId) {
      const key = keyOf(connectionId);
      if (get().byConn[key]?.loaded) return;
      if (!useAppStore.getState().standalone) {
        write(key, { ...get().entry(key), loaded: true });
        return;
      }
      let stored: QueryTab[] = [];
      let migrated = false;
      let read = false;
      try {
        const answer = await api.loadQueryTabs(connectionId);
        read = true;
        const list = answer?.tabs ?? [];
        if (list.length > 0) {
          stored = list.map(restoredTab);
        } else {
          migrated = true;
          try {
            const old = await api.loadQueryEditor(connectionId);
            if (old?.content) stored = [blankTab('Sheet 1', old.content)];
          } catch {
            // an older workspace without editor text
          }
        }
      } catch {
        // Nothing stored could be read; saving now could replace it.
      }
      const early = get().byConn[key];
      if (early?.loaded) return;
      // Sheets typed into or run before the stored ones arrived are kept after them.
      const known = new Set(stored.map((t) => t.id));
      const titles = new Set(stored.map((t) => t.title));
      const kept = (early?.tabs ?? []).filter((t) => !known.has(t.id) && (t.content !== '' || t.results.length > 0 || t.filePath !== null));
      const tabs = [...stored, ...kept.map((t, i) => (titles.has(t.title) ? { ...t, title: `Sheet ${stored.length + i + 1}` } : t))];
      if (tabs.length === 0) tabs.push(blankTab('Sheet 1'));
      const activeId = early && tabs.some((t) => t.id === early.activeId) ? early.activeId : tabs[0].id;
      write(key, { tabs, activeId, loaded: true });
      if (read && (migrated || kept.length > 0)) await save(key);
    },

    async flushSave(connectionId, recoverSession = true) {
      const keys = connectionId === undefined ? pendingSaves.pendingKeys() : [keyOf(connectionId)];
      await Promise.all(
        keys.map((key) => {
          pendingSaves.cancel(key);
          return save(key, recoverSession);
        }),
      );
    },

    addTab(key, title, content = '') {
      const entry = get().entry(key);
      const tab = blankTab(title ?? `Sheet ${entry.tabs.length + 1}`, content);
      write(key, { ...entry, tabs: [...entry.tabs, tab], activeId: tab.id });
      schedule(key);
      return tab.id;
    },

    closeTab(key, id) {
      const entry = get().entry(key);
      if (entry.tabs.length <= 1) return;
      const at = entry.tabs.findIndex((t) => t.id === id);
      if (at === -1) return;
      const tabs = entry.tabs.filter((t) => t.id !== id);
      const activeId = entry.activeId === id ? tabs[Math.min(at, tabs.length - 1)].id : entry.activeId;
      write(key, { ...entry, tabs, activeId });
      schedule(key);
    },

    renameTab: (key, id, title) => modify(key, id, (t) => ({ ...t, title }), true),
    setActiveId: (key, id) => write(key, { ...get().entry(key), activeId: id }),
    updateContent: (key, id, content) => modify(key, id, (t) => ({ ...t, content, isDirty: content !== t.lastFileSavedContent }), true),
    setFileHandle: (key, id, handle, title) => modify(key, id, (t) => ({ ...t, fileHandle: handle, title }), true),
    setFilePath: (key, id, path, title) => modify(key, id, (t) => ({ ...t, filePath: path, filePathConfirmed: true, title }), true),
    markFileSaved: (key, id) => modify(key, id, (t) => ({ ...t, isDirty: false, lastFileSavedContent: t.content }), false),
    setResults: (key, id, results) => modify(key, id, (t) => ({ ...t, results }), false),

    resetConn(key) {
      pendingSaves.cancel(key);
      fallbacks.delete(key);
      const byConn = { ...get().byConn };
      delete byConn[key];
      set({ byConn });
    },
  };
});
