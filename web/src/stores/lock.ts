import { create } from 'zustand';

// The page's monotonic clock; MCP activity and idle deadlines use it.
export function monotonicNow(): number {
  return performance.now();
}

// The lock answer read defensively: members of the wrong type are skipped.
export interface LockAnswer {
  locked?: unknown;
  has_biometric?: unknown;
  idle_timeout_minutes?: unknown;
  mcp_last_activity_secs_ago?: unknown;
  mcp_works_while_locked?: unknown;
  keychain?: unknown;
  keychain_missing?: unknown;
}

export interface LockState {
  locked: boolean;
  idleTimeoutMinutes: number;
  mcpLastActivityAt: number | null;
  mcpWorksWhileLocked: boolean;
  hasBiometric: boolean;
  unlocking: boolean;
  unlockError: string | null;
  resetting: boolean;
  // Where the master key is kept ("secret-service" or "file"), when the program says.
  keychain: string | null;
  // Why no keychain service answered, while that is so.
  keychainMissing: string | null;
  setKeychain(answer: LockAnswer): void;
  setLocked(value: boolean): void;
  setUnlocking(value: boolean): void;
  setUnlockError(value: string | null): void;
  setResetting(value: boolean): void;
  setMcpWorksWhileLocked(value: boolean): void;
  setIdleTimeoutMinutes(value: number): void;
  hydrate(answer: LockAnswer): void;
  recordMcpActivity(secondsAgo: unknown): void;
}

export function initialLockFields() {
  return {
    locked: false,
    idleTimeoutMinutes: 10,
    mcpLastActivityAt: null,
    mcpWorksWhileLocked: false,
    hasBiometric: false,
    unlocking: false,
    unlockError: null,
    resetting: false,
    keychain: null,
    keychainMissing: null,
  };
}

export const useLockStore = create<LockState>()((set, get) => ({
  ...initialLockFields(),
  setLocked: (locked) => set({ locked, unlockError: null }),
  setUnlocking: (unlocking) => set({ unlocking }),
  setUnlockError: (unlockError) => set({ unlockError }),
  setResetting: (resetting) => set({ resetting }),
  setMcpWorksWhileLocked: (mcpWorksWhileLocked) => set({ mcpWorksWhileLocked }),
  setIdleTimeoutMinutes: (idleTimeoutMinutes) => set({ idleTimeoutMinutes }),
  setKeychain: (answer) =>
    set({
      keychain: typeof answer.keychain === 'string' ? answer.keychain : null,
      keychainMissing: typeof answer.keychain_missing === 'string' ? answer.keychain_missing : null,
    }),
  hydrate: (answer) => {
    const next: Partial<LockState> = { mcpWorksWhileLocked: answer.mcp_works_while_locked === true };
    if (typeof answer.locked === 'boolean') next.locked = answer.locked;
    if (typeof answer.idle_timeout_minutes === 'number' && Number.isFinite(answer.idle_timeout_minutes)) {
      next.idleTimeoutMinutes = answer.idle_timeout_minutes;
    }
    if (typeof answer.has_biometric === 'boolean') next.hasBiometric = answer.has_biometric;
    set(next);
    get().setKeychain(answer);
    get().recordMcpActivity(answer.mcp_last_activity_secs_ago);
  },
  recordMcpActivity: (secondsAgo) => {
    if (typeof secondsAgo !== 'number' || !Number.isFinite(secondsAgo) || secondsAgo < 0) return;
    const at = monotonicNow() - secondsAgo * 1000;
    const previous = get().mcpLastActivityAt;
    if (previous === null || at > previous) set({ mcpLastActivityAt: at });
  },
}));
