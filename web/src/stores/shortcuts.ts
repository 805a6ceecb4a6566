import { create } from 'zustand';
import { ensureAppAccess, retryWithAppSession } from '../api/client';
import { api } from '../api/operations';

export type ShortcutId = 'connectionTabNext' | 'connectionTabPrevious' | 'queryTabNext' | 'queryTabPrevious';
export type Shortcuts = Record<ShortcutId, string>;

export const DEFAULT_SHORTCUTS: Shortcuts = {
  connectionTabNext: 'mod+shift+]',
  connectionTabPrevious: 'mod+shift+[',
  queryTabNext: 'ctrl+tab',
  queryTabPrevious: 'ctrl+shift+tab',
};

export const SHORTCUT_IDS = Object.keys(DEFAULT_SHORTCUTS) as ShortcutId[];

export interface Combination {
  alt: boolean;
  ctrl: boolean;
  meta: boolean;
  mod: boolean;
  shift: boolean;
  key: string;
}

export interface KeyPress {
  key: string;
  code?: string;
  altKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
}

const MODIFIER_KEYS = new Set(['Shift', 'Control', 'Alt', 'Meta', 'AltGraph', 'OS']);

// Punctuation named by its unshifted character, so Shift+] stays "]".
const CODE_KEYS: Record<string, string> = {
  BracketLeft: '[',
  BracketRight: ']',
  Minus: '-',
  Equal: '=',
  Comma: ',',
  Period: '.',
  Slash: '/',
  Backslash: '\\',
  Semicolon: ';',
  Quote: "'",
  Backquote: '`',
};

export function keyName(press: Pick<KeyPress, 'key' | 'code'>): string {
  const code = press.code ?? '';
  if (CODE_KEYS[code]) return CODE_KEYS[code];
  if (/^Key[A-Z]$/.test(code)) return code.slice(3).toLowerCase();
  if (/^Digit\d$/.test(code)) return code.slice(5);
  if (press.key === '+') return 'plus';
  if (press.key === ' ' || press.key === 'Spacebar') return 'space';
  if (press.key === 'Escape' || press.key === 'Esc') return 'escape';
  return press.key.toLowerCase();
}

export function parseCombination(text: string): Combination {
  let key: string;
  let rest: string;
  if (text.endsWith('+')) {
    key = 'plus';
    rest = text.replace(/\++$/, '');
  } else {
    const cut = text.lastIndexOf('+');
    key = text.slice(cut + 1);
    rest = cut === -1 ? '' : text.slice(0, cut);
  }
  const mods = new Set(rest.split('+').filter(Boolean));
  return { alt: mods.has('alt'), ctrl: mods.has('ctrl'), meta: mods.has('meta'), mod: mods.has('mod'), shift: mods.has('shift'), key };
}

// A combination from a key press, or null when the press does not make one.
export function captureCombination(press: KeyPress): string | null {
  if (MODIFIER_KEYS.has(press.key)) return null;
  if (!press.altKey && !press.ctrlKey && !press.metaKey) return null;
  const parts: string[] = [];
  if (press.altKey) parts.push('alt');
  if (press.ctrlKey && press.metaKey) parts.push('mod');
  else if (press.ctrlKey) parts.push('ctrl');
  else if (press.metaKey) parts.push('meta');
  if (press.shiftKey) parts.push('shift');
  parts.push(keyName(press));
  return parts.join('+');
}

export function matchesCombination(press: KeyPress, combination: string): boolean {
  const c = parseCombination(combination);
  if (keyName(press) !== c.key) return false;
  if (press.altKey !== c.alt || press.shiftKey !== c.shift) return false;
  if (c.mod) return press.metaKey || press.ctrlKey;
  return press.ctrlKey === c.ctrl && press.metaKey === c.meta;
}

export function isMacUserAgent(userAgent: string = typeof navigator === 'undefined' ? '' : navigator.userAgent): boolean {
  return /Mac|iPhone|iPad|iPod/.test(userAgent);
}

// A key hint written with Apple's glyphs there and with key names elsewhere,
// where no key carries a ⌘.
export function platformKeyHint(apple: string, elsewhere: string, userAgent?: string): string {
  return isMacUserAgent(userAgent) ? apple : elsewhere;
}

export function displayCombination(combination: string, userAgent?: string): string {
  const mac = isMacUserAgent(userAgent);
  const c = parseCombination(combination);
  const parts: string[] = [];
  if (c.alt) parts.push(mac ? 'Option' : 'Alt');
  if (c.ctrl) parts.push('Ctrl');
  if (c.meta) parts.push('Cmd');
  if (c.mod) parts.push(mac ? 'Cmd' : 'Ctrl');
  if (c.shift) parts.push('Shift');
  const names: Record<string, string> = { tab: 'Tab', escape: 'Esc', space: 'Space', plus: '+' };
  const key = names[c.key] ?? (c.key.length === 1 ? c.key.toUpperCase() : c.key.charAt(0).toUpperCase() + c.key.slice(1));
  parts.push(key);
  return parts.join('+');
}

export function normaliseShortcuts(value: unknown): Shortcuts {
  const source = value && typeof value === 'object' ? (value as Record<string, unknown>) : {};
  const out = { ...DEFAULT_SHORTCUTS };
  for (const id of SHORTCUT_IDS) {
    if (typeof source[id] === 'string') out[id] = source[id] as string;
  }
  return out;
}

export interface ShortcutState {
  shortcuts: Shortcuts;
  load(): Promise<void>;
  setShortcut(id: ShortcutId, combination: string): Promise<void>;
  reset(): Promise<void>;
}

async function save(shortcuts: Shortcuts): Promise<void> {
  await ensureAppAccess();
  await retryWithAppSession(() => api.saveSettings({ keyboard_shortcuts: shortcuts }));
}

export const useShortcutStore = create<ShortcutState>()((set, get) => {
  const change = async (next: Shortcuts) => {
    const previous = get().shortcuts;
    set({ shortcuts: next });
    try {
      await save(next);
    } catch (err) {
      set({ shortcuts: previous });
      throw err;
    }
  };
  return {
    shortcuts: { ...DEFAULT_SHORTCUTS },
    load: async () => {
      try {
        const settings = await api.loadPublicSettings();
        set({ shortcuts: normaliseShortcuts(settings?.keyboard_shortcuts) });
      } catch {
        // defaults stay
      }
    },
    setShortcut: (id, combination) => change({ ...get().shortcuts, [id]: combination }),
    reset: () => change({ ...DEFAULT_SHORTCUTS }),
  };
});
