import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ConfirmQueryDialog } from './ConfirmQueryDialog';
import type { PendingConfirm } from './execution';

afterEach(cleanup);

const pending = (ops: string[]): PendingConfirm => ({
  sql: 'x',
  formatted: '-- Statement 1:\nDELETE FROM t',
  aggregateOps: ops,
  tokens: {},
  priorResults: [],
  tabId: 't',
  heldPosition: 0,
});

describe('Confirm Query', () => {
  it.each([
    { ops: ['NON_READ_ONLY'], button: 'Run query', text: 'May modify data' },
    { ops: ['DROP'], button: 'Execute all', text: 'Drops a database object' },
    { ops: ['NON_READ_ONLY', 'DELETE_WITHOUT_WHERE'], button: 'Execute all', text: 'May modify data, Deletes all rows (no WHERE clause)' },
    { ops: ['SOMETHING_NEW'], button: 'Execute all', text: 'something new' },
  ])('$ops confirms with "$button"', ({ ops, button, text }) => {
    const onConfirm = vi.fn();
    render(<ConfirmQueryDialog pending={pending(ops)} running={false} onConfirm={onConfirm} onCancel={() => undefined} />);
    expect(screen.getByText(text)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: button }));
    expect(onConfirm).toHaveBeenCalledTimes(1);
  });

  it('cannot confirm while a run is in progress; Escape cancels', () => {
    const onCancel = vi.fn();
    render(<ConfirmQueryDialog pending={pending(['DROP'])} running onConfirm={() => undefined} onCancel={onCancel} />);
    expect((screen.getByRole('button', { name: 'Execute all' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    expect(onCancel).toHaveBeenCalled();
  });
});
