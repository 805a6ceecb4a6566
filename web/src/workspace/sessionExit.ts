// Leaving the workspace: Lock keeps the database session, Disconnect ends it
// first, waiting at most LOCK_LIMIT_MS for the server before locking anyway.
import { lockFromPage } from '../app/screens';
import { useConnectionStore } from '../stores/connection';

const LOCK_LIMIT_MS = 2000;

async function withLimit(work: (signal: AbortSignal) => Promise<unknown>) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), LOCK_LIMIT_MS);
  try {
    await Promise.race([work(controller.signal).catch(() => undefined), new Promise((r) => setTimeout(r, LOCK_LIMIT_MS))]);
  } finally {
    clearTimeout(timer);
  }
}

export async function lock(navigate: (to: string) => void) {
  await lockFromPage();
  navigate('/');
}

export async function disconnect(navigate: (to: string) => void) {
  if (useConnectionStore.getState().session) await withLimit((signal) => useConnectionStore.getState().disconnect(signal));
  await lock(navigate);
}
