// Per-connection frame state and the persisted screen state.
import { create } from 'zustand';
import { api } from '../api/operations';

export type WorkspaceTab = 'query' | 'data' | 'notebook' | 'perf' | 'graph';
export const WORKSPACE_TABS: WorkspaceTab[] = ['query', 'data', 'notebook', 'perf', 'graph'];

export interface SelectedTable {
  schema: string;
  table: string;
}

export function workspaceTabOf(value: unknown): WorkspaceTab | null {
  if (value === 'scratchpad') return 'notebook';
  return WORKSPACE_TABS.includes(value as WorkspaceTab) ? (value as WorkspaceTab) : null;
}

interface TabEntry {
  activeTab: WorkspaceTab;
  selectedTable: SelectedTable | null;
}

interface WorkspaceTabState {
  byConn: Record<string, TabEntry>;
  setActiveTab(key: string, tab: WorkspaceTab): void;
  setSelectedTable(key: string, table: SelectedTable | null): void;
  seed(key: string, entry: Partial<TabEntry>): void;
  resetConn(key: string): void;
}

const blankEntry = (): TabEntry => ({ activeTab: 'query', selectedTable: null });

export const useWorkspaceTabStore = create<WorkspaceTabState>()((set, get) => ({
  byConn: {},
  setActiveTab: (key, tab) => set({ byConn: { ...get().byConn, [key]: { ...(get().byConn[key] ?? blankEntry()), activeTab: tab } } }),
  setSelectedTable: (key, table) => set({ byConn: { ...get().byConn, [key]: { ...(get().byConn[key] ?? blankEntry()), selectedTable: table } } }),
  seed: (key, entry) => {
    if (get().byConn[key]) return;
    set({ byConn: { ...get().byConn, [key]: { ...blankEntry(), ...entry } } });
  },
  resetConn: (key) => {
    const byConn = { ...get().byConn };
    delete byConn[key];
    set({ byConn });
  },
}));

// ---- save indicator --------------------------------------------------------

type SaveState = 'idle' | 'saving' | 'saved' | 'error';
interface SaveStatusState {
  state: SaveState;
  setSaving(): void;
  setSaved(): void;
  setError(): void;
  reset(): void;
}

let saveTimer: ReturnType<typeof setTimeout> | null = null;
const stopSaveTimer = () => {
  if (saveTimer) clearTimeout(saveTimer);
  saveTimer = null;
};

export const SAVE_STATUS_TEXT: Record<SaveState, string> = { idle: '', saving: 'Saving…', saved: 'Saved', error: 'Save failed' };

export const useSaveStatusStore = create<SaveStatusState>()((set) => {
  const settle = (state: SaveState, ms: number) => {
    stopSaveTimer();
    set({ state });
    saveTimer = setTimeout(() => set({ state: 'idle' }), ms);
  };
  return {
    state: 'idle',
    setSaving: () => {
      stopSaveTimer();
      set({ state: 'saving' });
    },
    setSaved: () => settle('saved', 2000),
    setError: () => settle('error', 5000),
    reset: () => {
      stopSaveTimer();
      set({ state: 'idle' });
    },
  };
});

// ---- screen state ----------------------------------------------------------

export interface UiState {
  currentSchema: string | null;
  selectedTable: SelectedTable | null;
  sidebarOpen: boolean;
  activeTab: string;
}

const defaultUiState = (): UiState => ({ currentSchema: null, selectedTable: null, sidebarOpen: true, activeTab: 'data' });

export function normaliseUiState(answer: unknown): UiState {
  const out = defaultUiState();
  if (!answer || typeof answer !== 'object' || Array.isArray(answer)) return out;
  const a = answer as Record<string, unknown>;
  const pick = (snake: string, camel: string) => (snake in a ? a[snake] : a[camel]);
  const schema = pick('current_schema', 'currentSchema');
  if (typeof schema === 'string') out.currentSchema = schema;
  const table = pick('selected_table', 'selectedTable') as Record<string, unknown> | null | undefined;
  if (table && typeof table === 'object' && typeof table.schema === 'string' && typeof table.table === 'string') {
    out.selectedTable = { schema: table.schema, table: table.table };
  }
  const open = pick('sidebar_open', 'sidebarOpen');
  out.sidebarOpen = typeof open === 'boolean' ? open : true;
  const tab = pick('active_tab', 'activeTab');
  if (typeof tab === 'string' && tab) out.activeTab = tab;
  return out;
}

interface UiStateStore {
  loaded: boolean;
  state: UiState;
  load(): Promise<void>;
  update(partial: Partial<UiState>): void;
  reset(): void;
}

export const UI_STATE_SAVE_DELAY_MS = 2000;
let uiTimer: ReturnType<typeof setTimeout> | null = null;
let uiGeneration = 0;

export const useUiStateStore = create<UiStateStore>()((set, get) => ({
  loaded: false,
  state: defaultUiState(),
  async load() {
    const generation = uiGeneration;
    let state = defaultUiState();
    try {
      state = normaliseUiState(await api.loadUiState());
    } catch {
      // defaults stay
    }
    if (generation === uiGeneration) set({ state, loaded: true });
  },
  update(partial) {
    set({ state: { ...get().state, ...partial } });
    if (uiTimer) clearTimeout(uiTimer);
    uiTimer = setTimeout(() => {
      uiTimer = null;
      const s = get().state;
      const status = useSaveStatusStore.getState();
      status.setSaving();
      api.saveUiState({ current_schema: s.currentSchema, selected_table: s.selectedTable, sidebar_open: s.sidebarOpen, active_tab: s.activeTab }).then(
        () => useSaveStatusStore.getState().setSaved(),
        (err: unknown) => {
          console.warn('ZevrinDB: saving the screen state failed', err instanceof Error ? err.message : err);
          useSaveStatusStore.getState().setError();
        },
      );
    }, UI_STATE_SAVE_DELAY_MS);
  },
  reset() {
    if (uiTimer) clearTimeout(uiTimer);
    uiTimer = null;
    uiGeneration++;
    set({ loaded: false, state: defaultUiState() });
  },
}));

// ---- text handed to the editor ---------------------------------------------

interface EditorInsertState {
  pendingSql: string | null;
  insertMode: 'append' | 'cursor';
  insertSql(text: string): void;
  insertAtCursor(text: string): void;
  clearPending(): void;
}

export const useEditorInsertStore = create<EditorInsertState>()((set) => ({
  pendingSql: null,
  insertMode: 'append',
  insertSql: (text) => set({ pendingSql: text, insertMode: 'append' }),
  insertAtCursor: (text) => set({ pendingSql: text, insertMode: 'cursor' }),
  clearPending: () => set({ pendingSql: null }),
}));
