import { render, screen } from '@testing-library/react';
import { afterEach, vi } from 'vitest';
import { App } from './App';
import { appTitle } from './version';

afterEach(() => vi.unstubAllGlobals());

describe('App shell', () => {
  it('renders the product name once the health probe settles, even when it fails', async () => {
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => Promise.reject(new TypeError('offline'))),
    );
    render(<App />);
    expect((await screen.findByRole('heading')).textContent).toBe('ZevrinDB');
  });

  it.each([
    [undefined, 'ZevrinDB'],
    ['', 'ZevrinDB'],
    ['1.2.3', 'ZevrinDB 1.2.3'],
  ])('titles version %s as %s', (version, title) => {
    expect(appTitle(version)).toBe(title);
  });
});
