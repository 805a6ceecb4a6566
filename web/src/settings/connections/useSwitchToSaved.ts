// Switching to a saved connection from the Connections section: a stored
// connection without its password asks for one, and a switch that lands
// leaves for the workspace.
import { useState } from 'react';
import { useNavigate } from 'react-router';
import { ApiError } from '../../api/errors';
import { usePasswordPrompt } from '../../connect-page/PasswordPrompt';
import type { SavedConnection } from '../../connect/saved';
import { useConnectionStore } from '../../stores/connection';

export function useSwitchToSaved(onLeave: () => void) {
  const navigate = useNavigate();
  const [switching, setSwitching] = useState<string | null>(null);
  const { prompt, requestPassword } = usePasswordPrompt();

  const switchTo = async (entry: SavedConnection) => {
    setSwitching(entry.id);
    const store = useConnectionStore.getState();
    try {
      try {
        await store.connectViaSavedConnection(entry.id);
      } catch (err) {
        if (!(err instanceof ApiError && err.code === 'PASSWORD_REQUIRED')) return;
        useConnectionStore.getState().dismissSwitchError();
        const password = await requestPassword(entry.name || 'Saved connection');
        if (password === null) return;
        await useConnectionStore.getState().connectViaSavedConnection(entry.id, undefined, undefined, password);
      }
      onLeave();
      navigate('/explorer');
    } catch {
      // The connection store keeps the failure for the workspace to show.
    } finally {
      setSwitching(null);
    }
  };

  return { switching, switchTo, prompt };
}
