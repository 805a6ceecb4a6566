import { useEffect, useState } from 'react';
import { ApiError } from '../api/errors';
import { useConnectionStore } from '../stores/connection';
import { captureCombination, displayCombination, SHORTCUT_IDS, useShortcutStore, type ShortcutId } from '../stores/shortcuts';

const CARDS: Array<{ title: string; text: string; rows: Array<{ id: ShortcutId; label: string; text: string }> }> = [
  {
    title: 'Connections',
    text: 'Cycle through the database connections currently open in this window.',
    rows: [
      { id: 'connectionTabNext', label: 'Next connection', text: 'Activate the next open database connection.' },
      { id: 'connectionTabPrevious', label: 'Previous connection', text: 'Activate the previous open database connection.' },
    ],
  },
  {
    title: 'Query Sheets',
    text: 'Cycle through the individual query tabs for the active connection.',
    rows: [
      { id: 'queryTabNext', label: 'Next query tab', text: 'Move to the next query sheet in the active connection.' },
      { id: 'queryTabPrevious', label: 'Previous query tab', text: 'Move to the previous query sheet in the active connection.' },
    ],
  },
];

const NOT_CONNECTED = 'Connect to a database before changing keyboard shortcuts.';
export const ALREADY_ASSIGNED = 'That shortcut is already assigned to another tab-cycle action.';

function ShortcutRow({ id, label, text, disabled }: { id: ShortcutId; label: string; text: string; disabled: boolean }) {
  const combination = useShortcutStore((s) => s.shortcuts[id]);
  const [capturing, setCapturing] = useState(false);
  const [captured, setCaptured] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    if (!capturing) return;
    const onKey = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      const next = captureCombination(e);
      if (next) setCaptured(next);
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [capturing]);

  const save = async () => {
    if (!captured) return;
    const shortcuts = useShortcutStore.getState().shortcuts;
    if (SHORTCUT_IDS.some((other) => other !== id && shortcuts[other] === captured)) {
      setError(ALREADY_ASSIGNED);
      return;
    }
    try {
      await useShortcutStore.getState().setShortcut(id, captured);
      setCapturing(false);
      setCaptured(null);
      setError(null);
    } catch (err) {
      setError(err instanceof ApiError && err.status === 401 ? NOT_CONNECTED : 'Could not save that shortcut.');
    }
  };

  return (
    <div className="zdb-shortcut-row" aria-label={label} role="group">
      <div>
        <strong>{label}</strong>
        <p className="zdb-muted">{text}</p>
      </div>
      {capturing ? (
        <>
          <kbd>{captured ? displayCombination(captured) : 'Press a shortcut'}</kbd>
          <button type="button" disabled={!captured} onClick={() => void save()}>
            Save
          </button>
          <button
            type="button"
            onClick={() => {
              setCapturing(false);
              setCaptured(null);
              setError(null);
            }}
          >
            Cancel
          </button>
        </>
      ) : (
        <>
          <kbd>{displayCombination(combination)}</kbd>
          <button type="button" disabled={disabled} onClick={() => setCapturing(true)}>
            Change
          </button>
        </>
      )}
      {error ? <p role="alert">{error}</p> : null}
    </div>
  );
}

export function KeyboardSection() {
  const hasSession = useConnectionStore((s) => s.session !== null);
  const [confirmReset, setConfirmReset] = useState(false);
  const [resetError, setResetError] = useState<string | null>(null);
  const disabled = !hasSession;

  const reset = async () => {
    setConfirmReset(false);
    try {
      await useShortcutStore.getState().reset();
      setResetError(null);
    } catch (err) {
      setResetError(err instanceof ApiError && err.status === 401 ? NOT_CONNECTED : 'Could not reset the tab-cycle shortcuts.');
    }
  };

  return (
    <section aria-label="Keyboard Shortcuts">
      <h3>Keyboard Shortcuts</h3>
      <h4>Tab Navigation</h4>
      <p className="zdb-muted">Choose which shortcuts move through open connections and query sheets. Changes apply immediately.</p>
      <p className="zdb-info">
        {hasSession
          ? 'Use Ctrl, Cmd, Alt, or Option with a key. Plain letter shortcuts are not allowed so typing in the editor stays uninterrupted.'
          : 'Connect to a database before changing these shortcuts. Your current assignments are shown below.'}
      </p>
      {CARDS.map((card) => (
        <div key={card.title} className="zdb-card">
          <h5>{card.title}</h5>
          <p className="zdb-muted">{card.text}</p>
          {card.rows.map((row) => (
            <ShortcutRow key={row.id} {...row} disabled={disabled} />
          ))}
        </div>
      ))}
      <div className="zdb-row">
        <p className="zdb-muted">Restore the default tab-navigation shortcuts.</p>
        {confirmReset ? (
          <>
            <button type="button" className="zdb-danger" onClick={() => void reset()}>
              Reset
            </button>
            <button type="button" onClick={() => setConfirmReset(false)}>
              Cancel
            </button>
          </>
        ) : (
          <button type="button" disabled={disabled} onClick={() => setConfirmReset(true)}>
            Reset to defaults
          </button>
        )}
      </div>
      {resetError ? <p role="alert">{resetError}</p> : null}
    </section>
  );
}
