// Notebook cells and their stored form in the workspace record.
export type CellType = 'sql' | 'markdown';

export interface Cell {
  id: string;
  type: CellType;
  content: string;
}

export interface NotebookDoc {
  title: string;
  cells: Cell[];
}

let counter = 0;
export const newCellId = () => `cell-${++counter}-${Date.now()}`;
export const newCell = (type: CellType): Cell => ({ id: newCellId(), type, content: '' });

export const defaultTitle = (now = new Date()) => now.toLocaleDateString(undefined, { weekday: 'long', year: 'numeric', month: 'long', day: 'numeric' });

export const defaultNotebook = (): NotebookDoc => ({ title: defaultTitle(), cells: [newCell('sql')] });

// A stored notebook with at least one cell replaces the defaults.
export function notebookFromStored(answer: unknown): NotebookDoc | null {
  if (!answer || typeof answer !== 'object') return null;
  const a = answer as Record<string, unknown>;
  const raw = Array.isArray(a.cells) ? a.cells.filter((c) => c && typeof c === 'object') : [];
  if (raw.length === 0) return null;
  const cells = raw.map((c) => {
    const r = c as Record<string, unknown>;
    return {
      id: typeof r.id === 'string' && r.id ? r.id : newCellId(),
      type: (r.cell_type === 'markdown' ? 'markdown' : 'sql') as CellType,
      content: typeof r.content === 'string' ? r.content : '',
    };
  });
  return { title: typeof a.title === 'string' ? a.title : defaultTitle(), cells };
}

export const storedCells = (cells: Cell[]) => cells.map((c) => ({ id: c.id, cell_type: c.type, content: c.content }));
