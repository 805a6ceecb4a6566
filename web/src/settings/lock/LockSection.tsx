import { useState } from 'react';
import { queueSettingsWrite } from '../../api/client';
import { errorMessage } from '../../api/errors';
import { api } from '../../api/operations';
import { biometricName, FILE_KEYCHAIN_NOTE } from '../../app/screens';
import { useAppStore } from '../../stores/app';
import { useLockStore } from '../../stores/lock';
import { AUTO_LOCK_CHOICES, clampIdleMinutes } from './rules';
import { ErrorLine } from '../../ui/ErrorLine';

export function LockSection() {
  const standalone = useAppStore((s) => s.standalone);
  const { keychain, hasBiometric, idleTimeoutMinutes } = useLockStore();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  if (!standalone) {
    return (
      <section aria-label="Lock">
        <h3>Lock</h3>
        <p className="zdb-muted">App lock is not available in Gateway / PAM sessions — credential access is mediated by the Gateway.</p>
      </section>
    );
  }

  // The idle timer follows the store at once; the save only keeps it for later runs.
  const choose = async (raw: number) => {
    const minutes = clampIdleMinutes(raw);
    useLockStore.getState().setIdleTimeoutMinutes(minutes);
    setError(null);
    try {
      await queueSettingsWrite(() => api.saveSettings({ idle_timeout_minutes: minutes }));
    } catch {
      setError('Could not save auto-lock settings. Try again.');
    }
  };

  const lockNow = async () => {
    setBusy(true);
    setError(null);
    try {
      await api.lockNow();
      useLockStore.getState().setLocked(true);
    } catch (err) {
      setError(errorMessage(err, 'Failed to lock'));
    } finally {
      setBusy(false);
    }
  };

  const known = AUTO_LOCK_CHOICES.some(([m]) => m === idleTimeoutMinutes);
  return (
    <section aria-label="Lock">
      <h3>Lock</h3>
      {keychain === 'file' ? (
        <p className="zdb-notice" role="note" data-testid="file-keychain-note">
          {FILE_KEYCHAIN_NOTE}
        </p>
      ) : null}
      <div className="zdb-field">
        <span>Authentication</span>
        <strong data-testid="lock-factor">{hasBiometric ? biometricName() : 'Device passcode (no biometric)'}</strong>
      </div>
      <label className="zdb-field">
        <span>Auto-lock after idle</span>
        <select value={String(idleTimeoutMinutes)} onChange={(e) => void choose(Number(e.target.value))}>
          {known ? null : <option value={String(idleTimeoutMinutes)}>{`${idleTimeoutMinutes} minutes`}</option>}
          {AUTO_LOCK_CHOICES.map(([m, label]) => (
            <option key={m} value={String(m)}>
              {label}
            </option>
          ))}
        </select>
      </label>
      <ErrorLine message={error} />
      <div className="zdb-actions zdb-actions-start">
        <button type="button" className="zdb-primary" disabled={busy} onClick={() => void lockNow()}>
          Lock now
        </button>
        <button type="button" className="zdb-danger" disabled={busy} onClick={() => window.dispatchEvent(new CustomEvent('zevrindb-open-reset'))}>
          Reset ZevrinDB…
        </button>
      </div>
    </section>
  );
}
