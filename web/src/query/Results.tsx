// The results of the last run: a summary, then one block per statement.
import { useEffect, useState } from 'react';
import { usePageSize } from '../settings/useProfileSettings';
import { BroadcastPanel } from '../broadcast/BroadcastPanel';
import { Glyph } from '../ui/icons';
import { Maximize2, Minimize2 } from 'lucide-react';
import type { StatementResult } from './queryTabs';
import { ExportResultDialog, RowsExportMenu } from './ResultExport';
import { EXPLAINABLE, summaryText } from './resultText';
import { PlanDialog, StatementBlock } from './StatementBlock';

export { ExportResultDialog, rowsCsv } from './ResultExport';
export { offersAdjustTimeout, summaryText } from './resultText';

interface ResultsProps {
  results: StatementResult[];
  databaseType: string;
  expanded: boolean;
  onToggleExpanded(): void;
  onAdjustTimeout(): void;
  onAsk(text: string): void;
}

export function Results({ results, databaseType, expanded, onToggleExpanded, onAdjustTimeout, onAsk }: ResultsProps) {
  const [views, setViews] = useState<Record<number, 'table' | 'record'>>({});
  const page = usePageSize();
  const [report, setReport] = useState<{ format: string; ok: boolean; text: string; path?: string } | null>(null);
  const [plan, setPlan] = useState(false);
  // A new run starts every block afresh: view choice and load-more state.
  const [generation, setGeneration] = useState(0);
  useEffect(() => {
    setViews({});
    setGeneration((g) => g + 1);
  }, [results]);
  const single = results.length === 1 && results[0].result?.type === 'rows' && (results[0].result.rows?.length ?? 0) > 0 ? results[0] : null;
  const view = (i: number) => views[i] ?? 'table';

  return (
    <div className={`zdb-results${single ? ' zdb-results-fill' : ''}`} data-testid="results">
      <BroadcastPanel />
      {results.length > 0 ? (
        <header className="zdb-row zdb-results-head">
          <span data-testid="results-summary">{summaryText(results)}</span>
          {single ? (
            <>
              {EXPLAINABLE.test(single.sql) ? (
                <button type="button" onClick={() => setPlan(true)}>
                  Show Query Plan
                </button>
              ) : null}
              <span role="group" aria-label="View">
                View:{' '}
                <button type="button" aria-pressed={view(0) === 'table'} onClick={() => setViews({ 0: 'table' })}>
                  Table
                </button>
                <button type="button" aria-pressed={view(0) === 'record'} onClick={() => setViews({ 0: 'record' })}>
                  Record
                </button>
              </span>
            </>
          ) : null}
          <span className="zdb-spacer" />
          <button type="button" onClick={onToggleExpanded} title={expanded ? 'Restore split view' : 'Expand results to full page'}>
            {expanded ? (
              <>
                <Glyph icon={Minimize2} text="⬇" /> Restore
              </>
            ) : (
              <>
                <Glyph icon={Maximize2} text="⬆" /> Expand
              </>
            )}
          </button>
          {single ? <RowsExportMenu result={single.result!} onDone={setReport} /> : null}
        </header>
      ) : null}
      {results.map((r, i) => (
        <StatementBlock
          key={`${generation}-${r.index}-${i}`}
          r={r}
          page={page}
          several={results.length > 1}
          databaseType={databaseType}
          onAdjustTimeout={onAdjustTimeout}
          onAsk={onAsk}
          onExport={setReport}
          view={view(i)}
          setView={(v) => setViews({ ...views, [i]: v })}
        />
      ))}
      {plan && single ? <PlanDialog sql={single.sql} onClose={() => setPlan(false)} /> : null}
      {report ? <ExportResultDialog report={report} onClose={() => setReport(null)} /> : null}
    </div>
  );
}
