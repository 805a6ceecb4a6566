// The state of the query editor's broadcast: the last finished run, the one
// in progress and its abort controller.
import { create } from 'zustand';
import type { ExecutionResult } from '../query/queryTabs';

export interface Leg {
  connection_id: string;
  ok: boolean;
  duration_ms: number;
  result?: ExecutionResult;
  error?: { message?: string };
  label: string;
  host: string;
  database: string;
  databaseType: string;
  accentColor: string;
}

export interface BroadcastRun {
  sql: string;
  startedAt: number;
  legs: Leg[];
}

export interface BroadcastState {
  run: BroadcastRun | null;
  broadcasting: boolean;
  pendingCount: number;
  error: string | null;
  controller: AbortController | null;
  start(count: number, controller: AbortController): void;
  finish(run: BroadcastRun): void;
  fail(message: string): void;
  cancel(): void;
  clear(): void;
}

export const useBroadcastStore = create<BroadcastState>()((set, get) => ({
  run: null,
  broadcasting: false,
  pendingCount: 0,
  error: null,
  controller: null,
  start: (count, controller) => set({ broadcasting: true, pendingCount: count, controller, error: null }),
  finish: (run) => set({ run, broadcasting: false, pendingCount: 0, controller: null, error: null }),
  fail: (message) => set({ error: message, broadcasting: false, pendingCount: 0, controller: null }),
  cancel: () => {
    get().controller?.abort();
    set({ broadcasting: false, pendingCount: 0, controller: null });
  },
  clear: () => {
    get().controller?.abort();
    set({ run: null, broadcasting: false, pendingCount: 0, error: null, controller: null });
  },
}));
