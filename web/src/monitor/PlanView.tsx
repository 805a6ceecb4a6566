// Running EXPLAIN through the query route and showing its plan.
import { useRef, useState } from 'react';
import { errorMessage } from '../api/errors';
import { api } from '../api/operations';
import { ResultGrid } from '../grid/ResultGrid';
import type { ExecutionResult } from '../query/queryTabs';

export interface Plan {
  running: boolean;
  result: ExecutionResult | null;
  error: string | null;
  run(statement: string): void;
}

export function usePlan(): Plan {
  const [state, setState] = useState<{ running: boolean; result: ExecutionResult | null; error: string | null }>({ running: false, result: null, error: null });
  const no = useRef(0);
  const run = (statement: string) => {
    const mine = ++no.current;
    setState({ running: true, result: null, error: null });
    api.executeQuery(statement).then(
      (r) => mine === no.current && setState({ running: false, result: r, error: null }),
      (err) => mine === no.current && setState({ running: false, result: null, error: errorMessage(err, 'EXPLAIN failed') }),
    );
  };
  return { ...state, run };
}

export function PlanView({ plan, databaseType, note }: { plan: Plan; databaseType: string; note: string | null }) {
  if (plan.running) return <p className="zdb-muted">Running EXPLAIN…</p>;
  if (plan.error)
    return (
      <p className="zdb-error" role="alert">
        {`EXPLAIN: ${plan.error}`}
      </p>
    );
  if (!plan.result) return null;
  const columns = (plan.result.columns ?? []).map((c) => ({ name: c.name, dataType: c.data_type }));
  return (
    <section data-testid="query-plan">
      <h3>Query Plan</h3>
      {note ? <p className="zdb-muted">{note}</p> : null}
      <ResultGrid columns={columns} rows={plan.result.rows ?? []} databaseType={databaseType} height={240} />
    </section>
  );
}
