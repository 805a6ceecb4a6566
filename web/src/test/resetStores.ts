import { resetClientState } from '../api/client';
import { initialAppFields, useAppStore } from '../stores/app';
import { resetConnectionModule, useConnectionStore } from '../stores/connection';
import { useLockStore } from '../stores/lock';

const pristine = {
  app: useAppStore.getState(),
  lock: useLockStore.getState(),
  connection: useConnectionStore.getState(),
};

export function resetStores(): void {
  resetClientState();
  resetConnectionModule();
  try {
    window.localStorage.clear();
    window.sessionStorage.clear();
  } catch {
    // ignore
  }
  useAppStore.setState({ ...pristine.app, ...initialAppFields() }, true);
  useLockStore.setState(pristine.lock, true);
  useConnectionStore.setState(pristine.connection, true);
  delete window.__ZEVRINDB_BRIDGE__;
}
