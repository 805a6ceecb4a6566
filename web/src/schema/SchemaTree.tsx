// The sidebar tree: database, schemas, tables and views, columns.
import { useState } from 'react';
import { copyText } from '../grid/clipboard';
import { sizeText } from '../query/durations';
import { useConnectionStore } from '../stores/connection';
import { useEditorInsertStore } from '../workspace/stores';
import { DatabaseSelector } from './DatabaseSelector';
import { familyWords, filterTree, keepsDatabasesApart, quoteName, schemaErrorText, treeRoot } from './names';
import { RowMenu } from './RowMenu';
import { SchemaBranch } from './SchemaBranch';
import { useSchemaStore, type TableEntry } from './schemaStore';
import { TableDetails } from './TableDetails';
import { TreeFilter } from './TreeFilter';
import { useTableNodes } from './useTableNodes';
import { Glyph, Icon } from '../ui/icons';
import { ChevronDown, ChevronRight, Database, RefreshCw, Server } from 'lucide-react';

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
  const [details, setDetails] = useState<{ schema: string; table: string } | null>(null);
  const nodes = useTableNodes(refreshKey, session?.connectionTag);

  if (!session) return null;
  const type = session.databaseType;
  const words = familyWords(type);
  const current = session.currentSchema;
  const separate = keepsDatabasesApart(session.metadata);
  const root = treeRoot(session);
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

  return (
    <div className="zdb-schema-tree" data-testid="schema-tree">
      {separate ? <DatabaseSelector /> : null}
      {schemaError ? (
        <p role="alert" className="zdb-error">
          {schemaErrorText(schemaError)}
        </p>
      ) : null}
      <TreeFilter value={filter} onChange={setFilter} />
      <ul role="tree" aria-label="Schema">
        <li role="treeitem" aria-expanded={dbOpen}>
          <div className="zdb-tree-row">
            <button type="button" className="zdb-toggle" onClick={() => setDbOpen(!dbOpen)} aria-label={dbOpen ? 'Collapse' : 'Expand'}>
              {dbOpen ? <Glyph icon={ChevronDown} text="▼" /> : <Glyph icon={ChevronRight} text="▶" />}
            </button>
            <Icon icon={root.server ? Server : Database} />
            <span title={root.title} data-testid="tree-root">
              {root.label}
            </span>
            {/* A server has no name to place in a statement. */}
            {root.server ? null : (
              <RowMenu
                items={[
                  { label: 'Place name in SQL editor', run: () => insert(quoteName(root.label, type)) },
                  { label: 'Copy name', run: () => void copyText(quoteName(root.label, type)) },
                ]}
              />
            )}
          </div>
          {dbOpen ? (
            <ul role="group">
              {shown.length === 0 ? <li className="zdb-muted">{filtering ? 'No matches' : words.noSchemas}</li> : null}
              {shown.map((s) => {
                const open = filtering || (schemaOpen[s.name] ?? s.name === current);
                const isCurrent = s.name === current;
                return (
                  <SchemaBranch
                    key={s.name}
                    name={s.name}
                    tables={s.tables}
                    shown={s.shown}
                    open={open}
                    current={isCurrent}
                    error={schemaError?.schema === s.name ? schemaError : null}
                    names={names}
                    noTables={words.noTables}
                    selectedTable={isCurrent && selectedTable?.schema === s.name ? selectedTable.table : null}
                    nodes={nodes}
                    onToggle={() => setSchemaOpen({ ...schemaOpen, [s.name]: !open })}
                    onChoose={() => chooseSchema(s.name)}
                    onSelectTable={(table) => {
                      if (!isCurrent) void useConnectionStore.getState().setCurrentSchema(s.name);
                      onSelectTable(s.name, table);
                    }}
                    onDetails={(table) => setDetails({ schema: s.name, table })}
                  />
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
