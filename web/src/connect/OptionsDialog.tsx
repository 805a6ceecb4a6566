// The "Advanced …" dialogs of the kinds that have options.
import type { ReactNode } from 'react';
import { Dialog } from '../ui/Dialog';
import { isEntraMode, type FormState, type MssqlAuthMode, type OracleDriverMode, type OracleSslMode, type ProxyCertMode } from './formState';

export const OPTIONS_TITLES: Partial<Record<FormState['kind'], string>> = {
  postgres: 'Advanced PostgreSQL options',
  mssql: 'Advanced SQL Server options',
  oracle: 'Advanced Oracle options',
  mongodb: 'Advanced MongoDB options',
  dynamodb: 'Advanced DynamoDB options',
};

export const NOT_SAVED_NOTE = 'Not saved. You will need to re-enter this on reconnect.';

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

type Update = (patch: Partial<FormState>) => void;

function Check({ label, checked, onChange, title, disabled }: { label: string; checked: boolean; onChange(v: boolean): void; title?: string; disabled?: boolean }) {
  return (
    <label className="zdb-check" title={title}>
      <input type="checkbox" checked={checked} disabled={disabled} onChange={(e) => onChange(e.target.checked)} />
      {label}
    </label>
  );
}

// A secret typed in for this session only: never offered to the browser's password store.
export function SecretInput({ placeholder, value, onChange }: { placeholder: string; value: string; onChange(value: string): void }) {
  return <input type="password" autoComplete="off" placeholder={placeholder} value={value} onChange={(e) => onChange(e.target.value)} />;
}

export function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label className="zdb-field">
      <span>{label}</span>
      {children}
    </label>
  );
}

function PostgresOptions({ s, update }: { s: FormState; update: Update }) {
  const setNode = (i: number, patch: Partial<FormState['extraNodes'][number]>) =>
    update({ extraNodes: s.extraNodes.map((n, j) => (j === i ? { ...n, ...patch } : n)) });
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

function MssqlOptions({ s, update }: { s: FormState; update: Update }) {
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

export function ProxyTlsOptions({ s, update }: { s: FormState; update: Update }) {
  return (
    <>
      <Check
        label="Use SSL to proxy (TCPS)"
        title="Wrap the proxy connection in TLS (TCPS). The tunnel already encrypts the hop; this is extra defense-in-depth."
        checked={s.oracleProxyUseSsl}
        onChange={(v) => update({ oracleProxyUseSsl: v })}
      />
      {s.oracleProxyUseSsl ? (
        <>
          <Field label="Proxy certificate">
            <select value={s.oracleProxyCertMode} onChange={(e) => update({ oracleProxyCertMode: e.target.value as ProxyCertMode })}>
              <option value="self-signed">Self-signed (ZevrinDB-managed)</option>
              <option value="ca-file">Specify CA/cert path</option>
              <option value="none">Don't verify (encrypt only)</option>
            </select>
          </Field>
          {s.oracleProxyCertMode === 'ca-file' ? (
            <Field label="CA/cert path">
              <input placeholder="/path/to/proxy-ca.pem" value={s.oracleProxyCaPath} onChange={(e) => update({ oracleProxyCaPath: e.target.value })} />
            </Field>
          ) : null}
          {s.oracleProxyCertMode === 'self-signed' ? (
            <p className="zdb-muted">ZevrinDB generates &amp; pins a self-signed cert; point the proxy's ZEVRINDB_PROXY_TLS_CERT/KEY at the logged paths.</p>
          ) : null}
        </>
      ) : null}
    </>
  );
}

function OracleOptions({ s, update, clientFound }: { s: FormState; update: Update; clientFound: boolean | null }) {
  return (
    <>
      <Check label="Randomize address order (load_balance=on)" checked={s.oracleLoadBalance} onChange={(v) => update({ oracleLoadBalance: v })} />
      {s.oracleUseProxy ? null : (
        <>
          <Field label="SSL mode">
            <select value={s.oracleSslMode} onChange={(e) => update({ oracleSslMode: e.target.value as OracleSslMode })}>
              <option value="auto">Auto (try TLS, server default)</option>
              <option value="disable">Disable (plain TCP — required for plaintext listeners like Oracle XE)</option>
              <option value="require">Require (TCPS only, fail if unavailable)</option>
            </select>
          </Field>
          <p className="zdb-muted">
            If the connection fails with a TLS handshake error, the target listener is plaintext — pick <strong>Disable</strong>.
          </p>
        </>
      )}
      <Field label="Driver">
        <select
          value={s.oracleUseProxy ? 'thin' : s.oracleDriverMode}
          disabled={s.oracleUseProxy}
          onChange={(e) => update({ oracleDriverMode: e.target.value as OracleDriverMode })}
        >
          <option value="auto">Auto (recommended)</option>
          <option value="thin">Thin (no Instant Client — required for PAM / proxy)</option>
          <option value="thick">Native (OCI / Oracle Instant Client)</option>
        </select>
      </Field>
      {clientFound !== null ? (
        <span className="zdb-badge">{clientFound ? 'Oracle Instant Client found' : 'Oracle Instant Client not found'}</span>
      ) : null}
      {s.oracleUseProxy ? (
        <>
          <p className="zdb-muted">Locked to Thin because "Connect through Zevrin PAM proxy" is on.</p>
          <ProxyTlsOptions s={s} update={update} />
        </>
      ) : s.oracleDriverMode === 'thick' ? (
        <p className="zdb-warning">
          The native driver needs Oracle Instant Client on this host and does not work with proxy or PAM-injected connections. Use Thin behind a
          Zevrin Gateway (Auto also picks Native when the client is available).
        </p>
      ) : s.oracleDriverMode === 'thin' ? (
        <p className="zdb-muted">Thin needs no Instant Client. Some advanced features (ANO native encryption, Kerberos, OS authentication) need Native mode.</p>
      ) : null}
      <Field label="Connection String / TNS (overrides Host + Database)">
        <textarea
          rows={4}
          placeholder="(DESCRIPTION=(ADDRESS=(PROTOCOL=TCP)(HOST=db.example.com)(PORT=1521))(CONNECT_DATA=(SERVICE_NAME=ORCLPDB1)))"
          value={s.oracleConnectionString}
          onChange={(e) => update({ oracleConnectionString: e.target.value })}
        />
      </Field>
      <p className="zdb-muted">{NOT_SAVED_NOTE}</p>
    </>
  );
}

function MongoOptions({ s, update }: { s: FormState; update: Update }) {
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

function DynamoOptions({ s, update }: { s: FormState; update: Update }) {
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

export function OptionsDialog({ s, update, onClose, clientFound }: { s: FormState; update: Update; onClose(): void; clientFound: boolean | null }) {
  const title = OPTIONS_TITLES[s.kind];
  if (!title) return null;
  return (
    <Dialog title={title} onClose={onClose} testId="options-dialog" layer={1100}>
      <div className="zdb-form">
        {s.kind === 'postgres' ? <PostgresOptions s={s} update={update} /> : null}
        {s.kind === 'mssql' ? <MssqlOptions s={s} update={update} /> : null}
        {s.kind === 'oracle' ? <OracleOptions s={s} update={update} clientFound={clientFound} /> : null}
        {s.kind === 'mongodb' ? <MongoOptions s={s} update={update} /> : null}
        {s.kind === 'dynamodb' ? <DynamoOptions s={s} update={update} /> : null}
        <div className="zdb-actions">
          <button type="button" className="zdb-primary" onClick={onClose}>
            OK
          </button>
        </div>
      </div>
    </Dialog>
  );
}
