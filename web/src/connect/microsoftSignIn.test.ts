import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeServer, type Answer, type Recorded } from '../test/fakeServer';
import { resetStores } from '../test/resetStores';
import { runConnectionTest, TEST_TIMED_OUT } from './connectionTest';
import { microsoftSignIn, POLL_INTERVAL_MS, POLL_REQUEST_LIMIT_MS, SIGN_IN_FAILED, SIGN_IN_TIMED_OUT, SignInCancelled } from './microsoftSignIn';

const started = { body: { data: { flow_id: 'f1', auth_url: 'https://login.example/authorize', opened: false } } };
const pending = { body: { data: { status: 'pending' } } };

// Answers the poll route from a list, one entry per poll; the last repeats.
function pollServer(polls: Array<Answer | 'network' | 'hang'>) {
  let n = 0;
  const server = fakeServer((r: Recorded) => {
    if (r.path === '/api/auth/entra/start') return started;
    if (r.path === '/api/auth/entra/poll') {
      const answer = polls[Math.min(n++, polls.length - 1)];
      if (answer === 'network') return Promise.reject(new TypeError('Failed to fetch'));
      if (answer === 'hang') return new Promise(() => undefined);
      return answer;
    }
    return undefined;
  });
  return { server, polls: () => server.requests.filter((r) => r.path === '/api/auth/entra/poll') };
}

// The fake fetch ignores abort signals; make a hanging request reject on abort.
function abortableFetch() {
  const original = globalThis.fetch as ReturnType<typeof vi.fn>;
  vi.stubGlobal('fetch', (input: RequestInfo | URL, init: RequestInit = {}) => {
    const signal = init.signal;
    return new Promise((resolve, reject) => {
      signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')), { once: true });
      (original(input, init) as Promise<Response>).then(resolve, reject);
    });
  });
}

async function settle<T>(promise: Promise<T>, advanceMs: number): Promise<{ value?: T; error?: unknown }> {
  const outcome = promise.then(
    (value) => ({ value }),
    (error: unknown) => ({ error }),
  );
  await vi.advanceTimersByTimeAsync(advanceMs);
  return outcome;
}

beforeEach(() => {
  resetStores();
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('Microsoft sign-in loop', () => {
  it('polls every two seconds and ends with the token and account', async () => {
    const { server, polls } = pollServer([pending, { body: { data: { status: 'ready', token: 'tok', upn: 'ann@example.com' } } }]);
    const opened: string[] = [];
    const result = await settle(microsoftSignIn({ openBrowser: false, signal: new AbortController().signal, openTab: (u) => opened.push(u) }), 4_100);
    expect(result.value).toEqual({ token: 'tok', upn: 'ann@example.com' });
    expect(polls()).toHaveLength(2);
    expect(polls()[0].body).toEqual({ flow_id: 'f1' });
    expect(server.requests[0].body).toEqual({ open_browser: false });
    expect(opened).toEqual(['https://login.example/authorize']);
  });

  it('does not poll before two seconds have passed', async () => {
    const { polls } = pollServer([pending]);
    void microsoftSignIn({ openBrowser: true, signal: new AbortController().signal, openTab: () => undefined }).catch(() => undefined);
    await vi.advanceTimersByTimeAsync(POLL_INTERVAL_MS - 10);
    expect(polls()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(20);
    expect(polls()).toHaveLength(1);
  });

  const failures: Array<{ name: string; polls: Array<Answer | 'network' | 'hang'>; advance: number; message: string }> = [
    {
      name: 'a failed flow with its reason',
      polls: [{ body: { data: { status: 'failed', error: 'AADSTS50105: not assigned' } } }],
      advance: 2_100,
      message: 'AADSTS50105: not assigned',
    },
    { name: 'a failed flow without a reason', polls: [{ body: { data: { status: 'failed' } } }], advance: 2_100, message: SIGN_IN_FAILED },
    {
      name: 'an API error ends the loop',
      polls: [{ status: 410, body: { error: { code: 'FLOW_EXPIRED', message: 'Sign-in flow expired' } } }],
      advance: 2_100,
      message: 'Sign-in flow expired',
    },
    { name: 'five minutes of waiting', polls: [pending], advance: 5 * 60_000 + 2_100, message: SIGN_IN_TIMED_OUT },
  ];
  it.each(failures)('ends on $name', async ({ polls, advance, message }) => {
    pollServer(polls);
    const result = await settle(microsoftSignIn({ openBrowser: false, signal: new AbortController().signal, openTab: () => undefined }), advance);
    expect((result.error as Error).message).toBe(message);
  });

  it('skips a network error and a poll over its time limit and goes on', async () => {
    pollServer(['network', 'hang', { body: { data: { status: 'ready', token: 'tok2' } } }]);
    abortableFetch();
    const run = microsoftSignIn({ openBrowser: false, signal: new AbortController().signal, openTab: () => undefined });
    const result = await settle(run, 2 * POLL_INTERVAL_MS + POLL_REQUEST_LIMIT_MS + POLL_INTERVAL_MS + 100);
    expect(result.value).toEqual({ token: 'tok2', upn: null });
  });

  it('stops silently when cancelled', async () => {
    const { polls } = pollServer([pending]);
    const controller = new AbortController();
    const run = microsoftSignIn({ openBrowser: false, signal: controller.signal, openTab: () => undefined });
    await vi.advanceTimersByTimeAsync(2_100);
    controller.abort();
    const result = await settle(run, 10_000);
    expect(result.error).toBeInstanceOf(SignInCancelled);
    expect(polls()).toHaveLength(1);
  });

  it('lets the server open the browser inside the desktop', async () => {
    const server = fakeServer((r) =>
      r.path === '/api/auth/entra/start' ? { body: { data: { flow_id: 'f', auth_url: 'https://x', opened: true } } } : { body: { data: { status: 'ready', token: 't' } } },
    );
    const opened: string[] = [];
    await settle(microsoftSignIn({ openBrowser: true, signal: new AbortController().signal, openTab: (u) => opened.push(u) }), 2_100);
    expect(server.requests[0].body).toEqual({ open_browser: true });
    expect(opened).toEqual([]);
  });
});

describe('connection test', () => {
  const request = { type: 'postgres', host: 'pg', port: 5432, username: 'u', password: 'p', database: 'd' };

  it('reports the outcome fields', async () => {
    fakeServer(() => ({ body: { data: { ok: true, latency_ms: 12, server_version: 'PostgreSQL 15.6', driver_mode: null } } }));
    expect(await runConnectionTest(request, new AbortController().signal)).toEqual({ ok: true, latencyMs: 12, serverVersion: 'PostgreSQL 15.6', driverMode: null });
  });

  it('reports a refused test with its error, and a failed request with its message', async () => {
    fakeServer(() => ({ body: { data: { ok: false, error: 'password authentication failed' } } }));
    expect(await runConnectionTest(request, new AbortController().signal)).toEqual({ ok: false, error: 'password authentication failed' });
    fakeServer(() => ({ status: 429, body: { error: { code: 'RATE_LIMITED', message: 'Too many requests' } } }));
    expect(await runConnectionTest(request, new AbortController().signal)).toEqual({ ok: false, error: 'Too many requests' });
  });

  it('ends a test running 100 seconds with the time-out text', async () => {
    fakeServer(() => new Promise(() => undefined));
    abortableFetch();
    const result = await settle(runConnectionTest(request, new AbortController().signal), 100_000);
    expect(result.value).toEqual({ ok: false, error: TEST_TIMED_OUT });
  });

  it('shows nothing for a cancelled test', async () => {
    fakeServer(() => new Promise(() => undefined));
    abortableFetch();
    const controller = new AbortController();
    const run = runConnectionTest(request, controller.signal);
    await vi.advanceTimersByTimeAsync(5_000);
    controller.abort();
    expect((await settle(run, 0)).value).toBeNull();
  });
});
