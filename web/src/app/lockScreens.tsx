// The lock: the locked screen with its unlock, the note when no Secret
// Service holds the key, and locking from the page.
import { useEffect } from 'react';
import { Lock } from 'lucide-react';
import { api } from '../api/operations';
import { errorMessage } from '../api/errors';
import { useAppStore } from '../stores/app';
import { useLockStore } from '../stores/lock';
import { Icon } from '../ui/icons';
import { Centered, Logo } from './frame';

export function biometricName(platform: string = navigator.platform ?? '', userAgent: string = navigator.userAgent): string {
  const both = `${platform} ${userAgent}`;
  if (/Mac/i.test(both)) return 'Touch ID';
  if (/Win/i.test(both)) return 'Windows Hello';
  return 'Biometric';
}

// What the program can keep the key in, and what the file store protects.
export const FILE_KEYCHAIN_NOTE =
  'The key of your saved secrets is kept in a file in the data folder (ZEVRINDB_KEYCHAIN=file), readable only by your user account (mode 0600). That keeps it from other users of this computer, but not from programs you run or from anyone who gets a copy of your home folder.';

export function SecretServiceMissing({ reason }: { reason: string }) {
  return (
    <div className="zdb-banner-warning" role="alert" data-testid="keychain-missing">
      <p>
        <strong>No Secret Service is running</strong>, so ZevrinDB cannot read the key of your saved passwords and keys. ({reason})
      </p>
      <p>Either:</p>
      <ul>
        <li>start a Secret Service for your session (such as GNOME Keyring or KeePassXC), then press Unlock; or</li>
        <li>
          quit ZevrinDB and start it again with <code>ZEVRINDB_KEYCHAIN=file</code>. {FILE_KEYCHAIN_NOTE}
        </li>
      </ul>
    </div>
  );
}

export function LockedScreen() {
  const { hasBiometric, unlocking, unlockError, mcpWorksWhileLocked, keychainMissing } = useLockStore();
  useEffect(() => {
    api
      .getLock()
      .then((answer) => {
        useLockStore.getState().setMcpWorksWhileLocked(answer?.mcp_works_while_locked === true);
        useLockStore.getState().setKeychain(answer ?? {});
      })
      .catch(() => undefined);
  }, []);

  const unlock = async () => {
    const lock = useLockStore.getState();
    lock.setUnlocking(true);
    lock.setUnlockError(null);
    try {
      await api.unlockApp();
      useLockStore.getState().setLocked(false);
    } catch (err) {
      const message = errorMessage(err, '');
      if (!/cancelled/i.test(message)) useLockStore.getState().setUnlockError(message || 'Unlock failed');
    } finally {
      useLockStore.getState().setUnlocking(false);
    }
    // A Secret Service started or stopped meanwhile changes what the screen says.
    api
      .getLock()
      .then((answer) => useLockStore.getState().setKeychain(answer ?? {}))
      .catch(() => undefined);
  };

  const label = unlocking ? 'Unlocking…' : hasBiometric ? `Unlock with ${biometricName()}` : 'Unlock';
  return (
    <Centered testId="locked-screen">
      <Logo />
      <h2>ZevrinDB is locked</h2>
      {mcpWorksWhileLocked ? (
        <>
          <p>
            Saved-connection passwords (except for connections you allowlisted for MCP), attached Zevrin Vault tokens, and AI provider keys are encrypted and unavailable until you
            unlock.
          </p>
          <p>MCP agents keep working with your allowlisted connections while ZevrinDB is locked. Quit ZevrinDB to stop them.</p>
        </>
      ) : (
        <p>Saved-connection passwords, attached Zevrin Vault tokens, and AI provider keys are encrypted and unavailable until you unlock.</p>
      )}
      {keychainMissing ? <SecretServiceMissing reason={keychainMissing} /> : null}
      <button type="button" className="zdb-primary" onClick={unlock} disabled={unlocking}>
        {label}
      </button>
      {unlockError ? <p role="alert">{unlockError}</p> : null}
    </Centered>
  );
}

export const LOCK_REQUEST_LIMIT_MS = 2000;

export async function lockFromPage(): Promise<void> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), LOCK_REQUEST_LIMIT_MS);
  try {
    await api.lockNow(controller.signal);
  } catch {
    // locking the page does not wait for the server
  } finally {
    clearTimeout(timer);
  }
  useLockStore.getState().setLocked(true);
}

export function LockButton() {
  const standalone = useAppStore((s) => s.standalone);
  if (!standalone) return null;
  return (
    <button type="button" title="Lock ZevrinDB" onClick={() => void lockFromPage()}>
      <Icon icon={Lock} /> Lock
    </button>
  );
}
