// The saved connections the Connections section lists: read again when the
// connection changes and whenever a screen announces a change, a slower older
// answer dropped. A failed delete shows its text until the next read lands.
import { useEffect, useState } from 'react';
import type { SavedConnection } from '../../connect/saved';
import { useConnectionStore } from '../../stores/connection';
import { useLoad } from '../../ui/useLoad';
import { loadSavedConnections } from './load';

const NONE: SavedConnection[] = [];

export function useSavedList(tag: string | null) {
  const { data, error, generation, reload } = useLoad(() => loadSavedConnections(useConnectionStore.getState().session !== null), [tag]);
  const [deleteError, setDeleteError] = useState<string | null>(null);

  useEffect(() => {
    const again = () => void reload();
    window.addEventListener('zevrindb:connections-changed', again);
    return () => window.removeEventListener('zevrindb:connections-changed', again);
  }, [reload]);

  useEffect(() => setDeleteError(null), [generation, error]);

  const loadError = error === undefined ? null : 'Could not load saved connections. Reopen this section to try again.';
  return { list: data ?? NONE, problem: deleteError ?? loadError, setDeleteError };
}
