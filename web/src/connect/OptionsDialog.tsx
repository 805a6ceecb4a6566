// The "Advanced …" dialogs of the kinds that have options.
import { Dialog } from '../ui/Dialog';
import type { FormState } from './formState';
import { DynamoOptions, MongoOptions, MssqlOptions, PostgresOptions } from './KindOptions';
import type { Update } from './optionFields';
import { OracleOptions } from './OracleOptions';

export { Field, NOT_SAVED_NOTE, SecretInput } from './optionFields';
export { MSSQL_MODES } from './KindOptions';
export { ProxyTlsOptions } from './OracleOptions';

export const OPTIONS_TITLES: Partial<Record<FormState['kind'], string>> = {
  postgres: 'Advanced PostgreSQL options',
  mssql: 'Advanced SQL Server options',
  oracle: 'Advanced Oracle options',
  mongodb: 'Advanced MongoDB options',
  dynamodb: 'Advanced DynamoDB options',
};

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
