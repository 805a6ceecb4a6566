// "Run on Multiple Connections": chooses open and saved connections of the
// active connection's type for the statement Run would run.
import { useEffect, useMemo, useState } from 'react';
import { api } from '../api/operations';
import { readSavedList, type SavedConnection } from '../connect/saved';
import { isEntraTokenEntry } from '../connect-page/picker';
import { useAppStore } from '../stores/app';
import { useConnectionStore } from '../stores/connection';
import { Dialog } from '../ui/Dialog';
import { ENTRA_NOTE, NEUTRAL_ACCENT, REOPEN_NOTE, incompatibleNote, isCompatible, limitText, previewText, runLabel, savedNotOpen, selectedText, typeLine } from './rules';
import type { SavedTarget } from './running';

export interface BroadcastChoice {
  openIds: string[];
  saved: SavedTarget[];
}

export function BroadcastDialog({ sql, onRun, onClose }: { sql: string; onRun(choice: BroadcastChoice): void; onClose(): void }) {
  const standalone = useAppStore((s) => s.standalone);
  const connections = useConnectionStore((s) => s.connections);
  const targetType = useConnectionStore((s) => s.session?.databaseType ?? '');
  const selectableOpen = useMemo(
    () => connections.filter((c) => c.connectionId && isCompatible(targetType, c.databaseType)).map((c) => c.connectionId as string),
    [connections, targetType],
  );
  const [openSel, setOpenSel] = useState<Set<string>>(() => new Set(selectableOpen));
  const [savedSel, setSavedSel] = useState<Set<string>>(() => new Set());
  // Typed passwords live here only, for this run; never stored anywhere else.
  const [passwords, setPasswords] = useState<Record<string, string>>({});
  const [saved, setSaved] = useState<SavedConnection[]>([]);

  useEffect(() => {
    if (!standalone) return;
    let live = true;
    api.listPublicSavedConnections().then(
      (list) => live && setSaved(readSavedList(list)),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [standalone]);

  const closed = savedNotOpen(saved, connections);
  const savedUsable = (s: SavedConnection) => isCompatible(targetType, s.databaseType) && !isEntraTokenEntry(s);
  const showSaved = standalone && !!targetType && closed.length > 0;
  const count = openSel.size + (showSaved ? closed.filter((s) => savedSel.has(s.id)).length : 0);
  const limit = limitText(count);
  const canRun = count > 0 && !!sql.trim() && !limit;

  const toggle = (set: Set<string>, id: string, on: boolean) => {
    const next = new Set(set);
    if (on) next.add(id);
    else next.delete(id);
    return next;
  };

  const run = () => {
    if (!canRun) return;
    const chosen = showSaved ? closed.filter((s) => savedSel.has(s.id)) : [];
    const choice: BroadcastChoice = {
      openIds: connections.filter((c) => c.connectionId && openSel.has(c.connectionId)).map((c) => c.connectionId as string),
      saved: chosen.map((s) => ({ saved: s, password: s.hasPassword ? undefined : passwords[s.id] || undefined })),
    };
    setPasswords({});
    onRun(choice);
  };

  return (
    <Dialog title="Run on Multiple Connections" onClose={onClose} testId="broadcast-dialog" className="zdb-broadcast-dialog">
      <div className="zdb-row">
        <strong data-testid="broadcast-count">{selectedText(count)}</strong>
        <span className="zdb-spacer" />
        <button type="button" className="zdb-link" onClick={() => setOpenSel(new Set(selectableOpen))}>
          Select all open
        </button>
        <button
          type="button"
          className="zdb-link"
          onClick={() => {
            setOpenSel(new Set());
            setSavedSel(new Set());
            setPasswords({});
          }}
        >
          Deselect all
        </button>
      </div>

      <fieldset className="zdb-broadcast-list">
        {showSaved ? <legend>Open connections</legend> : null}
        {connections.length === 0 ? <p className="zdb-muted">No open connections.</p> : null}
        {connections.map((c, i) => {
          const compatible = isCompatible(targetType, c.databaseType);
          const usable = !!c.connectionId && compatible;
          const note = !compatible ? incompatibleNote(targetType) : !c.connectionId ? REOPEN_NOTE : '';
          return (
            <label key={c.connectionId ?? `closed-${i}`} className={`zdb-broadcast-target${usable ? '' : ' zdb-disabled'}`}>
              <input
                type="checkbox"
                disabled={!usable}
                checked={usable && openSel.has(c.connectionId as string)}
                onChange={(e) => setOpenSel(toggle(openSel, c.connectionId as string, e.target.checked))}
              />
              <span className="zdb-accent-dot" style={{ background: c.accentColor }} aria-hidden="true" />
              <span>
                <span className="zdb-broadcast-name">{c.label}</span>
                <span className="zdb-muted zdb-broadcast-line">
                  {typeLine(c.databaseType, c.host, c.currentDatabase)}
                  {note}
                </span>
              </span>
            </label>
          );
        })}
      </fieldset>

      {showSaved ? (
        <fieldset className="zdb-broadcast-list">
          <legend>Saved connections (not open)</legend>
          {closed.map((s) => {
            const usable = savedUsable(s);
            const note = !isCompatible(targetType, s.databaseType) ? incompatibleNote(targetType) : isEntraTokenEntry(s) ? ENTRA_NOTE : '';
            const checked = usable && savedSel.has(s.id);
            return (
              <div key={s.id} className={`zdb-broadcast-target${usable ? '' : ' zdb-disabled'}`}>
                <label>
                  <input
                    type="checkbox"
                    disabled={!usable}
                    checked={checked}
                    onChange={(e) => {
                      setSavedSel(toggle(savedSel, s.id, e.target.checked));
                      if (!e.target.checked) setPasswords(({ [s.id]: _gone, ...rest }) => rest);
                    }}
                  />
                  <span className="zdb-accent-dot" style={{ background: NEUTRAL_ACCENT }} aria-hidden="true" />
                  <span>
                    <span className="zdb-broadcast-name">{s.name || s.id}</span>
                    <span className="zdb-muted zdb-broadcast-line">
                      {typeLine(s.databaseType, s.host, s.database)}
                      {note}
                    </span>
                  </span>
                </label>
                {checked && !s.hasPassword ? (
                  <div className="zdb-broadcast-password">
                    <input
                      type="password"
                      autoComplete="new-password"
                      placeholder="Password (leave empty if none)"
                      aria-label={`Password for ${s.name || s.id}`}
                      value={passwords[s.id] ?? ''}
                      onChange={(e) => setPasswords({ ...passwords, [s.id]: e.target.value })}
                    />
                    <p className="zdb-muted">No password is stored for this connection. Used for this run only — not saved.</p>
                  </div>
                ) : null}
              </div>
            );
          })}
          <p className="zdb-muted">Selected saved connections are opened when the broadcast runs and stay open in the connection strip afterward.</p>
        </fieldset>
      ) : null}

      {limit ? (
        <p className="zdb-error" role="alert">
          {limit}
        </p>
      ) : null}

      <div className="zdb-broadcast-query">
        <span>Query to broadcast</span>
        <pre className="zdb-code" data-testid="broadcast-preview">
          {previewText(sql)}
        </pre>
      </div>

      <div className="zdb-actions">
        <button type="button" onClick={onClose}>
          Cancel
        </button>
        <button type="button" className="zdb-primary" disabled={!canRun} onClick={run}>
          {runLabel(count)}
        </button>
      </div>
    </Dialog>
  );
}
