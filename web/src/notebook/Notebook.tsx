// The Notebook tab: SQL and notes cells kept as the workspace's "default"
// scratchpad of the connection this notebook belongs to.
import { useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from 'react';
import { errorMessage, isAbort } from '../api/errors';
import { api } from '../api/operations';
import { ResultGrid } from '../grid/ResultGrid';
import { Editor } from '../query/Editor';
import { isDdl } from '../query/execution';
import type { ExecutionResult } from '../query/queryTabs';
import { durationText, plural } from '../query/durations';
import { useConnectionStore } from '../stores/connection';
import { useThemeStore } from '../stores/theme';
import { defaultNotebook, newCell, notebookFromStored, storedCells, type Cell, type CellType, type NotebookDoc } from './model';
import { indentText, renderMarkdown } from './markdown';
import './notebook.css';

export const NOTEBOOK_SAVE_DELAY_MS = 2000;
export const PAD_ID = 'default';
const PAGE = 200;

interface RunState {
  executing: boolean;
  result: ExecutionResult | null;
  error: string | null;
  shown: number;
}

const idleRun = (): RunState => ({ executing: false, result: null, error: null, shown: PAGE });

export function Notebook({ connectionId }: { connectionId: string | null }) {
  const [doc, setDoc] = useState<NotebookDoc>(defaultNotebook);
  const [loaded, setLoaded] = useState(false);
  const [runs, setRuns] = useState<Record<string, RunState>>({});
  const controllers = useRef(new Map<string, AbortController>());
  const pending = useRef<ReturnType<typeof setTimeout> | null>(null);
  const latest = useRef(doc);
  const dirty = useRef(false);
  latest.current = doc;

  useEffect(() => {
    let live = true;
    (async () => {
      try {
        const stored = notebookFromStored(await api.getScratchpad(PAD_ID, connectionId));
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

  const setCell = (id: string, content: string) =>
    change({ ...latest.current, cells: latest.current.cells.map((c) => (c.id === id ? { ...c, content } : c)) });
  const addCell = (type: CellType) => change({ ...latest.current, cells: [...latest.current.cells, newCell(type)] });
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
      <input
        className="zdb-notebook-title"
        aria-label="Notebook title"
        value={doc.title}
        onChange={(e) => change({ ...latest.current, title: e.target.value })}
      />
      {doc.cells.map((cell, i) => (
        <CellView
          key={cell.id}
          cell={cell}
          index={i}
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

interface CellProps {
  cell: Cell;
  index: number;
  run: RunState;
  onChange(text: string): void;
  onRemove(): void;
  onRun(): void;
  onCancel(): void;
  onMore(): void;
}

function CellView({ cell, index, run, onChange, onRemove, onRun, onCancel, onMore }: CellProps) {
  const session = useConnectionStore((s) => s.session);
  const dark = useThemeStore((t) => t.isDark());
  const onKey = (e: ReactKeyboardEvent) => {
    if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      e.stopPropagation();
      onRun();
    }
  };
  return (
    <section className="zdb-cell" data-testid="notebook-cell" data-cell-type={cell.type}>
      <header className="zdb-row">
        <span className="zdb-cell-type">{cell.type.toUpperCase()}</span>
        <span className="zdb-muted">Cell {index + 1}</span>
        <span className="zdb-spacer" />
        {cell.type === 'sql' ? (
          run.executing ? (
            <button type="button" onClick={onCancel}>
              ■ Cancel
            </button>
          ) : (
            <button type="button" onClick={onRun}>
              ▶ Run
            </button>
          )
        ) : null}
        <button type="button" title="Remove cell" aria-label="Remove cell" onClick={onRemove}>
          ×
        </button>
      </header>
      {cell.type === 'sql' ? (
        <>
          <div className="zdb-cell-editor" onKeyDownCapture={onKey}>
            <Editor
              docId={cell.id}
              initial={cell.content}
              databaseType={session?.databaseType ?? ''}
              currentSchema={session?.currentSchema ?? null}
              dark={dark}
              onChange={onChange}
              onOpen={() => undefined}
              onSave={() => undefined}
            />
          </div>
          <CellResult run={run} onMore={onMore} />
        </>
      ) : (
        <MarkdownCell content={cell.content} onChange={onChange} />
      )}
    </section>
  );
}

function CellResult({ run, onMore }: { run: RunState; onMore(): void }) {
  if (run.error) {
    return (
      <div className="zdb-cell-error" role="alert">
        {run.error}
      </div>
    );
  }
  const res = run.result;
  if (!res) return null;
  const ms = durationText(res.execution_time_ms ?? 0);
  if (res.type === 'affected') {
    return <div className="zdb-cell-footer">{`${String(res.affected_rows ?? 0)} row(s) affected • ${ms}`}</div>;
  }
  if (res.type !== 'rows') return null;
  const rows = res.rows ?? [];
  const shown = Math.min(run.shown, rows.length);
  return (
    <div className="zdb-cell-result" data-testid="notebook-result">
      <ResultGrid
        columns={(res.columns ?? []).map((c) => ({ name: c.name, dataType: c.data_type, isPrimaryKey: c.is_primary_key }))}
        rows={rows.slice(0, shown)}
        height={Math.min(320, 34 + 26 * Math.max(1, shown))}
      />
      {shown < rows.length ? (
        <button type="button" className="zdb-link" onClick={onMore}>
          {`Showing ${shown} of ${rows.length} rows — load more`}
        </button>
      ) : null}
      <div className="zdb-cell-footer">{`${plural(rows.length, 'row')} • ${ms}`}</div>
    </div>
  );
}

function MarkdownCell({ content, onChange }: { content: string; onChange(text: string): void }) {
  const [editing, setEditing] = useState(false);
  const area = useRef<HTMLTextAreaElement>(null);
  const caret = useRef<{ start: number; end: number } | null>(null);

  useEffect(() => {
    if (editing) area.current?.focus();
  }, [editing]);
  useEffect(() => {
    if (caret.current && area.current) {
      area.current.setSelectionRange(caret.current.start, caret.current.end);
      caret.current = null;
    }
  });

  if (!editing) {
    return content ? (
      <div
        className="zdb-md"
        data-testid="markdown-view"
        onClick={() => setEditing(true)}
        // Escaped before any markup is added; see renderMarkdown.
        dangerouslySetInnerHTML={{ __html: renderMarkdown(content) }}
      />
    ) : (
      <div className="zdb-md zdb-muted" data-testid="markdown-view" onClick={() => setEditing(true)}>
        Click to edit...
      </div>
    );
  }
  return (
    <textarea
      ref={area}
      className="zdb-md-edit"
      aria-label="Markdown"
      placeholder="**Bold**, *italic*, `code`, - bullets, 1. numbers, # headers"
      value={content}
      onChange={(e) => onChange(e.target.value)}
      onBlur={() => {
        if (document.hasFocus()) setEditing(false);
      }}
      onKeyDown={(e) => {
        if (e.key !== 'Tab') return;
        e.preventDefault();
        const t = e.currentTarget;
        const edit = indentText(t.value, t.selectionStart, t.selectionEnd, e.shiftKey);
        caret.current = { start: edit.start, end: edit.end };
        onChange(edit.text);
      }}
    />
  );
}
