// Runs a broadcast: opens the chosen saved connections in the background, then
// sends one request for every target and records the legs in the store.
import { ApiError, errorMessage, isAbort } from '../api/errors';
import { api } from '../api/operations';
import type { SavedConnection } from '../connect/saved';
import { useConnectionStore } from '../stores/connection';
import { decorateLeg, failedSavedLeg, readServerLegs } from './rules';
import { useBroadcastStore, type Leg } from './store';

export interface SavedTarget {
  saved: SavedConnection;
  // Typed in the dialog for this run only; undefined when none was typed.
  password?: string;
}

export interface BroadcastPlan {
  sql: string;
  openIds: string[];
  saved: SavedTarget[];
  requestPassword(name: string): Promise<string | null>;
}

async function openSaved(target: SavedTarget, requestPassword: BroadcastPlan['requestPassword']): Promise<{ id: string } | { leg: Leg }> {
  const open = useConnectionStore.getState().addConnectionForBroadcast;
  const password = target.password ? target.password : undefined;
  try {
    return { id: await open(target.saved, password) };
  } catch (err) {
    if (err instanceof ApiError && err.code === 'PASSWORD_REQUIRED') {
      const typed = await requestPassword(target.saved.name || 'Saved connection');
      if (typed === null) return { leg: failedSavedLeg(target.saved, 'Password required — skipped') };
      try {
        return { id: await open(target.saved, typed || undefined) };
      } catch (again) {
        return { leg: failedSavedLeg(target.saved, errorMessage(again, 'Connection failed')) };
      }
    }
    return { leg: failedSavedLeg(target.saved, errorMessage(err, 'Connection failed')) };
  }
}

export async function runBroadcast(plan: BroadcastPlan): Promise<void> {
  const store = useBroadcastStore.getState();
  if (store.broadcasting) return;
  const startedAt = Date.now();
  const controller = new AbortController();
  store.start(plan.openIds.length + plan.saved.length, controller);
  const signal = controller.signal;
  const ids = [...plan.openIds];
  const failed: Leg[] = [];
  for (const target of plan.saved) {
    if (signal.aborted) return;
    const opened = await openSaved(target, plan.requestPassword);
    if ('id' in opened) ids.push(opened.id);
    else failed.push(opened.leg);
  }
  if (signal.aborted) return;
  try {
    let legs: Leg[] = [];
    if (ids.length > 0) {
      const answer = await api.broadcastQuery(plan.sql, ids, signal);
      if (signal.aborted) return;
      const open = useConnectionStore.getState().connections;
      legs = readServerLegs(answer).map((l) => decorateLeg(l, open));
    }
    if (signal.aborted) return;
    useBroadcastStore.getState().finish({ sql: plan.sql, startedAt, legs: [...legs, ...failed] });
  } catch (err) {
    if (signal.aborted || isAbort(err)) return;
    useBroadcastStore.getState().fail(errorMessage(err, 'Broadcast failed'));
  }
}
