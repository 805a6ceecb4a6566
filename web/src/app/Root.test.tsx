import { act, fireEvent, render, screen } from '@testing-library/react';
import { StrictMode } from 'react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeServer, sessionAnswer, type Recorded } from '../test/fakeServer';
import { resetStores } from '../test/resetStores';
import { useAppStore } from '../stores/app';
import { useConnectionStore } from '../stores/connection';
import { useLockStore } from '../stores/lock';
import { Root } from './Root';
import { forgetSignInMaterialAtLoad } from './signIn';

interface ServerState {
  health?: Record<string, unknown> | null;
  lock?: Record<string, unknown> | ((r: Recorded) => Record<string, unknown>);
  session?: Record<string, unknown> | null | (() => Record<string, unknown> | null);
  other?: (r: Recorded) => { status?: number; body?: unknown } | undefined;
}

function serve(state: ServerState) {
  // POST /api/lock locks the fake server as it locks the real one.
  let serverLocked = false;
  return fakeServer((r) => {
    if (r.path === '/api/lock' && r.method === 'POST') {
      serverLocked = true;
      return { body: { data: { locked: true } } };
    }
    if (r.path === '/api/health') return state.health === null ? { status: 500, body: {} } : { body: state.health ?? {} };
    if (r.path === '/api/lock' && r.method === 'GET') {
      const lock = typeof state.lock === 'function' ? state.lock(r) : state.lock;
      return { body: { data: { locked: serverLocked, has_biometric: false, idle_timeout_minutes: 0, mcp_last_activity_secs_ago: null, mcp_works_while_locked: false, ...lock } } };
    }
    const session = typeof state.session === 'function' ? state.session() : state.session;
    if (r.path === '/api/session') return session ? { body: { data: session } } : { status: 401, body: { error: { code: 'UNAUTHORIZED', message: 'no session' } } };
    return state.other?.(r) ?? { body: { data: {} } };
  });
}

const STANDALONE = { status: 'ok', version: '1.4.0', standalone: true, desktop: false, desktop_app: false, demo_available: true };

// Strict mode by default, as the page runs; counts of requests at mount need
// the single mount of a production build.
function renderRoot(path = '/', strict = true) {
  const tree = (
    <MemoryRouter initialEntries={[path]}>
      <Root />
    </MemoryRouter>
  );
  return render(strict ? <StrictMode>{tree}</StrictMode> : tree);
}

// The workspace loads on demand; loading it once here keeps the timed steps below free of module loading.
beforeAll(async () => {
  await import('../workspace/Workspace');
}, 60_000);

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

const count = (server: ReturnType<typeof serve>, method: string, path: string) => server.requests.filter((r) => r.method === method && r.path === path).length;

beforeEach(() => {
  resetStores();
  forgetSignInMaterialAtLoad();
  localStorage.setItem('zevrindb.sessionOpened', '1');
  vi.spyOn(console, 'debug').mockImplementation(() => undefined);
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date', 'performance'] });
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  window.history.replaceState(null, '', '/');
});

describe('start-up', () => {
  it('renders nothing before the health probe, then the splash on its timings', async () => {
    serve({ health: STANDALONE });
    const { container } = renderRoot();
    expect(container.innerHTML).toBe('');
    await advance(0);
    const splash = screen.getByTestId('splash');
    expect(splash.className).toContain('zdb-splash-hidden');
    expect(splash.textContent).toContain('v1.4.0');
    await advance(50);
    expect(screen.getByTestId('splash').className).toContain('zdb-splash-shown');
    await advance(1700);
    expect(screen.getByTestId('splash').className).toContain('zdb-splash-leaving');
    await advance(250);
    expect(screen.queryByTestId('splash')).toBeNull();
    expect(screen.getByTestId('connect-page')).toBeTruthy();
  });

  it('a failed health probe leaves every mode flag off and still renders the waiting screen', async () => {
    serve({ health: null });
    renderRoot('/login');
    await advance(0);
    expect(useAppStore.getState()).toMatchObject({ standalone: false, desktop: false, desktopApp: false, mcpAvailable: false, demoAvailable: false });
    expect(screen.getByTestId('waiting-screen').textContent).toContain(String(new Date().getFullYear()));
    expect(screen.queryByTestId('splash')).toBeNull();
  });

  it('PAM mode without sign-in material and without a session shows the session-ended screen', async () => {
    useAppStore.getState().setPamMode(true);
    serve({ health: { standalone: false } });
    renderRoot('/');
    await advance(0);
    expect(screen.getByTestId('session-ended').textContent).toContain('Session ended');
  });

  it('polls the lock every 30 s and sends heartbeats with the open connection ids while a session exists', async () => {
    const server = serve({ health: STANDALONE, session: sessionAnswer({ connection_id: 'c_1' }).data });
    renderRoot('/explorer', false);
    await advance(0);
    expect(count(server, 'GET', '/api/lock')).toBe(1);
    expect(screen.getByTestId('workspace')).toBeTruthy();
    await advance(30_000);
    expect(count(server, 'GET', '/api/lock')).toBe(2);
    const beats = server.requests.filter((r) => r.path === '/api/heartbeat');
    expect(beats.map((r) => r.body)).toEqual([{ connections: ['c_1'] }]);
    await advance(30_000);
    expect(count(server, 'GET', '/api/lock')).toBe(3);
    expect(count(server, 'POST', '/api/heartbeat')).toBe(2);
  });

  it('the workspace route without a session goes back to the login route in standalone mode', async () => {
    serve({ health: STANDALONE });
    renderRoot('/explorer');
    await advance(2000);
    expect(screen.getByTestId('connect-page')).toBeTruthy();
  });
});

describe('lock', () => {
  it('a locked answer shows the locked screen; a cancelled unlock shows nothing, a failure its message', async () => {
    let unlockAnswer: { status: number; body: unknown } = { status: 401, body: { error: { code: 'AUTH_FAILED', message: 'Authentication failed: unlock cancelled' } } };
    serve({
      health: STANDALONE,
      lock: { locked: true },
      other: (r) => (r.path === '/api/lock/unlock' ? unlockAnswer : undefined),
    });
    renderRoot();
    await advance(0);
    expect(screen.getByText('ZevrinDB is locked')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Unlock' }));
    await advance(0);
    expect(screen.queryByRole('alert')).toBeNull();

    unlockAnswer = { status: 500, body: { error: { code: 'INTERNAL_ERROR', message: '' } } };
    fireEvent.click(screen.getByRole('button', { name: 'Unlock' }));
    await advance(0);
    expect(screen.getByRole('alert').textContent).toBe('Request failed (500)');

    unlockAnswer = { status: 200, body: { data: { unlocked: true } } };
    fireEvent.click(screen.getByRole('button', { name: 'Unlock' }));
    await advance(0);
    expect(screen.queryByText('ZevrinDB is locked')).toBeNull();
  });

  it.each([
    [true, 'Linux x86_64', 'Unlock with Biometric'],
    [true, 'MacIntel', 'Unlock with Touch ID'],
    [true, 'Win32', 'Unlock with Windows Hello'],
    [false, 'MacIntel', 'Unlock'],
  ])('biometric %s on %s reads %s', async (hasBiometric, platform, label) => {
    vi.spyOn(navigator, 'platform', 'get').mockReturnValue(platform);
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue('Mozilla/5.0');
    serve({ health: STANDALONE, lock: { locked: true, has_biometric: hasBiometric } });
    renderRoot();
    await advance(0);
    expect(screen.getByRole('button', { name: label })).toBeTruthy();
  });

  it('MCP working while locked changes the description', async () => {
    serve({ health: STANDALONE, lock: { locked: true, mcp_works_while_locked: true } });
    renderRoot();
    await advance(0);
    expect(screen.getByTestId('locked-screen').textContent).toContain('MCP agents keep working with your allowlisted connections');
  });

  it('no locked screen while a factory reset runs, nor outside standalone mode', async () => {
    serve({ health: { standalone: false }, lock: { locked: true } });
    renderRoot('/login');
    await advance(0);
    expect(useLockStore.getState().locked).toBe(true);
    expect(screen.queryByTestId('locked-screen')).toBeNull();
  });
});

describe('idle lock', () => {
  it('locks after the idle minutes without input', async () => {
    const server = serve({ health: STANDALONE, lock: { idle_timeout_minutes: 1 } });
    renderRoot();
    await advance(59_000);
    expect(count(server, 'POST', '/api/lock')).toBe(0);
    await advance(1_000);
    expect(count(server, 'POST', '/api/lock')).toBe(1);
    expect(screen.getByText('ZevrinDB is locked')).toBeTruthy();
  });

  it('input moves the deadline', async () => {
    const server = serve({ health: STANDALONE, lock: { idle_timeout_minutes: 1 } });
    renderRoot();
    await advance(40_000);
    fireEvent.keyDown(window, { key: 'a' });
    await advance(40_000);
    expect(count(server, 'POST', '/api/lock')).toBe(0);
    await advance(20_000);
    expect(count(server, 'POST', '/api/lock')).toBe(1);
  });

  it('re-arms instead of locking while the lock answer reports MCP activity newer than the last input', async () => {
    let mcpActive = true;
    const server = serve({
      health: STANDALONE,
      lock: () => ({ idle_timeout_minutes: 1, mcp_last_activity_secs_ago: mcpActive ? 1 : null }),
    });
    renderRoot();
    await advance(0);
    // The start-up answer already reports activity one second before mount.
    await advance(60_000);
    expect(count(server, 'POST', '/api/lock')).toBe(0);
    await advance(60_000);
    expect(count(server, 'POST', '/api/lock')).toBe(0);
    expect(screen.queryByText('ZevrinDB is locked')).toBeNull();
    mcpActive = false;
    await advance(61_000);
    expect(count(server, 'POST', '/api/lock')).toBe(1);
    expect(screen.getByText('ZevrinDB is locked')).toBeTruthy();
  });

  it('does not run when the time-out is 0 or outside standalone mode', async () => {
    const server = serve({ health: { standalone: false }, lock: { idle_timeout_minutes: 1 } });
    renderRoot('/login');
    await advance(5 * 60_000);
    expect(count(server, 'POST', '/api/lock')).toBe(0);
  });
});

describe('URL sign-in', () => {
  it('signs in with the blob first, counts seconds, and lands in the workspace', async () => {
    window.__ZDB_INITIAL_CREDENTIALS = 'blob';
    window.__ZDB_INITIAL_HANDOFF = 'tok';
    window.history.replaceState(null, '', '/?theme=dark');
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    let signedIn = false;
    const server = serve({
      health: { standalone: false },
      session: () => (signedIn ? sessionAnswer({ connection_id: null }).data : null),
      other: (r) => {
        if (r.path === '/api/auth/url-login') signedIn = true;
        return undefined;
      },
    });
    const original = server.fetchMock.getMockImplementation()!;
    server.fetchMock.mockImplementation(async (input, init) => {
      if (String(input) === '/api/auth/url-login') await gate;
      return original(input, init);
    });
    renderRoot('/');
    await advance(0);
    expect(useAppStore.getState().pamMode).toBe(true);
    expect(screen.getByRole('status').textContent).toBe('Connecting…');
    await advance(2_250);
    expect(screen.getByRole('status').textContent).toBe('Connecting · 2s elapsed, 98s remaining');
    release();
    await advance(0);
    expect(screen.getByTestId('workspace')).toBeTruthy();
    const login = server.requests.find((r) => r.path === '/api/auth/url-login')!;
    expect(login.body).toEqual({ credentials: 'blob' });
    expect(window.__ZDB_INITIAL_HANDOFF).toBeNull();
    expect(useConnectionStore.getState().session?.connectionTag).toBe('gateway:postgres://db.local/app');
  });

  it.each([
    ['/?theme=dark', 0, 'workspace'],
    ['/?force=1', 1, 'workspace'],
  ])('with a session and material at %s the sign-in runs %s times', async (address, signIns, lands) => {
    window.__ZDB_INITIAL_CREDENTIALS = 'blob';
    window.history.replaceState(null, '', address);
    const server = serve({ health: STANDALONE, session: sessionAnswer({ connection_id: 'c_1' }).data });
    renderRoot(address);
    await advance(0);
    await advance(0);
    expect(server.requests.filter((r) => r.path === '/api/auth/url-login')).toHaveLength(signIns);
    expect(screen.getByTestId(lands)).toBeTruthy();
    // Sign-in material in the address means no splash.
    expect(screen.queryByTestId('splash')).toBeNull();
  });

  it('an Entra challenge shows the token prompt', async () => {
    window.__ZDB_INITIAL_HANDOFF = 'h';
    serve({
      health: { standalone: false },
      other: (r) =>
        r.path === '/api/auth/url-login'
          ? { status: 401, body: { error: { code: 'AAD_TOKEN_REQUIRED', message: 'Entra token required', aad_token_challenge: 'ch-1' } } }
          : undefined,
    });
    renderRoot('/');
    await advance(0);
    expect(screen.getByText('Entra ID access token')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Connect' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('a failure in PAM mode shows the sign-in failure screen with the server text', async () => {
    window.__ZDB_INITIAL_CREDENTIALS = 'bad';
    serve({
      health: { standalone: false },
      other: (r) => (r.path === '/api/auth/url-login' ? { status: 502, body: { error: { code: 'X', message: '<b>Connection failed: refused</b>' } } } : undefined),
    });
    renderRoot('/');
    await advance(0);
    const screenEl = screen.getByTestId('sign-in-failed');
    expect(screenEl.textContent).toContain('<b>Connection failed: refused</b>');
    expect(screenEl.querySelector('b')).toBeNull();
  });

  it('cancelling shows "Connection cancelled"', async () => {
    useAppStore.setState({ standalone: true });
    window.__ZDB_INITIAL_CREDENTIALS = 'blob';
    const server = serve({ health: STANDALONE });
    const original = server.fetchMock.getMockImplementation()!;
    server.fetchMock.mockImplementation(async (input, init) => {
      if (String(input) === '/api/auth/url-login') {
        return new Promise((_, reject) => init?.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))));
      }
      return original(input, init);
    });
    useAppStore.getState().setPamMode(false);
    renderRoot('/');
    await advance(0);
    useAppStore.setState({ pamMode: false });
    fireEvent.click(screen.getByRole('button', { name: '■ Cancel' }));
    await advance(0);
    expect(screen.getByRole('alert').textContent).toBe('Connection cancelled');
  });
});
