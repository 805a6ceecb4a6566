// One schema in the tree: its row (open, make current, menu) and its tables.
import { ChevronDown, ChevronRight, Layers } from 'lucide-react';
import { copyText } from '../grid/clipboard';
import type { SchemaError } from '../stores/connection';
import { Glyph, Icon } from '../ui/icons';
import { useEditorInsertStore } from '../workspace/stores';
import { qualifiedName, quoteName, schemaErrorText } from './names';
import { RowMenu } from './RowMenu';
import type { TableEntry } from './schemaStore';
import { TableNode, type NameContext } from './TableNode';
import type { TableNodes } from './useTableNodes';

interface BranchProps {
  name: string;
  // All the schema's tables (undefined until read), and those the filter keeps.
  tables: TableEntry[] | undefined;
  shown: TableEntry[] | undefined;
  open: boolean;
  current: boolean;
  // The failed switch to this schema, if the last one failed.
  error: SchemaError | null;
  names: NameContext;
  noTables: string;
  // The selected table's name when it is in this schema.
  selectedTable: string | null;
  nodes: TableNodes;
  onToggle(): void;
  onChoose(): void;
  onSelectTable(table: string): void;
  onDetails(table: string): void;
}

export function SchemaBranch(p: BranchProps) {
  const insert = (text: string) => useEditorInsertStore.getState().insertAtCursor(text);
  return (
    <li role="treeitem" aria-expanded={p.open} data-schema={p.name}>
      <div className={`zdb-tree-row${p.current ? ' zdb-current' : ''}`}>
        <button type="button" className="zdb-toggle" onClick={p.onToggle} aria-label={p.open ? 'Collapse' : 'Expand'}>
          {p.open ? <Glyph icon={ChevronDown} text="▼" /> : <Glyph icon={ChevronRight} text="▶" />}
        </button>
        <Icon icon={Layers} />
        <button type="button" className="zdb-tree-label" title={p.name} onClick={p.onChoose}>
          {p.name}
        </button>
        <span className="zdb-badge">{p.tables ? p.tables.length : '…'}</span>
        {p.error ? (
          <span className="zdb-warn" role="img" aria-label="Schema switch failed" title={schemaErrorText(p.error)}>
            ⚠
          </span>
        ) : null}
        <RowMenu
          items={[
            { label: 'Place name in SQL editor', run: () => insert(qualifiedName([p.names.database, p.name], p.names.type)) },
            { label: 'Copy name', run: () => void copyText(quoteName(p.name, p.names.type)) },
            { label: 'Set as active schema', run: p.onChoose },
          ]}
        />
      </div>
      {p.open ? (
        <ul role="group">
          {p.shown && p.shown.length === 0 ? <li className="zdb-muted">{p.noTables}</li> : null}
          {(p.shown ?? []).map((t) => (
            <TableNode
              key={t.name}
              schema={p.name}
              table={t}
              names={p.names}
              open={p.nodes.isOpen(p.name, t.name)}
              selected={p.selectedTable === t.name}
              node={p.nodes.node(p.name, t.name)}
              onToggle={() => p.nodes.toggle(p.name, t.name)}
              onSelect={() => p.onSelectTable(t.name)}
              onDetails={() => p.onDetails(t.name)}
            />
          ))}
        </ul>
      ) : null}
    </li>
  );
}
