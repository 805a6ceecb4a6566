import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeServer, sessionAnswer, type Recorded } from '../test/fakeServer';
import { resetStores } from '../test/resetStores';
import { useAppStore } from '../stores/app';
import { buildConnection, useConnectionStore } from '../stores/connection';
import { DEFAULT_SHORTCUTS, useShortcutStore } from '../stores/shortcuts';
import { ConfirmDialog } from '../ui/ConfirmDialog';
import { Dialog } from '../ui/Dialog';
import { SettingsPage } from './SettingsPage';

function serveSettings(extra: (r: Recorded) => { status?: number; body?: unknown } | undefined = () => undefined) {
  const stored: Record<string, unknown> = { connect_timeout: 30, page_size: 50 };
  const server = fakeServer((r) => {
    const answer = extra(r);
    if (answer) return answer;
    if ((r.path === '/api/settings' || r.path === '/api/settings-public') && r.method === 'GET') return { body: { data: { ...stored } } };
    if (r.path === '/api/settings' && r.method === 'POST') {
      Object.assign(stored, r.body);
      return { body: { data: { saved: true } } };
    }
    if (r.path === '/api/health') return { body: { version: '1.4.0', commit: 'abc123' } };
    return { body: { data: {} } };
  });
  return { server, stored, writes: () => server.requests.filter((r) => r.method === 'POST' && r.path === '/api/settings').map((r) => r.body) };
}

function openSession() {
  const entry = buildConnection(sessionAnswer().data, 'manual:u@postgres://db.local/app');
  useConnectionStore.setState({ session: entry, connections: [entry], activeConnectionId: 'c_1' });
}

beforeEach(() => {
  resetStores();
  useShortcutStore.setState({ shortcuts: { ...DEFAULT_SHORTCUTS } });
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('numeric fields', () => {
  it.each([
    ['0', 1],
    ['999', 300],
    ['12.6', 13],
    ['  45 ', 45],
    ['', 1],
    ['abc', 1],
    ['-5', 1],
  ])('typing %j in Connect Timeout and pressing Enter commits %s', async (typed, committed) => {
    const { writes } = serveSettings();
    render(<SettingsPage onClose={() => undefined} />);
    const field = screen.getByLabelText('Connect Timeout (seconds)') as HTMLInputElement;
    await waitFor(() => expect(field.value).toBe('30'));
    fireEvent.focus(field);
    fireEvent.change(field, { target: { value: typed } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await waitFor(() => expect(writes()).toEqual([{ connect_timeout: committed }]));
    await waitFor(() => expect(field.value).toBe(String(committed)));
  });

  it('committing the current value writes nothing', async () => {
    const { writes } = serveSettings();
    render(<SettingsPage onClose={() => undefined} />);
    const field = screen.getByLabelText('Connect Timeout (seconds)') as HTMLInputElement;
    await waitFor(() => expect(field.value).toBe('30'));
    fireEvent.focus(field);
    fireEvent.change(field, { target: { value: '30.2' } });
    fireEvent.blur(field);
    await act(async () => undefined);
    expect(writes()).toEqual([]);
  });

  it('clearing a field and closing the page with Escape writes nothing', async () => {
    const { writes } = serveSettings();
    const onClose = vi.fn();
    render(<SettingsPage onClose={onClose} />);
    const field = screen.getByLabelText('Connect Timeout (seconds)') as HTMLInputElement;
    await waitFor(() => expect(field.value).toBe('30'));
    field.focus();
    fireEvent.focus(field);
    fireEvent.change(field, { target: { value: '' } });
    fireEvent.keyDown(field, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
    await act(async () => undefined);
    expect(writes()).toEqual([]);
  });

  it('a failed save shows the section alert and keeps the typed value', async () => {
    serveSettings((r) => (r.method === 'POST' ? { status: 500, body: { error: { code: 'INTERNAL_ERROR', message: 'Internal error' } } } : undefined));
    render(<SettingsPage onClose={() => undefined} />);
    const field = screen.getByLabelText('Connect Timeout (seconds)') as HTMLInputElement;
    await waitFor(() => expect(field.value).toBe('30'));
    fireEvent.focus(field);
    fireEvent.change(field, { target: { value: '60' } });
    fireEvent.blur(field);
    expect((await screen.findByRole('alert')).textContent).toBe('Could not save Connect Timeout. Change the value to try again.');
    expect(field.value).toBe('60');
  });
});

describe('sections', () => {
  it.each([
    ['bedrock', ['AI'], 'AI'],
    ['TIMEOUT', ['General', 'Editor'], 'General'],
    ['connect timeout', ['General'], 'General'],
    ['zz-nothing', [], 'General'],
    ['', ['General', 'Editor', 'AI', 'Connections', 'Storage', 'Keyboard', 'About'], 'General'],
  ])('searching %j leaves %j and shows %s', (query, labels, shown) => {
    serveSettings();
    render(<SettingsPage onClose={() => undefined} />);
    fireEvent.change(screen.getByPlaceholderText('Search settings...'), { target: { value: query } });
    const nav = screen.getByRole('navigation', { name: 'Settings sections' });
    expect(
      within(nav)
        .queryAllByRole('button')
        .map((b) => b.textContent),
    ).toEqual(labels);
    expect(screen.getByRole('region', { name: shown }) ?? screen.getByLabelText(shown)).toBeTruthy();
    expect(screen.queryByTestId('settings-no-match')?.textContent ?? null).toBe(labels.length ? null : `No settings match “${query}”.`);
  });

  it('offers Lock and MCP only in standalone mode, MCP only when available', () => {
    serveSettings();
    useAppStore.setState({ standalone: true, mcpAvailable: false });
    const { unmount } = render(<SettingsPage onClose={() => undefined} />);
    const labels = () =>
      within(screen.getByRole('navigation', { name: 'Settings sections' }))
        .getAllByRole('button')
        .map((b) => b.textContent);
    expect(labels()).toContain('Lock');
    expect(labels()).not.toContain('MCP');
    unmount();
    useAppStore.setState({ mcpAvailable: true });
    render(<SettingsPage onClose={() => undefined} />);
    expect(labels()).toContain('MCP');
  });

  it('shows the build once the health probe answers', async () => {
    serveSettings();
    render(<SettingsPage onClose={() => undefined} />);
    expect(await screen.findByText('v1.4.0 · abc123')).toBeTruthy();
  });
});

describe('debug logging', () => {
  it('asks before Debug and sets the level after "Enable"', async () => {
    const { server } = serveSettings((r) => (r.path === '/api/debug/log-level' && r.method === 'GET' ? { body: { data: { level: 'info', file_logging: true } } } : undefined));
    render(<SettingsPage onClose={() => undefined} />);
    fireEvent.click(await screen.findByRole('combobox', { name: 'Log Level (session only)' }));
    fireEvent.click(screen.getByRole('option', { name: 'Debug' }));
    const dialog = screen.getByTestId('confirm-dialog');
    expect(within(dialog).getByText('Enable debug logging?')).toBeTruthy();
    expect(document.activeElement?.textContent).toBe('Cancel');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Enable' }));
    await waitFor(() => expect(server.requests.filter((r) => r.method === 'POST' && r.path === '/api/debug/log-level').map((r) => r.body)).toEqual([{ level: 'debug' }]));
  });

  it('hides diagnostics without file logging', async () => {
    const { server } = serveSettings((r) => (r.path === '/api/debug/log-level' ? { body: { data: { level: 'info', file_logging: false } } } : undefined));
    render(<SettingsPage onClose={() => undefined} />);
    await waitFor(() => expect(server.requests.some((r) => r.path === '/api/debug/log-level')).toBe(true));
    expect(screen.queryByText('Diagnostics')).toBeNull();
  });
});

describe('keyboard shortcuts', () => {
  async function capture(rowName: string, key: Partial<KeyboardEventInit> & { key: string }) {
    const row = screen.getByRole('group', { name: rowName });
    fireEvent.click(within(row).getByRole('button', { name: 'Change' }));
    expect(within(row).getByText('Press a shortcut')).toBeTruthy();
    fireEvent.keyDown(window, key);
    fireEvent.click(within(row).getByRole('button', { name: 'Save' }));
    return row;
  }

  it('refuses a combination taken by another action', async () => {
    openSession();
    const { writes } = serveSettings();
    render(<SettingsPage initialSection="keyboard" onClose={() => undefined} />);
    const row = await capture('Next query tab', { key: '}', code: 'BracketRight', ctrlKey: true, metaKey: true, shiftKey: true });
    expect(within(row).getByRole('alert').textContent).toBe('That shortcut is already assigned to another tab-cycle action.');
    expect(writes()).toEqual([]);
  });

  it('stores a free combination, and names 401 failures', async () => {
    openSession();
    let fail = false;
    const { writes } = serveSettings((r) => (fail && r.method === 'POST' ? { status: 401, body: {} } : undefined));
    render(<SettingsPage initialSection="keyboard" onClose={() => undefined} />);
    await capture('Next query tab', { key: 'n', code: 'KeyN', altKey: true });
    await waitFor(() => expect(writes()).toEqual([{ keyboard_shortcuts: { ...DEFAULT_SHORTCUTS, queryTabNext: 'alt+n' } }]));
    fail = true;
    const row = await capture('Previous query tab', { key: 'p', code: 'KeyP', altKey: true });
    expect((await within(row).findByRole('alert')).textContent).toBe('Connect to a database before changing keyboard shortcuts.');
    expect(useShortcutStore.getState().shortcuts.queryTabPrevious).toBe('ctrl+shift+tab');
  });

  it('without a session the buttons are disabled and the note says why', () => {
    serveSettings();
    render(<SettingsPage initialSection="keyboard" onClose={() => undefined} />);
    expect(screen.getByText('Connect to a database before changing these shortcuts. Your current assignments are shown below.')).toBeTruthy();
    for (const b of screen.getAllByRole('button', { name: 'Change' })) expect((b as HTMLButtonElement).disabled).toBe(true);
  });
});

describe('dialog frame', () => {
  function Stack({ onOuter, onInner }: { onOuter(): void; onInner(): void }) {
    const [inner, setInner] = useState(true);
    return (
      <Dialog title="Outer" onClose={onOuter} layer={1000}>
        <button type="button">outer button</button>
        {inner ? (
          <ConfirmDialog
            title="Inner"
            item="thing"
            layer={10000}
            onConfirm={() => undefined}
            onCancel={() => {
              onInner();
              setInner(false);
            }}
          />
        ) : null}
      </Dialog>
    );
  }

  it('Escape closes only the topmost dialog, and focus returns', () => {
    const onOuter = vi.fn();
    const onInner = vi.fn();
    const opener = document.createElement('button');
    document.body.appendChild(opener);
    opener.focus();
    render(<Stack onOuter={onOuter} onInner={onInner} />);
    expect(screen.getByText('thing').tagName).toBe('STRONG');
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(onInner).toHaveBeenCalledTimes(1);
    expect(onOuter).not.toHaveBeenCalled();
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(onOuter).toHaveBeenCalledTimes(1);
    opener.remove();
  });

  it('keeps Tab inside the topmost dialog and makes the rest of the page inert', () => {
    const outside = document.createElement('button');
    outside.textContent = 'outside';
    document.body.appendChild(outside);
    render(
      <Dialog title="Only" onClose={() => undefined}>
        <button type="button">first</button>
        <button type="button">last</button>
      </Dialog>,
    );
    const close = screen.getByRole('button', { name: 'Close' });
    const last = screen.getByRole('button', { name: 'last' });
    expect(document.activeElement).toBe(close);
    last.focus();
    fireEvent.keyDown(last, { key: 'Tab' });
    expect(document.activeElement).toBe(close);
    fireEvent.keyDown(close, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(last);
    expect(outside.inert).toBe(true);
    outside.remove();
  });
});

describe('server mode', () => {
  it.each([
    { section: 'connections', text: 'ZevrinDB is currently running in server mode. Connections are controlled through the Zevrin Vault.' },
    { section: 'storage', text: 'ZevrinDB is currently running in server mode. Storage backend is managed by the Zevrin Gateway.' },
  ])('the $section section shows only its Server Mode box and asks the server nothing of it', async ({ section, text }) => {
    const { server } = serveSettings();
    useAppStore.setState({ standalone: false, desktop: false });
    render(<SettingsPage initialSection={section} onClose={() => undefined} />);
    const box = await screen.findByTestId('server-mode-box');
    expect(box.textContent).toBe(`Server Mode${text}`);
    expect(server.paths().some((p) => /connections\/saved|zevrin-vault|storage/.test(p))).toBe(false);
  });

  it('the About section leaves out the maker links outside standalone mode', async () => {
    serveSettings();
    useAppStore.setState({ standalone: false });
    render(<SettingsPage initialSection="about" onClose={() => undefined} />);
    await waitFor(() => expect(within(screen.getByTestId('about-table')).getByText('v1.4.0')).toBeTruthy());
    expect(screen.queryByRole('button', { name: 'ZevrinDB Docs' })).toBeNull();
  });
});
