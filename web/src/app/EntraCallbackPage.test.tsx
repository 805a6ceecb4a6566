import { render, screen, waitFor } from '@testing-library/react';
import { StrictMode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeServer } from '../test/fakeServer';
import { resetStores } from '../test/resetStores';
import { EntraCallbackPage } from './EntraCallbackPage';
import { isEntraCallback } from './signIn';

afterEach(() => {
  vi.unstubAllGlobals();
  resetStores();
});

describe('Entra callback page', () => {
  it('posts state and code once, even rendered twice, and says so', async () => {
    const close = vi.spyOn(window, 'close').mockImplementation(() => undefined);
    const server = fakeServer(() => ({ body: { data: { ok: true } } }));
    render(
      <StrictMode>
        <EntraCallbackPage search="?state=s1&code=c1" />
      </StrictMode>,
    );
    await screen.findByText('Signed in');
    expect(screen.getByRole('status').textContent).toBe('Sign-in complete. Return to the ZevrinDB tab to connect — you can close this one.');
    // The title follows the heading in an effect after the render.
    await waitFor(() => expect(document.title).toBe('Signed in — ZevrinDB'));
    expect(server.requests.map((r) => [r.path, r.body])).toEqual([['/api/auth/entra/callback', { state: 's1', code: 'c1' }]]);
    expect(close).toHaveBeenCalled();
  });

  it('shows an error parameter as text and posts nothing', async () => {
    const server = fakeServer(() => ({ body: { data: {} } }));
    const payload = '<img src=x onerror="window.__pwned=1">';
    const { container } = render(<EntraCallbackPage search={`?state=s&code=c&error_description=${encodeURIComponent(payload)}`} />);
    expect(screen.getByText('Sign-in failed')).toBeTruthy();
    expect(screen.getByRole('status').textContent).toBe(`Microsoft sign-in was not completed: ${payload}`);
    expect(container.querySelector('img')).toBeNull();
    expect(server.requests).toEqual([]);
  });

  it.each([
    [{ status: 400, body: { error: { code: 'BAD', message: 'State expired' } } }, 'State expired'],
    [{ status: 200, text: 'oops' }, 'Server returned a non-JSON response'],
  ])('a failed callback shows the server message: %j', async (answer, message) => {
    fakeServer(() => answer);
    render(<EntraCallbackPage search="?state=s&code=c" />);
    await screen.findByText('Sign-in failed');
    expect(screen.getByRole('status').textContent).toBe(message);
  });

  it.each([
    ['?state=s&code=c', true],
    ['?state=s&error=denied', true],
    ['?state=s&error_description=x', true],
    ['?code=c', false],
    ['?state=s&code=c&credentials=blob', false],
    ['?state=s&code=c&handoff=h', false],
  ])('%s is the callback: %s', (search, expected) => {
    expect(isEntraCallback(search)).toBe(expected);
  });

  it('a hand-off moved into the globals still starts the application', () => {
    window.__ZDB_INITIAL_HANDOFF = 'h';
    expect(isEntraCallback('?state=s&code=c')).toBe(false);
    window.__ZDB_INITIAL_HANDOFF = null;
  });
});
