import { useEffect, useRef, useState } from 'react';
import { ApiError } from '../api/errors';
import { api } from '../api/operations';

type Phase = 'working' | 'done' | 'error';

const HEADINGS: Record<Phase, string> = { working: 'Signing in…', done: 'Signed in', error: 'Sign-in failed' };

// The tab the browser opens at the end of a Microsoft sign-in started from the
// connection form; it hands the code to the server and asks to be closed.
export function EntraCallbackPage({ search = window.location.search }: { search?: string }) {
  const params = new URLSearchParams(search);
  const error = params.get('error_description') ?? params.get('error');
  const code = params.get('code');
  const state = params.get('state');
  const [phase, setPhase] = useState<Phase>(error !== null ? 'error' : 'working');
  const [message, setMessage] = useState(error !== null ? `Microsoft sign-in was not completed: ${error}` : 'Completing Microsoft sign-in…');
  const sent = useRef(false);

  useEffect(() => {
    if (error !== null || !code || sent.current) return;
    sent.current = true;
    api
      .entraCallback(state ?? '', code)
      .then(() => {
        setPhase('done');
        setMessage('Sign-in complete. Return to the ZevrinDB tab to connect — you can close this one.');
        try {
          window.close();
        } catch {
          // the browser decides
        }
      })
      .catch((err: unknown) => {
        setPhase('error');
        setMessage(err instanceof ApiError ? err.message : 'Sign-in could not be completed.');
      });
  }, [code, error, state]);

  useEffect(() => {
    document.title = `${HEADINGS[phase]} — ZevrinDB`;
  }, [phase]);

  return (
    <main className="zdb-centered" data-testid="entra-callback">
      <h1>{HEADINGS[phase]}</h1>
      <p role="status" aria-live="polite">
        {message}
      </p>
    </main>
  );
}
