// One read from the program, held for a screen: the answer, the failure, whether
// a read is out, and a way to read again. An answer that a later read, a change
// of keys or the screen's end overtook is dropped, so a slow old answer never
// replaces a newer one.
import { useCallback, useEffect, useRef, useState, type DependencyList } from 'react';

export interface Loading<T> {
  // The last answer; a failed read keeps it, so the screen shows what it had.
  data: T | undefined;
  // The last read's failure; undefined once a read succeeds.
  error: unknown;
  loading: boolean;
  // Counts the reads that landed with an answer: a screen that rebuilds its
  // forms from each fresh answer keys them on it.
  generation: number;
  // Reads again; resolves once this read has landed or been overtaken.
  reload(): Promise<void>;
  // Replaces the held answer (a screen that read or changed it itself) and
  // drops reads still out; the failure and the generation stay.
  setData(data: T | undefined): void;
}

export interface LoadOptions {
  // Without it nothing is read (and nothing held changes).
  enabled?: boolean;
  // Forget the held answer and failure when the keys change.
  reset?: boolean;
}

interface Held<T> {
  data: T | undefined;
  error: unknown;
  loading: boolean;
  generation: number;
}

export function useLoad<T>(load: () => Promise<T>, keys: DependencyList, { enabled = true, reset = false }: LoadOptions = {}): Loading<T> {
  const [held, setHeld] = useState<Held<T>>({ data: undefined, error: undefined, loading: enabled, generation: 0 });
  const latest = useRef(0);
  const loader = useRef(load);
  loader.current = load;

  const reload = useCallback(async () => {
    const mine = ++latest.current;
    setHeld((h) => (h.loading ? h : { ...h, loading: true }));
    try {
      const data = await loader.current();
      if (mine === latest.current) setHeld((h) => ({ data, error: undefined, loading: false, generation: h.generation + 1 }));
    } catch (error) {
      if (mine === latest.current) setHeld((h) => ({ ...h, error, loading: false }));
    }
  }, []);

  const setData = useCallback((data: T | undefined) => {
    latest.current++;
    setHeld((h) => ({ ...h, data, loading: false }));
  }, []);

  useEffect(() => {
    if (reset) setHeld((h) => ({ data: undefined, error: undefined, loading: enabled, generation: h.generation }));
    if (!enabled) return;
    void reload();
    return () => {
      // A counter, not a node: the cleanup must bump the latest count.
      // eslint-disable-next-line react-hooks/exhaustive-deps
      latest.current++;
      setHeld((h) => (h.loading ? { ...h, loading: false } : h));
    };
    // The keys are the caller's dependency list.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [enabled, reload, ...keys]);

  return { ...held, reload, setData };
}
