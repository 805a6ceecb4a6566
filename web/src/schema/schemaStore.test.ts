import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeServer, type Recorded } from '../test/fakeServer';
import { resetStores } from '../test/resetStores';
import { useSchemaStore } from './schemaStore';

const tables = (n: number) => Array.from({ length: n }, (_v, i) => ({ name: `t${i}`, table_type: 'table' }));
const columnRequests = (reqs: Recorded[]) => reqs.filter((r) => r.path.endsWith('/columns'));

function server(tablesIn: Record<string, unknown[] | Promise<unknown[]>>) {
  return fakeServer(async (r) => {
    const list = /^\/api\/schemas\/([^/]+)\/tables$/.exec(r.path);
    if (list) {
      const name = decodeURIComponent(list[1]);
      if (!(name in tablesIn)) return { status: 500, body: { error: { code: 'X', message: 'boom' } } };
      return { body: { data: { tables: await tablesIn[name] } } };
    }
    return { body: { data: { columns: [{ name: 'id', data_type: 'int', is_primary_key: true, nullable: false }] } } };
  });
}

beforeEach(() => {
  resetStores();
  useSchemaStore.getState().clear();
});
afterEach(() => vi.unstubAllGlobals());

describe('SchemaStore', () => {
  it.each([
    { count: 50, prefetched: 50 },
    { count: 51, prefetched: 0 },
    { count: 0, prefetched: 0 },
  ])('a schema of $count tables prefetches $prefetched column lists', async ({ count, prefetched }) => {
    const { requests } = server({ public: tables(count) });
    await useSchemaStore.getState().loadTables('public', ['public']);
    expect(columnRequests(requests)).toHaveLength(prefetched);
    if (count > 0) {
      const ns = useSchemaStore.getState().namespace!;
      expect(ns.public.t0.self).toEqual({ label: 't0', type: 'type', detail: 'table' });
      expect(ns.public.t0.children.length).toBe(prefetched > 0 ? 1 : 0);
    }
  });

  it('after 101 column lookups the first is fetched again', async () => {
    const { requests } = server({});
    const store = useSchemaStore.getState();
    for (let i = 0; i <= 100; i++) await store.getColumns('s', `t${i}`);
    expect(columnRequests(requests)).toHaveLength(101);
    await store.getColumns('s', 't100');
    expect(columnRequests(requests)).toHaveLength(101);
    await store.getColumns('s', 't0');
    expect(columnRequests(requests)).toHaveLength(102);
    expect(useSchemaStore.getState().columnCacheOrder).toHaveLength(100);
  });

  it('a recently used entry survives the trim', async () => {
    const { requests } = server({});
    const store = useSchemaStore.getState();
    for (let i = 0; i < 100; i++) await store.getColumns('s', `t${i}`);
    await store.getColumns('s', 't0');
    await store.getColumns('s', 'extra');
    await store.getColumns('s', 't0');
    expect(
      columnRequests(requests)
        .map((r) => r.path)
        .filter((p) => p.includes('/t0/')),
    ).toHaveLength(1);
  });

  it('a failing schema counts as empty and a late answer of an older load is dropped', async () => {
    let release!: (v: unknown[]) => void;
    const slow = new Promise<unknown[]>((resolve) => (release = resolve));
    server({ a: slow, b: [{ name: 'fresh' }] });
    const first = useSchemaStore.getState().loadTables('a', ['a', 'broken']);
    await useSchemaStore.getState().loadTables('b', ['b', 'broken']);
    release([{ name: 'stale' }]);
    await first;
    const s = useSchemaStore.getState();
    expect(s.currentSchema).toBe('b');
    expect(s.tables.map((t) => t.name)).toEqual(['fresh']);
    expect(s.tablesBySchema.broken).toEqual([]);
  });
});
