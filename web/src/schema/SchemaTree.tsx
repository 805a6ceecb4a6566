// The sidebar tree: database, schemas, tables and views, columns.
import { useEffect, useRef, useState } from 'react';
import { api } from '../api/operations';
import { copyText } from '../grid/clipboard';
import { sizeText } from '../query/durations';
import { useConnectionStore } from '../stores/connection';
import { useEditorInsertStore } from '../workspace/stores';
import { DatabaseSelector } from './DatabaseSelector';
import { familyWords, filterTree, keepsDatabasesApart, qualifiedName, quoteName, schemaErrorText } from './names';
import { RowMenu } from './RowMenu';
import { listOf, useSchemaStore, type TableEntry } from './schemaStore';
import { TableDetails, type ForeignKey } from './TableDetails';
import { TableNode, type TableNodeState } from './TableNode';
import { Glyph, Icon } from '../ui/icons';
import { ChevronDown, ChevronRight, Database, Layers, RefreshCw, X } from 'lucide-react';

interface Props {
  selectedTable: { schema: string; table: string } | null;
  onSelectTable(schema: string, table: string): void;
  onSchemaChanged(): void;
}

export function SchemaTree({ selectedTable, onSelectTable, onSchemaChanged }: Props) {
  const session = useConnectionStore((s) => s.session);
  const refreshKey = useConnectionStore((s) => s.schemaRefreshKey);
  const tablesBySchema = useSchemaStore((s) => s.tablesBySchema);
  const isLoading = useSchemaStore((s) => s.isLoading);
  const [filter, setFilter] = useState('');
  const [dbOpen, setDbOpen] = useState(true);
  const [schemaOpen, setSchemaOpen] = useState<Record<string, boolean>>({});
  const [tableOpen, setTableOpen] = useState<Record<string, boolean>>({});
  const [nodes, setNodes] = useState<Record<string, TableNodeState>>({});
  const [details, setDetails] = useState<{ schema: string; table: string } | null>(null);
  const filterField = useRef<HTMLInputElement>(null);

  // A refresh forgets loaded columns so expanded tables load again.
  useEffect(() => setNodes({}), [refreshKey, session?.connectionTag]);

  const loadNode = (schema: string, table: string) => {
    const key = `${schema}\u0000${table}`;
    setNodes((n) => ({ ...n, [key]: { loading: true } }));
    void Promise.all([
      useSchemaStore.getState().getColumns(schema, table),
      api.listForeignKeys(schema, table).then(
        (a) => listOf<ForeignKey>(a, 'foreign_keys'),
        () => [] as ForeignKey[],
      ),
    ]).then(([columns, fks]) => setNodes((n) => ({ ...n, [key]: { loading: false, columns, fks } })));
  };

  useEffect(() => {
    for (const [key, open] of Object.entries(tableOpen)) {
      const cut = key.indexOf('\u0000');
      const schema = key.slice(0, cut);
      const table = key.slice(cut + 1);
      if (open && !nodes[`${schema}\u0000${table}`]) loadNode(schema, table);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [nodes]);

  if (!session) return null;
  const type = session.databaseType;
  const words = familyWords(type);
  const current = session.currentSchema;
  const separate = keepsDatabasesApart(session.metadata);
  const dbLabel = session.currentDatabase || session.label || session.host || 'database';
  const insert = (text: string) => useEditorInsertStore.getState().insertAtCursor(text);
  const names = { type, database: separate ? session.currentDatabase : null };
  const filtering = filter.trim() !== '';
  const shown = filterTree(
    session.schemas.map((name) => ({ name, tables: tablesBySchema[name] as TableEntry[] | undefined })),
    filter,
  );
  const totalBytes = Object.values(tablesBySchema).reduce((n, list) => n + list.reduce((m, t) => m + (Number(t.size_bytes) || 0), 0), 0);
  const schemaError = session.schemaError;

  const chooseSchema = (name: string) => {
    if (name !== current) void useConnectionStore.getState().setCurrentSchema(name);
    onSchemaChanged();
  };

  const toggleTable = (schema: string, table: string) => {
    const key = `${schema}\u0000${table}`;
    const open = !tableOpen[key];
    setTableOpen({ ...tableOpen, [key]: open });
    if (open && !nodes[`${schema}\u0000${table}`]) loadNode(schema, table);
  };

  return (
    <div className="zdb-schema-tree" data-testid="schema-tree">
      {separate ? <DatabaseSelector /> : null}
      {schemaError ? (
        <p role="alert" className="zdb-error">
          {schemaErrorText(schemaError)}
        </p>
      ) : null}
      <div className="zdb-row">
        <input
          ref={filterField}
          placeholder="Filter…"
          aria-label="Filter"
          value={filter}
          onChange={(e) => setFilter(e.target.value)}
          onKeyDown={(e) => {
            if (e.key !== 'Escape') return;
            if (filter) setFilter('');
            else filterField.current?.blur();
          }}
        />
        {filter ? (
          <button
            type="button"
            aria-label="Clear filter"
            onClick={() => {
              setFilter('');
              filterField.current?.focus();
            }}
          >
            <Glyph icon={X} text="✕" />
          </button>
        ) : null}
      </div>
      <ul role="tree" aria-label="Schema">
        <li role="treeitem" aria-expanded={dbOpen}>
          <div className="zdb-tree-row">
            <button type="button" className="zdb-toggle" onClick={() => setDbOpen(!dbOpen)} aria-label={dbOpen ? 'Collapse' : 'Expand'}>
              {dbOpen ? <Glyph icon={ChevronDown} text="▼" /> : <Glyph icon={ChevronRight} text="▶" />}
            </button>
            <Icon icon={Database} />
            <span title={dbLabel}>{dbLabel}</span>
            <RowMenu
              items={[
                { label: 'Place name in SQL editor', run: () => insert(quoteName(dbLabel, type)) },
                { label: 'Copy name', run: () => void copyText(quoteName(dbLabel, type)) },
              ]}
            />
          </div>
          {dbOpen ? (
            <ul role="group">
              {shown.length === 0 ? <li className="zdb-muted">{filtering ? 'No matches' : words.noSchemas}</li> : null}
              {shown.map((s) => {
                const open = filtering || (schemaOpen[s.name] ?? s.name === current);
                const failed = schemaError?.schema === s.name;
                return (
                  <li key={s.name} role="treeitem" aria-expanded={open} data-schema={s.name}>
                    <div className={`zdb-tree-row${s.name === current ? ' zdb-current' : ''}`}>
                      <button type="button" className="zdb-toggle" onClick={() => setSchemaOpen({ ...schemaOpen, [s.name]: !open })} aria-label={open ? 'Collapse' : 'Expand'}>
                        {open ? <Glyph icon={ChevronDown} text="▼" /> : <Glyph icon={ChevronRight} text="▶" />}
                      </button>
                      <Icon icon={Layers} />
                      <button type="button" className="zdb-tree-label" title={s.name} onClick={() => chooseSchema(s.name)}>
                        {s.name}
                      </button>
                      <span className="zdb-badge">{s.tables ? s.tables.length : '…'}</span>
                      {failed ? (
                        <span className="zdb-warn" role="img" aria-label="Schema switch failed" title={schemaErrorText(schemaError)}>
                          ⚠
                        </span>
                      ) : null}
                      <RowMenu
                        items={[
                          { label: 'Place name in SQL editor', run: () => insert(qualifiedName([separate ? session.currentDatabase : null, s.name], type)) },
                          { label: 'Copy name', run: () => void copyText(quoteName(s.name, type)) },
                          { label: 'Set as active schema', run: () => chooseSchema(s.name) },
                        ]}
                      />
                    </div>
                    {open ? (
                      <ul role="group">
                        {s.shown && s.shown.length === 0 ? <li className="zdb-muted">{words.noTables}</li> : null}
                        {(s.shown ?? []).map((t) => {
                          const key = `${s.name}\u0000${t.name}`;
                          return (
                            <TableNode
                              key={t.name}
                              schema={s.name}
                              table={t}
                              names={names}
                              open={!!tableOpen[key]}
                              selected={selectedTable?.schema === s.name && selectedTable.table === t.name && s.name === current}
                              node={nodes[key]}
                              onToggle={() => toggleTable(s.name, t.name)}
                              onSelect={() => {
                                if (s.name !== current) void useConnectionStore.getState().setCurrentSchema(s.name);
                                onSelectTable(s.name, t.name);
                              }}
                              onDetails={() => setDetails({ schema: s.name, table: t.name })}
                            />
                          );
                        })}
                      </ul>
                    ) : null}
                  </li>
                );
              })}
            </ul>
          ) : null}
        </li>
      </ul>
      <div className="zdb-row zdb-tree-foot">
        {!isLoading && totalBytes > 0 ? <span className="zdb-muted">{`Total: ${sizeText(totalBytes)}`}</span> : null}
        <span className="zdb-spacer" />
        <button
          type="button"
          title="Refresh schema tree"
          onClick={() =>
            void useConnectionStore
              .getState()
              .refreshSchema()
              .catch(() => undefined)
          }
        >
          <Icon icon={RefreshCw} /> Refresh
        </button>
      </div>
      {details ? <TableDetails schema={details.schema} table={details.table} onClose={() => setDetails(null)} /> : null}
    </div>
  );
}
