// The full-page screens of start-up, sign-in and lock. Server-provided text is
// always rendered as React text, never as markup.
import { useEffect, useState, type ReactNode } from 'react';
import { api } from '../api/operations';
import { errorMessage } from '../api/errors';
import { useAppStore } from '../stores/app';
import { useConnectionStore } from '../stores/connection';
import { useLockStore } from '../stores/lock';
import { Glyph, Icon } from '../ui/icons';
import { Lock, Square } from 'lucide-react';

export function Logo() {
  return (
    <h1 className="zdb-logo">
      <img src="/favicon.svg" alt="" width={28} height={28} />
      ZevrinDB
    </h1>
  );
}

function Centered({ children, testId }: { children: ReactNode; testId?: string }) {
  return (
    <main className="zdb-centered" data-testid={testId}>
      {children}
    </main>
  );
}

export const SPLASH_FADE_IN_MS = 50;
export const SPLASH_FADE_OUT_MS = 1750;
export const SPLASH_DONE_MS = 2000;

export function Splash({ version, onDone }: { version: string | null; onDone(): void }) {
  const [phase, setPhase] = useState<'hidden' | 'shown' | 'leaving'>('hidden');
  useEffect(() => {
    const timers = [
      setTimeout(() => setPhase('shown'), SPLASH_FADE_IN_MS),
      setTimeout(() => setPhase('leaving'), SPLASH_FADE_OUT_MS),
      setTimeout(onDone, SPLASH_DONE_MS),
    ];
    return () => timers.forEach(clearTimeout);
  }, [onDone]);
  return (
    <div className={`zdb-splash zdb-splash-${phase}`} data-testid="splash" aria-hidden="true">
      <Logo />
      {version ? <div className="zdb-splash-version">v{version}</div> : null}
    </div>
  );
}

export function WaitingScreen() {
  return (
    <Centered testId="waiting-screen">
      <Logo />
      <footer className="zdb-footer">© {new Date().getFullYear()} ZevrinDB</footer>
    </Centered>
  );
}

export function SessionEndedScreen() {
  const terminal = useAppStore((s) => s.terminalMessage);
  return (
    <Centered testId="session-ended">
      <Logo />
      <h2>{terminal ? 'Connection error' : 'Session ended'}</h2>
      <p>
        {terminal ??
          'Your ZevrinDB session has ended. Close this window and relaunch the session from the Zevrin Vault to continue.'}
      </p>
    </Centered>
  );
}

export function SignInFailureScreen({ message }: { message: string }) {
  return (
    <Centered testId="sign-in-failed">
      <Logo />
      <h2>Connection failed</h2>
      <p role="alert">{message}</p>
      <p>Close this window and relaunch the session from the Zevrin Vault.</p>
    </Centered>
  );
}

export function connectingText(elapsedSeconds: number): string {
  if (elapsedSeconds < 1) return 'Connecting…';
  const remaining = Math.max(0, 100 - elapsedSeconds);
  return `Connecting · ${elapsedSeconds}s elapsed, ${remaining}s remaining`;
}

export function ConnectingScreen({ elapsedSeconds, onCancel }: { elapsedSeconds: number; onCancel(): void }) {
  return (
    <Centered testId="connecting">
      <Logo />
      <p role="status">{connectingText(elapsedSeconds)}</p>
      <button type="button" onClick={onCancel}>
        <Glyph icon={Square} text="■" /> Cancel
      </button>
    </Centered>
  );
}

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
            Saved-connection passwords (except for connections you allowlisted for MCP), attached Zevrin Vault tokens, and AI
            provider keys are encrypted and unavailable until you unlock.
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

export function NoLaunchKeyScreen() {
  return (
    <Centered testId="no-launch-key">
      <Logo />
      <h2>Open ZevrinDB from its address</h2>
      <p>
        This page was opened without the launch key that lets it act for the running ZevrinDB, so it cannot show your
        connections.
      </p>
      <p>
        Open the address ZevrinDB printed when it started (the line beginning with <code>http://127.0.0.1</code> and ending
        in <code>#launch=…</code>), or the one kept in the file <code>launch-url</code> of its data folder (by default{' '}
        <code>~/.local/share/ZevrinDB/launch-url</code>).
      </p>
    </Centered>
  );
}

export const AZURE_CLI_TOKEN_COMMAND = 'az account get-access-token --resource https://database.windows.net/ --query accessToken -o tsv';

export function GatewayTokenPrompt({ challenge, onConnected }: { challenge: string; onConnected(): void }) {
  const [token, setToken] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const submit = async (e: React.FormEvent) => {
    e.preventDefault();
    setBusy(true);
    setError(null);
    try {
      await useConnectionStore.getState().connectViaGatewayAadToken(challenge, token.trim());
      onConnected();
    } catch (err) {
      setError(errorMessage(err, 'Connection failed'));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Centered testId="entra-token-prompt">
      <Logo />
      <form onSubmit={submit} className="zdb-form">
        <h2>Entra ID access token</h2>
        <p>
          This Gateway session uses Microsoft Entra ID. Paste a database access token below to continue. ZevrinDB sends it
          directly to SQL Server and does not store it.
        </p>
        <label>
          Access token
          <textarea value={token} onChange={(e) => setToken(e.target.value)} placeholder="Paste an Entra ID access token" rows={5} />
        </label>
        {error ? <p role="alert">{error}</p> : null}
        <div className="zdb-help">
          <strong>How to generate a token</strong>
          <p>Use Azure CLI with the SQL Database resource audience:</p>
          <code>{AZURE_CLI_TOKEN_COMMAND}</code>
        </div>
        <button type="submit" className="zdb-primary" disabled={busy || token.trim() === ''}>
          {busy ? 'Connecting…' : 'Connect'}
        </button>
      </form>
    </Centered>
  );
}

export function VaultProtectionBanner() {
  const disabled = useAppStore((s) => s.vaultProtectionDisabled);
  if (!disabled) return null;
  return (
    <div className="zdb-banner-warning" role="status" aria-live="polite">
      ⚠ Vault protection is OFF — this build was started with <code>ZEVRINDB_DISABLE_VAULT_LOCK</code>. Saved secrets are not
      loaded and the Windows Hello lock is disabled. For testing/automation only.
    </div>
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
