// The Top Queries table: the first 25 statements, sorted by the header the
// user clicked (total time, descending, at first); a row opens its detail.
import { useMemo, useState } from 'react';
import type { TopQuery } from '../api/types';
import { lastSeenText } from './rules';
import { num, scans } from './TopQueryParts';

const NUMERIC: Array<keyof TopQuery> = ['call_count', 'total_exec_ms', 'avg_exec_ms', 'max_exec_ms', 'rows_examined', 'rows_sent', 'no_index_used', 'no_good_index_used'];

export function TopQueryTable({ list, dialect, onDetail }: { list: TopQuery[]; dialect: string; onDetail(q: TopQuery): void }) {
  const [sort, setSort] = useState<{ col: keyof TopQuery; dir: 1 | -1 }>({ col: 'total_exec_ms', dir: -1 });
  const shown = useMemo(() => {
    const numeric = NUMERIC.includes(sort.col);
    return list.slice(0, 25).sort((a, b) => {
      const x = a[sort.col];
      const y = b[sort.col];
      const c = numeric ? num(x) - num(y) : String(x ?? '').localeCompare(String(y ?? ''));
      return c * sort.dir;
    });
  }, [list, sort]);

  const header = (label: string, col: keyof TopQuery | null, title?: string) => (
    <th
      title={title}
      onClick={col ? () => setSort((s) => (s.col === col ? { col, dir: s.dir === 1 ? -1 : 1 } : { col, dir: -1 })) : undefined}
      className={col ? 'zdb-sortable' : undefined}
    >
      {label}
      {col && sort.col === col ? (sort.dir === 1 ? ' ▲' : ' ▼') : ''}
    </th>
  );

  return (
    <table className="zdb-monitor-table">
      <thead>
        <tr>
          <th>#</th>
          {header('Query (normalized)', 'sql_text')}
          {header('Calls', 'call_count')}
          {header('Avg ms', 'avg_exec_ms')}
          {header('Max ms', 'max_exec_ms')}
          {header('Total s', 'total_exec_ms')}
          {dialect === 'mysql' || dialect === 'mssql' || dialect === 'oracle' ? (
            <>
              {header(dialect === 'oracle' ? 'Disk Reads' : 'Rows Exam', 'rows_examined')}
              {header('Last Seen', null, dialect === 'oracle' ? 'Database server time — timezone may vary' : undefined)}
            </>
          ) : null}
          {dialect === 'mysql' ? header('⚠', null) : null}
        </tr>
      </thead>
      <tbody>
        {shown.map((q, i) => (
          <tr key={`${q.digest}-${i}`} onClick={() => onDetail(q)} className="zdb-clickable">
            <td>{i + 1}</td>
            <td title={q.sql_text}>
              <code>{q.sql_text.length > 100 ? `${q.sql_text.slice(0, 100)}…` : q.sql_text}</code>
            </td>
            <td className="zdb-num">{num(q.call_count).toLocaleString('en-US')}</td>
            <td className="zdb-num">{num(q.avg_exec_ms).toFixed(1)}</td>
            <td className="zdb-num">{num(q.max_exec_ms).toFixed(1)}</td>
            <td className="zdb-num">{(num(q.total_exec_ms) / 1000).toFixed(1)}</td>
            {dialect === 'mysql' || dialect === 'mssql' || dialect === 'oracle' ? (
              <>
                <td className="zdb-num">{num(q.rows_examined).toLocaleString('en-US')}</td>
                <td>{lastSeenText(q.last_seen)}</td>
              </>
            ) : null}
            {dialect === 'mysql' ? (
              <td title={scans(q) ? `Full table scan: ${num(q.no_index_used)} exec(s) with no index, ${num(q.no_good_index_used)} with sub-optimal index` : undefined}>
                {scans(q) ? '⚠' : ''}
              </td>
            ) : null}
          </tr>
        ))}
      </tbody>
    </table>
  );
}
