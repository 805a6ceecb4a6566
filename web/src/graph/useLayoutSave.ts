// Stores where the user left the boxes and the view, once they have been
// still for a while; leaving the diagram stores a pending change at once.
import { useCallback, useEffect, useRef } from 'react';
import { useReactFlow } from '@xyflow/react';
import { useGraphStateStore } from './graphState';
import type { Point } from './model';

export const LAYOUT_DEBOUNCE_MS = 2000;

export function useLayoutSave(schema: string, connectionId: string | null) {
  const flow = useReactFlow();
  const debounce = useRef<ReturnType<typeof setTimeout> | null>(null);
  const pending = useRef<(() => void) | null>(null);

  const cancel = useCallback(() => {
    if (debounce.current) clearTimeout(debounce.current);
    debounce.current = null;
    pending.current = null;
  }, []);

  // A box moved just before the tab or the schema changed is not lost.
  useEffect(
    () => () => {
      const store = pending.current;
      cancel();
      store?.();
    },
    [cancel],
  );

  const schedule = useCallback(() => {
    if (debounce.current) clearTimeout(debounce.current);
    const store = () => {
      const nodePositions: Record<string, Point> = {};
      for (const n of flow.getNodes()) nodePositions[n.id] = { x: n.position.x, y: n.position.y };
      useGraphStateStore.getState().save(schema, { nodePositions, viewport: flow.getViewport() }, connectionId);
    };
    pending.current = store;
    debounce.current = setTimeout(() => {
      debounce.current = null;
      pending.current = null;
      store();
    }, LAYOUT_DEBOUNCE_MS);
  }, [flow, schema, connectionId]);

  return { schedule, cancel };
}
