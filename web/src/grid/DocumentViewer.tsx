// Document results (MongoDB, DynamoDB): a header with Copy and Export JSON,
// then one collapsible tree per document.
import { useEffect, useRef, useState } from 'react';
import { JsonNumber, stringifyJson } from '../api/json';
import { durationText, plural } from '../query/durations';
import { copyText } from './clipboard';
import { downloadThroughStash } from './download';
import './documents.css';

type Container = unknown[] | Record<string, unknown>;

function isContainer(v: unknown): v is Container {
  return v !== null && typeof v === 'object' && !(v instanceof JsonNumber);
}

// The text of a leaf, or of a container shown closed.
export function valueText(v: unknown, open = false): string {
  if (v === null || v === undefined) return 'null';
  if (typeof v === 'string') return JSON.stringify(v);
  if (Array.isArray(v)) return v.length === 0 ? '[]' : open ? '[' : `[${plural(v.length, 'item')}]`;
  if (isContainer(v)) return Object.keys(v).length === 0 ? '{}' : open ? '{' : '{…}';
  return String(v);
}

function entriesOf(v: Container): Array<[string | null, unknown]> {
  return Array.isArray(v) ? v.map((x) => [null, x]) : Object.entries(v);
}

function Node({ name, value, depth }: { name: string | null; value: unknown; depth: number }) {
  const container = isContainer(value) && (Array.isArray(value) ? value.length > 0 : Object.keys(value).length > 0);
  const [open, setOpen] = useState(depth === 0);
  const kind = Array.isArray(value) ? 'array' : 'object';
  const label = name !== null ? <span className="zdb-doc-key">{`${JSON.stringify(name)}: `}</span> : null;
  if (!container) {
    return (
      <div className="zdb-doc-line">
        {label}
        <span className={`zdb-doc-value zdb-doc-${value === null ? 'null' : typeof value}`}>{valueText(value)}</span>
      </div>
    );
  }
  return (
    <div className="zdb-doc-node">
      <div className="zdb-doc-line">
        <button type="button" className="zdb-doc-toggle" aria-expanded={open} aria-label={`${open ? 'Collapse' : 'Expand'} ${kind}`} onClick={() => setOpen(!open)}>
          {open ? '▼' : '▶'}
        </button>
        {label}
        <span className="zdb-muted">{valueText(value, open)}</span>
      </div>
      {open ? (
        <div className="zdb-doc-children">
          {entriesOf(value as Container).map(([k, v], i) => (
            <Node key={k ?? i} name={k} value={v} depth={depth + 1} />
          ))}
          <div className="zdb-doc-line zdb-muted">{Array.isArray(value) ? ']' : '}'}</div>
        </div>
      ) : null}
    </div>
  );
}

export function DocumentTree({ doc }: { doc: unknown }) {
  return (
    <div className="zdb-doc-tree" data-testid="document-tree">
      <Node name={null} value={doc} depth={0} />
    </div>
  );
}

interface ViewerProps {
  documents: unknown[];
  shown?: number;
  word?: string;
  durationMs?: number;
  truncated?: boolean;
}

export function DocumentViewer({ documents, shown = documents.length, word = 'document', durationMs, truncated }: ViewerProps) {
  const [status, setStatus] = useState('');
  const [copied, setCopied] = useState(false);
  const [exportError, setExportError] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  const visible = documents.slice(0, shown);
  if (documents.length === 0) return <p className="zdb-muted">{`No ${word}s returned.`}</p>;

  const flash = (text: string, ms: number, ok: boolean) => {
    setStatus(text);
    setCopied(ok);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      setStatus('');
      setCopied(false);
    }, ms);
  };
  const copy = async () => {
    const ok = await copyText(stringifyJson(visible, 2));
    if (ok) flash('Copied to clipboard', 1500, true);
    else flash('Copy failed', 2000, false);
  };
  const exportJson = async () => {
    setExportError(null);
    try {
      await downloadThroughStash('results.json', stringifyJson(documents, 2));
    } catch (err) {
      setExportError(`Export failed: ${err instanceof Error ? err.message : String(err)}`);
    }
  };

  const head = [plural(documents.length, word)];
  if (durationMs !== undefined) head.push(durationText(durationMs));
  if (truncated) head.push('Truncated');

  return (
    <div className="zdb-documents" data-testid="document-viewer">
      <div className="zdb-row zdb-doc-head">
        <span>{head.join(' · ')}</span>
        <span role="status" aria-live="polite" className="zdb-muted">
          {status}
        </span>
        <span className="zdb-spacer" />
        <button type="button" onClick={() => void copy()}>
          {copied ? 'Copied' : 'Copy'}
        </button>
        <button type="button" onClick={() => void exportJson()}>
          Export JSON
        </button>
      </div>
      {exportError ? (
        <p className="zdb-error" role="alert">
          {exportError}
        </p>
      ) : null}
      {visible.map((d, i) => (
        <DocumentTree key={i} doc={d} />
      ))}
    </div>
  );
}
