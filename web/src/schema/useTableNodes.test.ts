import { act, renderHook, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { fakeServer } from '../test/fakeServer';
import { resetStores } from '../test/resetStores';
import { useSchemaStore } from './schemaStore';
import { useTableNodes } from './useTableNodes';

beforeEach(() => {
  resetStores();
  useSchemaStore.getState().clear();
});
afterEach(() => vi.unstubAllGlobals());

it('an open table read before a refresh does not land over the read after it', async () => {
  const answers: Array<(column: string) => void> = [];
  fakeServer((r) => {
    if (r.path.endsWith('/foreign-keys')) return { body: { data: { foreign_keys: [] } } };
    return new Promise((resolve) =>
      answers.push((column) => resolve({ body: { data: { columns: [{ name: column, data_type: 'int', is_primary_key: false, nullable: true }] } } })),
    );
  });
  const { result, rerender } = renderHook(({ refresh }) => useTableNodes(refresh, 'c_1'), { initialProps: { refresh: 0 } });
  act(() => result.current.toggle('public', 'orders'));
  await waitFor(() => expect(answers).toHaveLength(1));

  useSchemaStore.getState().clear();
  rerender({ refresh: 1 });
  await waitFor(() => expect(answers).toHaveLength(2));
  await act(async () => answers[1]('after'));
  await waitFor(() => expect(result.current.node('public', 'orders')?.columns?.map((c) => c.name)).toEqual(['after']));
  await act(async () => answers[0]('before'));

  expect(result.current.isOpen('public', 'orders')).toBe(true);
  expect(result.current.node('public', 'orders')).toMatchObject({ loading: false, columns: [{ name: 'after' }] });
});
