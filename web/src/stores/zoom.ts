import { create } from 'zustand';
import { readStorage, writeStorage } from './storage';

export const ZOOM_KEY = 'zevrindb-zoom';
export const ZOOM_MIN = 50;
export const ZOOM_MAX = 150;
export const ZOOM_STEP = 5;
export const ZOOM_DEFAULT = 100;

export function loadZoom(): number {
  const raw = readStorage('local', ZOOM_KEY);
  const value = raw === null ? NaN : Number(raw);
  return Number.isInteger(value) && value >= ZOOM_MIN && value <= ZOOM_MAX ? value : ZOOM_DEFAULT;
}

// 100 shows as 105%: the page's base size is slightly larger than the browser's.
export function zoomFactor(value: number): number {
  return (value + 5) / 100;
}

function applyZoom(value: number): void {
  const root = document.documentElement;
  (root.style as CSSStyleDeclaration & { zoom: string }).zoom = `${value + 5}%`;
  // Viewport units inside a zoomed root are zoomed too: sizes that must fit
  // the window divide by this (see --zdb-vh and --zdb-vw).
  root.style.setProperty('--zdb-zoom', String(zoomFactor(value)));
  writeStorage('local', ZOOM_KEY, String(value));
}

export interface ZoomState {
  zoom: number;
  increase(): void;
  decrease(): void;
  apply(): void;
}

export const useZoomStore = create<ZoomState>()((set, get) => ({
  zoom: loadZoom(),
  increase: () => {
    const zoom = Math.min(ZOOM_MAX, get().zoom + ZOOM_STEP);
    set({ zoom });
    applyZoom(zoom);
  },
  decrease: () => {
    const zoom = Math.max(ZOOM_MIN, get().zoom - ZOOM_STEP);
    set({ zoom });
    applyZoom(zoom);
  },
  apply: () => applyZoom(get().zoom),
}));

// Pop-ups place themselves in unzoomed coordinates.
export function unzoom(coordinate: number): number {
  return coordinate / zoomFactor(useZoomStore.getState().zoom);
}
