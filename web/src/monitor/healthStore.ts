import { create } from 'zustand';

// "#555" means no verdict yet: the tab bar shows no dot.
export const NO_VERDICT = '#555';

export interface MonitorHealthState {
  color: string;
  label: string;
  setHealth(color: string, label: string): void;
  reset(): void;
}

export const useMonitorHealthStore = create<MonitorHealthState>()((set) => ({
  color: NO_VERDICT,
  label: '',
  setHealth: (color, label) => set({ color, label }),
  reset: () => set({ color: NO_VERDICT, label: '' }),
}));
