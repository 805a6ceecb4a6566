// Above the connection form: the last attempt's error (the Oracle client card
// when the client is missing) and the connection test's progress and outcome.
import type { TestOutcome } from './connectionTest';
import { OracleClientCard } from './OracleClientCard';

export const ORACLE_CLIENT_MISSING = 'ORACLE_CLIENT_MISSING';

interface NoticesProps {
  error: { message: string; code: string | null } | null;
  testing: boolean;
  testResult: TestOutcome | null;
  desktop: boolean;
  onDismissError(): void;
  onDismissTest(): void;
}

export function FormNotices({ error, testing, testResult, desktop, onDismissError, onDismissTest }: NoticesProps) {
  return (
    <>
      {error ? (
        error.code === ORACLE_CLIENT_MISSING ? (
          <OracleClientCard desktop={desktop} />
        ) : (
          <div className="zdb-error">
            <span role="alert">{error.message}</span>
            <button type="button" aria-label="Dismiss error" onClick={onDismissError}>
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
          <button type="button" aria-label="Dismiss" onClick={onDismissTest}>
            ×
          </button>
        </div>
      ) : null}
    </>
  );
}
