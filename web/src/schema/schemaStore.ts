// Table and column lists of the active connection for the tree, the data
// browser and editor completion.
import { create } from 'zustand';
import { api } from '../api/operations';
import type { ColumnEntry, TableEntry } from '../api/types';

export type { ColumnEntry, TableEntry };

interface Completion {
  label: string;
  type: string;
  detail: string;
}
export type CompletionNamespace = Record<string, Record<string, { self: Completion; children: Completion[] }>>;

export const COLUMN_CACHE_LIMIT = 100;
export const PREFETCH_LIMIT = 50;

export interface SchemaState {
  schemas: string[];
  currentSchema: string | null;
  tables: TableEntry[];
  tablesBySchema: Record<string, TableEntry[]>;
  isLoading: boolean;
  columnCache: Record<string, ColumnEntry[]>;
  columnCacheOrder: string[];
  namespace: CompletionNamespace | null;
  _requestId: number;
  loadTables(currentSchema: string, schemas: string[]): Promise<void>;
  getColumns(schema: string, table: string): Promise<ColumnEntry[]>;
  touchTable(key: string): void;
  invalidate(): void;
  clear(): void;
}

export const tableKey = (schema: string, table: string) => `${schema}.${table}`;

// Answers come either as the list itself or wrapped under one key.
export function listOf<T>(answer: unknown, key: string): T[] {
  if (Array.isArray(answer)) return answer as T[];
  const inner = answer && typeof answer === 'object' ? (answer as Record<string, unknown>)[key] : undefined;
  return Array.isArray(inner) ? (inner as T[]) : [];
}

export const isView = (t: TableEntry) => (t.table_type ?? '').toLowerCase() === 'view';

function buildNamespace(s: Pick<SchemaState, 'currentSchema' | 'schemas' | 'tablesBySchema' | 'columnCache'>): CompletionNamespace | null {
  if (!s.currentSchema || s.schemas.length === 0) return null;
  const out: CompletionNamespace = {};
  for (const schema of s.schemas) {
    const entry: CompletionNamespace[string] = {};
    for (const t of s.tablesBySchema[schema] ?? []) {
      const cols = s.columnCache[tableKey(schema, t.name)] ?? [];
      entry[t.name] = {
        self: { label: t.name, type: 'type', detail: isView(t) ? 'view' : 'table' },
        children: cols.map((c) => ({
          label: c.name,
          type: 'property',
          detail: `${c.data_type}${c.is_primary_key ? ' PK' : ''}${c.nullable ? ' NULL' : ''}`,
        })),
      };
    }
    out[schema] = entry;
  }
  return out;
}

const empty = () => ({
  tables: [] as TableEntry[],
  tablesBySchema: {} as Record<string, TableEntry[]>,
  columnCache: {} as Record<string, ColumnEntry[]>,
  columnCacheOrder: [] as string[],
  namespace: null as CompletionNamespace | null,
});

export const useSchemaStore = create<SchemaState>()((set, get) => {
  const rebuild = () => set({ namespace: buildNamespace(get()) });
  // The running load's requests: a newer load or a cleared store cancels them,
  // so that none is still out when the session they belong to ends.
  let loading = new AbortController();
  const restartLoading = () => {
    loading.abort();
    loading = new AbortController();
    return loading.signal;
  };

  return {
    schemas: [],
    currentSchema: null,
    isLoading: false,
    _requestId: 0,
    ...empty(),

    async loadTables(currentSchema, schemas) {
      const requestId = get()._requestId + 1;
      set({ _requestId: requestId, isLoading: true, currentSchema, schemas });
      const stale = () => get()._requestId !== requestId;
      const signal = restartLoading();
      try {
        const lists = await Promise.all(
          schemas.map((schema) =>
            api.listTables(schema, signal).then(
              (answer) => listOf<TableEntry>(answer, 'tables'),
              () => [] as TableEntry[],
            ),
          ),
        );
        if (stale()) return;
        const tablesBySchema = Object.fromEntries(schemas.map((s, i) => [s, lists[i]]));
        const tables = tablesBySchema[currentSchema] ?? [];
        set({ tablesBySchema, tables, isLoading: false });
        rebuild();

        if (tables.length < 1 || tables.length > PREFETCH_LIMIT) return;
        const missing = tables.filter((t) => !get().columnCache[tableKey(currentSchema, t.name)]);
        const fetched = await Promise.all(
          missing.map((t) =>
            api.listColumns(currentSchema, t.name, signal).then(
              (answer) => [tableKey(currentSchema, t.name), listOf<ColumnEntry>(answer, 'columns')] as const,
              () => null,
            ),
          ),
        );
        if (stale()) return;
        const columnCache = { ...get().columnCache };
        const order = [...get().columnCacheOrder];
        for (const hit of fetched) {
          if (!hit) continue;
          if (!(hit[0] in columnCache)) order.push(hit[0]);
          columnCache[hit[0]] = hit[1];
        }
        set({ columnCache, columnCacheOrder: order });
        rebuild();
      } catch {
        if (!stale()) set({ isLoading: false });
      }
    },

    async getColumns(schema, table) {
      const key = tableKey(schema, table);
      const cached = get().columnCache[key];
      if (cached) {
        get().touchTable(key);
        return cached;
      }
      let columns: ColumnEntry[];
      try {
        columns = listOf<ColumnEntry>(await api.listColumns(schema, table), 'columns');
      } catch {
        return [];
      }
      const columnCache = { ...get().columnCache, [key]: columns };
      const order = [...get().columnCacheOrder.filter((k) => k !== key), key];
      while (order.length > COLUMN_CACHE_LIMIT) delete columnCache[order.shift() as string];
      set({ columnCache, columnCacheOrder: order });
      rebuild();
      return columns;
    },

    touchTable(key) {
      const order = get().columnCacheOrder;
      if (!order.includes(key)) return;
      set({ columnCacheOrder: [...order.filter((k) => k !== key), key] });
    },

    invalidate() {
      set({ ...empty(), isLoading: false });
    },

    clear() {
      restartLoading();
      set({ ...empty(), schemas: [], currentSchema: null, isLoading: false, _requestId: get()._requestId + 1 });
    },
  };
});
