// The connection form's credentials: username and password, or for SQL
// Server's access-token mode the token with Microsoft sign-in.
import type { FormState } from './formState';
import { Field, SecretInput } from './OptionsDialog';
import type { EntraStatus } from './useEntraSignIn';

export const TOKEN_MISSING_PROMPT = 'Sign in with Microsoft or paste an access token to connect.';

function Credentials(props: { s: FormState; update(patch: Partial<FormState>): void; userLabel: string; userPlaceholder?: string; savedPasswordInUse: boolean }) {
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

interface TokenProps {
  s: FormState;
  update(patch: Partial<FormState>): void;
  standalone: boolean;
  entra: EntraStatus;
  status: string | null;
  onSignIn(): void;
  onCancelSignIn(): void;
  onTokenHelp(): void;
}

function TokenBlock({ s, update, standalone, entra, status, onSignIn, onCancelSignIn, onTokenHelp }: TokenProps) {
  return (
    <div className="zdb-token-block">
      {standalone ? (
        entra.waiting ? (
          <div className="zdb-row">
            <span>Waiting for Microsoft sign-in…</span>
            <button type="button" aria-label="Cancel Microsoft sign-in" onClick={onCancelSignIn}>
              Cancel
            </button>
          </div>
        ) : (
          <button type="button" aria-label="Sign in with Microsoft (opens in a new tab)" onClick={onSignIn}>
            Sign in with Microsoft
          </button>
        )
      ) : null}
      {status ? <p role="status">{status}</p> : null}
      <div className="zdb-row">
        <Field label="Access Token">
          <SecretInput placeholder="paste an Entra ID access token" value={s.password} onChange={(v) => update({ password: v })} />
        </Field>
        <button type="button" aria-label="How to get an access token" onClick={onTokenHelp}>
          ?
        </button>
      </div>
    </div>
  );
}

interface CredentialProps extends Omit<TokenProps, 'status'> {
  prompt: string | null;
  tokenMissing: boolean;
  savedPasswordInUse: boolean;
}

export function CredentialFields({ prompt, tokenMissing, savedPasswordInUse, ...token }: CredentialProps) {
  const { s, update, entra } = token;
  const tokenMode = s.kind === 'mssql' && s.mssqlAuthMode === 'aad_token';
  const showCredentials = s.kind !== 'sqlite' && !(s.kind === 'oracle' && s.oracleUseProxy) && s.kind !== 'mssql';
  const status = entra.error ?? entra.notice ?? (entra.waiting ? 'Waiting for Microsoft sign-in in your browser…' : null) ?? prompt ?? (tokenMissing ? TOKEN_MISSING_PROMPT : null);
  return (
    <>
      {s.kind === 'mssql' ? (
        tokenMode ? (
          <TokenBlock {...token} status={status} />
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
        <Credentials s={s} update={update} userLabel={s.kind === 'dynamodb' ? 'Username (optional)' : 'Username'} savedPasswordInUse={savedPasswordInUse} />
      ) : null}
      {savedPasswordInUse ? <p className="zdb-muted">Retrying with the saved password — type to override.</p> : null}
    </>
  );
}
