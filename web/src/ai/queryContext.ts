// What the assistant is told about the user's view, and questions other
// views hand to the AI panel ("Ask ZevrinAI").
import { create } from 'zustand';
import { readStorage } from '../stores/storage';

export const AI_HELP_EVENT = 'zevrindb-ai-help';
// The AI configuration changed: the panel reloads and reconnects.
export const AI_CHANGED_EVENT = 'zevrindb-ai-changed';
const AI_OPEN_KEY = 'zevrindb_ai_open';

export interface QueryContextState {
  currentSql: string;
  lastError: string | null;
  lastExecutedSql: string | null;
  activeTab: string | null;
  pendingAiHelp: string | null;
  perfSummary: string | null;
  viewContext: string | null;
  setCurrentSql(sql: string): void;
  setLastError(error: string | null): void;
  setLastExecutedSql(sql: string | null): void;
  setActiveTab(tab: string | null): void;
  setPendingAiHelp(text: string | null): void;
  setPerfSummary(summary: string | null): void;
  setViewContext(context: string | null): void;
  requestAiHelp(text: string): void;
  consumeAiHelp(): string | null;
}

export const useQueryContextStore = create<QueryContextState>()((set, get) => ({
  currentSql: '',
  lastError: null,
  lastExecutedSql: null,
  activeTab: null,
  pendingAiHelp: null,
  perfSummary: null,
  viewContext: null,
  setCurrentSql: (currentSql) => set({ currentSql }),
  setLastError: (lastError) => set({ lastError }),
  setLastExecutedSql: (lastExecutedSql) => set({ lastExecutedSql }),
  setActiveTab: (activeTab) => set({ activeTab }),
  setPendingAiHelp: (pendingAiHelp) => set({ pendingAiHelp }),
  setPerfSummary: (perfSummary) => set({ perfSummary }),
  setViewContext: (viewContext) => set({ viewContext }),
  // An open panel hears the event; a closed one is opened by the workspace's Ctrl+I.
  requestAiHelp: (text) => {
    set({ pendingAiHelp: text });
    if (readStorage('local', AI_OPEN_KEY) === 'true') window.dispatchEvent(new Event(AI_HELP_EVENT));
    else document.dispatchEvent(new KeyboardEvent('keydown', { key: 'i', ctrlKey: true, bubbles: true }));
  },
  consumeAiHelp: () => {
    const text = get().pendingAiHelp;
    set({ pendingAiHelp: null });
    return text;
  },
}));
