// The connection form's test: its result, whether one runs, and Cancel; a test
// still out stops when the form goes away.
import { useEffect, useRef, useState } from 'react';
import { runConnectionTest, type TestOutcome } from './connectionTest';
import type { ConnectRequest } from './request';

export function useConnectionTest() {
  const [testing, setTesting] = useState(false);
  const [result, setResult] = useState<TestOutcome | null>(null);
  const running = useRef<AbortController | null>(null);

  useEffect(() => () => running.current?.abort(), []);

  const start = async (request: ConnectRequest) => {
    const controller = new AbortController();
    running.current = controller;
    setResult(null);
    setTesting(true);
    try {
      setResult(await runConnectionTest(request, controller.signal));
    } finally {
      if (running.current === controller) running.current = null;
      setTesting(false);
    }
  };

  return { testing, result, setResult, start, cancel: () => running.current?.abort() };
}
