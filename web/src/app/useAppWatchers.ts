// What the page keeps doing while it runs: polling the lock, the session
// heartbeat, the desktop's zoom keys, the stored theme, and reconnecting after
// an unlock.
import { useEffect, useRef } from 'react';
import { api } from '../api/operations';
import type { LockAnswer, ProfileSettingsAnswer } from '../api/types';
import { useAppStore } from '../stores/app';
import { useConnectionStore } from '../stores/connection';
import { useLockStore } from '../stores/lock';
import { applyServerTheme, beginServerThemeRead } from '../stores/theme';
import { useZoomStore } from '../stores/zoom';
import { readStorageNotice, useStorageNotice } from './StorageNotice';

export const LOCK_POLL_MS = 30_000;
export const HEARTBEAT_MS = 30_000;

export function useLockPoll() {
  useEffect(() => {
    let first = true;
    const poll = () => {
      if (useLockStore.getState().resetting) return;
      api
        .getLock()
        .then((answer) => {
          const lock = useLockStore.getState();
          const a: Partial<LockAnswer> = answer ?? {};
          if (first) {
            first = false;
            lock.hydrate(a);
            return;
          }
          if (typeof a.locked === 'boolean') lock.setLocked(a.locked);
          lock.recordMcpActivity(a.mcp_last_activity_secs_ago);
          lock.setMcpWorksWhileLocked(a.mcp_works_while_locked === true);
        })
        .catch(() => undefined);
    };
    poll();
    const timer = setInterval(poll, LOCK_POLL_MS);
    return () => clearInterval(timer);
  }, []);
}

export function useHeartbeat() {
  const hasSession = useConnectionStore((s) => s.session !== null);
  useEffect(() => {
    if (!hasSession) return;
    const timer = setInterval(() => {
      const ids = useConnectionStore
        .getState()
        .connections.map((c) => c.connectionId)
        .filter((id): id is string => id !== null);
      api.heartbeat(ids).catch(() => undefined);
    }, HEARTBEAT_MS);
    return () => clearInterval(timer);
  }, [hasSession]);
}

export function useDesktopZoomKeys() {
  const desktop = useAppStore((s) => s.desktop);
  useEffect(() => {
    if (!desktop) return;
    const onKey = (e: KeyboardEvent) => {
      if (!(e.metaKey || e.ctrlKey) || e.altKey) return;
      if ((e.key === '=' || e.key === '+') && !e.shiftKey) useZoomStore.getState().increase();
      else if (e.key === '-' || e.key === '_') useZoomStore.getState().decrease();
      else return;
      e.preventDefault();
      e.stopPropagation();
    };
    const zoomIn = () => useZoomStore.getState().increase();
    const zoomOut = () => useZoomStore.getState().decrease();
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('zevrindb-zoom-in', zoomIn);
    window.addEventListener('zevrindb-zoom-out', zoomOut);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('zevrindb-zoom-in', zoomIn);
      window.removeEventListener('zevrindb-zoom-out', zoomOut);
    };
  }, [desktop]);
}

function settingsRead(read: ReturnType<typeof beginServerThemeRead>, settings: ProfileSettingsAnswer | null | undefined) {
  applyServerTheme(read, settings ?? {});
  useStorageNotice.getState().show(readStorageNotice(settings));
}

export function useStoredTheme() {
  const tag = useConnectionStore((s) => s.session?.connectionTag ?? null);
  const { standalone, desktopApp, pamMode } = useAppStore();
  const locked = useLockStore((s) => s.locked);
  useEffect(() => {
    const read = beginServerThemeRead();
    if (tag !== null) {
      api.loadSettings().then(
        (s) => settingsRead(read, s),
        () => undefined,
      );
    } else if (standalone && desktopApp && !pamMode && !locked) {
      api.loadPublicSettings().then(
        (s) => settingsRead(read, s),
        () => undefined,
      );
    }
  }, [tag, standalone, desktopApp, pamMode, locked]);
}

export function useRevalidateAfterUnlock() {
  const locked = useLockStore((s) => s.locked);
  const previous = useRef(locked);
  useEffect(() => {
    const was = previous.current;
    previous.current = locked;
    if (!was || locked) return;
    const conn = useConnectionStore.getState();
    conn
      .revalidateAndReconnect()
      .then((usable) => {
        if (!usable) return;
        void useConnectionStore.getState().refreshSchema();
        window.dispatchEvent(new Event('zevrindb-ai-changed'));
      })
      .catch(() => undefined);
  }, [locked]);
}
