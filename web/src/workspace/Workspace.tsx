// The "/explorer" page: connection strip, identity bar, sidebar with the
// schema tree, the five workspace tabs and the AI panel's place.
import { useEffect, useRef, useState } from 'react';
import { useNavigate, useSearchParams } from 'react-router';
import { insideDesktopWindow, shellBridge } from '../api/bridge';
import { CONNECTION_LOST_MESSAGE } from '../api/client';
import { api } from '../api/operations';
import { OpenAnotherConnectionDialog } from '../connect-page/OpenAnotherConnectionDialog';
import { readSavedList, type SavedConnection } from '../connect/saved';
import { ConfirmDialog } from '../ui/ConfirmDialog';
import { useLoad } from '../ui/useLoad';
import { VaultProtectionBanner, lockFromPage } from '../app/screens';
import { QueryPanel } from '../query/QueryPanel';
import { useQueryTabStore } from '../query/queryTabs';
import { SchemaTree } from '../schema/SchemaTree';
import { isView, useSchemaStore } from '../schema/schemaStore';
import { DataBrowser } from '../data/DataBrowser';
import { Monitor } from '../monitor/Monitor';
import { GraphView } from '../graph/GraphView';
import { Notebook } from '../notebook/Notebook';
import { ChatPanel } from '../ai/ChatPanel';
import { useQueryContextStore } from '../ai/queryContext';
import { useThemeStore } from '../stores/theme';
import { NO_VERDICT, useMonitorHealthStore } from '../monitor/healthStore';
import { SettingsPage } from '../settings/LazySettingsPage';
import { useAppStore } from '../stores/app';
import { useConnectionStore } from '../stores/connection';
import { readStorage, writeStorage } from '../stores/storage';
import { AccountMenu } from './AccountMenu';
import { CommandPalette } from './CommandPalette';
import { ConnectionStrip, nameAndHost } from './ConnectionStrip';
import { useActiveKey } from './connectionKey';
import './register';
import './workspace.css';
import { SAVE_STATUS_TEXT, useSaveStatusStore, useUiStateStore, useWorkspaceTabStore, workspaceTabOf, type WorkspaceTab } from './stores';
import { Glyph, Icon } from '../ui/icons';
import { Maximize2, Minimize2, PanelLeftClose, PanelLeftOpen, PanelRightClose, PanelRightOpen, Settings, Sparkles } from 'lucide-react';

export const SIDEBAR_KEY = 'zevrindb-sidebar-width';
export const AI_OPEN_KEY = 'zevrindb_ai_open';
const SIDEBAR_MIN = 260;
const SIDEBAR_MAX = 560;

export function storedSidebarWidth(): number {
  const v = Number(readStorage('local', SIDEBAR_KEY));
  return Number.isInteger(v) && v >= SIDEBAR_MIN && v <= SIDEBAR_MAX ? v : SIDEBAR_MIN;
}

const TAB_LABELS: Record<WorkspaceTab, string> = { query: 'Query', data: 'Data', notebook: 'Notebook', perf: 'Monitor', graph: 'Graph' };
const LOCK_LIMIT_MS = 2000;
const NO_SAVED: SavedConnection[] = [];

function SaveIndicator() {
  const state = useSaveStatusStore((s) => s.state);
  if (state === 'idle') return null;
  return (
    <span className={`zdb-save-${state}`} role="status">
      {SAVE_STATUS_TEXT[state]}
    </span>
  );
}

export function viewContextOf(tab: WorkspaceTab, table: { schema: string; table: string } | null, schema: string | null): string | null {
  switch (tab) {
    case 'data':
      return table ? `[User is viewing the Data tab, browsing table: ${table.schema}.${table.table}]` : null;
    case 'query':
      return '[User is on the Query tab writing/running SQL]';
    case 'notebook':
      return '[User is on the Notebook tab with SQL/Markdown cells]';
    case 'graph':
      return `[User is on the Graph tab viewing the ER diagram${schema ? ` for schema: ${schema}` : ''}]`;
    default:
      return null;
  }
}

function isMod(e: KeyboardEvent) {
  return e.ctrlKey || e.metaKey;
}

export function Workspace() {
  const navigate = useNavigate();
  const [params] = useSearchParams();
  const session = useConnectionStore((s) => s.session);
  const activeId = useConnectionStore((s) => s.activeConnectionId);
  const connections = useConnectionStore((s) => s.connections);
  const refreshKey = useConnectionStore((s) => s.schemaRefreshKey);
  const standalone = useAppStore((s) => s.standalone);
  const connectionLost = useAppStore((s) => s.connectionLost);
  const desktopApp = insideDesktopWindow();
  const appIsDesktop = useAppStore((s) => s.desktopApp);
  const key = useActiveKey();
  const dark = useThemeStore((t) => t.isDark());
  const entry = useWorkspaceTabStore((s) => s.byConn[key]);
  const uiLoaded = useUiStateStore((s) => s.loaded);
  const tables = useSchemaStore((s) => s.tables);
  const schemaLoading = useSchemaStore((s) => s.isLoading);
  const [sidebarOpen, setSidebarOpen] = useState(true);
  const [width, setWidth] = useState(storedSidebarWidth);
  const [aiOpen, setAiOpen] = useState(() => readStorage('local', AI_OPEN_KEY) === 'true');
  const [mainHidden, setMainHidden] = useState(false);
  const [settings, setSettings] = useState<string | null>(null);
  const restored = useRef<string | null>(null);
  const isPopout = params.has('popout');
  const healthColor = useMonitorHealthStore((s) => s.color);
  const healthLabel = useMonitorHealthStore((s) => s.label);

  const urlTab = workspaceTabOf(params.get('tab'));
  const activeTab: WorkspaceTab = entry?.activeTab ?? urlTab ?? 'query';
  const selectedTable = entry?.selectedTable ?? null;
  const isSqlite = ['sqlite', 'sqlite3'].includes((session?.databaseType ?? '').toLowerCase());
  const shownTabs = (Object.keys(TAB_LABELS) as WorkspaceTab[]).filter((t) => !(t === 'perf' && isSqlite));

  const selectTab = (tab: WorkspaceTab) => {
    useWorkspaceTabStore.getState().setActiveTab(key, tab);
    window.history.replaceState(window.history.state, '', tab === 'query' ? '/explorer' : `/explorer?tab=${tab}`);
    if (tab === 'query') setTimeout(() => (document.querySelector('.zdb-editor .cm-content') as HTMLElement | null)?.focus(), 0);
  };

  const setAi = (open: boolean) => {
    setAiOpen(open);
    writeStorage('local', AI_OPEN_KEY, open ? 'true' : 'false');
    if (!open) setMainHidden(false);
  };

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

  // Frame and Query tab keys.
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

  // "+" in the strip: the open-another dialog over the saved connections.
  const [adding, setAdding] = useState(false);
  useEffect(() => {
    const open = () => setAdding(true);
    window.addEventListener('zevrindb:new-connection', open);
    return () => window.removeEventListener('zevrindb:new-connection', open);
  }, []);
  const savedList = useLoad(() => api.listPublicSavedConnections().then(readSavedList), [connections.length], { enabled: standalone });
  const saved = savedList.data ?? NO_SAVED;
  const reloadSaved = savedList.reload;
  useEffect(() => {
    if (!standalone) return;
    const load = () => void reloadSaved();
    window.addEventListener('zevrindb:connections-changed', load);
    return () => window.removeEventListener('zevrindb:connections-changed', load);
  }, [standalone, reloadSaved]);

  // "Ask ZevrinAI" buttons hand their question to the AI panel.
  useEffect(() => {
    const ask = (e: Event) => {
      const text = (e as CustomEvent<{ text?: unknown }>).detail?.text;
      if (typeof text === 'string' && text) useQueryContextStore.getState().requestAiHelp(text);
    };
    window.addEventListener('zevrindb-ai-ask', ask);
    return () => window.removeEventListener('zevrindb-ai-ask', ask);
  }, []);

  // What the assistant is told about the view.
  useEffect(() => {
    const ctx = useQueryContextStore.getState();
    ctx.setActiveTab(activeTab);
    ctx.setViewContext(viewContextOf(activeTab, selectedTable, currentSchema));
  }, [activeTab, selectedTable, currentSchema]);

  useEffect(() => {
    const open = (e: Event) => setSettings(((e as CustomEvent).detail?.section as string | undefined) ?? 'general');
    window.addEventListener('zevrindb-open-settings', open);
    return () => window.removeEventListener('zevrindb-open-settings', open);
  }, []);

  useEffect(() => {
    if (isPopout && session) document.title = `${session.currentDatabase || nameAndHost(session).name} — ZevrinDB`;
  }, [isPopout, session]);

  // The desktop window asks the page before a pop-out closes.
  const [closeAsk, setCloseAsk] = useState(false);
  useEffect(() => {
    if (!isPopout || !desktopApp) return;
    const ask = (e: Event) => {
      e.preventDefault();
      setCloseAsk(true);
    };
    window.addEventListener('zevrindb-window-close-requested', ask);
    return () => window.removeEventListener('zevrindb-window-close-requested', ask);
  }, [isPopout, desktopApp]);

  useEffect(() => {
    if (!isPopout || desktopApp) return;
    const ask = (e: BeforeUnloadEvent) => {
      e.preventDefault();
      e.returnValue = '';
    };
    window.addEventListener('beforeunload', ask);
    return () => window.removeEventListener('beforeunload', ask);
  }, [isPopout, desktopApp]);

  if (!session) return null;

  const startResize = (e: React.MouseEvent) => {
    e.preventDefault();
    document.body.style.cursor = 'col-resize';
    document.body.style.userSelect = 'none';
    const move = (ev: MouseEvent) => {
      const w = Math.max(SIDEBAR_MIN, Math.min(SIDEBAR_MAX, Math.round(ev.clientX)));
      setWidth(w);
      writeStorage('local', SIDEBAR_KEY, String(w));
    };
    const up = () => {
      document.body.style.cursor = '';
      document.body.style.userSelect = '';
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  };

  const withLimit = async (work: (signal: AbortSignal) => Promise<unknown>) => {
    const controller = new AbortController();
    const timer = setTimeout(() => controller.abort(), LOCK_LIMIT_MS);
    try {
      await Promise.race([work(controller.signal).catch(() => undefined), new Promise((r) => setTimeout(r, LOCK_LIMIT_MS))]);
    } finally {
      clearTimeout(timer);
    }
  };
  const lock = async () => {
    await lockFromPage();
    navigate('/');
  };
  const disconnect = async () => {
    if (useConnectionStore.getState().session) await withLimit((signal) => useConnectionStore.getState().disconnect(signal));
    await lock();
  };

  const { host } = nameAndHost(session);
  const selectedEntry = selectedTable ? tables.find((t) => t.name === selectedTable.table) : undefined;
  // Previous and next table wrap around the schema's list.
  const stepTable = (by: number) => {
    if (!selectedTable || tables.length === 0) return;
    const at = tables.findIndex((t) => t.name === selectedTable.table);
    const next = tables[(((at < 0 ? 0 : at) + by) % tables.length + tables.length) % tables.length];
    useWorkspaceTabStore.getState().setSelectedTable(key, { schema: selectedTable.schema, table: next.name });
  };
  return (
    <main className="zdb-workspace" data-testid="workspace">
      <VaultProtectionBanner />
      {connectionLost ? (
        <div className="zdb-banner-warning" role="alert" data-testid="connection-lost">
          {CONNECTION_LOST_MESSAGE}
        </div>
      ) : null}
      {standalone && connections.length > 0 && !isPopout ? (
        <ConnectionStrip onAdd={() => window.dispatchEvent(new Event('zevrindb:new-connection'))} />
      ) : null}
      {adding ? <OpenAnotherConnectionDialog savedConnections={saved} onClose={() => setAdding(false)} /> : null}
      {session.accentColor ? (
        <div className="zdb-identity" style={{ borderColor: session.accentColor }}>
          {connectionLost ? (
            <span className="zdb-dot" title="Disconnected" data-testid="identity-disconnected" style={{ background: 'transparent', border: '1px solid currentColor' }} />
          ) : (
            <span className="zdb-dot" style={{ background: session.accentColor }} />
          )}
          <strong>{session.currentDatabase || host || session.databaseType}</strong>
          <span className="zdb-spacer" />
          {host ? <span className="zdb-muted">{`${session.databaseType} · ${host}`}</span> : null}
        </div>
      ) : null}
      <div className="zdb-frame">
        {sidebarOpen ? (
          <aside className="zdb-sidebar" style={{ width }} aria-label="Sidebar">
            <header className="zdb-row">
              <span className="zdb-logo" title={session.databaseType.toUpperCase()}>
                ZevrinDB
              </span>
              <span className="zdb-spacer" />
              <button type="button" title="Collapse sidebar (Ctrl+B)" onClick={() => setSidebarOpen(false)}>
                <Glyph icon={PanelLeftClose} text="◀" />
              </button>
              {session.oracleDriverMode ? (
                <span className="zdb-badge" title={`Oracle driver: ${session.oracleDriverMode}`}>{`Oracle · ${session.oracleDriverMode}`}</span>
              ) : null}
              <button type="button" onClick={() => setSettings('general')}>
                <Icon icon={Settings} /> Settings
              </button>
            </header>
            <SchemaTree
              selectedTable={selectedTable}
              onSelectTable={(schema, table) => {
                useWorkspaceTabStore.getState().setSelectedTable(key, { schema, table });
                selectTab('data');
              }}
              onSchemaChanged={() => useWorkspaceTabStore.getState().setSelectedTable(key, null)}
            />
            {standalone ? (
              <footer className="zdb-row">
                <SaveIndicator />
                <span className="zdb-spacer" />
                {appIsDesktop ? (
                  <AccountMenu hasSession={!!session} onLock={() => void lock()} onDisconnect={() => void disconnect()} />
                ) : (
                  <>
                    <button type="button" title="Lock — keeps your database session alive" onClick={() => void lock()}>
                      Lock
                    </button>
                    <button type="button" title="Log out — closes the database session, then locks" onClick={() => void disconnect()}>
                      Disconnect
                    </button>
                  </>
                )}
              </footer>
            ) : null}
            <div
              className="zdb-resize"
              title="Drag to resize · double-click to reset"
              role="separator"
              aria-orientation="vertical"
              onMouseDown={startResize}
              onDoubleClick={() => {
                setWidth(SIDEBAR_MIN);
                writeStorage('local', SIDEBAR_KEY, String(SIDEBAR_MIN));
              }}
            />
          </aside>
        ) : null}
        {!mainHidden ? (
          <section className="zdb-main">
            <div className="zdb-row zdb-tabs">
              {!sidebarOpen ? (
                <button type="button" title="Expand sidebar (Ctrl+B)" onClick={() => setSidebarOpen(true)}>
                  <Glyph icon={PanelLeftOpen} text="▶" />
                </button>
              ) : null}
              <div className="zdb-tablist" role="tablist" aria-label="Workspace">
                {shownTabs.map((t) => (
                  <button key={t} type="button" role="tab" aria-selected={activeTab === t} onClick={() => selectTab(t)}>
                    {TAB_LABELS[t]}
                    {t === 'perf' && healthColor !== NO_VERDICT ? (
                      <span className="zdb-dot zdb-health-dot" style={{ background: healthColor }} title={healthLabel} data-testid="monitor-health-dot" />
                    ) : null}
                  </button>
                ))}
              </div>
              <span className="zdb-spacer" />
              {!aiOpen ? (
                <>
                  <button type="button" title="Open AI panel (Ctrl+I)" onClick={() => setAi(true)}>
                    <Glyph icon={PanelRightOpen} text="◀" />
                  </button>
                  <button type="button" onClick={() => setAi(true)}>
                    <Icon icon={Sparkles} /> ZevrinAI
                  </button>
                </>
              ) : (
                <button type="button" title="Expand AI to full width" onClick={() => setMainHidden(true)}>
                  <Glyph icon={Maximize2} text="◀" />
                </button>
              )}
            </div>
            <div className="zdb-tab-body" hidden={activeTab !== 'query'} data-testid="query-tab">
              <QueryPanel active={activeTab === 'query'} />
            </div>
            <div className="zdb-tab-body" hidden={activeTab !== 'data'} data-testid="data-tab">
              {selectedTable ? (
                <DataBrowser
                  key={`${key}\u0000${selectedTable.schema}\u0000${selectedTable.table}`}
                  schema={selectedTable.schema}
                  table={selectedTable.table}
                  isView={selectedEntry ? isView(selectedEntry) : false}
                  rowEstimate={selectedEntry?.row_count_estimate ?? null}
                  onPrevious={() => stepTable(-1)}
                  onNext={() => stepTable(1)}
                />
              ) : (
                <p className="zdb-muted">Pick a table in the sidebar.</p>
              )}
            </div>
            <div className="zdb-tab-body" hidden={activeTab !== 'notebook'} data-testid="notebook-tab">
              <Notebook key={key} connectionId={activeId} />
            </div>
            <div className="zdb-tab-body" hidden={activeTab !== 'perf'} data-testid="monitor-tab">
              {!isSqlite ? <Monitor key={key} active={activeTab === 'perf'} /> : null}
            </div>
            <div className="zdb-tab-body" hidden={activeTab !== 'graph'} data-testid="graph-tab">
              {activeTab === 'graph' && currentSchema ? (
                <GraphView key={`${key}\u0000${currentSchema}\u0000${refreshKey}`} schema={currentSchema} connectionId={activeId} dark={dark} />
              ) : null}
            </div>
          </section>
        ) : null}
        {aiOpen ? (
          <aside className={mainHidden ? 'zdb-ai zdb-ai-wide' : 'zdb-ai'} aria-label="ZevrinAI" data-testid="ai-panel">
            <ChatPanel
              headerButtons={
                <>
                  {mainHidden ? (
                    <button type="button" title="Restore editor" onClick={() => setMainHidden(false)}>
                      <Glyph icon={Minimize2} text="▶" />
                    </button>
                  ) : null}
                  <button type="button" title="Close AI panel (Ctrl+I)" onClick={() => setAi(false)}>
                    <Glyph icon={PanelRightClose} text="▶" />
                  </button>
                </>
              }
            />
          </aside>
        ) : null}
      </div>
      <CommandPalette />
      {closeAsk ? (
        <ConfirmDialog
          title="Close this connection window?"
          text={session.currentDatabase ? `Are you sure you want to close the ${session.currentDatabase} connection?` : 'Are you sure you want to close this connection?'}
          explanation="Closing this window dismisses this connection. Your other open connections in the main window are unaffected."
          confirmLabel="Close window"
          onConfirm={() => {
            setCloseAsk(false);
            void shellBridge()?.invoke('close_window').catch(() => undefined);
          }}
          onCancel={() => setCloseAsk(false)}
        />
      ) : null}
      {settings !== null ? <SettingsPage initialSection={settings} onClose={() => setSettings(null)} /> : null}
    </main>
  );
}
