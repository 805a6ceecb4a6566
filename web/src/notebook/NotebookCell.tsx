// One notebook cell: its header (type, Run or Cancel, remove), the SQL editor
// with its result a page at a time, or the markdown view that edits on click.
import { useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from 'react';
import { ResultGrid } from '../grid/ResultGrid';
import { Editor } from '../query/Editor';
import type { ExecutionResult } from '../query/queryTabs';
import { durationText, plural } from '../query/durations';
import { useConnectionStore } from '../stores/connection';
import { useThemeStore } from '../stores/theme';
import { indentText, renderMarkdown } from './markdown';
import type { Cell } from './model';

export interface RunState {
  executing: boolean;
  result: ExecutionResult | null;
  error: string | null;
  shown: number;
}

interface CellProps {
  cell: Cell;
  index: number;
  // Added by the user just now: it opens for typing.
  added: boolean;
  run: RunState;
  onChange(text: string): void;
  onRemove(): void;
  onRun(): void;
  onCancel(): void;
  onMore(): void;
}

export function CellView({ cell, index, added, run, onChange, onRemove, onRun, onCancel, onMore }: CellProps) {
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
        <MarkdownCell content={cell.content} startEditing={added} onChange={onChange} />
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

function MarkdownCell({ content, startEditing, onChange }: { content: string; startEditing: boolean; onChange(text: string): void }) {
  const [editing, setEditing] = useState(startEditing);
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
