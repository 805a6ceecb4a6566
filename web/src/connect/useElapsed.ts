import { useEffect, useState } from 'react';

export const ELAPSED_UPDATE_MS = 250;

// Whole seconds since `running` turned true, updated four times a second.
export function useElapsed(running: boolean): number {
  const [elapsed, setElapsed] = useState(0);
  useEffect(() => {
    if (!running) return;
    const began = Date.now();
    setElapsed(0);
    const timer = setInterval(() => setElapsed(Math.floor((Date.now() - began) / 1000)), ELAPSED_UPDATE_MS);
    return () => clearInterval(timer);
  }, [running]);
  return running ? elapsed : 0;
}
