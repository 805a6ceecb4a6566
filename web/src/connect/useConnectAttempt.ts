// The connection form's submit: the caller's handler gets the request and a
// signal that Cancel and the form's end abort; a failure becomes the form's
// error line.
import { useCallback, useEffect, useRef, useState } from 'react';
import { ApiError, errorMessage, isAbort } from '../api/errors';
import type { FormState } from './formState';
import { buildConnectRequest, savedPasswordApplies, type ConnectRequest } from './request';
import type { SavedConnection } from './saved';

export interface FormError {
  message: string;
  code: string | null;
}

type Submit = (request: ConnectRequest, signal: AbortSignal, state: FormState) => Promise<void>;

export function useConnectAttempt(onSubmit: Submit, savedRef: SavedConnection | null | undefined, initialError: FormError | null, onFailure: () => void) {
  const [error, setError] = useState<FormError | null>(initialError);
  const [busy, setBusy] = useState(false);
  const running = useRef<AbortController | null>(null);

  useEffect(() => () => running.current?.abort(), []);

  const submit = useCallback(
    async (state: FormState) => {
      setError(null);
      const controller = new AbortController();
      running.current = controller;
      setBusy(true);
      try {
        const saved = savedPasswordApplies(state, savedRef) ? savedRef!.id : null;
        await onSubmit(buildConnectRequest(state, saved), controller.signal, state);
      } catch (err) {
        const aborted = controller.signal.aborted || isAbort(err);
        setError({
          message: aborted ? 'Connection cancelled' : errorMessage(err, 'Connection failed'),
          code: !aborted && err instanceof ApiError ? err.code : null,
        });
        onFailure();
      } finally {
        if (running.current === controller) running.current = null;
        setBusy(false);
      }
    },
    [onSubmit, savedRef, onFailure],
  );

  return { error, setError, busy, submit, cancel: () => running.current?.abort() };
}
