import { create } from 'zustand';
import { createJSONStorage, persist, type StateStorage } from 'zustand/middleware';
import { ensureAppAccess, retryWithAppSession } from '../api/client';
import { api } from '../api/operations';
import { readStorage, removeStorage, writeStorage } from './storage';

export type ThemeMode = 'system' | 'light' | 'dark';

export interface ColorPreset {
  id: string;
  name: string;
  primary: string;
  light: string;
  link: string | null;
  textOnPrimary: string;
  accent: string;
  tinted: boolean;
}

export const COLOR_PRESETS: ColorPreset[] = [
  { id: 'graphite', name: 'Graphite', primary: '#6b7280', light: '#9ca3af', link: '#4b5563', textOnPrimary: '#ffffff', accent: '#e5e7eb', tinted: false },
  { id: 'zevrin', name: 'Blue', primary: '#11518E', light: '#8EBFFB', link: null, textOnPrimary: '#ffffff', accent: '#F1BF4F', tinted: true },
  { id: 'emerald', name: 'Emerald', primary: '#059669', light: '#6ee7b7', link: '#065f46', textOnPrimary: '#000000', accent: '#fbbf24', tinted: true },
  { id: 'violet', name: 'Violet', primary: '#7c3aed', light: '#c4b5fd', link: '#6d28d9', textOnPrimary: '#ffffff', accent: '#f472b6', tinted: true },
  { id: 'rose', name: 'Rose', primary: '#e11d48', light: '#fda4af', link: '#be123c', textOnPrimary: '#ffffff', accent: '#fb923c', tinted: true },
  { id: 'amber', name: 'Amber', primary: '#d97706', light: '#fcd34d', link: '#92400e', textOnPrimary: '#000000', accent: '#14b8a6', tinted: true },
  { id: 'terminal', name: 'Terminal', primary: '#1afe04', light: '#86efac', link: null, textOnPrimary: '#000000', accent: '#fbbf24', tinted: false },
];

export function presetById(id: string | null | undefined): ColorPreset {
  return COLOR_PRESETS.find((p) => p.id === id) ?? COLOR_PRESETS[0];
}

export const THEME_STORAGE_KEY = 'zevrindb-theme';

const safeLocal: StateStorage = {
  getItem: (key) => readStorage('local', key),
  setItem: (key, value) => writeStorage('local', key, value),
  removeItem: (key) => removeStorage('local', key),
};

function prefersDark(): boolean {
  try {
    return window.matchMedia?.('(prefers-color-scheme: dark)').matches ?? false;
  } catch {
    return false;
  }
}

export function decideDark(mode: ThemeMode, urlTheme: 'dark' | 'light' | null): boolean {
  if (mode === 'dark') return true;
  if (mode === 'light') return false;
  if (urlTheme) return urlTheme === 'dark';
  return prefersDark();
}

function rgbTriplet(hex: string): string {
  const n = parseInt(hex.slice(1), 16);
  return `${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255}`;
}

export function applyPreset(preset: ColorPreset, dark: boolean): void {
  const root = document.documentElement;
  const link = dark && preset.id !== 'terminal' ? preset.light : (preset.link ?? preset.primary);
  root.style.setProperty('--color-primary', preset.primary);
  root.style.setProperty('--color-primary-light', preset.light);
  root.style.setProperty('--color-primary-fill-text', preset.textOnPrimary);
  root.style.setProperty('--color-accent', preset.accent);
  root.style.setProperty('--color-link', link);
  root.style.setProperty('--color-tint-rgb', rgbTriplet(preset.primary));
  root.classList.toggle('theme-terminal', preset.id === 'terminal');
  root.classList.toggle('tinted-preset', preset.tinted);
}

export function applyMode(dark: boolean, preset: ColorPreset): void {
  const root = document.documentElement;
  root.classList.toggle('dark', dark);
  root.style.colorScheme = dark ? 'dark' : 'light';
  applyPreset(preset, dark);
}

export interface ThemeState {
  mode: ThemeMode;
  colorPreset: string;
  urlTheme: 'dark' | 'light' | null;
  // A preset from the address for this page view only.
  viewPreset: string | null;
  setMode(mode: ThemeMode): void;
  setColorPreset(id: string): void;
  setUrlTheme(value: 'dark' | 'light' | null): void;
  isDark(): boolean;
}

// Local changes bump this; a server read applies only if it is unchanged.
let localChanges = 0;
let savesInFlight = 0;
let saveChain: Promise<unknown> = Promise.resolve();

function saveTheme(): void {
  const { mode, colorPreset } = useThemeStore.getState();
  savesInFlight++;
  saveChain = saveChain
    .then(async () => {
      await ensureAppAccess();
      await retryWithAppSession(() => api.saveSettings({ theme: mode, preset: colorPreset }));
    })
    .catch(() => undefined)
    .finally(() => {
      savesInFlight--;
    });
}

function applyCurrent(): void {
  const s = useThemeStore.getState();
  applyMode(s.isDark(), presetById(s.viewPreset ?? s.colorPreset));
}

export const useThemeStore = create<ThemeState>()(
  persist(
    (set, get) => ({
      mode: 'system',
      colorPreset: 'graphite',
      urlTheme: null,
      viewPreset: null,
      setMode: (mode) => {
        localChanges++;
        set({ mode });
        applyCurrent();
        saveTheme();
      },
      setColorPreset: (id) => {
        localChanges++;
        const preset = presetById(id);
        const next: Partial<ThemeState> = { colorPreset: preset.id, viewPreset: null };
        if (preset.id === 'terminal' && !get().isDark()) next.mode = 'dark';
        set(next);
        applyCurrent();
        saveTheme();
      },
      setUrlTheme: (urlTheme) => {
        set({ urlTheme });
        applyCurrent();
      },
      isDark: () => decideDark(get().mode, get().urlTheme),
    }),
    {
      name: THEME_STORAGE_KEY,
      version: 0,
      storage: createJSONStorage(() => safeLocal),
      partialize: (s) => ({ mode: s.mode, colorPreset: s.colorPreset }),
      merge: (persisted, current) => {
        const p = (persisted ?? {}) as Partial<ThemeState>;
        const mode = p.mode === 'light' || p.mode === 'dark' || p.mode === 'system' ? p.mode : current.mode;
        return { ...current, mode, colorPreset: presetById(p.colorPreset).id };
      },
    },
  ),
);

export function beginServerThemeRead(): number {
  return localChanges;
}

// Applies a theme read from the server unless the user changed it meanwhile.
export function applyServerTheme(readStartedAt: number, settings: { theme?: unknown; preset?: unknown }): void {
  if (readStartedAt !== localChanges || savesInFlight > 0) return;
  const next: Partial<ThemeState> = {};
  if (settings.theme === 'light' || settings.theme === 'dark' || settings.theme === 'system') next.mode = settings.theme;
  if (typeof settings.preset === 'string' && settings.preset) next.colorPreset = presetById(settings.preset).id;
  if (Object.keys(next).length === 0) return;
  useThemeStore.setState(next);
  applyCurrent();
}

// Page load: the address may carry `theme` and `preset` (or `brand`).
export function initTheme(search: string = window.location.search): void {
  const params = new URLSearchParams(search);
  const theme = params.get('theme');
  const preset = params.get('preset') ?? params.get('brand');
  useThemeStore.setState({
    urlTheme: theme === 'dark' || theme === 'light' ? theme : null,
    viewPreset: preset && COLOR_PRESETS.some((p) => p.id === preset) ? preset : null,
  });
  applyCurrent();
}

export function themeSavesSettled(): Promise<unknown> {
  return saveChain;
}
