import { useCallback, useEffect, useRef, useState } from 'react';
import { create } from 'zustand';
import { pendingSettingsWrites, queueSettingsWrite } from '../api/client';
import { api } from '../api/operations';
import type { ProfileSettingsAnswer } from '../api/types';
import { useConnectionStore } from '../stores/connection';

// The settings as the sections show them: members the sections do not edit may be absent.
type Optional = 'idle_timeout_minutes' | 'keyboard_shortcuts' | 'storage_notice';
export type ProfileSettings = Omit<ProfileSettingsAnswer, Optional> & Partial<Pick<ProfileSettingsAnswer, Optional>> & { [key: string]: unknown };

export const DEFAULT_PROFILE_SETTINGS: ProfileSettings = {
  theme: 'system',
  font_size: 'medium',
  spacing: 'comfortable',
  border_radius: 'medium',
  page_size: 50,
  query_timeout: 30,
  connect_timeout: 30,
  read_only: false,
  default_select_limit: 1000,
  disable_animations: false,
  preset: null,
};

// The Page Size setting as result lists use it: known once the settings were
// read or written in this page.
export const usePageSizeStore = create<{ pageSize: number | null }>()(() => ({ pageSize: null }));

function notePageSize(value: unknown) {
  if (typeof value === 'number' && Number.isInteger(value) && value > 0) usePageSizeStore.setState({ pageSize: value });
}

// How many rows a result shows at first and adds per "load more".
export function usePageSize(): number {
  const pageSize = usePageSizeStore((s) => s.pageSize);
  const tag = useConnectionStore((s) => s.session?.connectionTag ?? null);
  useEffect(() => {
    readProfileSettings()
      .then((s) => notePageSize(s.page_size))
      .catch(() => undefined);
  }, [tag]);
  return pageSize ?? DEFAULT_PROFILE_SETTINGS.page_size;
}

// Reads the profile settings after pending writes, from the session's
// namespace or the shared one, and writes single keys through the chain.
export async function readProfileSettings(): Promise<Partial<ProfileSettingsAnswer>> {
  await pendingSettingsWrites();
  const answer = useConnectionStore.getState().session ? await api.loadSettings() : await api.loadPublicSettings();
  return answer ?? {};
}

export function useProfileSettings() {
  const tag = useConnectionStore((s) => s.session?.connectionTag ?? null);
  const [settings, setSettings] = useState<ProfileSettings>(DEFAULT_PROFILE_SETTINGS);
  const [saveError, setSaveError] = useState(false);
  const sequence = useRef(0);
  const mounted = useRef(true);

  const read = useCallback(async () => {
    const seq = ++sequence.current;
    try {
      const answer = await readProfileSettings();
      if (mounted.current && seq === sequence.current) setSettings({ ...DEFAULT_PROFILE_SETTINGS, ...answer });
      notePageSize(answer.page_size);
    } catch {
      // the defaults stay on screen
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    void read();
    return () => {
      mounted.current = false;
    };
  }, [read, tag]);

  const update = useCallback(
    async (key: string, value: unknown) => {
      setSettings((s) => ({ ...s, [key]: value }));
      setSaveError(false);
      try {
        await queueSettingsWrite(() => api.saveSettings({ [key]: value }));
        if (key === 'page_size') notePageSize(value);
      } catch {
        if (mounted.current) setSaveError(true);
        return;
      }
      await read();
    },
    [read],
  );

  return { settings, saveError, update };
}
