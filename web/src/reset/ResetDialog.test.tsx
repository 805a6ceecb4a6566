import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from '../api/operations';
import { useAppStore } from '../stores/app';
import { useLockStore } from '../stores/lock';
import { fakeServer } from '../test/fakeServer';
import { resetStores } from '../test/resetStores';
import { QUIT_FALLBACK_MS, ResetDialog } from './ResetDialog';

beforeEach(() => {
  resetStores();
  useAppStore.setState({ standalone: true });
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const field = () => screen.getByLabelText('Confirmation word');
const button = () => screen.getByRole('button', { name: 'Reset ZevrinDB' });

describe('reset dialog', () => {
  it.each([
    { word: 'erase', enabled: false },
    { word: 'ERASE ', enabled: false },
    { word: 'ERASE', enabled: true },
  ])('"$word" enables the button: $enabled', ({ word, enabled }) => {
    fakeServer(() => undefined);
    render(<ResetDialog onClose={() => undefined} />);
    expect(document.activeElement).toBe(field());
    fireEvent.change(field(), { target: { value: word } });
    expect((button() as HTMLButtonElement).disabled).toBe(!enabled);
  });

  it('resets, quits, and after 3 s with the page still alive tells the user to quit by hand', async () => {
    vi.useFakeTimers();
    const server = fakeServer((r) => (r.path === '/api/quit' ? { status: 500, body: { error: { code: 'INTERNAL', message: 'no' } } } : undefined));
    render(<ResetDialog onClose={() => undefined} />);
    fireEvent.change(field(), { target: { value: 'ERASE' } });
    await act(async () => fireEvent.click(button()));
    expect(screen.getByTestId('reset-quitting').textContent).toContain('All local data has been deleted. Quitting now…');
    expect(useLockStore.getState().resetting).toBe(true);
    expect(server.paths()).toEqual(expect.arrayContaining(['POST /api/reset/factory', 'POST /api/quit']));
    await act(async () => vi.advanceTimersByTime(QUIT_FALLBACK_MS - 1));
    expect(screen.queryByTestId('reset-quitting')).not.toBeNull();
    await act(async () => vi.advanceTimersByTime(1));
    expect(screen.getByRole('alert').textContent).toBe('Reset complete. Please quit and relaunch ZevrinDB manually.');
    expect(useLockStore.getState().resetting).toBe(false);
  });

  it('a failed reset stays open with the message and clears resetting', async () => {
    fakeServer((r) => (r.path === '/api/reset/factory' ? { status: 500, body: { error: { code: 'INTERNAL', message: 'The secrets file could not be removed' } } } : undefined));
    const onClose = vi.fn();
    render(<ResetDialog onClose={onClose} />);
    fireEvent.change(field(), { target: { value: 'ERASE' } });
    await act(async () => fireEvent.click(button()));
    expect((await screen.findByRole('alert')).textContent).toBe('The secrets file could not be removed');
    expect(useLockStore.getState().resetting).toBe(false);
    expect(onClose).not.toHaveBeenCalled();
  });

  it('a 423 answer while the reset runs does not lock the screen', async () => {
    let finish: (v: { status: number; body: unknown }) => void = () => undefined;
    fakeServer((r) => {
      if (r.path === '/api/reset/factory') return new Promise((resolve) => (finish = resolve));
      if (r.path === '/api/lock') return { status: 423, body: { error: { code: 'LOCKED', message: 'locked' } } };
      return undefined;
    });
    render(<ResetDialog onClose={() => undefined} />);
    fireEvent.change(field(), { target: { value: 'ERASE' } });
    await act(async () => fireEvent.click(button()));
    expect(screen.getByRole('button', { name: 'Erasing…' })).toBeTruthy();
    await act(async () => {
      await api.getLock().catch(() => undefined);
    });
    expect(useLockStore.getState().locked).toBe(false);
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    expect(screen.getByTestId('reset-dialog')).toBeTruthy();
    await act(async () => finish({ status: 200, body: { data: {} } }));
  });
});
