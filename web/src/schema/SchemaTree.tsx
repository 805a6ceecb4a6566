// The sidebar tree: database, schemas, tables and views, columns.
import { useEffect, useRef, useState } from 'react';
import { api } from '../api/operations';
import { copyText } from '../grid/clipboard';
import { sizeText } from '../query/durations';
import { useConnectionStore } from '../stores/connection';
import { useOutsideClose } from '../workspace/useOutsideClose';
import { useEditorInsertStore } from '../workspace/stores';
import { DatabaseSelector } from './DatabaseSelector';
import { familyWords, filterTree, keepsDatabasesApart, qualifiedName, quoteName, schemaErrorText } from './names';
import { isView, listOf, useSchemaStore, type ColumnEntry, type TableEntry } from './schemaStore';
import { TableDetails, type ForeignKey } from './TableDetails';
import { FloatingMenu } from '../ui/FloatingMenu';
import { Glyph, Icon } from '../ui/icons';
import { ChevronDown, ChevronRight, Columns3, Database, Ellipsis, Eye, KeyRound, Layers, Link2, RefreshCw, Table2, X } from 'lucide-react';

interface Props {
  selectedTable: { schema: string; table: string } | null;
  onSelectTable(schema: string, table: string): void;
  onSchemaChanged(): void;
}

type MenuItem = { label: string; run(): void };

function RowMenu({ items }: { items: MenuItem[] }) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLSpanElement>(null);
  useOutsideClose(box, open, () => setOpen(false));
  return (
    <span className="zdb-menu-anchor" ref={box} onKeyDown={(e) => e.key === 'Escape' && setOpen(false)}>
      <button type="button" className="zdb-more" aria-label="More actions" aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen(!open)}>
        <Glyph icon={Ellipsis} text="⋯" />
      </button>
      {open ? (
        <FloatingMenu role="menu" style={{ width: 220 }}>
          {items.map((i) => (
            <button
              key={i.label}
              type="button"
              role="menuitem"
              onClick={() => {
                setOpen(false);
                i.run();
              }}
            >
              {i.label}
            </button>
          ))}
        </FloatingMenu>
      ) : null}
    </span>
  );
}

interface TableNodeState {
  loading: boolean;
  columns?: ColumnEntry[];
  fks?: ForeignKey[];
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
                          const tOpen = !!tableOpen[key];
                          const node = nodes[key];
                          const view = isView(t);
                          const selected = selectedTable?.schema === s.name && selectedTable.table === t.name && s.name === current;
                          return (
                            <li key={t.name} role="treeitem" aria-expanded={tOpen} data-table={t.name}>
                              <div className={`zdb-tree-row${selected ? ' zdb-current' : ''}`}>
                                <button type="button" className="zdb-toggle" onClick={() => toggleTable(s.name, t.name)} aria-label={tOpen ? 'Collapse' : 'Expand'}>
                                  {tOpen ? <Glyph icon={ChevronDown} text="▼" /> : <Glyph icon={ChevronRight} text="▶" />}
                                </button>
                                {view ? <Icon icon={Eye} /> : <Icon icon={Table2} />}
                                <button
                                  type="button"
                                  className="zdb-tree-label"
                                  title={t.name}
                                  onClick={() => {
                                    if (s.name !== current) void useConnectionStore.getState().setCurrentSchema(s.name);
                                    onSelectTable(s.name, t.name);
                                  }}
                                >
                                  {t.name}
                                </button>
                                {view ? (
                                  <span className="zdb-badge">view</span>
                                ) : t.size_bytes !== null && t.size_bytes !== undefined ? (
                                  <span className="zdb-muted">{sizeText(Number(t.size_bytes))}</span>
                                ) : null}
                                <RowMenu
                                  items={[
                                    { label: 'Place name in SQL editor', run: () => insert(qualifiedName([separate ? session.currentDatabase : null, s.name, t.name], type)) },
                                    { label: 'Copy name', run: () => void copyText(quoteName(t.name, type)) },
                                    { label: view ? 'Show view details' : 'Show table details', run: () => setDetails({ schema: s.name, table: t.name }) },
                                  ]}
                                />
                              </div>
                              {tOpen ? (
                                <ul role="group">
                                  {!node || node.loading ? <li className="zdb-muted">Loading…</li> : null}
                                  {node && !node.loading && (node.columns ?? []).length === 0 ? <li className="zdb-muted">(no columns)</li> : null}
                                  {(node?.loading ? [] : (node?.columns ?? [])).map((c) => {
                                    const fk = node?.fks?.find((f) => f.column === c.name);
                                    return (
                                      <li key={c.name} role="treeitem" data-column={c.name}>
                                        <div className="zdb-tree-row">
                                          <Icon icon={Columns3} />
                                          <span title={c.name}>{c.name}</span>
                                          {c.is_primary_key ? (
                                            <span className="zdb-badge" title="Primary key">
                                              <Icon icon={KeyRound} size={10} />
                                              PK
                                            </span>
                                          ) : null}
                                          {fk ? (
                                            <span className="zdb-badge" title={`FK → ${fk.referenced_table}.${fk.referenced_column}`}>
                                              <Icon icon={Link2} size={10} />
                                              FK
                                            </span>
                                          ) : null}
                                          <span className="zdb-muted">{c.data_type}</span>
                                          <RowMenu
                                            items={[
                                              {
                                                label: 'Place name in SQL editor',
                                                run: () => insert(qualifiedName([separate ? session.currentDatabase : null, s.name, t.name, c.name], type)),
                                              },
                                              { label: 'Copy name', run: () => void copyText(quoteName(c.name, type)) },
                                            ]}
                                          />
                                        </div>
                                      </li>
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
                );
              })}
            </ul>
          ) : null}
        </li>
      </ul>
      <div className="zdb-row zdb-tree-foot">
        {!isLoading && totalBytes > 0 ? <span className="zdb-muted">{`Total: ${sizeText(totalBytes)}`}</span> : null}
        <span className="zdb-spacer" />
        <button type="button" title="Refresh schema tree" onClick={() => void useConnectionStore.getState().refreshSchema().catch(() => undefined)}>
          <Icon icon={RefreshCw} /> Refresh
        </button>
      </div>
      {details ? <TableDetails schema={details.schema} table={details.table} onClose={() => setDetails(null)} /> : null}
    </div>
  );
}
