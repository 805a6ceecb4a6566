import { api } from '../api/operations';
import type { FormState } from './formState';
import { autoSaveBody } from './request';

// Saves a typed-in connection that just connected; failures are ignored.
export async function autoSaveConnection(s: FormState): Promise<void> {
  try {
    await api.saveSavedConnection(autoSaveBody(s));
    window.dispatchEvent(new Event('zevrindb:connections-changed'));
  } catch {
    // the connection is open either way
  }
}
