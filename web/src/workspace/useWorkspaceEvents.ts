// What the workspace hears from the rest of the page and the desktop window:
// "+" in the strip, "Ask ZevrinAI" buttons, requests to open settings, and a
// pop-out window's close.
import { useEffect, useState } from 'react';
import { useQueryContextStore } from '../ai/queryContext';
import { api } from '../api/operations';
import { readSavedList, type SavedConnection } from '../connect/saved';
import { useAppStore } from '../stores/app';
import { useConnectionStore } from '../stores/connection';
import { useLoad } from '../ui/useLoad';
import { nameAndHost } from './ConnectionStrip';

const NO_SAVED: SavedConnection[] = [];

// The open-another dialog's state and the saved connections it offers.
export function useOpenAnother() {
  const standalone = useAppStore((s) => s.standalone);
  const connections = useConnectionStore((s) => s.connections);
  const [adding, setAdding] = useState(false);
  useEffect(() => {
    const open = () => setAdding(true);
    window.addEventListener('zevrindb:new-connection', open);
    return () => window.removeEventListener('zevrindb:new-connection', open);
  }, []);
  const savedList = useLoad(() => api.listPublicSavedConnections().then(readSavedList), [connections.length], { enabled: standalone });
  const saved = savedList.data ?? NO_SAVED;
  const reloadSaved = savedList.reload;
  useEffect(() => {
    if (!standalone) return;
    const load = () => void reloadSaved();
    window.addEventListener('zevrindb:connections-changed', load);
    return () => window.removeEventListener('zevrindb:connections-changed', load);
  }, [standalone, reloadSaved]);
  return { adding, setAdding, saved };
}

// "Ask ZevrinAI" buttons hand their question to the AI panel.
export function useAiAsk() {
  useEffect(() => {
    const ask = (e: Event) => {
      const text = (e as CustomEvent<{ text?: unknown }>).detail?.text;
      if (typeof text === 'string' && text) useQueryContextStore.getState().requestAiHelp(text);
    };
    window.addEventListener('zevrindb-ai-ask', ask);
    return () => window.removeEventListener('zevrindb-ai-ask', ask);
  }, []);
}

// The settings section asked for, or null while settings are closed.
export function useSettingsRequest() {
  const [settings, setSettings] = useState<string | null>(null);
  useEffect(() => {
    const open = (e: Event) => setSettings(((e as CustomEvent).detail?.section as string | undefined) ?? 'general');
    window.addEventListener('zevrindb-open-settings', open);
    return () => window.removeEventListener('zevrindb-open-settings', open);
  }, []);
  return [settings, setSettings] as const;
}

// A pop-out names itself after its database and asks before it closes: the
// desktop window asks the page, a browser tab asks through beforeunload.
export function usePopoutClose(isPopout: boolean, desktopApp: boolean) {
  const session = useConnectionStore((s) => s.session);
  useEffect(() => {
    if (isPopout && session) document.title = `${session.currentDatabase || nameAndHost(session).name} — ZevrinDB`;
  }, [isPopout, session]);

  const [closeAsk, setCloseAsk] = useState(false);
  useEffect(() => {
    if (!isPopout || !desktopApp) return;
    const ask = (e: Event) => {
      e.preventDefault();
      setCloseAsk(true);
    };
    window.addEventListener('zevrindb-window-close-requested', ask);
    return () => window.removeEventListener('zevrindb-window-close-requested', ask);
  }, [isPopout, desktopApp]);

  useEffect(() => {
    if (!isPopout || desktopApp) return;
    const ask = (e: BeforeUnloadEvent) => {
      e.preventDefault();
      e.returnValue = '';
    };
    window.addEventListener('beforeunload', ask);
    return () => window.removeEventListener('beforeunload', ask);
  }, [isPopout, desktopApp]);
  return [closeAsk, setCloseAsk] as const;
}
