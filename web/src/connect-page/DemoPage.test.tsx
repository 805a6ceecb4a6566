import { act, fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeServer } from '../test/fakeServer';
import { resetStores } from '../test/resetStores';
import { forgetSignInMaterialAtLoad, hasSignInMaterial, signInMaterialAtLoad } from '../app/signIn';
import { DemoPage } from './DemoPage';

function Where() {
  const location = useLocation();
  return <div data-testid="where">{location.pathname + location.search}</div>;
}

beforeEach(() => {
  resetStores();
  window.__ZDB_INITIAL_CREDENTIALS = null;
});
afterEach(() => {
  vi.unstubAllGlobals();
  delete window.__ZDB_DEMO_PASSWORDS;
  window.__ZDB_INITIAL_CREDENTIALS = null;
  forgetSignInMaterialAtLoad();
});

describe('demo page', () => {
  it('hands the card over in memory and signs in again through /login?force', async () => {
    const server = fakeServer(() => undefined);
    signInMaterialAtLoad();
    window.__ZDB_DEMO_PASSWORDS = { MariaDB: 'from-deployment' };
    render(
      <MemoryRouter initialEntries={['/demo']}>
        <Routes>
          <Route path="/demo" element={<DemoPage />} />
          <Route path="*" element={<Where />} />
        </Routes>
      </MemoryRouter>,
    );
    await act(async () => fireEvent.click(screen.getByRole('button', { name: /^MariaDB/ })));
    expect(screen.getByTestId('where').textContent).toBe('/login?force');
    const blob = window.__ZDB_INITIAL_CREDENTIALS!;
    const sent = JSON.parse(new TextDecoder().decode(Uint8Array.from(atob(blob), (c) => c.charCodeAt(0))));
    expect(sent).toEqual({ type: 'mysql', host: 'mariadb', port: 3306, username: 'root', password: 'from-deployment', database: 'Chinook' });
    expect(hasSignInMaterial()).toBe(true);
    expect(signInMaterialAtLoad()).toBe(true);
    expect(server.requests.map((r) => `${r.method} ${r.path}`)).toContain('DELETE /api/disconnect');
  });
});
