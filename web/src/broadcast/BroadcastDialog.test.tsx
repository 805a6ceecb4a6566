import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { api } from '../api/operations';
import { useAppStore } from '../stores/app';
import { buildConnection, useConnectionStore } from '../stores/connection';
import { BroadcastDialog } from './BroadcastDialog';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const conn = (type: string, host: string, db: string, id: string | null, tag = `manual:${id}`) =>
  buildConnection({ database_type: type, host, database: db, schemas: [] }, tag, { connectionId: id });

const savedList = [
  { id: 's1', name: 'Stored', database_type: 'postgres', host: 'h1', database: 'd1', has_password: true },
  { id: 's2', name: 'Typed <i>', database_type: 'postgres', host: '', database: 'd2', has_password: false },
  { id: 's3', name: 'Maria', database_type: 'mysql', host: 'm', database: 'x', has_password: true },
  { id: 's5', name: 'Already open', database_type: 'postgres', host: 'o', database: 'z', has_password: true },
];

describe('Run on Multiple Connections', () => {
  beforeEach(() => {
    useAppStore.setState({ standalone: true });
    const active = conn('postgres', 'pg1', 'a', 'c1');
    useConnectionStore.setState({
      session: active,
      connections: [active, conn('POSTGRES', 'pg2', 'b', 'c2'), conn('postgres', 'pg3', 'c', null), conn('mysql', 'my', 'm', 'c4'), conn('postgres', 'o', 'z', 'c5', 'saved:s5')],
    });
    vi.spyOn(api, 'listPublicSavedConnections').mockResolvedValue(savedList);
  });

  it('lists targets with their notes and runs with the typed password', async () => {
    const onRun = vi.fn();
    render(<BroadcastDialog sql="SELECT 1" onRun={onRun} onClose={() => undefined} />);
    await screen.findByText('Saved connections (not open)');
    expect(screen.getByText('3 targets selected')).toBeTruthy();
    expect(screen.getByText(/reopen this connection to include it in a broadcast/)).toBeTruthy();
    expect(screen.getAllByText(/different database type \(broadcast targets must be postgres\)/)).toHaveLength(2);
    expect(screen.queryByText('Already open')).toBeNull();
    const boxes = screen.getAllByRole('checkbox') as HTMLInputElement[];
    expect(boxes.map((b) => b.disabled)).toEqual([false, false, true, true, false, false, false, true]);

    fireEvent.click(screen.getByLabelText(/^Typed <i>/));
    expect(screen.getByText('local · d2', { exact: false })).toBeTruthy();
    const field = screen.getByLabelText('Password for Typed <i>');
    fireEvent.change(field, { target: { value: 'secret' } });
    fireEvent.click(screen.getByLabelText(/^Stored/));
    expect(screen.getByText('5 targets selected')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Run on 5 connections' }));
    expect(onRun).toHaveBeenCalledTimes(1);
    const choice = onRun.mock.calls[0][0];
    expect(choice.openIds).toEqual(['c1', 'c2', 'c5']);
    expect(choice.saved.map((t: { saved: { id: string }; password?: string }) => [t.saved.id, t.password])).toEqual([
      ['s1', undefined],
      ['s2', 'secret'],
    ]);
  });

  it('Deselect all forgets typed passwords and a blank statement cannot run', async () => {
    render(<BroadcastDialog sql="  " onRun={() => undefined} onClose={() => undefined} />);
    await screen.findByText('Saved connections (not open)');
    expect(screen.getByText('— empty —')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Run on 3 connections' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByLabelText(/^Typed <i>/));
    fireEvent.change(screen.getByLabelText('Password for Typed <i>'), { target: { value: 'secret' } });
    fireEvent.click(screen.getByRole('button', { name: 'Deselect all' }));
    expect(screen.getByText('0 targets selected')).toBeTruthy();
    fireEvent.click(screen.getByLabelText(/^Typed <i>/));
    expect((screen.getByLabelText('Password for Typed <i>') as HTMLInputElement).value).toBe('');
    fireEvent.click(screen.getByRole('button', { name: 'Select all open' }));
    expect(screen.getByText('4 targets selected')).toBeTruthy();
  });

  it('disables a saved connection that needs an Entra token', async () => {
    const active = conn('mssql', 'sql1', 'a', 'c1');
    useConnectionStore.setState({ session: active, connections: [active] });
    vi.spyOn(api, 'listPublicSavedConnections').mockResolvedValue([
      { id: 'e1', name: 'Entra', database_type: 'mssql', host: 'e', database: 'y', advanced_options: { auth_mode: 'aad_token' } },
    ]);
    render(<BroadcastDialog sql="SELECT 1" onRun={() => undefined} onClose={() => undefined} />);
    await screen.findByText(/requires Microsoft Entra sign-in; connect it from the sidebar first/);
    expect((screen.getByLabelText(/^Entra/) as HTMLInputElement).disabled).toBe(true);
  });

  it('says so when nothing is open', async () => {
    useConnectionStore.setState({ connections: [] });
    render(<BroadcastDialog sql="SELECT 1" onRun={() => undefined} onClose={() => undefined} />);
    expect(screen.getByText('No open connections.')).toBeTruthy();
    await waitFor(() => expect(screen.getByText('Saved connections (not open)')).toBeTruthy());
  });
});
