// Settings reads and writes need the app session outside a database session:
// one is opened when none exists, and a call refused for a session that
// expired meanwhile is sent again under a fresh one.
import { ensureAppAccess, retryWithAppSession } from '../api/client';

export function withAppAccess<T>(operation: () => Promise<T>): Promise<T> {
  return ensureAppAccess().then(() => retryWithAppSession(operation));
}
