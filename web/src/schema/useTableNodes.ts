// The tables opened in the schema tree and what was read for them (columns and
// foreign keys). A refresh or another connection forgets what was read, so the
// open tables read again, and an answer from before it is dropped.
import { useEffect, useRef, useState } from 'react';
import { api } from '../api/operations';
import { listOf, useSchemaStore } from './schemaStore';
import type { ForeignKey } from './TableDetails';
import type { TableNodeState } from './TableNode';

const keyOf = (schema: string, table: string) => `${schema}\u0000${table}`;

export interface TableNodes {
  isOpen(schema: string, table: string): boolean;
  node(schema: string, table: string): TableNodeState | undefined;
  toggle(schema: string, table: string): void;
}

export function useTableNodes(refreshKey: number, connectionTag: string | undefined): TableNodes {
  const [open, setOpen] = useState<Record<string, boolean>>({});
  const [nodes, setNodes] = useState<Record<string, TableNodeState>>({});
  const epoch = useRef(0);

  useEffect(() => {
    epoch.current++;
    setNodes({});
  }, [refreshKey, connectionTag]);

  const load = (schema: string, table: string) => {
    const key = keyOf(schema, table);
    const mine = epoch.current;
    setNodes((n) => ({ ...n, [key]: { loading: true } }));
    void Promise.all([
      useSchemaStore.getState().getColumns(schema, table),
      api.listForeignKeys(schema, table).then(
        (a) => listOf<ForeignKey>(a, 'foreign_keys'),
        () => [] as ForeignKey[],
      ),
    ]).then(([columns, fks]) => {
      if (mine === epoch.current) setNodes((n) => ({ ...n, [key]: { loading: false, columns, fks } }));
    });
  };

  useEffect(() => {
    for (const [key, isOpen] of Object.entries(open)) {
      const cut = key.indexOf('\u0000');
      if (isOpen && !nodes[key]) load(key.slice(0, cut), key.slice(cut + 1));
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [nodes]);

  return {
    isOpen: (schema, table) => !!open[keyOf(schema, table)],
    node: (schema, table) => nodes[keyOf(schema, table)],
    toggle: (schema, table) => {
      const key = keyOf(schema, table);
      const opening = !open[key];
      setOpen({ ...open, [key]: opening });
      if (opening && !nodes[key]) load(schema, table);
    },
  };
}
