// The "/explorer" page: connection strip, identity bar, sidebar with the
// schema tree, the five workspace tabs and the AI panel's place.
import { useState } from 'react';
import { useNavigate, useSearchParams } from 'react-router';
import { insideDesktopWindow } from '../api/bridge';
import { CONNECTION_LOST_MESSAGE } from '../api/client';
import { OpenAnotherConnectionDialog } from '../connect-page/OpenAnotherConnectionDialog';
import { VaultProtectionBanner } from '../app/screens';
import { SettingsPage } from '../settings/LazySettingsPage';
import { useAppStore } from '../stores/app';
import { useConnectionStore } from '../stores/connection';
import { readStorage, writeStorage } from '../stores/storage';
import { AiPanel } from './AiPanel';
import { CloseWindowDialog } from './CloseWindowDialog';
import { CommandPalette } from './CommandPalette';
import { ConnectionStrip } from './ConnectionStrip';
import { useActiveKey } from './connectionKey';
import { IdentityBar } from './IdentityBar';
import { disconnect, lock } from './sessionExit';
import { Sidebar, storedSidebarWidth } from './Sidebar';
import { useFrameKeys } from './useFrameKeys';
import { useViewContext } from './useViewContext';
import { useAiAsk, useOpenAnother, usePopoutClose, useSettingsRequest } from './useWorkspaceEvents';
import { useWorkspaceRestore } from './useWorkspaceRestore';
import { WorkspaceMain } from './WorkspaceMain';
import './register';
import './workspace.css';
import { useWorkspaceTabStore, workspaceTabOf, type WorkspaceTab } from './stores';

export { SIDEBAR_KEY, storedSidebarWidth } from './Sidebar';
export const AI_OPEN_KEY = 'zevrindb_ai_open';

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

  useFrameKeys(activeTab, aiOpen, setAi, setSidebarOpen);

  const { adding, setAdding, saved } = useOpenAnother();
  useAiAsk();

  useViewContext(activeTab, selectedTable, currentSchema);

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
        {aiOpen ? <AiPanel wide={mainHidden} onRestore={() => setMainHidden(false)} onClose={() => setAi(false)} /> : null}
      </div>
      <CommandPalette />
      {closeAsk ? <CloseWindowDialog database={session.currentDatabase} onDone={() => setCloseAsk(false)} /> : null}
      {settings !== null ? <SettingsPage initialSection={settings} onClose={() => setSettings(null)} /> : null}
    </main>
  );
}
