import { render, screen } from '@testing-library/react';
import { App } from './App';
import { appTitle } from './version';

describe('App shell', () => {
  it('renders the product name', () => {
    render(<App />);
    expect(screen.getByRole('heading').textContent).toBe('ZevrinDB');
  });

  it.each([
    [undefined, 'ZevrinDB'],
    ['', 'ZevrinDB'],
    ['1.2.3', 'ZevrinDB 1.2.3'],
  ])('titles version %s as %s', (version, title) => {
    expect(appTitle(version)).toBe(title);
  });
});
