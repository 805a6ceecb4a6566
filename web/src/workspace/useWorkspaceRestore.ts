// The workspace's stored screen state per connection: its sheets, the tab,
// the sidebar, the schema and the selected table come back when it becomes
// active and are written back as they change; the current schema's tables
// follow the session.
import { useEffect, useRef } from 'react';
import { useQueryTabStore } from '../query/queryTabs';
import { useSchemaStore } from '../schema/schemaStore';
import { useConnectionStore } from '../stores/connection';
import { useUiStateStore, useWorkspaceTabStore, workspaceTabOf, type WorkspaceTab } from './stores';

interface Restore {
  key: string;
  activeTab: WorkspaceTab;
  selectedTable: { schema: string; table: string } | null;
  sidebarOpen: boolean;
  setSidebarOpen(open: boolean): void;
}

export function useWorkspaceRestore({ key, activeTab, selectedTable, sidebarOpen, setSidebarOpen }: Restore) {
  const session = useConnectionStore((s) => s.session);
  const activeId = useConnectionStore((s) => s.activeConnectionId);
  const refreshKey = useConnectionStore((s) => s.schemaRefreshKey);
  const uiLoaded = useUiStateStore((s) => s.loaded);
  const tables = useSchemaStore((s) => s.tables);
  const schemaLoading = useSchemaStore((s) => s.isLoading);
  const restored = useRef<string | null>(null);

  // 1. A connection becomes active: its sheets and the stored screen state.
  useEffect(() => {
    restored.current = null;
    useSchemaStore.getState().clear();
    void useQueryTabStore.getState().loadTabs(activeId);
    void useUiStateStore
      .getState()
      .load()
      .then(() => {
        const ui = useUiStateStore.getState().state;
        const tab = workspaceTabOf(ui.activeTab);
        const k = key;
        if (tab) useWorkspaceTabStore.getState().seed(k, { activeTab: tab });
        setSidebarOpen(ui.sidebarOpen);
        const s = useConnectionStore.getState().session;
        if (ui.currentSchema && s && s.schemas.includes(ui.currentSchema) && ui.currentSchema !== s.currentSchema) {
          void useConnectionStore.getState().setCurrentSchema(ui.currentSchema);
        }
      });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [activeId]);

  // 2. Tables of the current schema follow the session and its schema.
  const currentSchema = session?.currentSchema ?? null;
  const schemasKey = session?.schemas.join('\u0000') ?? '';
  useEffect(() => {
    if (!session || !currentSchema) return;
    void useSchemaStore.getState().loadTables(currentSchema, session.schemas);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [session?.connectionTag, currentSchema, schemasKey]);

  const lastRefresh = useRef(refreshKey);
  useEffect(() => {
    if (refreshKey === lastRefresh.current) return;
    lastRefresh.current = refreshKey;
    const s = useConnectionStore.getState().session;
    useSchemaStore.getState().invalidate();
    if (s?.currentSchema) void useSchemaStore.getState().loadTables(s.currentSchema, s.schemas);
  }, [refreshKey]);

  // 3. The stored selected table comes back once per connection.
  useEffect(() => {
    if (!uiLoaded || schemaLoading || restored.current === key || !currentSchema) return;
    if (useSchemaStore.getState().currentSchema !== currentSchema) return;
    restored.current = key;
    const stored = useUiStateStore.getState().state.selectedTable;
    if (stored && stored.schema === currentSchema && tables.some((t) => t.name === stored.table)) {
      useWorkspaceTabStore.getState().setSelectedTable(key, stored);
    }
  }, [uiLoaded, schemaLoading, tables, currentSchema, key]);

  useEffect(() => {
    if (restored.current !== key) return;
    useUiStateStore.getState().update({ currentSchema, selectedTable, activeTab, sidebarOpen });
  }, [currentSchema, selectedTable, activeTab, sidebarOpen, key]);

  // 4. A selected table that left the list is cleared; Data picks the first.
  useEffect(() => {
    if (schemaLoading || useSchemaStore.getState().currentSchema !== currentSchema) return;
    if (selectedTable && (selectedTable.schema !== currentSchema || !tables.some((t) => t.name === selectedTable.table))) {
      if (restored.current === key) useWorkspaceTabStore.getState().setSelectedTable(key, null);
    } else if (!selectedTable && activeTab === 'data' && tables.length > 0 && currentSchema) {
      useWorkspaceTabStore.getState().setSelectedTable(key, { schema: currentSchema, table: tables[0].name });
    }
  }, [tables, selectedTable, currentSchema, activeTab, schemaLoading, key]);
}
