// The connection form: kind, address, credentials and per-kind options; it
// builds the connection request and hands it to the caller's submit handler.
import { useCallback, useEffect, useRef, useState, type FormEvent, type ReactNode } from 'react';
import { AddressFields } from './AddressFields';
import { CredentialFields } from './CredentialFields';
import { FormNotices } from './FormNotices';
import { changeKind, initialFormState, type FormState } from './formState';
import { isKind } from './kinds';
import { OPTIONS_TITLES, OptionsDialog } from './OptionsDialog';
import { readOracleMemory, writeOracleMemory } from './oracleMemory';
import { buildConnectRequest, missingToken, savedPasswordApplies, type ConnectRequest } from './request';
import type { SavedConnection } from './saved';
import { TokenHelpDialog } from './TokenHelpDialog';
import { useConnectAttempt } from './useConnectAttempt';
import { useConnectionTest } from './useConnectionTest';
import { useEntraSignIn } from './useEntraSignIn';
import { FormActions, useFormReads } from './FormActions';

export { ORACLE_CLIENT_MISSING } from './FormNotices';
export { TOKEN_MISSING_PROMPT } from './CredentialFields';
export { CONNECT_LIMIT_SECONDS, TOKEN_MISSING_TOOLTIP } from './FormActions';

export interface ConnectionFormProps {
  submitLabel: string;
  onSubmit(request: ConnectRequest, signal: AbortSignal, state: FormState): Promise<void>;
  initial?: Partial<FormState>;
  initialError?: string | null;
  initialErrorCode?: string | null;
  entraPrompt?: string | null;
  savedRef?: SavedConnection | null;
  showTest?: boolean;
  // The connect page remembers the Oracle switches between visits.
  rememberOracle?: boolean;
  desktop?: boolean;
  standalone?: boolean;
  footer?: ReactNode;
}

const ORACLE_MEMORY_FIELDS = ['oracleDriverMode', 'oracleSslMode', 'oracleUseProxy', 'oracleProxyUseSsl', 'oracleProxyCertMode'] as const;

export function ConnectionForm(props: ConnectionFormProps) {
  const { submitLabel, onSubmit, showTest = false, rememberOracle = false, desktop = false, standalone = true } = props;
  const [s, setS] = useState<FormState>(() => initialFormState({ ...(rememberOracle ? readOracleMemory() : {}), ...props.initial }));
  const timeoutGiven = props.initial?.connectTimeoutSecs !== undefined;
  const [optionsOpen, setOptionsOpen] = useState(false);
  const [tokenHelp, setTokenHelp] = useState(false);
  const formRef = useRef<HTMLFormElement>(null);
  const signIn = useEntraSignIn(desktop, props.entraPrompt ?? null, setS);
  const { clearNotice, takeAutoSubmit, notSent } = signIn;
  const { error, setError, busy, submit, cancel } = useConnectAttempt(
    onSubmit,
    props.savedRef,
    props.initialError ? { message: props.initialError, code: props.initialErrorCode ?? null } : null,
    clearNotice,
  );
  const test = useConnectionTest();
  const testResult = test.result;
  const setTestResult = test.setResult;

  const update = useCallback(
    (patch: Partial<FormState>) => {
      setS((prev) => {
        const next = { ...prev, ...patch };
        if (rememberOracle && ORACLE_MEMORY_FIELDS.some((k) => k in patch)) writeOracleMemory(next);
        return next;
      });
    },
    [rememberOracle],
  );

  const clientFound = useFormReads(!timeoutGiven, s.kind === 'oracle', setS);

  const dismiss = useCallback(() => {
    setError(null);
    setTestResult(null);
  }, [setError, setTestResult]);

  useEffect(() => {
    if (!error && !testResult) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') dismiss();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [error, testResult, dismiss]);

  const savedId = savedPasswordApplies(s, props.savedRef) ? props.savedRef!.id : null;

  // After Microsoft sign-in the token is in the form; send it once the
  // fields show it, if the browser finds the form complete.
  useEffect(() => {
    const upn = takeAutoSubmit();
    if (upn === null) return;
    const form = formRef.current;
    if (form && form.checkValidity()) {
      void submit(s);
    } else {
      notSent(upn);
      form?.reportValidity();
    }
  }, [s, submit, takeAutoSubmit, notSent]);

  const onFormSubmit = (e: FormEvent) => {
    e.preventDefault();
    if (busy || missingToken(s)) return;
    void submit(s);
  };

  const startTest = () => {
    const form = formRef.current;
    if (form && !form.reportValidity()) return;
    void test.start(buildConnectRequest(s, savedId));
  };

  const onKindChange = (value: string) => {
    if (!isKind(value)) return;
    setS((prev) => changeKind(prev, value, !rememberOracle));
    setOptionsOpen(false);
    setError(null);
  };

  const tokenMissing = missingToken(s);

  return (
    <div className="zdb-connection-form">
      <FormNotices error={error} testing={test.testing} testResult={testResult} desktop={desktop} onDismissError={() => setError(null)} onDismissTest={() => setTestResult(null)} />
      <form ref={formRef} className="zdb-form" onSubmit={onFormSubmit} noValidate={false}>
        <fieldset disabled={busy} className="zdb-fieldset-plain">
          <AddressFields s={s} update={update} onKindChange={onKindChange} />
          <CredentialFields
            s={s}
            update={update}
            standalone={standalone}
            entra={signIn.entra}
            prompt={signIn.prompt}
            tokenMissing={tokenMissing}
            savedPasswordInUse={savedId !== null}
            onSignIn={() => void signIn.start()}
            onCancelSignIn={signIn.cancel}
            onTokenHelp={() => setTokenHelp(true)}
          />
          {OPTIONS_TITLES[s.kind] ? (
            <button type="button" onClick={() => setOptionsOpen(true)}>
              Advanced…
            </button>
          ) : null}
          {props.footer}
        </fieldset>

        <FormActions
          submitLabel={submitLabel}
          showTest={showTest}
          testing={test.testing}
          busy={busy}
          tokenMissing={tokenMissing}
          onTest={startTest}
          onCancelTest={test.cancel}
          onCancelConnect={cancel}
        />
      </form>
      {optionsOpen ? <OptionsDialog s={s} update={update} onClose={() => setOptionsOpen(false)} clientFound={clientFound} /> : null}
      {tokenHelp ? <TokenHelpDialog onClose={() => setTokenHelp(false)} /> : null}
    </div>
  );
}
