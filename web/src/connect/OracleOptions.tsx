// Oracle's option fields, and the TLS leg to the Zevrin PAM proxy.
import type { FormState, OracleDriverMode, OracleSslMode, ProxyCertMode } from './formState';
import { Check, Field, NOT_SAVED_NOTE, type Update } from './optionFields';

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

export function OracleOptions({ s, update, clientFound }: { s: FormState; update: Update; clientFound: boolean | null }) {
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
      {clientFound !== null ? <span className="zdb-badge">{clientFound ? 'Oracle Instant Client found' : 'Oracle Instant Client not found'}</span> : null}
      {s.oracleUseProxy ? (
        <>
          <p className="zdb-muted">Locked to Thin because "Connect through Zevrin PAM proxy" is on.</p>
          <ProxyTlsOptions s={s} update={update} />
        </>
      ) : s.oracleDriverMode === 'thick' ? (
        <p className="zdb-warning">
          The native driver needs Oracle Instant Client on this host and does not work with proxy or PAM-injected connections. Use Thin behind a Zevrin Gateway (Auto also picks
          Native when the client is available).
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
