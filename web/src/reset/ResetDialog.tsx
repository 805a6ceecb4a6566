// The factory reset: typed "ERASE", then the program wipes its local data and quits.
import { useEffect, useRef, useState, type FormEvent } from 'react';
import { errorMessage } from '../api/errors';
import { api } from '../api/operations';
import { useLockStore } from '../stores/lock';
import { Dialog } from '../ui/Dialog';
import { ErrorLine } from '../ui/ErrorLine';

export const RESET_WORD = 'ERASE';
export const QUIT_FALLBACK_MS = 3000;

export function ResetDialog({ onClose }: { onClose(): void }) {
  const [word, setWord] = useState('');
  const [running, setRunning] = useState(false);
  const [quitting, setQuitting] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const field = useRef<HTMLInputElement>(null);
  const runningRef = useRef(false);
  const fallback = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => () => clearTimeout(fallback.current), []);

  const close = () => {
    if (runningRef.current) return;
    onClose();
  };

  const reset = async (e: FormEvent) => {
    e.preventDefault();
    if (word !== RESET_WORD || runningRef.current) return;
    runningRef.current = true;
    setRunning(true);
    setMessage(null);
    const lock = useLockStore.getState();
    lock.setResetting(true);
    try {
      await api.factoryReset();
    } catch (err) {
      runningRef.current = false;
      setRunning(false);
      useLockStore.getState().setResetting(false);
      setMessage(errorMessage(err, 'Reset failed'));
      return;
    }
    setQuitting(true);
    api.quitApp().catch(() => undefined);
    // A program that did not quit leaves the page alive: say so instead of waiting forever.
    fallback.current = setTimeout(() => {
      runningRef.current = false;
      setRunning(false);
      setQuitting(false);
      useLockStore.getState().setResetting(false);
      setMessage('Reset complete. Please quit and relaunch ZevrinDB manually.');
    }, QUIT_FALLBACK_MS);
  };

  if (quitting) {
    return (
      <Dialog title="Reset ZevrinDB" onClose={close} closeOnBackdrop={false} layer={2000} testId="reset-dialog">
        <div data-testid="reset-quitting">
          <h3>ZevrinDB has been reset</h3>
          <p>All local data has been deleted. Quitting now…</p>
          <p className="zdb-muted">The window will close automatically. Relaunch ZevrinDB to set up a fresh install.</p>
        </div>
      </Dialog>
    );
  }

  return (
    <Dialog title="Reset ZevrinDB" onClose={close} closeOnBackdrop={false} initialFocus={field} layer={2000} testId="reset-dialog">
      <form className="zdb-form" onSubmit={reset}>
        <p>This will permanently delete from this Mac:</p>
        <ul>
          <li>The master key in the OS keychain</li>
          <li>Saved-connection passwords</li>
          <li>Attached Zevrin Vault tokens</li>
          <li>AI provider API keys</li>
          <li>Settings, scratchpads, workspace state</li>
        </ul>
        <p>
          Your Zevrin Vault in the cloud is <strong>not</strong> affected. This wipes the local copy only.
        </p>
        <p className="zdb-warning">Irreversible. You'll set up ZevrinDB from scratch after the next launch.</p>
        <label className="zdb-field">
          <span>
            Type <strong>{RESET_WORD}</strong> to enable the reset button:
          </span>
          <input
            ref={field}
            aria-label="Confirmation word"
            placeholder={RESET_WORD}
            autoComplete="off"
            spellCheck={false}
            autoCapitalize="off"
            autoCorrect="off"
            value={word}
            disabled={running}
            onChange={(e) => setWord(e.target.value)}
          />
        </label>
        <ErrorLine message={message} />
        <div className="zdb-actions">
          <button type="button" disabled={running} onClick={close}>
            Cancel
          </button>
          <button type="submit" className="zdb-danger" disabled={word !== RESET_WORD || running}>
            {running ? 'Erasing…' : 'Reset ZevrinDB'}
          </button>
        </div>
      </form>
    </Dialog>
  );
}
