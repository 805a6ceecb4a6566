import { describe, expect, it } from 'vitest';
import { defaultTitle, notebookFromStored, storedCells } from './model';

describe('stored notebook', () => {
  it.each([
    ['no cells', { title: 'Old', cells: [] }],
    ['cells not a list', { title: 'Old', cells: 'x' }],
    ['not an object', 'text'],
    ['null', null],
  ])('%s keeps the defaults', (_n, answer) => {
    expect(notebookFromStored(answer)).toBeNull();
  });

  it('reads cells, giving ids to those without and round-trips the stored form', () => {
    const doc = notebookFromStored({
      title: 'Notes',
      cells: [
        { id: 'cell-1-1', cell_type: 'sql', content: 'SELECT 1' },
        { cell_type: 'markdown', content: '# hi' },
      ],
    })!;
    expect(doc.title).toBe('Notes');
    expect(doc.cells[1].id).toMatch(/^cell-\d+-\d+$/);
    expect(storedCells(doc.cells)).toEqual([
      { id: 'cell-1-1', cell_type: 'sql', content: 'SELECT 1' },
      { id: doc.cells[1].id, cell_type: 'markdown', content: '# hi' },
    ]);
  });

  it('titles a new notebook with the long date', () => {
    expect(defaultTitle(new Date(2024, 4, 1))).toContain('2024');
  });
});
