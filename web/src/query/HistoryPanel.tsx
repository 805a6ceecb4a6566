// The session's recent statements, newest first.
import { useCallback, useEffect, useState } from 'react';
import { api } from '../api/operations';
import { copyText } from '../grid/clipboard';
import type { HistoryEntry } from '../api/types';
import { durationText, plural } from './durations';

type Entry = HistoryEntry;

function age(iso: string): string {
  const s = Math.max(0, Math.floor((Date.now() - Date.parse(iso)) / 1000));
  if (s < 60) return `${s}s ago`;
  if (s < 3600) return `${Math.floor(s / 60)}m ago`;
  if (s < 86400) return `${Math.floor(s / 3600)}h ago`;
  return `${Math.floor(s / 86400)}d ago`;
}

export function HistoryPanel({ onClose }: { onClose(): void }) {
  const [entries, setEntries] = useState<Entry[] | null>(null);
  const [copied, setCopied] = useState<number | null>(null);
  const load = useCallback(() => {
    api.queryHistory().then(
      (a) => setEntries(a?.queries ?? []),
      () => setEntries([]),
    );
  }, []);
  useEffect(() => {
    load();
    window.addEventListener('zevrindb-query-executed', load);
    return () => window.removeEventListener('zevrindb-query-executed', load);
  }, [load]);

  return (
    <section className="zdb-history" role="region" aria-label="Query history" onKeyDown={(e) => e.key === 'Escape' && onClose()}>
      <header className="zdb-row">
        <strong>Query History</strong>
        <span className="zdb-spacer" />
        <button type="button" aria-label="Close" onClick={onClose}>
          ×
        </button>
      </header>
      {entries === null ? (
        <p>Loading…</p>
      ) : entries.length === 0 ? (
        <p className="zdb-muted">
          No queries yet in this session.
          <br />
          Run a query to see it here.
        </p>
      ) : (
        <>
          <ol>
            {entries.map((e, i) => (
              <li key={i} aria-label={e.success ? undefined : e.cancelled ? 'cancelled' : 'failed'}>
                <code>{e.sql.replace(/\s+/g, ' ')}</code>
                {e.success ? null : <span className="zdb-badge zdb-history-failed">{e.cancelled ? 'Cancelled' : 'Failed'}</span>}
                <span className="zdb-muted">
                  {' '}
                  {age(e.executed_at)} · {durationText(e.duration_ms)}
                  {e.row_count !== null && e.row_count !== undefined ? ` · ${plural(e.row_count, 'row')}` : ''}
                </span>
                <button
                  type="button"
                  onClick={() =>
                    void copyText(e.sql).then(() => {
                      setCopied(i);
                      setTimeout(() => setCopied(null), 1500);
                    })
                  }
                >
                  {copied === i ? '✓ Copied' : 'Copy'}
                </button>
              </li>
            ))}
          </ol>
          <footer className="zdb-row">
            <span>{`${plural(entries.length, 'query', 'queries')} · current session only`}</span>
            <button
              type="button"
              onClick={() =>
                void api.clearQueryHistory().then(
                  () => setEntries([]),
                  () => undefined,
                )
              }
            >
              Clear
            </button>
          </footer>
        </>
      )}
    </section>
  );
}
