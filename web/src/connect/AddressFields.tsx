// The connection form's kind and address: a file for SQLite, a region for
// DynamoDB, host, port and database for the rest; Oracle's proxy switch.
import type { FormState } from './formState';
import { DB_KINDS, dynamoEndpointHost } from './kinds';

interface AddressProps {
  s: FormState;
  update(patch: Partial<FormState>): void;
  onKindChange(value: string): void;
}

export function AddressFields({ s, update, onKindChange }: AddressProps) {
  const overridden = s.kind === 'oracle' && s.oracleConnectionString.trim() !== '';
  const suffix = overridden ? ' (overridden)' : '';
  return (
    <>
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
        <label className="zdb-check" title="The proxy substitutes the username and password server-side from the PAM record. Forces Thin driver.">
          <input type="checkbox" checked={s.oracleUseProxy} onChange={(e) => update({ oracleUseProxy: e.target.checked })} />
          Connect through Zevrin PAM proxy (credentials from PAM record)
        </label>
      ) : null}
    </>
  );
}
