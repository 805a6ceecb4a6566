import { useCallback, useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import { ApiError, errorMessage, isAbort } from '../api/errors';
import { useAppStore } from '../stores/app';
import { useConnectionStore } from '../stores/connection';
import { ConnectPage, SettingsPage } from './placeholders';
import { ConnectingScreen, GatewayTokenPrompt, SignInFailureScreen } from './screens';
import { signInMaterialAtLoad, takeSignInMaterial } from './signIn';

export const ELAPSED_TICK_MS = 250;

type Phase = { kind: 'idle'; message: string | null } | { kind: 'running' } | { kind: 'token'; challenge: string } | { kind: 'failed'; message: string };

// Hosts the connect page and runs a sign-in from address material.
export function SignInContainer() {
  const navigate = useNavigate();
  const session = useConnectionStore((s) => s.session);
  const pamMode = useAppStore((s) => s.pamMode);
  const [phase, setPhase] = useState<Phase>({ kind: 'idle', message: null });
  const [elapsed, setElapsed] = useState(0);
  const [settingsSection, setSettingsSection] = useState<string | null>(null);
  const [connectPageKey, setConnectPageKey] = useState(0);
  const controller = useRef<AbortController | null>(null);
  const started = useRef(false);
  const force = useRef(signInMaterialAtLoad() && new URLSearchParams(window.location.search).has('force')).current;

  useEffect(() => {
    const open = (e: Event) => setSettingsSection(((e as CustomEvent).detail?.section as string | undefined) ?? 'general');
    window.addEventListener('zevrindb-open-settings', open);
    return () => window.removeEventListener('zevrindb-open-settings', open);
  }, []);

  useEffect(() => {
    if (session && !force && phase.kind !== 'running') navigate('/explorer');
  }, [session, force, phase.kind, navigate]);

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    const material = takeSignInMaterial();
    // An open session wins over the material unless `force` asks to sign in again.
    if (!material || (useConnectionStore.getState().session && !force)) return;
    const abort = new AbortController();
    controller.current = abort;
    setPhase({ kind: 'running' });
    useConnectionStore
      .getState()
      .connectViaUrlCredentials(material, abort.signal)
      .then(() => {
        setPhase({ kind: 'idle', message: null });
        navigate('/explorer');
      })
      .catch((err: unknown) => {
        if (err instanceof ApiError && err.code === 'AAD_TOKEN_REQUIRED' && err.aadTokenChallenge) {
          setPhase({ kind: 'token', challenge: err.aadTokenChallenge });
          return;
        }
        const message = abort.signal.aborted || isAbort(err) ? 'Connection cancelled' : errorMessage(err, 'Connection failed');
        setPhase(useAppStore.getState().pamMode ? { kind: 'failed', message } : { kind: 'idle', message });
      });
  }, [navigate, force]);

  const running = phase.kind === 'running';
  useEffect(() => {
    if (!running) return;
    const began = Date.now();
    setElapsed(0);
    const ticker = setInterval(() => setElapsed(Math.floor((Date.now() - began) / 1000)), ELAPSED_TICK_MS);
    return () => clearInterval(ticker);
  }, [running]);

  const closeSettings = useCallback(() => {
    setSettingsSection(null);
    setConnectPageKey((k) => k + 1);
  }, []);

  if (phase.kind === 'running') return <ConnectingScreen elapsedSeconds={elapsed} onCancel={() => controller.current?.abort()} />;
  if (phase.kind === 'token') return <GatewayTokenPrompt challenge={phase.challenge} onConnected={() => navigate('/explorer')} />;
  if (phase.kind === 'failed' && pamMode) return <SignInFailureScreen message={phase.message} />;
  const message = phase.kind === 'idle' || phase.kind === 'failed' ? phase.message : null;
  return (
    <>
      <ConnectPage key={connectPageKey} message={message} />
      {settingsSection !== null ? <SettingsPage initialSection={settingsSection} onClose={closeSettings} /> : null}
    </>
  );
}
