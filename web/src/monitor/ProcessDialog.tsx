// One process in full: where it runs, what blocks it, its SQL and plan.
import { useState } from 'react';
import { useQueryContextStore } from '../ai/queryContext';
import { copyText } from '../grid/clipboard';
import { Dialog } from '../ui/Dialog';
import { PlanView, usePlan } from './PlanView';
import { canKill, durationText, explainRefusal, explainStatement, isDml, type BlockingChain, type Process } from './rules';

export function ProcessDialog({
  process: p,
  chain,
  databaseType,
  onKill,
  onShowSql,
  onClose,
}: {
  process: Process;
  chain: BlockingChain | null;
  databaseType: string;
  onKill(pid: string): void;
  onShowSql(sql: string): void;
  onClose(): void;
}) {
  const [copied, setCopied] = useState(false);
  const plan = usePlan();
  const sql = p.sql ?? '';
  const refusal = sql ? explainRefusal(sql, databaseType) : null;
  const ask = () => {
    useQueryContextStore
      .getState()
      .requestAiHelp(
        [
          'Analyze this query from the Performance monitor. Do NOT execute it — only explain the query plan and diagnose potential issues.',
          '',
          `PID: ${p.pid}`,
          `User: ${p.user ?? ''}`,
          `State: ${p.state || p.command || ''}`,
          `Running for: ${durationText(Number(p.time_seconds ?? 0))}`,
          '',
          'SQL:',
          sql,
        ].join('\n'),
      );
    onClose();
  };
  const field = (name: string, value: string) => (
    <>
      <dt>{name}</dt>
      <dd>{value}</dd>
    </>
  );
  return (
    <Dialog title={`Process ${p.pid}`} onClose={onClose} testId="process-dialog" className="zdb-monitor-dialog">
      <dl className="zdb-monitor-fields">
        {field('PID', p.pid)}
        {field('User', p.user ?? '')}
        {field('Database', p.database ?? '')}
        {field('Host', p.host || '—')}
        {field('State', p.state || p.command || '')}
        {field('Time', durationText(Number(p.time_seconds ?? 0)))}
        {p.wait_type ? field('Wait', p.wait_type) : null}
      </dl>
      {chain ? (
        <section className="zdb-monitor-blocked">
          <h3>Blocked By</h3>
          <p>
            {`PID ${chain.blocker_pid}`}
            {` · Wait: ${durationText(Number(chain.wait_time_seconds ?? 0))}`}
          </p>
          {chain.blocker_sql ? (
            <button type="button" className="zdb-link" onClick={() => onShowSql(chain.blocker_sql ?? '')}>
              <code>{chain.blocker_sql}</code>
            </button>
          ) : null}
          <button type="button" className="zdb-danger" onClick={() => onKill(chain.blocker_pid)}>
            Kill Blocker
          </button>
        </section>
      ) : null}
      <h3>SQL</h3>
      <pre className="zdb-code zdb-monitor-sql">{sql}</pre>
      {sql && isDml(sql) ? (
        <p>
          <button type="button" disabled={plan.running || refusal !== null} title={refusal ?? undefined} onClick={() => plan.run(explainStatement(sql, databaseType))}>
            Show Query Plan (EXPLAIN)
          </button>
        </p>
      ) : null}
      <PlanView plan={plan} databaseType={databaseType} note={null} />
      <div className="zdb-actions">
        <button
          type="button"
          onClick={() =>
            void copyText(sql).then((ok) => {
              if (!ok) return;
              setCopied(true);
              setTimeout(() => setCopied(false), 1500);
            })
          }
        >
          {copied ? 'Copied!' : 'Copy SQL'}
        </button>
        <button type="button" onClick={ask}>
          Ask ZevrinAI
        </button>
        {canKill(p) ? (
          <button type="button" className="zdb-danger" onClick={() => onKill(p.pid)}>
            Kill Process
          </button>
        ) : null}
      </div>
    </Dialog>
  );
}
