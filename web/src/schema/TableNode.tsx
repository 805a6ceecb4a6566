// A table or view in the schema tree: its row (select, size, menu) and, when
// expanded, its columns with key badges.
import { ChevronDown, ChevronRight, Columns3, Eye, KeyRound, Link2, Table2 } from 'lucide-react';
import { copyText } from '../grid/clipboard';
import { sizeText } from '../query/durations';
import { Glyph, Icon } from '../ui/icons';
import { useEditorInsertStore } from '../workspace/stores';
import { qualifiedName, quoteName } from './names';
import { RowMenu } from './RowMenu';
import { isView, type ColumnEntry, type TableEntry } from './schemaStore';
import type { ForeignKey } from './TableDetails';

export interface TableNodeState {
  loading: boolean;
  columns?: ColumnEntry[];
  fks?: ForeignKey[];
}

// What names are qualified with: the database when the server keeps databases apart.
export interface NameContext {
  type: string;
  database: string | null;
}

const insert = (text: string) => useEditorInsertStore.getState().insertAtCursor(text);

interface TableNodeProps {
  schema: string;
  table: TableEntry;
  names: NameContext;
  open: boolean;
  selected: boolean;
  node: TableNodeState | undefined;
  onToggle(): void;
  onSelect(): void;
  onDetails(): void;
}

export function TableNode({ schema, table: t, names, open, selected, node, onToggle, onSelect, onDetails }: TableNodeProps) {
  const { type, database } = names;
  const view = isView(t);
  return (
    <li role="treeitem" aria-expanded={open} data-table={t.name}>
      <div className={`zdb-tree-row${selected ? ' zdb-current' : ''}`}>
        <button type="button" className="zdb-toggle" onClick={onToggle} aria-label={open ? 'Collapse' : 'Expand'}>
          {open ? <Glyph icon={ChevronDown} text="▼" /> : <Glyph icon={ChevronRight} text="▶" />}
        </button>
        {view ? <Icon icon={Eye} /> : <Icon icon={Table2} />}
        <button type="button" className="zdb-tree-label" title={t.name} onClick={onSelect}>
          {t.name}
        </button>
        {view ? (
          <span className="zdb-badge">view</span>
        ) : t.size_bytes !== null && t.size_bytes !== undefined ? (
          <span className="zdb-muted">{sizeText(Number(t.size_bytes))}</span>
        ) : null}
        <RowMenu
          items={[
            { label: 'Place name in SQL editor', run: () => insert(qualifiedName([database, schema, t.name], type)) },
            { label: 'Copy name', run: () => void copyText(quoteName(t.name, type)) },
            { label: view ? 'Show view details' : 'Show table details', run: onDetails },
          ]}
        />
      </div>
      {open ? (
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
                      { label: 'Place name in SQL editor', run: () => insert(qualifiedName([database, schema, t.name, c.name], type)) },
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
}
