// The connection form's buttons (Test Connection and Connect, each turning
// into Cancel with its elapsed time while it runs) and the two reads the form
// makes on its own: the connect time-out and whether an Oracle client is here.
import { Square } from 'lucide-react';
import { useEffect, useState, type Dispatch, type SetStateAction } from 'react';
import { api } from '../api/operations';
import { useConnectionStore } from '../stores/connection';
import { Glyph } from '../ui/icons';
import { useLoad } from '../ui/useLoad';
import type { FormState } from './formState';
import { useElapsed } from './useElapsed';

export const CONNECT_LIMIT_SECONDS = 100;
export const TOKEN_MISSING_TOOLTIP = 'Sign in with Microsoft or paste an access token first';

// Puts the stored connect time-out into the form (unless the caller gave one)
// and answers whether the Oracle client was found, once Oracle is chosen.
export function useFormReads(readTimeout: boolean, oracle: boolean, setS: Dispatch<SetStateAction<FormState>>): boolean | null {
  const [clientFound, setClientFound] = useState<boolean | null>(null);
  const stored = useLoad(() => (useConnectionStore.getState().session ? api.loadSettings() : api.loadPublicSettings()), [], { enabled: readTimeout });
  const storedTimeout = stored.data?.connect_timeout;
  useEffect(() => {
    if (storedTimeout !== undefined && storedTimeout > 0) setS((prev) => ({ ...prev, connectTimeoutSecs: storedTimeout }));
  }, [storedTimeout, setS]);

  const oracleClient = useLoad(() => api.oracleClientStatus(), [], { enabled: oracle && clientFound === null });
  const foundNow = oracleClient.data?.found;
  useEffect(() => {
    if (foundNow !== undefined) setClientFound(foundNow);
  }, [foundNow]);
  return clientFound;
}

interface ActionsProps {
  submitLabel: string;
  showTest: boolean;
  testing: boolean;
  busy: boolean;
  tokenMissing: boolean;
  onTest(): void;
  onCancelTest(): void;
  onCancelConnect(): void;
}

export function FormActions({ submitLabel, showTest, testing, busy, tokenMissing, onTest, onCancelTest, onCancelConnect }: ActionsProps) {
  const connectElapsed = useElapsed(busy);
  const testElapsed = useElapsed(testing);
  return (
    <div className="zdb-actions">
      {showTest ? (
        testing ? (
          <button type="button" onClick={onCancelTest}>
            <Glyph icon={Square} text="■" /> Cancel · {testElapsed}s
          </button>
        ) : (
          <button type="button" disabled={busy} onClick={onTest}>
            Test Connection
          </button>
        )
      ) : null}
      {busy ? (
        <button type="button" className="zdb-primary" onClick={onCancelConnect}>
          <Glyph icon={Square} text="■" /> Cancel · {connectElapsed}s / {CONNECT_LIMIT_SECONDS}s
        </button>
      ) : (
        <button type="submit" className="zdb-primary" disabled={tokenMissing} title={tokenMissing ? TOKEN_MISSING_TOOLTIP : undefined}>
          {submitLabel}
        </button>
      )}
    </div>
  );
}
