// DDL, columns, foreign keys and indexes of one table or view.
import { useEffect, useState } from 'react';
import { errorMessage } from '../api/errors';
import { api } from '../api/operations';
import type { ForeignKey, IndexEntry } from '../api/types';
import { copyText } from '../grid/clipboard';
import { Dialog } from '../ui/Dialog';
import { listOf, type ColumnEntry } from './schemaStore';

export type { ForeignKey };

interface Loaded {
  columns: ColumnEntry[];
  fks: ForeignKey[];
  indexes: IndexEntry[];
  ddl: string;
}

export function TableDetails({ schema, table, onClose }: { schema: string; table: string; onClose(): void }) {
  const [data, setData] = useState<Loaded | null>(null);
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    let live = true;
    const soft = <T,>(p: Promise<unknown>, key: string) =>
      p.then(
        (a) => listOf<T>(a, key),
        () => [] as T[],
      );
    void (async () => {
      const [columns, fks, indexes, view] = await Promise.all([
        soft<ColumnEntry>(api.listColumns(schema, table), 'columns'),
        soft<ForeignKey>(api.listForeignKeys(schema, table), 'foreign_keys'),
        soft<IndexEntry>(api.listIndexes(schema, table), 'indexes'),
        api.getViewDefinition(schema, table).then(
          (a) => a?.definition ?? null,
          () => null,
        ),
      ]);
      let ddl = view ?? '';
      if (!view) {
        try {
          const a = await api.getTableDDL(schema, table);
          ddl = a?.ddl ?? '';
        } catch (err) {
          ddl = `-- DDL unavailable: ${errorMessage(err, 'unknown error')}`;
        }
      }
      if (live) setData({ columns, fks, indexes, ddl });
    })();
    return () => {
      live = false;
    };
  }, [schema, table]);

  return (
    <Dialog title={table} onClose={onClose} testId="table-details">
      <p className="zdb-muted">{`${schema} · ${data?.columns.length ?? 0} columns`}</p>
      {!data ? (
        <p>Loading...</p>
      ) : (
        <>
          <h3>DDL</h3>
          <button
            type="button"
            onClick={() =>
              void copyText(data.ddl).then((ok) => {
                if (!ok) return;
                setCopied(true);
                setTimeout(() => setCopied(false), 2000);
              })
            }
          >
            {copied ? 'Copied!' : 'Copy SQL'}
          </button>
          <span role="status" className="zdb-sr-only">
            {copied ? 'SQL copied to clipboard' : ''}
          </span>
          <pre className="zdb-code" data-testid="table-ddl">
            {data.ddl}
          </pre>
          <h3>Columns</h3>
          <table className="zdb-table">
            <thead>
              <tr>
                <th>Name</th>
                <th>Type</th>
                <th>Nullable</th>
                <th>Default</th>
                <th>PK</th>
              </tr>
            </thead>
            <tbody>
              {data.columns.map((c) => (
                <tr key={c.name}>
                  <td>
                    {c.name}
                    {c.is_primary_key ? <span className="zdb-badge">PK</span> : null}
                  </td>
                  <td>{c.data_type}</td>
                  <td>{c.nullable ? 'YES' : 'NO'}</td>
                  <td>{c.default_value || '—'}</td>
                  <td>{c.is_primary_key ? '✓' : ''}</td>
                </tr>
              ))}
            </tbody>
          </table>
          {data.fks.length ? (
            <>
              <h3>Foreign Keys</h3>
              <table className="zdb-table">
                <thead>
                  <tr>
                    <th>Column</th>
                    <th>References</th>
                    <th>On Delete</th>
                    <th>On Update</th>
                    <th>Constraint</th>
                  </tr>
                </thead>
                <tbody>
                  {data.fks.map((f, i) => (
                    <tr key={i}>
                      <td>{f.column}</td>
                      <td>{[f.referenced_schema, f.referenced_table, f.referenced_column].filter(Boolean).join('.')}</td>
                      <td>{f.on_delete || '—'}</td>
                      <td>{f.on_update || '—'}</td>
                      <td>{f.name ?? ''}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
            </>
          ) : null}
          {data.indexes.length ? (
            <>
              <h3>Indexes</h3>
              <table className="zdb-table">
                <thead>
                  <tr>
                    <th>Name</th>
                    <th>Columns</th>
                    <th>Unique</th>
                  </tr>
                </thead>
                <tbody>
                  {data.indexes.map((x) => (
                    <tr key={x.name}>
                      <td>{x.name}</td>
                      <td>{(x.columns ?? []).join(', ')}</td>
                      <td>{x.is_unique ? 'YES' : 'NO'}</td>
                    </tr>
                  ))}
                </tbody>
              </table>
            </>
          ) : null}
        </>
      )}
    </Dialog>
  );
}
