// One pending write per key: a new change restarts that key's wait; flush and
// reset need to see and stop what is still pending.
export interface KeyedDebounce {
  schedule(key: string, run: () => void): void;
  /** Stops the key's pending run; true when one was pending. */
  cancel(key: string): boolean;
  pendingKeys(): string[];
}

export function keyedDebounce(delayMs: number): KeyedDebounce {
  const timers = new Map<string, ReturnType<typeof setTimeout>>();
  const cancel = (key: string) => {
    const pending = timers.get(key);
    if (pending === undefined) return false;
    clearTimeout(pending);
    timers.delete(key);
    return true;
  };
  return {
    schedule(key, run) {
      cancel(key);
      timers.set(
        key,
        setTimeout(() => {
          timers.delete(key);
          run();
        }, delayMs),
      );
    },
    cancel,
    pendingKeys: () => [...timers.keys()],
  };
}
