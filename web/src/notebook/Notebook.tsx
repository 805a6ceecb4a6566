// The Notebook tab: SQL and notes cells kept as the workspace's "default"
// scratchpad of the connection this notebook belongs to.
import { useEffect, useRef, useState } from 'react';
import { errorMessage, isAbort } from '../api/errors';
import { api } from '../api/operations';
import { isDdl } from '../query/execution';
import { useConnectionStore } from '../stores/connection';
import { defaultNotebook, newCell, notebookFromStored, storedCells, type Cell, type CellType, type NotebookDoc } from './model';
import { CellView, type RunState } from './NotebookCell';
import './notebook.css';

export const NOTEBOOK_SAVE_DELAY_MS = 2000;
export const PAD_ID = 'default';
const PAGE = 200;

const idleRun = (): RunState => ({ executing: false, result: null, error: null, shown: PAGE });

export function Notebook({ connectionId }: { connectionId: string | null }) {
  const [doc, setDoc] = useState<NotebookDoc>(defaultNotebook);
  const [loaded, setLoaded] = useState(false);
  const [runs, setRuns] = useState<Record<string, RunState>>({});
  // The cell just added takes the focus, so that typing goes into it.
  const [added, setAdded] = useState<string | null>(null);
  const controllers = useRef(new Map<string, AbortController>());
  const pending = useRef<ReturnType<typeof setTimeout> | null>(null);
  const latest = useRef(doc);
  const dirty = useRef(false);
  latest.current = doc;

  useEffect(() => {
    let live = true;
    (async () => {
      try {
        // Asked for only once listed: a notebook never saved is no failed request.
        const listed = await api.listScratchpads(connectionId);
        const stored = listed?.scratchpads?.some((p) => p.id === PAD_ID) ? notebookFromStored(await api.getScratchpad(PAD_ID, connectionId)) : null;
        if (live && stored) setDoc(stored);
      } catch {
        // the defaults stay
      }
      if (live) setLoaded(true);
    })();
    return () => {
      live = false;
    };
  }, [connectionId]);

  const write = (d: NotebookDoc) =>
    api.saveScratchpad(PAD_ID, d.title, storedCells(d.cells), connectionId).catch((err: unknown) => {
      console.warn('ZevrinDB: saving the notebook failed', errorMessage(err, 'unknown error'));
    });

  // A save still pending when this notebook goes (connection switch) is written for its own connection.
  useEffect(
    () => () => {
      if (pending.current) clearTimeout(pending.current);
      if (dirty.current) void write(latest.current);
      for (const c of controllers.current.values()) c.abort();
    },
    // The notebook is mounted per connection: the first render's write is its own.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [],
  );

  const change = (next: NotebookDoc) => {
    setDoc(next);
    if (!loaded) return;
    dirty.current = true;
    if (pending.current) clearTimeout(pending.current);
    pending.current = setTimeout(() => {
      pending.current = null;
      dirty.current = false;
      void write(latest.current);
    }, NOTEBOOK_SAVE_DELAY_MS);
  };

  const setCell = (id: string, content: string) => change({ ...latest.current, cells: latest.current.cells.map((c) => (c.id === id ? { ...c, content } : c)) });
  const addCell = (type: CellType) => {
    const cell = newCell(type);
    setAdded(cell.id);
    change({ ...latest.current, cells: [...latest.current.cells, cell] });
  };
  const removeCell = (id: string) => {
    controllers.current.get(id)?.abort();
    change({ ...latest.current, cells: latest.current.cells.filter((c) => c.id !== id) });
  };
  const patchRun = (id: string, p: Partial<RunState>) => setRuns((r) => ({ ...r, [id]: { ...(r[id] ?? idleRun()), ...p } }));

  const run = async (cell: Cell) => {
    const sql = cell.content;
    if (cell.type !== 'sql' || !sql.trim() || controllers.current.has(cell.id)) return;
    const controller = new AbortController();
    controllers.current.set(cell.id, controller);
    patchRun(cell.id, { executing: true, error: null });
    try {
      const result = await api.executeQuery(sql, controller.signal);
      patchRun(cell.id, { executing: false, result, shown: PAGE });
      if (isDdl(sql)) void useConnectionStore.getState().refreshSchema();
    } catch (err) {
      const aborted = controller.signal.aborted || isAbort(err);
      patchRun(cell.id, { executing: false, error: aborted ? 'Cancelled' : errorMessage(err, 'Query failed') });
    } finally {
      controllers.current.delete(cell.id);
    }
  };

  const cancel = (id: string) => controllers.current.get(id)?.abort();

  return (
    <div className="zdb-notebook" data-testid="notebook">
      <input className="zdb-notebook-title" aria-label="Notebook title" value={doc.title} onChange={(e) => change({ ...latest.current, title: e.target.value })} />
      {doc.cells.map((cell, i) => (
        <CellView
          key={cell.id}
          cell={cell}
          index={i}
          added={cell.id === added}
          run={runs[cell.id] ?? idleRun()}
          onChange={(text) => setCell(cell.id, text)}
          onRemove={() => removeCell(cell.id)}
          onRun={() => void run(cell)}
          onCancel={() => cancel(cell.id)}
          onMore={() => patchRun(cell.id, { shown: (runs[cell.id]?.shown ?? PAGE) + PAGE })}
        />
      ))}
      <div className="zdb-row zdb-notebook-add">
        <button type="button" onClick={() => addCell('sql')}>
          + SQL Cell
        </button>
        <button type="button" onClick={() => addCell('markdown')}>
          + Markdown Cell
        </button>
      </div>
    </div>
  );
}
