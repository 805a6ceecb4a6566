// Sending one confirmed cell update, on the connection the edit began on.
import { errorMessage } from '../api/errors';
import { api } from '../api/operations';
import { useAppStore } from '../stores/app';
import { useConnectionStore } from '../stores/connection';

export const CONNECTION_CHANGED = 'Connection changed since the edit was started — please retry.';
export const CONNECTION_GONE = 'This connection is no longer available — the edit was not applied.';

export interface PendingUpdate {
  sql: string;
  warning: string | null;
  body: { primary_key: Record<string, unknown>; changes: Record<string, unknown> };
  connectionId: string | null;
}

// The error to show, or null once the server applied the change; `reread`
// says whether the page should be read again (its connection still active).
export async function sendUpdate(schema: string, table: string, update: PendingUpdate): Promise<{ error: string | null; reread: boolean }> {
  if (useConnectionStore.getState().activeConnectionId !== update.connectionId) return { error: CONNECTION_CHANGED, reread: false };
  try {
    await api.updateRow(schema, table, update.body, useAppStore.getState().standalone ? update.connectionId : null);
  } catch (err) {
    const status = (err as { status?: number }).status;
    return { error: status === 401 ? CONNECTION_GONE : errorMessage(err, 'Update failed'), reread: false };
  }
  return { error: null, reread: useConnectionStore.getState().activeConnectionId === update.connectionId };
}
