import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { DocumentTree, DocumentViewer, valueText } from './DocumentViewer';

afterEach(cleanup);

describe('document tree', () => {
  it.each([
    [null, 'null'],
    [true, 'true'],
    [42, '42'],
    ['a', '"a"'],
    [[], '[]'],
    [{}, '{}'],
    [[1, 2, 3], '[3 items]'],
    [[1], '[1 item]'],
    [{ a: 1 }, '{…}'],
  ])('closed text of %j is %s', (value, text) => expect(valueText(value)).toBe(text));

  it('opens the top level, keeps deeper levels closed and expands on click', () => {
    const doc = { name: '<b>bold</b>', nested: { inner: 'deep' }, list: [1, 2], none: [], empty: {} };
    const { container } = render(<DocumentTree doc={doc} />);
    const text = container.textContent ?? '';
    for (const part of ['"name": "<b>bold</b>"', '"nested": {…}', '"list": [2 items]', '"none": []', '"empty": {}']) expect(text).toContain(part);
    expect(container.querySelector('b')).toBeNull();
    expect(text).not.toContain('deep');
    fireEvent.click(screen.getAllByRole('button', { name: 'Expand object' })[0]);
    expect(container.textContent).toContain('"inner": "deep"');
    expect(screen.getAllByRole('button', { name: 'Collapse object' })).toHaveLength(2);
  });

  it.each([
    ['document', 'No documents returned.'],
    ['item', 'No items returned.'],
  ])('empty %s list', (word, text) => {
    render(<DocumentViewer documents={[]} word={word} />);
    expect(screen.getByText(text)).toBeTruthy();
  });

  it('heads the list with count, duration and truncation', () => {
    render(<DocumentViewer documents={[{ a: 1 }]} word="item" durationMs={12} truncated />);
    expect(screen.getByText('1 item · 12ms · Truncated')).toBeTruthy();
  });
});
