import { useEffect } from 'react';
import { api } from '../api/operations';
import { useAppStore } from '../stores/app';
import { monotonicNow, useLockStore } from '../stores/lock';

export const IDLE_LOCK_PROBE_LIMIT_MS = 5000;

const ACTIVITY_EVENTS = ['pointermove', 'keydown', 'wheel', 'touchstart'] as const;

// Locks the application after the configured idle minutes (standalone only).
// MCP activity reported by the server counts as activity.
export function useIdleLock(): void {
  const standalone = useAppStore((s) => s.standalone);
  const locked = useLockStore((s) => s.locked);
  const minutes = useLockStore((s) => s.idleTimeoutMinutes);

  useEffect(() => {
    if (!standalone || locked || !(minutes > 0)) return;
    let lastActivity = monotonicNow();
    let timer: ReturnType<typeof setTimeout> | undefined;
    let stopped = false;
    const span = minutes * 60_000;
    const deadline = () => lastActivity + span;

    const arm = () => {
      clearTimeout(timer);
      timer = setTimeout(fire, Math.max(0, deadline() - monotonicNow()));
    };
    const noteMcp = () => {
      const at = useLockStore.getState().mcpLastActivityAt;
      if (at !== null && at > lastActivity) lastActivity = at;
    };
    const onActivity = () => {
      lastActivity = monotonicNow();
      arm();
    };

    async function fire() {
      const controller = new AbortController();
      const limit = setTimeout(() => controller.abort(), IDLE_LOCK_PROBE_LIMIT_MS);
      try {
        const answer = await api.getLock(controller.signal);
        if (stopped) return;
        if (answer?.locked === true) {
          useLockStore.getState().setLocked(true);
          return;
        }
        useLockStore.getState().recordMcpActivity(answer?.mcp_last_activity_secs_ago);
      } catch {
        // an unanswered probe does not keep the page unlocked
      } finally {
        clearTimeout(limit);
      }
      if (stopped) return;
      noteMcp();
      if (deadline() > monotonicNow()) {
        arm();
        return;
      }
      void api.lockNow().catch(() => undefined);
      useLockStore.getState().setLocked(true);
    }

    for (const name of ACTIVITY_EVENTS) window.addEventListener(name, onActivity, { passive: true });
    const unsubscribe = useLockStore.subscribe((state, previous) => {
      if (state.mcpLastActivityAt !== previous.mcpLastActivityAt && state.mcpLastActivityAt !== null && state.mcpLastActivityAt > lastActivity) {
        lastActivity = state.mcpLastActivityAt;
        arm();
      }
    });
    arm();
    return () => {
      stopped = true;
      clearTimeout(timer);
      unsubscribe();
      for (const name of ACTIVITY_EVENTS) window.removeEventListener(name, onActivity);
    };
  }, [standalone, locked, minutes]);
}
