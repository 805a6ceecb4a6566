import { fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it } from 'vitest';
import { ComboBox, placeList, type ComboOption } from './ComboBox';
import { Dialog } from './Dialog';

const OPTIONS: ComboOption[] = [
  { value: 'a', label: 'Alpha', group: 'First' },
  { value: 'b', label: 'Beta', group: 'First' },
  { value: 'c', label: 'Gamma', group: 'Second' },
  { value: 'd', label: 'Delta', group: 'Second' },
];

function Harness({ initial = 'c', freeText = false, keepOrder = false }: { initial?: string; freeText?: boolean; keepOrder?: boolean }) {
  const [value, setValue] = useState(initial);
  return (
    <>
      <ComboBox label="Pick" value={value} options={OPTIONS} onChange={setValue} freeText={freeText} keepOrder={keepOrder} />
      <output data-testid="value">{value}</output>
    </>
  );
}

const labels = () => screen.queryAllByRole('option').map((o) => o.textContent);
const highlighted = () => document.querySelector('.zdb-combo-active')?.textContent;

describe('combo box', () => {
  it('shows the selected option first unless the order is kept', () => {
    const { unmount } = render(<Harness />);
    fireEvent.click(screen.getByRole('combobox'));
    expect(labels()).toEqual(['Gamma', 'Alpha', 'Beta', 'Delta']);
    unmount();
    render(<Harness keepOrder />);
    fireEvent.click(screen.getByRole('combobox'));
    expect(labels()).toEqual(['Alpha', 'Beta', 'Gamma', 'Delta']);
    expect(screen.getAllByText(/First|Second/).map((e) => e.textContent)).toEqual(['First', 'Second']);
  });

  it.each([
    [['ArrowDown'], 'Alpha'],
    [['ArrowUp'], 'Delta'],
    [['ArrowDown', 'ArrowDown', 'ArrowDown'], 'Gamma'],
    [['ArrowDown', 'End', 'ArrowDown'], 'Delta'],
    [['ArrowUp', 'Home', 'ArrowUp'], 'Alpha'],
  ])('keys %j highlight %s', (keys, expected) => {
    render(<Harness initial="" keepOrder />);
    const box = screen.getByRole('combobox');
    for (const key of keys) fireEvent.keyDown(box, { key });
    expect(highlighted()).toBe(expected);
  });

  it('Enter chooses, Escape closes without choosing and keeps focus on the field', () => {
    render(<Harness initial="" keepOrder />);
    const box = screen.getByRole('combobox');
    box.focus();
    fireEvent.keyDown(box, { key: 'ArrowDown' });
    fireEvent.keyDown(box, { key: 'ArrowDown' });
    fireEvent.keyDown(box, { key: 'Enter' });
    expect(screen.getByTestId('value').textContent).toBe('b');
    expect(labels()).toEqual([]);
    fireEvent.keyDown(box, { key: 'ArrowDown' });
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(labels()).toEqual([]);
    expect(document.activeElement).toBe(box);
    expect(screen.getByTestId('value').textContent).toBe('b');
  });

  it('free text sets the value at once and filters by label or value', () => {
    render(<Harness initial="" freeText />);
    const box = screen.getByRole('combobox') as HTMLInputElement;
    fireEvent.change(box, { target: { value: 'ta' } });
    expect(screen.getByTestId('value').textContent).toBe('ta');
    expect(labels()).toEqual(['Beta', 'Delta']);
    fireEvent.change(box, { target: { value: 'C' } });
    expect(labels()).toEqual(['Gamma']);
  });

  it('inside a modal dialog the list stays usable each time it opens', () => {
    render(
      <Dialog title="Settings" onClose={() => undefined}>
        <Harness keepOrder />
      </Dialog>,
    );
    for (const choice of ['Beta', 'Delta', 'Alpha']) {
      fireEvent.click(screen.getByRole('combobox'));
      const list = screen.getByRole('listbox');
      expect(list.inert).not.toBe(true);
      fireEvent.click(screen.getByRole('option', { name: choice }));
      expect(screen.getByTestId('value').textContent).toBe(choice.toLowerCase()[0]);
    }
  });

  it('a click outside closes the list', () => {
    render(<Harness />);
    fireEvent.click(screen.getByRole('combobox'));
    fireEvent.mouseDown(document.body);
    expect(labels()).toEqual([]);
  });

  it.each([
    [{ top: 100, bottom: 130 }, 800, 'below'],
    [{ top: 600, bottom: 630 }, 700, 'above'],
    [{ top: 60, bottom: 90 }, 200, 'below'],
  ])('a field at %j in a %s px window opens the list %s', (box, height, where) => {
    const rect = { ...box, left: 10, width: 100, right: 110, height: box.bottom - box.top, x: 10, y: box.top, toJSON: () => ({}) } as DOMRect;
    const placed = placeList(rect, height);
    if (where === 'below') {
      expect(placed.top).toBe(box.bottom + 4);
      expect(placed.maxHeight).toBe(height - box.bottom - 16);
    } else {
      expect(placed.top + placed.maxHeight).toBe(box.top - 4);
      expect(placed.maxHeight).toBe(box.top - 16);
    }
  });
});
