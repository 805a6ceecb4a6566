import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import type { QueryAction } from './chatStore';
import { ConfirmCard } from './ConfirmCard';

const action = (over: Partial<QueryAction> = {}): QueryAction => ({
  type: 'confirm_pending',
  sql: 'UPDATE t SET a = 1',
  dangers: ['NON_READ_ONLY'],
  confirmationId: 'c-1',
  canAllowWritesForPanel: true,
  isReadOnly: false,
  ...over,
});

describe('the approval card', () => {
  it.each([
    ['a pure review', { dangers: ['REVIEW_REQUESTED'] }, 'Review Query', false],
    ['a read-only statement with side effects', { dangers: ['PG_SLEEP'], isReadOnly: true, canAllowWritesForPanel: false }, 'Confirm Query With Side Effects', false],
    ['a write', {}, 'Confirm Data-Altering Query', true],
    ['a write under review of every query', { dangers: ['REVIEW_REQUESTED', 'NON_READ_ONLY'] }, 'Confirm Data-Altering Query', true],
  ])('%s is titled "%s"', (_n, over, title, offersWrites) => {
    render(<ConfirmCard action={action(over)} onDecide={() => undefined} />);
    expect(screen.getByRole('alert').textContent).toBe(title);
    expect(!!screen.queryByRole('button', { name: 'Execute and allow writes' })).toBe(offersWrites);
  });

  it('shows the danger lines and the statement as text', () => {
    render(<ConfirmCard action={action({ sql: "SELECT '<script>x</script>'", dangers: ['REVIEW_REQUESTED', 'DELETE_WITHOUT_WHERE'] })} onDecide={() => undefined} />);
    expect(screen.getByText('Review requested — review all queries is enabled')).toBeTruthy();
    expect(screen.getByText('Deletes all rows (no WHERE clause)')).toBeTruthy();
    expect(screen.getByRole('region', { name: 'Query awaiting approval' }).textContent).toBe("SELECT '<script>x</script>'");
    expect(document.querySelector('script')).toBeNull();
  });

  it('allows writes only through the dialog, and Escape denies', () => {
    const decide = vi.fn();
    const { container } = render(<ConfirmCard action={action()} onDecide={decide} />);
    fireEvent.click(screen.getByRole('button', { name: 'Execute and allow writes' }));
    expect(screen.getByText('Allow ZevrinAI writes?')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(decide).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Execute and allow writes' }));
    fireEvent.click(screen.getByRole('button', { name: 'Allow and execute' }));
    expect(decide).toHaveBeenLastCalledWith(true, true);
    fireEvent.keyDown(container.firstChild as Element, { key: 'Escape' });
    expect(decide).toHaveBeenLastCalledWith(false, false);
  });
});
