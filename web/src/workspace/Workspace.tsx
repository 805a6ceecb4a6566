// The "/explorer" page: connection strip, identity bar, sidebar with the
// schema tree, the five workspace tabs and the AI panel's place.
import { useEffect, useState } from 'react';
import { useNavigate, useSearchParams } from 'react-router';
import { insideDesktopWindow, shellBridge } from '../api/bridge';
import { CONNECTION_LOST_MESSAGE } from '../api/client';
import { OpenAnotherConnectionDialog } from '../connect-page/OpenAnotherConnectionDialog';
import { ConfirmDialog } from '../ui/ConfirmDialog';
import { VaultProtectionBanner } from '../app/screens';
import { ChatPanel } from '../ai/ChatPanel';
import { useQueryContextStore } from '../ai/queryContext';
import { SettingsPage } from '../settings/LazySettingsPage';
import { useAppStore } from '../stores/app';
import { useConnectionStore } from '../stores/connection';
import { readStorage, writeStorage } from '../stores/storage';
import { CommandPalette } from './CommandPalette';
import { ConnectionStrip } from './ConnectionStrip';
import { useActiveKey } from './connectionKey';
import { IdentityBar } from './IdentityBar';
import { disconnect, lock } from './sessionExit';
import { Sidebar, storedSidebarWidth } from './Sidebar';
import { useAiAsk, useOpenAnother, usePopoutClose, useSettingsRequest } from './useWorkspaceEvents';
import { useWorkspaceRestore } from './useWorkspaceRestore';
import { WorkspaceMain } from './WorkspaceMain';
import './register';
import './workspace.css';
import { useWorkspaceTabStore, workspaceTabOf, type WorkspaceTab } from './stores';
import { Glyph } from '../ui/icons';
import { Minimize2, PanelRightClose } from 'lucide-react';

export { SIDEBAR_KEY, storedSidebarWidth } from './Sidebar';
export const AI_OPEN_KEY = 'zevrindb_ai_open';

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
  const connections = useConnectionStore((s) => s.connections);
  const standalone = useAppStore((s) => s.standalone);
  const connectionLost = useAppStore((s) => s.connectionLost);
  const desktopApp = insideDesktopWindow();
  const key = useActiveKey();
  const entry = useWorkspaceTabStore((s) => s.byConn[key]);
  const [sidebarOpen, setSidebarOpen] = useState(true);
  const [width, setWidth] = useState(storedSidebarWidth);
  const [aiOpen, setAiOpen] = useState(() => readStorage('local', AI_OPEN_KEY) === 'true');
  const [mainHidden, setMainHidden] = useState(false);
  const isPopout = params.has('popout');

  const urlTab = workspaceTabOf(params.get('tab'));
  const activeTab: WorkspaceTab = entry?.activeTab ?? urlTab ?? 'query';
  const selectedTable = entry?.selectedTable ?? null;
  const currentSchema = session?.currentSchema ?? null;
  const isSqlite = ['sqlite', 'sqlite3'].includes((session?.databaseType ?? '').toLowerCase());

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

  useWorkspaceRestore({ key, activeTab, selectedTable, sidebarOpen, setSidebarOpen });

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

  const { adding, setAdding, saved } = useOpenAnother();
  useAiAsk();

  // What the assistant is told about the view.
  useEffect(() => {
    const ctx = useQueryContextStore.getState();
    ctx.setActiveTab(activeTab);
    ctx.setViewContext(viewContextOf(activeTab, selectedTable, currentSchema));
  }, [activeTab, selectedTable, currentSchema]);

  const [settings, setSettings] = useSettingsRequest();
  const [closeAsk, setCloseAsk] = usePopoutClose(isPopout, desktopApp);

  if (!session) return null;

  return (
    <main className="zdb-workspace" data-testid="workspace">
      <VaultProtectionBanner />
      {connectionLost ? (
        <div className="zdb-banner-warning" role="alert" data-testid="connection-lost">
          {CONNECTION_LOST_MESSAGE}
        </div>
      ) : null}
      {standalone && connections.length > 0 && !isPopout ? <ConnectionStrip onAdd={() => window.dispatchEvent(new Event('zevrindb:new-connection'))} /> : null}
      {adding ? <OpenAnotherConnectionDialog savedConnections={saved} onClose={() => setAdding(false)} /> : null}
      <IdentityBar />
      <div className="zdb-frame">
        {sidebarOpen ? (
          <Sidebar
            width={width}
            setWidth={setWidth}
            selectedTable={selectedTable}
            onSelectTable={(schema, table) => {
              useWorkspaceTabStore.getState().setSelectedTable(key, { schema, table });
              selectTab('data');
            }}
            onSchemaChanged={() => useWorkspaceTabStore.getState().setSelectedTable(key, null)}
            onCollapse={() => setSidebarOpen(false)}
            onSettings={() => setSettings('general')}
            onLock={() => void lock(navigate)}
            onDisconnect={() => void disconnect(navigate)}
          />
        ) : null}
        {!mainHidden ? (
          <WorkspaceMain
            connKey={key}
            activeTab={activeTab}
            selectedTable={selectedTable}
            isSqlite={isSqlite}
            sidebarOpen={sidebarOpen}
            aiOpen={aiOpen}
            onSelectTab={selectTab}
            onOpenSidebar={() => setSidebarOpen(true)}
            onOpenAi={() => setAi(true)}
            onWideAi={() => setMainHidden(true)}
          />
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
            void shellBridge()
              ?.invoke('close_window')
              .catch(() => undefined);
          }}
          onCancel={() => setCloseAsk(false)}
        />
      ) : null}
      {settings !== null ? <SettingsPage initialSection={settings} onClose={() => setSettings(null)} /> : null}
    </main>
  );
}
