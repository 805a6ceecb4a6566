// The connection form: kind, address, credentials and per-kind options; it
// builds the connection request and hands it to the caller's submit handler.
import { useCallback, useEffect, useRef, useState, type FormEvent, type ReactNode } from 'react';
import { ApiError, errorMessage, isAbort } from '../api/errors';
import { api } from '../api/operations';
import { useConnectionStore } from '../stores/connection';
import { changeKind, initialFormState, type FormState } from './formState';
import { DB_KINDS, dynamoEndpointHost, isKind } from './kinds';
import { microsoftSignIn, signedInNotice, SignInCancelled } from './microsoftSignIn';
import { Field, OPTIONS_TITLES, OptionsDialog, SecretInput } from './OptionsDialog';
import { OracleClientCard } from './OracleClientCard';
import { readOracleMemory, writeOracleMemory } from './oracleMemory';
import { buildConnectRequest, missingToken, savedPasswordApplies, type ConnectRequest } from './request';
import type { SavedConnection } from './saved';
import { runConnectionTest, type TestOutcome } from './connectionTest';
import { TokenHelpDialog } from './TokenHelpDialog';
import { useElapsed } from './useElapsed';
import { Glyph } from '../ui/icons';
import { useLoad } from '../ui/useLoad';
import { Square } from 'lucide-react';

export const CONNECT_LIMIT_SECONDS = 100;
export const ORACLE_CLIENT_MISSING = 'ORACLE_CLIENT_MISSING';
export const TOKEN_MISSING_PROMPT = 'Sign in with Microsoft or paste an access token to connect.';
export const TOKEN_MISSING_TOOLTIP = 'Sign in with Microsoft or paste an access token first';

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

interface EntraStatus {
  waiting: boolean;
  error: string | null;
  notice: string | null;
}

const ORACLE_MEMORY_FIELDS = ['oracleDriverMode', 'oracleSslMode', 'oracleUseProxy', 'oracleProxyUseSsl', 'oracleProxyCertMode'] as const;

function Credentials(props: {
  s: FormState;
  update(patch: Partial<FormState>): void;
  userLabel: string;
  userPlaceholder?: string;
  savedPasswordInUse: boolean;
}) {
  const { s, update } = props;
  return (
    <>
      <label className="zdb-field">
        <span>{props.userLabel}</span>
        <input placeholder={props.userPlaceholder} autoComplete="off" value={s.username} onChange={(e) => update({ username: e.target.value })} />
      </label>
      <label className="zdb-field">
        <span>Password</span>
        <input
          type="password"
          autoComplete="new-password"
          placeholder={props.savedPasswordInUse ? 'using saved password' : 'password'}
          value={s.password}
          onChange={(e) => update({ password: e.target.value })}
        />
      </label>
    </>
  );
}

export function ConnectionForm(props: ConnectionFormProps) {
  const { submitLabel, onSubmit, showTest = false, rememberOracle = false, desktop = false, standalone = true } = props;
  const [s, setS] = useState<FormState>(() =>
    initialFormState({ ...(rememberOracle ? readOracleMemory() : {}), ...props.initial }),
  );
  const timeoutGiven = props.initial?.connectTimeoutSecs !== undefined;
  const [error, setError] = useState<{ message: string; code: string | null } | null>(
    props.initialError ? { message: props.initialError, code: props.initialErrorCode ?? null } : null,
  );
  const [prompt, setPrompt] = useState<string | null>(props.entraPrompt ?? null);
  const [busy, setBusy] = useState(false);
  const [testing, setTesting] = useState(false);
  const [testResult, setTestResult] = useState<TestOutcome | null>(null);
  const [optionsOpen, setOptionsOpen] = useState(false);
  const [tokenHelp, setTokenHelp] = useState(false);
  const [entra, setEntra] = useState<EntraStatus>({ waiting: false, error: null, notice: null });
  const [clientFound, setClientFound] = useState<boolean | null>(null);
  const formRef = useRef<HTMLFormElement>(null);
  const connectAbort = useRef<AbortController | null>(null);
  const testAbort = useRef<AbortController | null>(null);
  const signInAbort = useRef<AbortController | null>(null);
  const autoSubmit = useRef<string | null>(null);
  const connectElapsed = useElapsed(busy);
  const testElapsed = useElapsed(testing);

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

  // The connect time-out from the settings.
  const stored = useLoad(() => (useConnectionStore.getState().session ? api.loadSettings() : api.loadPublicSettings()), [], { enabled: !timeoutGiven });
  const storedTimeout = stored.data?.connect_timeout;
  useEffect(() => {
    if (storedTimeout !== undefined && storedTimeout > 0) setS((prev) => ({ ...prev, connectTimeoutSecs: storedTimeout }));
  }, [storedTimeout]);

  const oracleClient = useLoad(() => api.oracleClientStatus(), [], { enabled: s.kind === 'oracle' && clientFound === null });
  const foundNow = oracleClient.data?.found;
  useEffect(() => {
    if (foundNow !== undefined) setClientFound(foundNow);
  }, [foundNow]);

  // Whatever runs stops when the form goes away.
  useEffect(
    () => () => {
      connectAbort.current?.abort();
      testAbort.current?.abort();
      signInAbort.current?.abort();
    },
    [],
  );

  const dismiss = useCallback(() => {
    setError(null);
    setTestResult(null);
  }, []);

  useEffect(() => {
    if (!error && !testResult) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') dismiss();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [error, testResult, dismiss]);

  const savedId = savedPasswordApplies(s, props.savedRef) ? props.savedRef!.id : null;

  const submit = useCallback(
    async (state: FormState) => {
      setError(null);
      const controller = new AbortController();
      connectAbort.current = controller;
      setBusy(true);
      try {
        const saved = savedPasswordApplies(state, props.savedRef) ? props.savedRef!.id : null;
        await onSubmit(buildConnectRequest(state, saved), controller.signal, state);
      } catch (err) {
        const aborted = controller.signal.aborted || isAbort(err);
        setError({
          message: aborted ? 'Connection cancelled' : errorMessage(err, 'Connection failed'),
          code: !aborted && err instanceof ApiError ? err.code : null,
        });
        setEntra((e) => ({ ...e, notice: null }));
      } finally {
        if (connectAbort.current === controller) connectAbort.current = null;
        setBusy(false);
      }
    },
    [onSubmit, props.savedRef],
  );

  // After Microsoft sign-in the token is in the form; send it once the
  // fields show it, if the browser finds the form complete.
  useEffect(() => {
    const upn = autoSubmit.current;
    if (upn === null) return;
    autoSubmit.current = null;
    const form = formRef.current;
    if (form && form.checkValidity()) {
      void submit(s);
    } else {
      setEntra((e) => ({ ...e, notice: signedInNotice(upn || null, false) }));
      form?.reportValidity();
    }
  }, [s, submit]);

  const onFormSubmit = (e: FormEvent) => {
    e.preventDefault();
    if (busy || missingToken(s)) return;
    void submit(s);
  };

  const startSignIn = async () => {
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

  const cancelSignIn = () => {
    signInAbort.current?.abort();
    signInAbort.current = null;
    setEntra((e) => ({ ...e, waiting: false }));
  };

  const startTest = async () => {
    const form = formRef.current;
    if (form && !form.reportValidity()) return;
    const controller = new AbortController();
    testAbort.current = controller;
    setTestResult(null);
    setTesting(true);
    try {
      const outcome = await runConnectionTest(buildConnectRequest(s, savedId), controller.signal);
      setTestResult(outcome);
    } finally {
      if (testAbort.current === controller) testAbort.current = null;
      setTesting(false);
    }
  };

  const onKindChange = (value: string) => {
    if (!isKind(value)) return;
    setS((prev) => changeKind(prev, value, !rememberOracle));
    setOptionsOpen(false);
    setError(null);
  };

  const overridden = s.kind === 'oracle' && s.oracleConnectionString.trim() !== '';
  const suffix = overridden ? ' (overridden)' : '';
  const tokenMode = s.kind === 'mssql' && s.mssqlAuthMode === 'aad_token';
  const tokenMissing = missingToken(s);
  const showCredentials = s.kind !== 'sqlite' && !(s.kind === 'oracle' && s.oracleUseProxy) && s.kind !== 'mssql';
  const savedPasswordInUse = savedId !== null;

  const tokenStatus =
    entra.error ?? entra.notice ?? (entra.waiting ? 'Waiting for Microsoft sign-in in your browser…' : null) ?? prompt ?? (tokenMissing ? TOKEN_MISSING_PROMPT : null);

  return (
    <div className="zdb-connection-form">
      {error ? (
        error.code === ORACLE_CLIENT_MISSING ? (
          <OracleClientCard desktop={desktop} />
        ) : (
          <div className="zdb-error">
            <span role="alert">{error.message}</span>
            <button type="button" aria-label="Dismiss error" onClick={() => setError(null)}>
              ×
            </button>
          </div>
        )
      ) : null}
      {testing ? <p role="status">Testing connection…</p> : null}
      {testResult ? (
        <div className={testResult.ok ? 'zdb-success' : 'zdb-error'} role="status" data-testid="test-result">
          {testResult.ok ? (
            <>
              <strong>Connected ({testResult.latencyMs} ms)</strong>
              {testResult.serverVersion ? <div>{testResult.serverVersion}</div> : null}
              {testResult.driverMode ? <div>Driver: {testResult.driverMode}</div> : null}
            </>
          ) : (
            <span>{testResult.error}</span>
          )}
          <button type="button" aria-label="Dismiss" onClick={() => setTestResult(null)}>
            ×
          </button>
        </div>
      ) : null}
      <form ref={formRef} className="zdb-form" onSubmit={onFormSubmit} noValidate={false}>
        <fieldset disabled={busy} className="zdb-fieldset-plain">
          <label className="zdb-field">
            <span>Database Type</span>
            <select value={s.kind} onChange={(e) => onKindChange(e.target.value)}>
              {(['SQL', 'Key-Value', 'Document'] as const).map((group) => (
                <optgroup key={group} label={group}>
                  {DB_KINDS.filter((k) => k.group === group).map((k) => (
                    <option key={k.value} value={k.value}>
                      {k.label}
                    </option>
                  ))}
                </optgroup>
              ))}
            </select>
          </label>

          {s.kind === 'sqlite' ? (
            <label className="zdb-field">
              <span>File Path</span>
              <input required placeholder="/path/to/database.db" value={s.host} onChange={(e) => update({ host: e.target.value })} />
            </label>
          ) : s.kind === 'dynamodb' ? (
            <>
              <label className="zdb-field">
                <span>AWS Region</span>
                <input required placeholder="us-east-1" value={s.host} onChange={(e) => update({ host: e.target.value })} />
              </label>
              <label className="zdb-field">
                <span>Host</span>
                <input readOnly value={dynamoEndpointHost(s.host)} />
              </label>
            </>
          ) : (
            <>
              <div className="zdb-row">
                <label className="zdb-field">
                  <span>Host{suffix}</span>
                  <input required={!overridden} placeholder="localhost" value={s.host} onChange={(e) => update({ host: e.target.value })} />
                </label>
                <label className="zdb-field">
                  <span>Port{suffix}</span>
                  <input type="number" value={s.port} onChange={(e) => update({ port: e.target.value })} />
                </label>
              </div>
              <label className="zdb-field">
                <span>Database{suffix}</span>
                <input placeholder="database name" value={s.database} onChange={(e) => update({ database: e.target.value })} />
              </label>
            </>
          )}

          {s.kind === 'oracle' ? (
            <label
              className="zdb-check"
              title="The proxy substitutes the username and password server-side from the PAM record. Forces Thin driver."
            >
              <input type="checkbox" checked={s.oracleUseProxy} onChange={(e) => update({ oracleUseProxy: e.target.checked })} />
              Connect through Zevrin PAM proxy (credentials from PAM record)
            </label>
          ) : null}

          {s.kind === 'mssql' ? (
            tokenMode ? (
              <div className="zdb-token-block">
                {standalone ? (
                  entra.waiting ? (
                    <div className="zdb-row">
                      <span>Waiting for Microsoft sign-in…</span>
                      <button type="button" aria-label="Cancel Microsoft sign-in" onClick={cancelSignIn}>
                        Cancel
                      </button>
                    </div>
                  ) : (
                    <button type="button" aria-label="Sign in with Microsoft (opens in a new tab)" onClick={() => void startSignIn()}>
                      Sign in with Microsoft
                    </button>
                  )
                ) : null}
                {tokenStatus ? <p role="status">{tokenStatus}</p> : null}
                <div className="zdb-row">
                  <Field label="Access Token">
                    <SecretInput placeholder="paste an Entra ID access token" value={s.password} onChange={(v) => update({ password: v })} />
                  </Field>
                  <button type="button" aria-label="How to get an access token" onClick={() => setTokenHelp(true)}>
                    ?
                  </button>
                </div>
              </div>
            ) : (
              <Credentials
                s={s}
                update={update}
                userLabel="Username"
                userPlaceholder={s.mssqlAuthMode === 'windows' ? 'DOMAIN\\user or user@HOST' : 'username'}
                savedPasswordInUse={savedPasswordInUse}
              />
            )
          ) : null}

          {showCredentials ? (
            <Credentials
              s={s}
              update={update}
              userLabel={s.kind === 'dynamodb' ? 'Username (optional)' : 'Username'}
              savedPasswordInUse={savedPasswordInUse}
            />
          ) : null}
          {savedPasswordInUse ? <p className="zdb-muted">Retrying with the saved password — type to override.</p> : null}

          {OPTIONS_TITLES[s.kind] ? (
            <button type="button" onClick={() => setOptionsOpen(true)}>
              Advanced…
            </button>
          ) : null}
          {props.footer}
        </fieldset>

        <div className="zdb-actions">
          {showTest ? (
            testing ? (
              <button type="button" onClick={() => testAbort.current?.abort()}>
                <Glyph icon={Square} text="■" /> Cancel · {testElapsed}s
              </button>
            ) : (
              <button type="button" disabled={busy} onClick={() => void startTest()}>
                Test Connection
              </button>
            )
          ) : null}
          {busy ? (
            <button type="button" className="zdb-primary" onClick={() => connectAbort.current?.abort()}>
              <Glyph icon={Square} text="■" /> Cancel · {connectElapsed}s / {CONNECT_LIMIT_SECONDS}s
            </button>
          ) : (
            <button type="submit" className="zdb-primary" disabled={tokenMissing} title={tokenMissing ? TOKEN_MISSING_TOOLTIP : undefined}>
              {submitLabel}
            </button>
          )}
        </div>
      </form>
      {optionsOpen ? <OptionsDialog s={s} update={update} onClose={() => setOptionsOpen(false)} clientFound={clientFound} /> : null}
      {tokenHelp ? <TokenHelpDialog onClose={() => setTokenHelp(false)} /> : null}
    </div>
  );
}

