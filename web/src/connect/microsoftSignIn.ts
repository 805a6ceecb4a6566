// The device sign-in loop of SQL Server token mode: start a flow, then poll
// until the server hands over a token, the flow fails or time runs out.
import { api } from '../api/operations';
import { ApiError } from '../api/errors';
import type { EntraPollAnswer, EntraStartAnswer } from '../api/types';

export const POLL_INTERVAL_MS = 2_000;
export const POLL_REQUEST_LIMIT_MS = 8_000;
export const SIGN_IN_LIMIT_MS = 5 * 60_000;
export const SIGN_IN_TIMED_OUT = 'Sign-in timed out — try again.';
export const SIGN_IN_FAILED = 'Microsoft sign-in failed.';

export interface SignInResult {
  token: string;
  upn: string | null;
}

export class SignInCancelled extends Error {
  constructor() {
    super('Sign-in cancelled');
    this.name = 'SignInCancelled';
  }
}

function wait(ms: number, signal: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal.aborted) return reject(new SignInCancelled());
    const timer = setTimeout(() => {
      signal.removeEventListener('abort', onAbort);
      resolve();
    }, ms);
    const onAbort = () => {
      clearTimeout(timer);
      reject(new SignInCancelled());
    };
    signal.addEventListener('abort', onAbort, { once: true });
  });
}

async function pollOnce(flowId: string, signal: AbortSignal): Promise<EntraPollAnswer | null> {
  const limit = new AbortController();
  const timer = setTimeout(() => limit.abort(), POLL_REQUEST_LIMIT_MS);
  const onAbort = () => limit.abort();
  signal.addEventListener('abort', onAbort, { once: true });
  try {
    return (await api.entraPoll(flowId, limit.signal)) ?? null;
  } catch (err) {
    if (signal.aborted) throw new SignInCancelled();
    if (err instanceof ApiError && err.code !== 'CONNECTION_LOST') throw new Error(err.message || SIGN_IN_FAILED, { cause: err });
    // A lost request or one over its time limit: try again next round.
    return null;
  } finally {
    clearTimeout(timer);
    signal.removeEventListener('abort', onAbort);
  }
}

// Resolves with the token; rejects with an Error whose message is for the
// user, or with SignInCancelled when the signal ends the loop.
export async function microsoftSignIn(options: { openBrowser: boolean; signal: AbortSignal; openTab?(url: string): void }): Promise<SignInResult> {
  const { signal } = options;
  const began = Date.now();
  let started: Partial<EntraStartAnswer>;
  try {
    started = (await api.entraStart(options.openBrowser)) ?? {};
  } catch (err) {
    if (signal.aborted) throw new SignInCancelled();
    throw new Error(err instanceof Error && err.message ? err.message : SIGN_IN_FAILED, { cause: err });
  }
  if (signal.aborted) throw new SignInCancelled();
  const flowId = started.flow_id ?? '';
  if (!flowId) throw new Error(SIGN_IN_FAILED);
  const authUrl = started.auth_url ?? '';
  if (started.opened !== true && authUrl) {
    (options.openTab ?? ((url: string) => window.open(url, '_blank', 'noopener,noreferrer')))(authUrl);
  }
  while (Date.now() - began < SIGN_IN_LIMIT_MS) {
    await wait(POLL_INTERVAL_MS, signal);
    const answer = await pollOnce(flowId, signal);
    if (!answer) continue;
    if (answer.status === 'ready' && answer.token) return { token: answer.token, upn: answer.upn || null };
    if (answer.status === 'failed') throw new Error(answer.error || SIGN_IN_FAILED);
  }
  throw new Error(SIGN_IN_TIMED_OUT);
}

export function signedInNotice(upn: string | null, complete: boolean): string {
  const who = upn ? `Signed in as ${upn}` : 'Signed in';
  return complete ? `${who} — connecting…` : `${who} — complete the required fields to connect.`;
}
