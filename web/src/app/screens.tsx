// The full-page screens of start-up, sign-in and lock. Server-provided text is
// always rendered as React text, never as markup.
import { useEffect, useState } from 'react';
import { useAppStore } from '../stores/app';
import { Glyph } from '../ui/icons';
import { Square } from 'lucide-react';
import { Centered, Logo } from './frame';

export { Logo } from './frame';
export { AZURE_CLI_TOKEN_COMMAND, GatewayTokenPrompt } from './GatewayTokenPrompt';
export { biometricName, FILE_KEYCHAIN_NOTE, LOCK_REQUEST_LIMIT_MS, LockButton, LockedScreen, lockFromPage, SecretServiceMissing } from './lockScreens';

export const SPLASH_FADE_IN_MS = 50;
export const SPLASH_FADE_OUT_MS = 1750;
export const SPLASH_DONE_MS = 2000;

export function Splash({ version, onDone }: { version: string | null; onDone(): void }) {
  const [phase, setPhase] = useState<'hidden' | 'shown' | 'leaving'>('hidden');
  useEffect(() => {
    const timers = [setTimeout(() => setPhase('shown'), SPLASH_FADE_IN_MS), setTimeout(() => setPhase('leaving'), SPLASH_FADE_OUT_MS), setTimeout(onDone, SPLASH_DONE_MS)];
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
      <p>{terminal ?? 'Your ZevrinDB session has ended. Close this window and relaunch the session from the Zevrin Vault to continue.'}</p>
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

export function NoLaunchKeyScreen() {
  return (
    <Centered testId="no-launch-key">
      <Logo />
      <h2>Open ZevrinDB from its address</h2>
      <p>This page was opened without the launch key that lets it act for the running ZevrinDB, so it cannot show your connections.</p>
      <p>
        Open the address ZevrinDB printed when it started (the line beginning with <code>http://127.0.0.1</code> and ending in <code>#launch=…</code>), or the one kept in the file{' '}
        <code>launch-url</code> of its data folder (by default <code>~/.local/share/ZevrinDB/launch-url</code>).
      </p>
    </Centered>
  );
}

export function VaultProtectionBanner() {
  const disabled = useAppStore((s) => s.vaultProtectionDisabled);
  if (!disabled) return null;
  return (
    <div className="zdb-banner-warning" role="status" aria-live="polite">
      ⚠ Vault protection is OFF — this build was started with <code>ZEVRINDB_DISABLE_VAULT_LOCK</code>. Saved secrets are not loaded and the Windows Hello lock is disabled. For
      testing/automation only.
    </div>
  );
}
