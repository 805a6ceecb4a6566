import { useConnectionStore } from '../stores/connection';

export const DEFAULT_KEY = 'default';

export const keyOf = (connectionId: string | null | undefined) => connectionId || DEFAULT_KEY;

export function activeKey(): string {
  return keyOf(useConnectionStore.getState().activeConnectionId);
}

export function useActiveKey(): string {
  return keyOf(useConnectionStore((s) => s.activeConnectionId));
}
