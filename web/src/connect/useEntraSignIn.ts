// Microsoft sign-in for SQL Server's access-token mode: the wait for the
// browser, its failure or notice, and the token put in the form, which the
// form then sends once (`takeAutoSubmit`).
import { useCallback, useEffect, useRef, useState, type Dispatch, type SetStateAction } from 'react';
import { errorMessage } from '../api/errors';
import type { FormState } from './formState';
import { microsoftSignIn, signedInNotice, SignInCancelled } from './microsoftSignIn';

export interface EntraStatus {
  waiting: boolean;
  error: string | null;
  notice: string | null;
}

export function useEntraSignIn(desktop: boolean, initialPrompt: string | null, setS: Dispatch<SetStateAction<FormState>>) {
  const [prompt, setPrompt] = useState<string | null>(initialPrompt);
  const [entra, setEntra] = useState<EntraStatus>({ waiting: false, error: null, notice: null });
  const signInAbort = useRef<AbortController | null>(null);
  const autoSubmit = useRef<string | null>(null);

  useEffect(() => () => signInAbort.current?.abort(), []);

  const start = async () => {
    signInAbort.current?.abort();
    const controller = new AbortController();
    signInAbort.current = controller;
    setEntra({ waiting: true, error: null, notice: null });
    try {
      const result = await microsoftSignIn({ openBrowser: desktop, signal: controller.signal });
      setPrompt(null);
      setEntra({ waiting: false, error: null, notice: signedInNotice(result.upn, true) });
      autoSubmit.current = result.upn ?? '';
      setS((prev) => ({ ...prev, password: result.token }));
    } catch (err) {
      if (err instanceof SignInCancelled || controller.signal.aborted) return;
      setEntra({ waiting: false, error: errorMessage(err, 'Microsoft sign-in failed.'), notice: null });
    } finally {
      if (signInAbort.current === controller) signInAbort.current = null;
    }
  };

  const cancel = () => {
    signInAbort.current?.abort();
    signInAbort.current = null;
    setEntra((e) => ({ ...e, waiting: false }));
  };

  // A failed connect takes the sign-in notice away.
  const clearNotice = useCallback(() => setEntra((e) => ({ ...e, notice: null })), []);

  // The signed-in user's name once after a sign-in put its token in the form
  // ('' without one), else null.
  const takeAutoSubmit = useCallback(() => {
    const upn = autoSubmit.current;
    autoSubmit.current = null;
    return upn;
  }, []);
  // The token is in the form but the form is not complete enough to send.
  const notSent = useCallback((upn: string) => setEntra((e) => ({ ...e, notice: signedInNotice(upn || null, false) })), []);

  return { entra, prompt, start, cancel, clearNotice, takeAutoSubmit, notSent };
}
