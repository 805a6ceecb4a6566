// The connection test: POST /connect/test under a 100-second limit.
import { api } from '../api/operations';
import { errorMessage } from '../api/errors';
import type { ConnectRequest } from '../api/types';

export const TEST_LIMIT_SECONDS = 100;
export const TEST_TIMED_OUT = `Connection test timed out after ${TEST_LIMIT_SECONDS} seconds. Check the host, firewall, and database availability, then retry.`;

export type TestOutcome = { ok: true; latencyMs: number; serverVersion: string | null; driverMode: string | null } | { ok: false; error: string };

// Resolves with the outcome, or null when the user cancelled.
export async function runConnectionTest(request: ConnectRequest, signal: AbortSignal): Promise<TestOutcome | null> {
  const limit = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    limit.abort();
  }, TEST_LIMIT_SECONDS * 1000);
  const onAbort = () => limit.abort();
  signal.addEventListener('abort', onAbort, { once: true });
  try {
    const answer = (await api.testConnection(request, limit.signal)) ?? {};
    if (timedOut) return { ok: false, error: TEST_TIMED_OUT };
    if (signal.aborted) return null;
    if (answer.ok === true) {
      return {
        ok: true,
        latencyMs: answer.latency_ms ?? 0,
        serverVersion: answer.server_version || null,
        driverMode: answer.driver_mode || null,
      };
    }
    return { ok: false, error: answer.error || 'Connection test failed' };
  } catch (err) {
    if (timedOut) return { ok: false, error: TEST_TIMED_OUT };
    if (signal.aborted) return null;
    return { ok: false, error: errorMessage(err, 'Connection test failed') };
  } finally {
    clearTimeout(timer);
    signal.removeEventListener('abort', onAbort);
  }
}
