import { act, renderHook, waitFor } from '@testing-library/react';
import { useLoad } from './useLoad';

// Reads whose answers the test hands out, in any order.
function reads<T>() {
  const pending: Array<{ resolve(v: T): void; reject(e: unknown): void }> = [];
  const load = () => new Promise<T>((resolve, reject) => pending.push({ resolve, reject }));
  return { load, pending };
}

describe('useLoad', () => {
  it('holds the answer, and drops an older read that lands after a newer one', async () => {
    const r = reads<string>();
    const { result } = renderHook(() => useLoad(r.load, []));
    expect(result.current.loading).toBe(true);
    let second!: Promise<void>;
    act(() => {
      second = result.current.reload();
    });
    await act(async () => {
      r.pending[1].resolve('new');
      await second;
    });
    await act(async () => r.pending[0].resolve('old'));
    expect(result.current).toMatchObject({ data: 'new', error: undefined, loading: false, generation: 1 });
  });

  it('keeps what it had when a read fails, and clears the failure on the next success', async () => {
    const r = reads<number>();
    const { result } = renderHook(() => useLoad(r.load, []));
    await act(async () => r.pending[0].resolve(1));
    const failure = new Error('gone');
    await act(async () => {
      const again = result.current.reload();
      r.pending[1].reject(failure);
      await again;
    });
    expect(result.current).toMatchObject({ data: 1, error: failure, loading: false, generation: 1 });
    await act(async () => {
      const again = result.current.reload();
      r.pending[2].resolve(2);
      await again;
    });
    expect(result.current).toMatchObject({ data: 2, error: undefined, generation: 2 });
  });

  it.each([
    { reset: false, held: 'a' },
    { reset: true, held: undefined },
  ])('new keys read again (reset $reset) and drop the answer for the old keys', async ({ reset, held }) => {
    const r = reads<string>();
    const { result, rerender } = renderHook(({ key }) => useLoad(r.load, [key], { reset }), { initialProps: { key: 1 } });
    await act(async () => r.pending[0].resolve('a'));
    rerender({ key: 2 });
    expect(r.pending).toHaveLength(2);
    expect(result.current.data).toBe(held);
    rerender({ key: 3 });
    await act(async () => r.pending[1].resolve('for key 2'));
    expect(result.current.data).toBe(held);
    await act(async () => r.pending[2].resolve('for key 3'));
    expect(result.current.data).toBe('for key 3');
  });

  it('reads nothing while disabled, and nothing lands after the screen is gone', async () => {
    const r = reads<string>();
    const { result, rerender, unmount } = renderHook(({ on }) => useLoad(r.load, [], { enabled: on }), { initialProps: { on: false } });
    expect(r.pending).toHaveLength(0);
    expect(result.current.loading).toBe(false);
    rerender({ on: true });
    await waitFor(() => expect(r.pending).toHaveLength(1));
    unmount();
    await act(async () => r.pending[0].resolve('late'));
    expect(result.current.data).toBeUndefined();
  });

  it('a value the screen sets itself wins over a read still out', async () => {
    const r = reads<string>();
    const { result } = renderHook(() => useLoad(r.load, []));
    act(() => result.current.setData('saved here'));
    await act(async () => r.pending[0].resolve('read before the save'));
    expect(result.current).toMatchObject({ data: 'saved here', loading: false, generation: 0 });
  });
});
