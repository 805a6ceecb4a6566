import { create } from 'zustand';
import { readStorage, removeStorage, writeStorage } from './storage';

export const PAM_MODE_KEY = 'zevrindb.pamMode';

export interface AppState {
  standalone: boolean;
  desktop: boolean;
  desktopApp: boolean;
  mcpAvailable: boolean;
  vaultProtectionDisabled: boolean;
  demoAvailable: boolean;
  pamMode: boolean;
  sessionEnded: boolean;
  terminalMessage: string | null;
  reconnectBanner: string | null;
  // The page cannot reach the program (it stopped, or the network refused).
  connectionLost: boolean;
  setConnectionLost(value: boolean): void;
  setStandalone(value: boolean): void;
  setDesktop(value: boolean): void;
  setDesktopApp(value: boolean): void;
  setMcpAvailable(value: boolean): void;
  setVaultProtectionDisabled(value: boolean): void;
  setDemoAvailable(value: boolean): void;
  setPamMode(value: boolean): void;
  setSessionEnded(value: boolean): void;
  setTerminalMessage(value: string | null): void;
  setReconnectBanner(value: string | null): void;
}

export function initialAppFields() {
  return {
    standalone: false,
    desktop: false,
    desktopApp: false,
    mcpAvailable: false,
    vaultProtectionDisabled: false,
    demoAvailable: false,
    pamMode: readStorage('session', PAM_MODE_KEY) === 'true',
    sessionEnded: false,
    terminalMessage: null,
    reconnectBanner: null,
    connectionLost: false,
  };
}

export const useAppStore = create<AppState>()((set) => ({
  ...initialAppFields(),
  setStandalone: (standalone) => set({ standalone }),
  setDesktop: (desktop) => set({ desktop }),
  setDesktopApp: (desktopApp) => set({ desktopApp }),
  setMcpAvailable: (mcpAvailable) => set({ mcpAvailable }),
  setVaultProtectionDisabled: (vaultProtectionDisabled) => set({ vaultProtectionDisabled }),
  setDemoAvailable: (demoAvailable) => set({ demoAvailable }),
  setPamMode: (pamMode) => {
    if (pamMode) writeStorage('session', PAM_MODE_KEY, 'true');
    else removeStorage('session', PAM_MODE_KEY);
    set({ pamMode });
  },
  setSessionEnded: (sessionEnded) => set({ sessionEnded }),
  setTerminalMessage: (terminalMessage) => set({ terminalMessage }),
  setReconnectBanner: (reconnectBanner) => set({ reconnectBanner }),
  setConnectionLost: (connectionLost) => set({ connectionLost }),
}));
