// The connection test of the shown provider: its result belongs to the values
// it was made with, and only for a while; an answer for values since changed
// is dropped.
import { useEffect, useRef, useState, type Dispatch, type SetStateAction } from 'react';
import { errorMessage } from '../../api/errors';
import { api } from '../../api/operations';
import { TEST_RESULT_MS, write } from './calls';
import { readTestResult, testBody, testIdentity, type ProviderForm, type TestResult } from './rules';

export type Busy = 'save' | 'test' | 'other' | null;

interface TestState {
  identity: string;
  result: TestResult | null;
  failure: string | null;
}

export function useProviderTest(selected: string, form: ProviderForm, setBusy: Dispatch<SetStateAction<Busy>>) {
  const [test, setTest] = useState<TestState | null>(null);
  const identity = testIdentity(selected, form);
  const identityRef = useRef(identity);
  identityRef.current = identity;

  useEffect(() => {
    if (test && test.identity !== identity) setTest(null);
  }, [identity, test]);

  useEffect(() => {
    if (!test) return;
    const timer = setTimeout(() => setTest(null), TEST_RESULT_MS);
    return () => clearTimeout(timer);
  }, [test]);

  const run = async () => {
    const asked = identityRef.current;
    setBusy('test');
    setTest(null);
    try {
      const result = readTestResult(await write(() => api.testAIConnection(testBody(selected, form))));
      if (identityRef.current === asked) setTest({ identity: asked, result, failure: null });
    } catch (err) {
      if (identityRef.current === asked) setTest({ identity: asked, result: null, failure: errorMessage(err, 'Request failed') });
    } finally {
      setBusy(null);
    }
  };

  return { test, clear: () => setTest(null), run };
}
