import { useCallback, useEffect, useRef, useState } from 'react';
import { Navigate, Route, Routes } from 'react-router';
import { api } from '../api/operations';
import type { HealthAnswer } from '../api/types';
import { useAppStore } from '../stores/app';
import { useConnectionStore } from '../stores/connection';
import { useLockStore } from '../stores/lock';
import { useShortcutStore } from '../stores/shortcuts';
import { StorageNotice } from './StorageNotice';
import { ConnectingOverlay } from '../connect-page/ConnectingOverlay';
import { DemoPage } from '../connect-page/DemoPage';
import { MissingDatabaseDialog } from '../connect-page/MissingDatabaseDialog';
import { Workspace } from './placeholders';
import { insideDesktopWindow, shellBridge } from '../api/bridge';
import { McpRoot } from '../mcp/McpRoot';
import { MenuDialogs } from './MenuDialogs';
import { LockedScreen, NoLaunchKeyScreen, SessionEndedScreen, Splash, WaitingScreen } from './screens';
import { SignInContainer } from './SignInContainer';
import { signInMaterialAtLoad } from './signIn';
import { useDesktopZoomKeys, useHeartbeat, useLockPoll, useRevalidateAfterUnlock, useStoredTheme } from './useAppWatchers';
import { useIdleLock } from './useIdleLock';

export { HEARTBEAT_MS, LOCK_POLL_MS } from './useAppWatchers';

// A stand-in program may leave flags out; those keep their defaults.
function copyHealth(answer: Partial<HealthAnswer>): string | null {
  const app = useAppStore.getState();
  const flag = (value: boolean | undefined, set: (v: boolean) => void) => {
    if (value !== undefined) set(value);
  };
  flag(answer.standalone, app.setStandalone);
  flag(answer.desktop, app.setDesktop);
  flag(answer.desktop_app, app.setDesktopApp);
  flag(answer.mcp_available, app.setMcpAvailable);
  flag(answer.demo_available, app.setDemoAvailable);
  flag(answer.vault_protection_disabled, app.setVaultProtectionDisabled);
  return answer.version ?? null;
}

// A tab of the headless program that came without its launch key (or with
// the key of an earlier run) can act for nobody: it must say so rather than
// look like a first start.
export async function launchKeyMissing(): Promise<boolean> {
  const app = useAppStore.getState();
  if (!app.desktopApp || !app.standalone || insideDesktopWindow()) return false;
  const bridge = shellBridge();
  if (!bridge) return true;
  try {
    await bridge.invoke('mint_ui_approval_token');
    return false;
  } catch (err) {
    return (err as { status?: unknown }).status === 401;
  }
}

function LoginRoute() {
  const pamMode = useAppStore((s) => s.pamMode);
  const standalone = useAppStore((s) => s.standalone);
  const session = useConnectionStore((s) => s.session);
  const material = useRef(signInMaterialAtLoad()).current;
  if (pamMode && !material && !session) return <SessionEndedScreen />;
  if (material || standalone) return <SignInContainer />;
  return <WaitingScreen />;
}

function WorkspaceGuard() {
  const { isRestoring, isConnecting, session } = useConnectionStore();
  const { pamMode, sessionEnded, standalone } = useAppStore();
  if (isRestoring || isConnecting) return null;
  if (pamMode && (!session || sessionEnded)) return <SessionEndedScreen />;
  if (session) return <Workspace />;
  if (standalone) return <Navigate to="/" replace />;
  return <WaitingScreen />;
}

export function Root() {
  const [probed, setProbed] = useState(false);
  const [restored, setRestored] = useState(false);
  const [splashDone, setSplashDone] = useState(false);
  const [version, setVersion] = useState<string | null>(null);
  const [noLaunchKey, setNoLaunchKey] = useState(false);
  const standalone = useAppStore((s) => s.standalone);
  const locked = useLockStore((s) => s.locked);
  const resetting = useLockStore((s) => s.resetting);
  const material = useRef(signInMaterialAtLoad()).current;
  const popout = useRef(new URLSearchParams(window.location.search)).current;
  const started = useRef(false);

  useEffect(() => {
    // Start-up work runs once, also when development mode mounts twice.
    if (started.current) return;
    started.current = true;
    if (material) useAppStore.getState().setPamMode(true);
    const healthDone = api
      .health()
      .then((answer) => setVersion(copyHealth(answer)))
      .catch(() => undefined)
      .then(launchKeyMissing)
      .then(setNoLaunchKey, () => undefined)
      .finally(() => setProbed(true));
    const conn = useConnectionStore.getState();
    const restore = popout.has('popout') ? healthDone.then(() => conn.restorePopoutSession(popout.get('popout')!, popout.get('pschema'))) : conn.restoreSession();
    void restore.finally(() => setRestored(true));
    void useShortcutStore.getState().load();
  }, [material, popout]);

  useLockPoll();
  useHeartbeat();
  useIdleLock();
  useDesktopZoomKeys();
  useStoredTheme();
  useRevalidateAfterUnlock();

  const finishSplash = useCallback(() => setSplashDone(true), []);

  if (!probed) return null;
  if (noLaunchKey) return <NoLaunchKeyScreen />;
  if (locked && standalone && !resetting) return <LockedScreen />;
  const showSplash = standalone && !material && !popout.has('popout') && !splashDone;
  return (
    <>
      {showSplash ? <Splash version={version} onDone={finishSplash} /> : null}
      {restored ? (
        <Routes>
          <Route path="/" element={<LoginRoute />} />
          <Route path="/login" element={<LoginRoute />} />
          <Route path="/demo" element={<DemoPage />} />
          <Route path="/explorer" element={<WorkspaceGuard />} />
          <Route path="*" element={null} />
        </Routes>
      ) : null}
      <ConnectingOverlay />
      <MissingDatabaseDialog />
      <MenuDialogs />
      <StorageNotice />
      <McpRoot splashShowing={showSplash} />
    </>
  );
}
