import { create } from 'zustand';

// "Don't ask again this session": held in memory until the page reloads.
export const SKIP_FLAGS = [
  'skipDeleteConnection',
  'skipRemoveVault',
  'skipDisconnectStorage',
  'skipDeleteLocalStorage',
  'skipDisableAI',
  'skipClearAllAI',
  'skipClearProviderAI',
  'skipCloseTab',
  'skipPopoutConnection',
  'skipCloseConnection',
  'skipRevokeMcpClient',
] as const;

export type SkipFlag = (typeof SKIP_FLAGS)[number];

type Setters = { [K in SkipFlag as `set${Capitalize<K>}`]: (value: boolean) => void };

export type ConfirmSkipState = Record<SkipFlag, boolean> & Setters & { set(flag: SkipFlag, value: boolean): void };

export const useConfirmSkipStore = create<ConfirmSkipState>()((set) => {
  const state: Record<string, unknown> = { set: (flag: SkipFlag, value: boolean) => set({ [flag]: value } as Partial<ConfirmSkipState>) };
  for (const flag of SKIP_FLAGS) {
    state[flag] = false;
    state[`set${flag[0].toUpperCase()}${flag.slice(1)}`] = (value: boolean) => set({ [flag]: value } as Partial<ConfirmSkipState>);
  }
  return state as ConfirmSkipState;
});
