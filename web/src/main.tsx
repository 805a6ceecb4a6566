import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { api } from './api/operations';
import { useQueryContextStore } from './ai/queryContext';
import { useAppStore } from './stores/app';
import { useConnectionStore } from './stores/connection';
import { useLockStore } from './stores/lock';
import { initTheme } from './stores/theme';
import { useZoomStore } from './stores/zoom';
import './styles.css';

declare global {
  interface Window {
    zevrindb?: unknown;
  }
}

// Theme and zoom apply before the first render.
initTheme();
useZoomStore.getState().apply();

// The same operations and state the page uses, for scripted checks of a
// running program; it grants nothing a script in this page could not do.
window.zevrindb = { api, stores: { app: useAppStore, lock: useLockStore, connection: useConnectionStore, queryContext: useQueryContextStore } };

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
