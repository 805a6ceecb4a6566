// The page's only way to the desktop shell. Inside the desktop window the
// shell injects `__ZEVRINDB_BRIDGE__`; a headless run hands the page a launch
// key in the address fragment instead, which the pre-paint script moves to
// session storage, and the commands go to the headless bridge route.
import { parseJson } from './json';

export type ShellCommand =
  | 'mint_ui_approval_token'
  | 'mcp_notify_pairing_request'
  // Window operations on the calling window, and pop-out windows.
  | 'show_window'
  | 'unminimize_window'
  | 'focus_window'
  | 'is_window_focused'
  | 'close_window'
  | 'open_popout_window'
  // Native dialogs; files are reachable only once picked in one during this run.
  | 'open_file_dialog'
  | 'save_file_dialog'
  | 'read_text_file'
  | 'write_text_file';

export interface ShellBridge {
  invoke(command: ShellCommand, args?: Record<string, unknown>): Promise<unknown>;
}

interface InjectedBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
}

declare global {
  interface Window {
    __ZEVRINDB_BRIDGE__?: InjectedBridge;
    __ZDB_INITIAL_CREDENTIALS?: string | null;
    __ZDB_INITIAL_HANDOFF?: string | null;
  }
}

export const LAUNCH_KEY_STORAGE = 'zevrindb.launchKey';
export const LAUNCH_KEY_HEADER = 'X-ZevrinDB-Launch-Key';

function launchKey(): string | null {
  try {
    return window.sessionStorage.getItem(LAUNCH_KEY_STORAGE);
  } catch {
    return null;
  }
}

// All the headless program's bridge route serves: the window and dialog
// commands are refused here, never sent for a certain 404.
const HEADLESS_COMMANDS: ReadonlySet<ShellCommand> = new Set(['mint_ui_approval_token', 'mcp_notify_pairing_request']);

function headlessBridge(key: string): ShellBridge {
  return {
    async invoke(command, args) {
      if (!HEADLESS_COMMANDS.has(command)) throw new Error(`bridge command ${command} is not served without a desktop window`);
      const res = await fetch(`/api/desktop/bridge/${encodeURIComponent(command)}`, {
        method: 'POST',
        credentials: 'include',
        headers: { 'Content-Type': 'application/json', [LAUNCH_KEY_HEADER]: key },
        body: JSON.stringify(args ?? {}),
      });
      // The key is never part of a thrown message.
      if (!res.ok) throw Object.assign(new Error(`bridge command ${command} failed (${res.status})`), { status: res.status });
      const text = await res.text();
      if (!text) return null;
      const body = parseJson(text) as { data?: unknown } | null;
      return body && typeof body === 'object' && 'data' in body ? body.data : body;
    },
  };
}

// The desktop window's bridge lives in an isolated script world: the page
// talks to it through DOM events carrying JSON text, matched by request id.
let nextRequestId = 1;

function windowBridge(): ShellBridge {
  return {
    invoke(command, args) {
      const id = nextRequestId++;
      return new Promise((resolve, reject) => {
        const onReply = (event: Event) => {
          let reply: { id?: number; ok?: boolean; value?: unknown; error?: string };
          try {
            reply = JSON.parse(String((event as CustomEvent).detail));
          } catch {
            return;
          }
          if (reply.id !== id) return;
          window.removeEventListener('zevrindb:reply', onReply);
          if (reply.ok) resolve(reply.value ?? null);
          else reject(new Error(reply.error || `bridge command ${command} failed`));
        };
        window.addEventListener('zevrindb:reply', onReply);
        window.dispatchEvent(new CustomEvent('zevrindb:invoke', { detail: JSON.stringify({ id, command, args: args ?? {} }) }));
      });
    },
  };
}

export function shellBridge(): ShellBridge | null {
  if (typeof window === 'undefined') return null;
  const injected = window.__ZEVRINDB_BRIDGE__;
  if (injected && typeof injected.invoke === 'function') {
    return { invoke: (command, args) => injected.invoke(command, args) };
  }
  if (typeof document !== 'undefined' && document.documentElement?.dataset.zevrindbBridge === 'window') {
    return windowBridge();
  }
  const key = launchKey();
  return key ? headlessBridge(key) : null;
}

export function insideDesktop(): boolean {
  return shellBridge() !== null;
}

// A real desktop window (native dialogs and windows), as opposed to a browser
// tab of the headless program, whose bridge serves only some commands.
export function insideDesktopWindow(): boolean {
  if (typeof window === 'undefined') return false;
  const injected = window.__ZEVRINDB_BRIDGE__;
  if (injected && typeof injected.invoke === 'function') return true;
  return typeof document !== 'undefined' && document.documentElement?.dataset.zevrindbBridge === 'window';
}
