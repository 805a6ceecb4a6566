// The broadcast's part of the results area: status, summary and one
// collapsible section per leg.
import { useRef, useState } from 'react';
import { stringifyJson } from '../api/json';
import { DocumentViewer } from '../grid/DocumentViewer';
import { ResultGrid } from '../grid/ResultGrid';
import { durationText } from '../query/durations';
import { LEG_PAGE, legSummary, speedText, statusText, summarize } from './rules';
import { useBroadcastStore, type Leg } from './store';
import './broadcast.css';

function cell(v: unknown): unknown {
  return v !== null && typeof v === 'object' ? stringifyJson(v) : v;
}

function LegSection({ leg }: { leg: Leg }) {
  const [open, setOpen] = useState(true);
  const [shown, setShown] = useState(LEG_PAGE);
  const header = useRef<HTMLButtonElement>(null);
  const r = leg.ok ? leg.result : undefined;
  const itemWord = leg.databaseType.toLowerCase() === 'dynamodb' ? 'item' : 'document';
  const total = r?.type === 'rows' ? (r.rows?.length ?? 0) : r?.type === 'documents' ? (r.documents?.length ?? 0) : 0;
  const more = () => {
    const next = shown + LEG_PAGE;
    setShown(next);
    if (next >= total) header.current?.focus();
  };
  const duration = durationText(leg.duration_ms);
  const where = `${leg.host || 'local'}${leg.database ? ` · ${leg.database}` : ''}`;

  return (
    <section className="zdb-broadcast-leg" data-testid="broadcast-leg">
      <button ref={header} type="button" className="zdb-broadcast-leg-head" aria-expanded={open} onClick={() => setOpen(!open)}>
        <span aria-hidden="true">{open ? '▾' : '▸'}</span>
        <span className="zdb-accent-dot" style={{ background: leg.accentColor }} aria-hidden="true" />
        <span className={leg.ok ? 'zdb-ok' : 'zdb-danger-text'} role="img" aria-label={leg.ok ? 'succeeded' : 'failed'}>
          {leg.ok ? '✓' : '✗'}
        </span>
        <strong>{leg.label}</strong>
        <span className="zdb-muted">{where}</span>
        {leg.ok ? <span className="zdb-muted">{`${duration} · ${legSummary(leg, itemWord)}`}</span> : null}
      </button>
      {open ? (
        <div className="zdb-broadcast-leg-body">
          {!leg.ok ? (
            <p className="zdb-error">{leg.error?.message || 'Query failed.'}</p>
          ) : r?.type === 'affected' ? (
            <p>{`${Number(r.affected_rows ?? 0).toLocaleString('en-US')} row(s) affected in ${duration}`}</p>
          ) : r?.type === 'documents' ? (
            <DocumentViewer documents={r.documents ?? []} shown={shown} word={itemWord} durationMs={leg.duration_ms} truncated={r.truncated} />
          ) : r?.type === 'rows' && total === 0 ? (
            <p>{`OK (${duration}) — no rows`}</p>
          ) : r?.type === 'rows' ? (
            <div role="region" aria-label={`Results from ${leg.label}`}>
              <ResultGrid
                columns={(r.columns ?? []).map((c) => ({ name: c.name, dataType: c.data_type, isPrimaryKey: c.is_primary_key }))}
                rows={(r.rows ?? []).slice(0, shown).map((row) => row.map(cell))}
                databaseType={leg.databaseType}
              />
            </div>
          ) : null}
          {total > shown ? (
            <button type="button" className="zdb-link" onClick={more}>
              {`Showing ${shown.toLocaleString('en-US')} of ${total.toLocaleString('en-US')} ${r?.type === 'documents' ? `${itemWord}s` : 'rows'} — load more`}
            </button>
          ) : null}
        </div>
      ) : null}
    </section>
  );
}

export function BroadcastPanel() {
  const { run, broadcasting, pendingCount, error, cancel } = useBroadcastStore();
  if (!run && !broadcasting && !error) return null;
  const summary = run && !broadcasting ? summarize(run.legs) : null;
  const speed = summary ? speedText(summary) : null;
  return (
    <div className="zdb-broadcast-panel" data-testid="broadcast-panel">
      <span className="zdb-sr-only" role="status" aria-live="polite">
        {statusText(broadcasting, pendingCount, summary)}
      </span>
      {broadcasting ? (
        <div className="zdb-row zdb-broadcast-running">
          <span>{statusText(true, pendingCount, null)}</span>
          <button type="button" onClick={cancel}>
            Cancel
          </button>
        </div>
      ) : null}
      {!broadcasting && error ? <p className="zdb-error" role="alert">{`Broadcast failed: ${error}`}</p> : null}
      {summary && run ? (
        <>
          <div className="zdb-row zdb-broadcast-summary" data-testid="broadcast-summary">
            <strong>{`Broadcast: ${summary.ok} of ${summary.total} succeeded`}</strong>
            {summary.failed ? <span className="zdb-danger-text">{`${summary.failed} failed`}</span> : null}
            {speed ? <span className="zdb-muted">{speed}</span> : null}
          </div>
          {run.legs.map((leg, i) => (
            <LegSection key={`${run.startedAt}-${leg.connection_id}-${i}`} leg={leg} />
          ))}
        </>
      ) : null}
    </div>
  );
}
