// The per-kind option fields of PostgreSQL, SQL Server, MongoDB and DynamoDB.
import { isEntraMode, type FormState, type MssqlAuthMode } from './formState';
import { Check, Field, NOT_SAVED_NOTE, SecretInput, type Update } from './optionFields';

export const MSSQL_MODES: Array<{ value: MssqlAuthMode; label: string; hint?: string }> = [
  { value: 'sql_server', label: 'SQL Server Login' },
  {
    value: 'windows',
    label: 'Windows Authentication (NTLM)',
    hint: 'Sign in as a Windows account over NTLMv2 — enter the username as DOMAIN\\user, HOST\\user, or user@HOST plus its password.',
  },
  {
    value: 'aad_token',
    label: 'Azure AD Token (Entra ID)',
    hint: 'Azure SQL / Managed Instance / Arc-enabled servers only. The username field is hidden — identity comes from the token. Encryption and certificate validation are enforced.',
  },
  {
    value: 'aad_password',
    label: 'Entra ID Password (legacy)',
    hint: 'Legacy Entra password sign-in — username and password are exchanged for a database access token. MFA and Conditional Access may not work.',
  },
];

export function PostgresOptions({ s, update }: { s: FormState; update: Update }) {
  const setNode = (i: number, patch: Partial<FormState['extraNodes'][number]>) => update({ extraNodes: s.extraNodes.map((n, j) => (j === i ? { ...n, ...patch } : n)) });
  const remove = (i: number) => {
    const extraNodes = s.extraNodes.filter((_, j) => j !== i);
    update(extraNodes.length === 0 ? { extraNodes, loadBalanceHosts: '' } : { extraNodes });
  };
  return (
    <>
      <fieldset className="zdb-fieldset">
        <legend>Cluster nodes (additional)</legend>
        {s.extraNodes.map((n, i) => (
          <div className="zdb-row" key={i}>
            <input aria-label={`Cluster node ${i + 1} host`} placeholder="hostname" value={n.host} onChange={(e) => setNode(i, { host: e.target.value })} />
            <input aria-label={`Cluster node ${i + 1} port`} placeholder="port" inputMode="numeric" value={n.port} onChange={(e) => setNode(i, { port: e.target.value })} />
            <button type="button" aria-label={`Remove cluster node ${i + 1}`} onClick={() => remove(i)}>
              ×
            </button>
          </div>
        ))}
        <button type="button" onClick={() => update({ extraNodes: [...s.extraNodes, { host: '', port: '' }] })}>
          + Add cluster node
        </button>
        {s.extraNodes.length > 0 ? (
          <p className="zdb-muted">Primary host is tried first, then these in order. Enable load balancing below to randomize the attempt order.</p>
        ) : null}
      </fieldset>
      <Field label="Target session">
        <select value={s.targetSession} onChange={(e) => update({ targetSession: e.target.value })}>
          <option value="">Default</option>
          <option value="any">Any</option>
          <option value="read-write">Read-Write (primary)</option>
          <option value="read-only">Read-Only</option>
          <option value="primary">Primary</option>
          <option value="standby">Standby</option>
          <option value="prefer-standby">Prefer-Standby</option>
        </select>
      </Field>
      {s.extraNodes.length > 0 ? (
        <Field label="Load balance hosts">
          <select value={s.loadBalanceHosts} onChange={(e) => update({ loadBalanceHosts: e.target.value })}>
            <option value="">Default</option>
            <option value="disable">Disable</option>
            <option value="random">Random</option>
          </select>
        </Field>
      ) : null}
    </>
  );
}

export function MssqlOptions({ s, update }: { s: FormState; update: Update }) {
  const mode = MSSQL_MODES.find((m) => m.value === s.mssqlAuthMode);
  return (
    <>
      <Field label="Authentication">
        <select value={s.mssqlAuthMode} onChange={(e) => update({ mssqlAuthMode: e.target.value as MssqlAuthMode })}>
          {MSSQL_MODES.map((m) => (
            <option key={m.value} value={m.value}>
              {m.label}
            </option>
          ))}
        </select>
      </Field>
      {mode?.hint ? <p className="zdb-muted">{mode.hint}</p> : null}
      {isEntraMode(s.mssqlAuthMode) ? null : (
        <>
          <Field label="Failover partner (database mirroring)">
            <input placeholder="mirror.example.internal" value={s.failoverPartner} onChange={(e) => update({ failoverPartner: e.target.value })} />
          </Field>
          <Check
            label="MultiSubnetFailover (currently ignored)"
            checked={s.multiSubnetFailover}
            disabled
            title="Not supported yet: this option is ignored."
            onChange={() => undefined}
          />
          <Check
            label="Disable TLS/SSL encryption (legacy plaintext servers)"
            title="Allow plaintext wire connection (legacy servers without TLS)."
            checked={s.mssqlEncryptionDisabled}
            onChange={(v) => update({ mssqlEncryptionDisabled: v })}
          />
          <Check
            label="Require strict certificate validation (Azure SQL / corp CA)"
            title="Validate the server certificate chain against the OS trust store. Off trusts the cert — required for AWS RDS, Azure SQL MI, and self-signed/on-prem servers, which the wire still encrypts."
            checked={s.strictCertValidation}
            onChange={(v) => update({ strictCertValidation: v })}
          />
          {!s.strictCertValidation ? (
            <p className="zdb-warning" role="note">
              ⚠ Certificate validation is off: any certificate the server presents is trusted, so a machine in the middle could read this connection.
            </p>
          ) : null}
        </>
      )}
    </>
  );
}

export function MongoOptions({ s, update }: { s: FormState; update: Update }) {
  return (
    <>
      <Field label="Replica Set name">
        <input placeholder="rs0" value={s.mongoReplicaSet} onChange={(e) => update({ mongoReplicaSet: e.target.value })} />
      </Field>
      <Check label="Use TLS" checked={s.mongoTls} onChange={(v) => update({ mongoTls: v })} />
      <p className="zdb-muted">Encrypt the connection with TLS. Required by MongoDB Atlas and most production deployments.</p>
      {s.mongoTls ? (
        <>
          <Field label="CA certificate (PEM, optional)">
            <textarea rows={4} value={s.mongoCaCert} onChange={(e) => update({ mongoCaCert: e.target.value })} />
          </Field>
          <p className="zdb-muted">Leave empty to verify against public (Mozilla) roots — e.g. Atlas.</p>
          <Check label="Allow invalid certificates (testing only)" checked={s.mongoAllowInvalid} onChange={(v) => update({ mongoAllowInvalid: v })} />
          <p className="zdb-muted">Skip server certificate verification. Testing only — never use in production.</p>
        </>
      ) : null}
    </>
  );
}

export function DynamoOptions({ s, update }: { s: FormState; update: Update }) {
  return (
    <>
      <Field label="STS Session Token (temporary credentials)">
        <SecretInput placeholder="AWS STS temporary session token" value={s.dynamoSessionToken} onChange={(v) => update({ dynamoSessionToken: v })} />
      </Field>
      <p className="zdb-muted">{NOT_SAVED_NOTE}</p>
      <Field label="Custom endpoint URL (LocalStack / VPC)">
        <input placeholder="http://localhost:4566" value={s.dynamoEndpoint} onChange={(e) => update({ dynamoEndpoint: e.target.value })} />
      </Field>
    </>
  );
}
