import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeServer } from '../test/fakeServer';
import { resetStores } from '../test/resetStores';
import { useAppStore } from './app';
import { monotonicNow, useLockStore } from './lock';
import { captureCombination, DEFAULT_SHORTCUTS, displayCombination, matchesCombination, useShortcutStore, type KeyPress } from './shortcuts';
import { applyServerTheme, beginServerThemeRead, initTheme, THEME_STORAGE_KEY, themeSavesSettled, useThemeStore } from './theme';
import { loadZoom, useZoomStore, ZOOM_KEY } from './zoom';

beforeEach(() => {
  resetStores();
  useThemeStore.setState({ mode: 'system', colorPreset: 'graphite', urlTheme: null, viewPreset: null });
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('theme', () => {
  it('an unknown preset applies graphite', () => {
    fakeServer(() => ({ body: { data: {} } }));
    useThemeStore.getState().setColorPreset('no-such');
    expect(useThemeStore.getState().colorPreset).toBe('graphite');
    expect(document.documentElement.style.getPropertyValue('--color-primary')).toBe('#6b7280');
  });

  it('terminal in light mode switches to dark and saves both to the profile', async () => {
    const server = fakeServer(() => ({ body: { data: {} } }));
    useThemeStore.getState().setMode('light');
    useThemeStore.getState().setColorPreset('terminal');
    await themeSavesSettled();
    expect(useThemeStore.getState().mode).toBe('dark');
    const root = document.documentElement;
    expect(root.classList.contains('dark')).toBe(true);
    expect(root.classList.contains('theme-terminal')).toBe(true);
    expect(root.style.getPropertyValue('--color-link')).toBe('#1afe04');
    expect(root.style.getPropertyValue('--color-tint-rgb')).toBe('26, 254, 4');
    expect(server.requests.map((r) => r.body)).toEqual([
      { theme: 'light', preset: 'graphite' },
      { theme: 'dark', preset: 'terminal' },
    ]);
  });

  it.each([
    ['violet', 'dark', '#c4b5fd'],
    ['violet', 'light', '#6d28d9'],
    ['zevrin', 'light', '#11518E'],
  ])('link colour of %s in %s mode is %s', (preset, mode, link) => {
    fakeServer(() => ({ body: { data: {} } }));
    useThemeStore.getState().setMode(mode as 'dark' | 'light');
    useThemeStore.getState().setColorPreset(preset);
    expect(document.documentElement.style.getPropertyValue('--color-link')).toBe(link);
    expect(document.documentElement.classList.contains('tinted-preset')).toBe(true);
  });

  it('persists exactly the mode and preset', () => {
    fakeServer(() => ({ body: { data: {} } }));
    useThemeStore.getState().setMode('dark');
    expect(JSON.parse(localStorage.getItem(THEME_STORAGE_KEY)!)).toEqual({ state: { mode: 'dark', colorPreset: 'graphite' }, version: 0 });
  });

  it('the address theme decides "system" mode, and a preset from the address is not stored', () => {
    initTheme('?theme=dark&brand=rose');
    expect(useThemeStore.getState().isDark()).toBe(true);
    expect(document.documentElement.style.getPropertyValue('--color-primary')).toBe('#e11d48');
    expect(JSON.parse(localStorage.getItem(THEME_STORAGE_KEY)!).state.colorPreset).toBe('graphite');
  });

  it('a server theme is not applied over a local change made during the read', async () => {
    fakeServer(() => ({ body: { data: {} } }));
    const read = beginServerThemeRead();
    useThemeStore.getState().setMode('light');
    await themeSavesSettled();
    applyServerTheme(read, { theme: 'dark', preset: 'rose' });
    expect(useThemeStore.getState()).toMatchObject({ mode: 'light', colorPreset: 'graphite' });
    applyServerTheme(beginServerThemeRead(), { theme: 'dark', preset: 'rose' });
    expect(useThemeStore.getState()).toMatchObject({ mode: 'dark', colorPreset: 'rose' });
  });
});

describe('zoom', () => {
  it.each([
    ['45', 100],
    ['155', 100],
    ['abc', 100],
    ['12.5', 100],
    ['50', 50],
    ['150', 150],
  ])('stored %s loads as %s', (stored, value) => {
    localStorage.setItem(ZOOM_KEY, stored);
    expect(loadZoom()).toBe(value);
  });

  it('stays within 50..150 and stores what it applies', () => {
    useZoomStore.setState({ zoom: 150 });
    useZoomStore.getState().increase();
    expect(useZoomStore.getState().zoom).toBe(150);
    useZoomStore.getState().decrease();
    expect(useZoomStore.getState().zoom).toBe(145);
    expect(localStorage.getItem(ZOOM_KEY)).toBe('145');
    expect((document.documentElement.style as unknown as { zoom: string }).zoom).toBe('150%');
    useZoomStore.setState({ zoom: 50 });
    useZoomStore.getState().decrease();
    expect(useZoomStore.getState().zoom).toBe(50);
  });

  it('browser storage that throws falls back to the default', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('SecurityError');
    });
    expect(loadZoom()).toBe(100);
  });
});

const press = (key: string, mods: Partial<KeyPress> = {}, code?: string): KeyPress => ({
  key,
  code,
  altKey: false,
  ctrlKey: false,
  metaKey: false,
  shiftKey: false,
  ...mods,
});

describe('shortcut combinations', () => {
  it.each([
    [press('a'), null],
    [press('Control', { ctrlKey: true }), null],
    [press('A', { shiftKey: true }, 'KeyA'), null],
    [press('k', { ctrlKey: true }, 'KeyK'), 'ctrl+k'],
    [press('k', { metaKey: true }, 'KeyK'), 'meta+k'],
    [press('k', { metaKey: true, ctrlKey: true }, 'KeyK'), 'mod+k'],
    [press('}', { metaKey: true, shiftKey: true }, 'BracketRight'), 'meta+shift+]'],
    [press('Tab', { ctrlKey: true, shiftKey: true }, 'Tab'), 'ctrl+shift+tab'],
    [press('+', { ctrlKey: true, shiftKey: true }, 'NumpadAdd'), 'ctrl+shift+plus'],
    [press(' ', { altKey: true }, 'Space'), 'alt+space'],
    [press('Escape', { altKey: true, ctrlKey: true }, 'Escape'), 'alt+ctrl+escape'],
  ])('capture %j gives %s', (keyPress, combination) => {
    expect(captureCombination(keyPress)).toBe(combination);
  });

  it.each([
    ['mod+shift+]', press('}', { metaKey: true, shiftKey: true }, 'BracketRight'), true],
    ['mod+shift+]', press('}', { ctrlKey: true, shiftKey: true }, 'BracketRight'), true],
    ['mod+shift+]', press(']', { ctrlKey: true }, 'BracketRight'), false],
    ['mod+shift+]', press('}', { ctrlKey: true, shiftKey: true, altKey: true }, 'BracketRight'), false],
    ['ctrl+tab', press('Tab', { ctrlKey: true }, 'Tab'), true],
    ['ctrl+tab', press('Tab', { ctrlKey: true, metaKey: true }, 'Tab'), false],
    ['ctrl+tab', press('Tab', { metaKey: true }, 'Tab'), false],
    ['meta+k', press('k', { metaKey: true }, 'KeyK'), true],
    ['ctrl++', press('+', { ctrlKey: true }), true],
    ['ctrl+plus', press('+', { ctrlKey: true }), true],
  ])('%s matches %j: %s', (combination, keyPress, matches) => {
    expect(matchesCombination(keyPress, combination)).toBe(matches);
  });

  const mac = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15';
  const ipad = 'Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X)';
  const linux = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36';
  it.each([
    ['mod+shift+]', mac, 'Cmd+Shift+]'],
    ['mod+shift+]', linux, 'Ctrl+Shift+]'],
    ['alt+k', mac, 'Option+K'],
    ['alt+k', ipad, 'Option+K'],
    ['alt+k', linux, 'Alt+K'],
    ['ctrl+shift+tab', mac, 'Ctrl+Shift+Tab'],
    ['meta+escape', linux, 'Cmd+Esc'],
    ['ctrl+space', linux, 'Ctrl+Space'],
    ['ctrl++', linux, 'Ctrl++'],
    ['ctrl+arrowdown', linux, 'Ctrl+Arrowdown'],
  ])('%s on %s shows %s', (combination, ua, shown) => {
    expect(displayCombination(combination, ua)).toBe(shown);
  });
});

describe('shortcut store', () => {
  it('loads and normalises the stored record', async () => {
    fakeServer(() => ({ body: { data: { keyboard_shortcuts: { queryTabNext: 'alt+n', connectionTabNext: 5 } } } }));
    await useShortcutStore.getState().load();
    expect(useShortcutStore.getState().shortcuts).toEqual({ ...DEFAULT_SHORTCUTS, queryTabNext: 'alt+n' });
  });

  it('puts the previous record back when the save fails', async () => {
    useShortcutStore.setState({ shortcuts: { ...DEFAULT_SHORTCUTS } });
    fakeServer(() => ({ status: 500, body: { error: { code: 'INTERNAL_ERROR', message: 'Internal error' } } }));
    await expect(useShortcutStore.getState().setShortcut('queryTabNext', 'alt+n')).rejects.toMatchObject({ status: 500 });
    expect(useShortcutStore.getState().shortcuts).toEqual(DEFAULT_SHORTCUTS);
  });

  it('saves the whole record after an app session in the desktop', async () => {
    useAppStore.setState({ standalone: true, desktopApp: true });
    const server = fakeServer(() => ({ body: { data: {} } }));
    await useShortcutStore.getState().setShortcut('queryTabNext', 'alt+n');
    expect(server.paths()).toEqual(['POST /api/session/app', 'POST /api/settings']);
    expect(server.requests[1].body).toEqual({ keyboard_shortcuts: { ...DEFAULT_SHORTCUTS, queryTabNext: 'alt+n' } });
  });
});

describe('lock store', () => {
  it('hydrates from a lock answer', () => {
    useLockStore.getState().hydrate({
      locked: true,
      has_biometric: true,
      idle_timeout_minutes: 3,
      mcp_last_activity_secs_ago: 2,
      mcp_works_while_locked: 'yes',
    });
    const s = useLockStore.getState();
    expect(s).toMatchObject({ locked: true, hasBiometric: true, idleTimeoutMinutes: 3, mcpWorksWhileLocked: false });
    expect(Math.abs(s.mcpLastActivityAt! - (monotonicNow() - 2000))).toBeLessThan(50);
  });

  it.each([[null], [undefined], [-1], [Number.NaN], [Infinity], ['3']])('ignores MCP activity %s', (value) => {
    useLockStore.getState().recordMcpActivity(value);
    expect(useLockStore.getState().mcpLastActivityAt).toBeNull();
  });

  it('keeps the later of two activity times', () => {
    useLockStore.getState().recordMcpActivity(1);
    const recent = useLockStore.getState().mcpLastActivityAt;
    useLockStore.getState().recordMcpActivity(100);
    expect(useLockStore.getState().mcpLastActivityAt).toBe(recent);
  });

  it('setLocked clears the unlock error', () => {
    useLockStore.setState({ unlockError: 'x' });
    useLockStore.getState().setLocked(false);
    expect(useLockStore.getState().unlockError).toBeNull();
  });
});
