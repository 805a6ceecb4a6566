// One tab per open connection, the pending one, and "+".
import { useEffect, useState } from 'react';
import { useNavigate } from 'react-router';
import { useAppStore } from '../stores/app';
import { useConfirmSkipStore } from '../stores/confirmSkip';
import { useConnectionStore, type OpenConnection } from '../stores/connection';
import { matchesCombination, platformKeyHint, useShortcutStore } from '../stores/shortcuts';
import { ConfirmDialog } from '../ui/ConfirmDialog';
import { openPopout } from './popout';
import { Glyph, Icon } from '../ui/icons';
import { Database, Plus, SquareArrowOutUpRight, X } from 'lucide-react';

export const CONNECTION_LIMIT = 16;

// The last part of a file path.
export const fileName = (path: string): string => path.split(/[\\/]/).filter(Boolean).pop() ?? path;

export function nameAndHost(c: Pick<OpenConnection, 'label' | 'currentDatabase' | 'host'> & { databaseType?: string }): { name: string; host: string } {
  // A SQLite file's "host" is its path, which the address form below would cut
  // at its slashes; it goes by its file name, the path kept for its tooltip.
  if (c.databaseType?.toLowerCase() === 'sqlite') {
    const path = c.host || c.currentDatabase;
    return { name: fileName(path) || path, host: path };
  }
  const m = /^[^:]+:\/\/([^/]*)\/(.*)$/.exec(c.label);
  const host = m?.[1] || c.host;
  const name = m?.[2] || c.currentDatabase || host;
  return { name, host };
}

export function slotNotice(inUse: number): string {
  if (inUse >= CONNECTION_LIMIT) return `Connection limit reached (${CONNECTION_LIMIT} open). Close one to open another.`;
  if (inUse === CONNECTION_LIMIT - 1) return `${inUse} of ${CONNECTION_LIMIT} connections open — one slot left.`;
  return '';
}

export function ConnectionStrip({ onAdd }: { onAdd(): void }) {
  const navigate = useNavigate();
  const connections = useConnectionStore((s) => s.connections);
  const activeId = useConnectionStore((s) => s.activeConnectionId);
  const isConnecting = useConnectionStore((s) => s.isConnecting);
  const pending = useConnectionStore((s) => s.pendingConnection);
  const lost = useAppStore((s) => s.connectionLost);
  const [closing, setClosing] = useState<OpenConnection | null>(null);
  const [popping, setPopping] = useState<OpenConnection | null>(null);
  const inUse = connections.length + (pending ? 1 : 0);
  const atLimit = inUse >= CONNECTION_LIMIT;

  const close = (c: OpenConnection) => {
    if (useConfirmSkipStore.getState().skipCloseConnection) void useConnectionStore.getState().closeConnection(c.connectionId!);
    else setClosing(c);
  };
  const popout = async (c: OpenConnection) => {
    const ok = await openPopout(c.connectionId!, c.currentSchema, nameAndHost(c).name);
    if (ok) useConnectionStore.getState().detachConnection(c.connectionId!);
  };
  const askPopout = (c: OpenConnection) => {
    if (useConfirmSkipStore.getState().skipPopoutConnection) void popout(c);
    else setPopping(c);
  };
  const last = connections.length <= 1;
  const addDisabled = isConnecting || !!pending || atLimit;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const shortcuts = useShortcutStore.getState().shortcuts;
      const step = matchesCombination(e, shortcuts.connectionTabNext) ? 1 : matchesCombination(e, shortcuts.connectionTabPrevious) ? -1 : 0;
      if (step) {
        e.preventDefault();
        if (connections.length < 2 || isConnecting) return;
        const at = connections.findIndex((c) => c.connectionId === activeId);
        const next = connections[(at + step + connections.length) % connections.length];
        void useConnectionStore
          .getState()
          .setActiveConnection(next.connectionId!)
          .then(() => navigate('/explorer'));
        return;
      }
      if ((e.ctrlKey || e.metaKey) && e.shiftKey && (e.key === '+' || e.code === 'Equal') && !addDisabled) {
        e.preventDefault();
        onAdd();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });

  return (
    <div className="zdb-strip" role="tablist" aria-label="Open connections" data-testid="connection-strip">
      {connections.map((c) => {
        const { name, host } = nameAndHost(c);
        const named = name === host ? name : c.databaseType.toLowerCase() === 'sqlite' ? host : `${name} @ ${host}`;
        const active = c.connectionId === activeId;
        return (
          <span key={c.connectionId} className={`zdb-strip-tab${active ? ' zdb-active' : ''}`} style={active ? { borderTopColor: c.accentColor } : undefined}>
            <button
              type="button"
              role="tab"
              aria-selected={active}
              disabled={isConnecting}
              title={named}
              aria-label={`${c.databaseType}: ${named}`}
              onClick={() => {
                if (active) return;
                void useConnectionStore
                  .getState()
                  .setActiveConnection(c.connectionId!)
                  .then(() => navigate('/explorer'));
              }}
            >
              {lost ? (
                <span className="zdb-muted" title="Disconnected" data-testid="disconnected-mark">
                  ○{' '}
                </span>
              ) : active ? (
                <span style={{ color: c.accentColor }}>✓ </span>
              ) : null}
              <span className="zdb-badge">
                <Icon icon={Database} size={11} />
                {c.databaseType}
              </span>{' '}
              {name}
            </button>
            {connections.length > 1 ? (
              <button type="button" disabled={isConnecting} title="Open in new window" onClick={() => askPopout(c)}>
                <Glyph icon={SquareArrowOutUpRight} text="⧉" />
              </button>
            ) : null}
            <button type="button" disabled={isConnecting} title="Close connection" onClick={() => close(c)}>
              <Glyph icon={X} text="✕" />
            </button>
          </span>
        );
      })}
      {pending ? (
        <span className="zdb-strip-tab">
          <span className="zdb-spinner" aria-hidden="true" /> <span className="zdb-badge">{pending.databaseType}</span> Opening {pending.label}…
        </span>
      ) : null}
      <button
        type="button"
        disabled={addDisabled}
        title={
          atLimit
            ? `Connection limit reached (${CONNECTION_LIMIT} open) — close a connection to open another`
            : `Open another connection (${platformKeyHint("Cmd+Shift+'+'", "Ctrl+Shift+'+'")})`
        }
        onClick={onAdd}
      >
        <Glyph icon={Plus} text="+" size={16} />
      </button>
      <span className="zdb-muted" role="status" aria-live="polite" data-testid="slot-notice">
        {slotNotice(inUse)}
      </span>
      {closing ? (
        <ConfirmDialog
          title={last ? 'Close the last connection?' : 'Close connection?'}
          text={`Close ${nameAndHost(closing).name}?`}
          explanation={
            last
              ? 'This is your only open connection — closing it ends the session and logs you out.'
              : 'This ends the database session and closes its tab. Any unsaved work in this connection is lost.'
          }
          confirmLabel={last ? 'Close & log out' : 'Close connection'}
          skipFlag="skipCloseConnection"
          onConfirm={() => {
            const c = closing;
            setClosing(null);
            void useConnectionStore
              .getState()
              .closeConnection(c.connectionId!)
              .then(() => {
                if (!useConnectionStore.getState().session) navigate('/');
              });
          }}
          onCancel={() => setClosing(null)}
        />
      ) : null}
      {popping ? (
        <ConfirmDialog
          title="Open connection in a new window?"
          text={`Open ${nameAndHost(popping).name} in its own window?`}
          explanation="It moves out of this window and can't be returned as a tab here. To dismiss it later, close the pop-out window. Your other open connections are unaffected."
          confirmLabel="Open in new window"
          tone="primary"
          skipFlag="skipPopoutConnection"
          onConfirm={() => {
            const c = popping;
            setPopping(null);
            void popout(c);
          }}
          onCancel={() => setPopping(null)}
        />
      ) : null}
    </div>
  );
}
