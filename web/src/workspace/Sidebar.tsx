// The workspace's sidebar: logo and settings, the schema tree, the save
// status with lock and disconnect, and the edge that resizes it.
import { PanelLeftClose, Settings } from 'lucide-react';
import { SchemaTree } from '../schema/SchemaTree';
import { useAppStore } from '../stores/app';
import { useConnectionStore } from '../stores/connection';
import { readStorage, writeStorage } from '../stores/storage';
import { Glyph, Icon } from '../ui/icons';
import { AccountMenu } from './AccountMenu';
import { SAVE_STATUS_TEXT, useSaveStatusStore } from './stores';

export const SIDEBAR_KEY = 'zevrindb-sidebar-width';
const SIDEBAR_MIN = 260;
const SIDEBAR_MAX = 560;

export function storedSidebarWidth(): number {
  const v = Number(readStorage('local', SIDEBAR_KEY));
  return Number.isInteger(v) && v >= SIDEBAR_MIN && v <= SIDEBAR_MAX ? v : SIDEBAR_MIN;
}

function SaveIndicator() {
  const state = useSaveStatusStore((s) => s.state);
  if (state === 'idle') return null;
  return (
    <span className={`zdb-save-${state}`} role="status">
      {SAVE_STATUS_TEXT[state]}
    </span>
  );
}

interface SidebarProps {
  // Held by the workspace, so a collapsed sidebar opens again as wide as it was.
  width: number;
  setWidth(width: number): void;
  selectedTable: { schema: string; table: string } | null;
  onSelectTable(schema: string, table: string): void;
  onSchemaChanged(): void;
  onCollapse(): void;
  onSettings(): void;
  onLock(): void;
  onDisconnect(): void;
}

export function Sidebar({ width, setWidth, selectedTable, onSelectTable, onSchemaChanged, onCollapse, onSettings, onLock, onDisconnect }: SidebarProps) {
  const session = useConnectionStore((s) => s.session)!;
  const standalone = useAppStore((s) => s.standalone);
  const appIsDesktop = useAppStore((s) => s.desktopApp);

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

  return (
    <aside className="zdb-sidebar" style={{ width }} aria-label="Sidebar">
      <header className="zdb-row">
        <span className="zdb-logo" title={session.databaseType.toUpperCase()}>
          ZevrinDB
        </span>
        <span className="zdb-spacer" />
        <button type="button" title="Collapse sidebar (Ctrl+B)" onClick={onCollapse}>
          <Glyph icon={PanelLeftClose} text="◀" />
        </button>
        {session.oracleDriverMode ? <span className="zdb-badge" title={`Oracle driver: ${session.oracleDriverMode}`}>{`Oracle · ${session.oracleDriverMode}`}</span> : null}
        <button type="button" onClick={onSettings}>
          <Icon icon={Settings} /> Settings
        </button>
      </header>
      <SchemaTree selectedTable={selectedTable} onSelectTable={onSelectTable} onSchemaChanged={onSchemaChanged} />
      {standalone ? (
        <footer className="zdb-row">
          <SaveIndicator />
          <span className="zdb-spacer" />
          {appIsDesktop ? (
            <AccountMenu hasSession={!!session} onLock={onLock} onDisconnect={onDisconnect} />
          ) : (
            <>
              <button type="button" title="Lock — keeps your database session alive" onClick={onLock}>
                Lock
              </button>
              <button type="button" title="Log out — closes the database session, then locks" onClick={onDisconnect}>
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
  );
}
