import { useCallback, useEffect, useRef, useState } from 'react';
import { insideDesktopWindow, shellBridge } from '../api/bridge';
import { ApiError } from '../api/errors';
import { api } from '../api/operations';
import { useConnectionStore } from '../stores/connection';
import { PairingDialog } from './PairingDialog';
import {
  ACTIVITY_CHANGED,
  announce,
  answeredText,
  CLIENTS_CHANGED,
  expiredRequests,
  expiredText,
  notificationName,
  PAIRING_POLL_MS,
  readPairRequests,
  readSettings,
  SWITCH_CHANGED,
  type PairRequest,
} from './rules';

export const NOTIFICATION_TITLE = 'ZevrinDB — approve MCP client?';
export const notificationBody = (name: string) => `Client name: ${name} (unverified). Approve or deny in ZevrinDB — this request expires in about two minutes.`;

function askNotificationPermission(): void {
  if (typeof Notification === 'undefined' || Notification.permission !== 'default') return;
  void Promise.resolve(Notification.requestPermission()).catch(() => undefined);
}

async function bringWindowForward(): Promise<void> {
  const bridge = shellBridge();
  if (!bridge) return;
  try {
    if ((await bridge.invoke('is_window_focused')) === true) return;
  } catch {
    // unknown: bring it forward anyway
  }
  for (const command of ['unminimize_window', 'show_window', 'focus_window'] as const) {
    await bridge.invoke(command).catch(() => undefined);
  }
}

// The desktop's own notification, or the browser's when the desktop cannot.
async function notify(name: string): Promise<void> {
  try {
    const bridge = shellBridge();
    if (!bridge) throw new Error('no desktop bridge');
    await bridge.invoke('mcp_notify_pairing_request', { clientName: notificationName(name) });
  } catch {
    if (typeof Notification === 'undefined' || Notification.permission !== 'granted') return;
    try {
      new Notification(NOTIFICATION_TITLE, { body: notificationBody(name) });
    } catch {
      // no notification service
    }
  }
}

// Watchers paused by a 401 wait for a session; an app session opened
// elsewhere on the page (the MCP settings open one) is such a session.
const pausedWatchers = new Set<() => void>();

export function appSessionOpened(): void {
  for (const resume of pausedWatchers) resume();
}

// Polls the pending pairing requests and asks the user about the first one
// not answered yet. Each request is answered at most once from this page.
// While MCP access is switched off there is nothing to ask about, so nothing
// is polled until the switch goes on.
export function PairingWatcher({ splashShowing }: { splashShowing: boolean }) {
  const hasSession = useConnectionStore((s) => s.session !== null);
  const [requests, setRequests] = useState<PairRequest[]>([]);
  // A browser tab holds no app session: before a connection's session
  // exists, the answer could only be a refusal, so nothing is asked.
  const [paused, setPaused] = useState(() => !hasSession && !insideDesktopWindow());
  const [switchedOn, setSwitchedOn] = useState<boolean | null>(null);
  const [message, setMessage] = useState('');
  const previous = useRef<PairRequest[]>([]);
  const answered = useRef(new Set<string>());
  const shown = useRef(new Set<string>());

  useEffect(() => askNotificationPermission(), []);

  // A session appearing lifts a pause caused by a 401 without one.
  useEffect(() => {
    if (hasSession) setPaused(false);
  }, [hasSession]);

  useEffect(() => {
    if (!paused) return;
    const resume = () => setPaused(false);
    pausedWatchers.add(resume);
    return () => void pausedWatchers.delete(resume);
  }, [paused]);

  useEffect(() => {
    const changed = (event: Event) => setSwitchedOn((event as CustomEvent<boolean>).detail === true);
    window.addEventListener(SWITCH_CHANGED, changed);
    return () => window.removeEventListener(SWITCH_CHANGED, changed);
  }, []);

  // The switch as stored, read once a session can ask for it.
  useEffect(() => {
    if (paused || switchedOn !== null) return;
    let live = true;
    api.loadMcpSettings().then(
      (raw) => {
        if (live) setSwitchedOn(readSettings(raw).enabled);
      },
      (err: unknown) => {
        if (!live) return;
        if (err instanceof ApiError && err.status === 401 && useConnectionStore.getState().session === null) setPaused(true);
        else setSwitchedOn(true); // unknown: the polls tell
      },
    );
    return () => {
      live = false;
    };
  }, [paused, switchedOn]);

  useEffect(() => {
    if (paused || switchedOn !== true) return;
    let live = true;
    let inFlight = false;
    const poll = async () => {
      if (inFlight) return;
      inFlight = true;
      try {
        const current = readPairRequests(await api.listMcpPairRequests());
        if (!live) return;
        const gone = expiredRequests(previous.current, current, answered.current);
        previous.current = current;
        setRequests(current);
        if (gone.length) {
          setMessage(gone.map((r) => expiredText(r.clientName)).join(' '));
          announce(ACTIVITY_CHANGED);
        }
      } catch (err) {
        if (!live) return;
        previous.current = [];
        setRequests([]);
        if (err instanceof ApiError && err.status === 401 && useConnectionStore.getState().session === null) setPaused(true);
        // Switched off elsewhere since it was read.
        else if (err instanceof ApiError && err.status === 404) setSwitchedOn(false);
      } finally {
        inFlight = false;
      }
    };
    void poll();
    const timer = setInterval(() => void poll(), PAIRING_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [paused, switchedOn]);

  const current = requests.find((r) => !answered.current.has(r.pairingId)) ?? null;
  const visible = current !== null && !splashShowing;

  useEffect(() => {
    if (!visible || !current || shown.current.has(current.pairingId)) return;
    shown.current.add(current.pairingId);
    void bringWindowForward().then(() => notify(current.clientName));
  }, [visible, current]);

  const respond = useCallback(async (request: PairRequest, approve: boolean) => {
    if (answered.current.has(request.pairingId)) return;
    answered.current.add(request.pairingId);
    try {
      await api.respondMcpPairing(request.pairingId, approve);
    } catch {
      // not retried: the next poll shows what the server decided
    }
    setMessage(answeredText(request.clientName, approve));
    setRequests((list) => list.filter((r) => r.pairingId !== request.pairingId));
    if (approve) announce(CLIENTS_CHANGED);
    announce(ACTIVITY_CHANGED);
  }, []);

  return (
    <>
      <div className="zdb-sr-only" role="status" aria-live="polite" data-testid="pairing-announcer">
        {message}
      </div>
      {visible && current ? <PairingDialog key={current.pairingId} request={current} onAnswer={(approve) => respond(current, approve)} /> : null}
    </>
  );
}
