// Explains how to add a database name to a vault record that lacks one.
import { useEffect, useState } from 'react';
import { kindLabel } from '../connect/kinds';
import { useAppStore } from '../stores/app';
import { Dialog } from '../ui/Dialog';

export interface MissingDatabaseDetail {
  dbType?: string;
  recordTitle?: string;
  vaultName?: string;
  recordType?: string;
}

const Example = () => (
  <>
    <code>analytics</code>, <code>production</code>
  </>
);

export function MissingDatabaseContent({ detail }: { detail: MissingDatabaseDetail }) {
  const pam = detail.recordType === 'pamDatabase';
  const kind = detail.dbType ? kindLabel(detail.dbType) : 'These';
  return (
    <>
      <p>
        <strong>{detail.recordTitle || 'This record'}</strong> doesn't have a database name set. {kind} connections require an explicit database name.
      </p>
      <h3>How to fix this</h3>
      {pam ? (
        <ol>
          <li>Open the {detail.vaultName || 'Zevrin'} vault in Zevrin and locate this PAM record.</li>
          <li>
            Edit the record and open the <strong>Connection</strong> settings panel.
          </li>
          <li>
            Set the <strong>Database</strong> field to your database name (e.g. <Example />
            ).
          </li>
          <li>Save the record.</li>
          <li>Return to ZevrinDB and try connecting again.</li>
        </ol>
      ) : (
        <ol>
          <li>Open the {detail.vaultName || 'Zevrin'} vault in Zevrin and locate this record.</li>
          <li>
            Click <strong>Edit</strong>.
          </li>
          <li>
            Click <strong>+ Add Custom Field</strong> and set:
            <ul>
              <li>
                Field label: <code>database</code>
              </li>
              <li>Field type: Text</li>
              <li>
                Value: your database name (e.g. <Example />)
              </li>
            </ul>
          </li>
          <li>Save the record.</li>
          <li>Return to ZevrinDB and try connecting again.</li>
        </ol>
      )}
      <p className="zdb-muted">
        {pam ? (
          <>
            For PAM records the parser reads <code>pamSettings.connection.database</code> — set via the PAM connection panel, not as a freely-labelled custom field.
          </>
        ) : (
          <>
            The field label must be exactly <code>database</code> (case-insensitive). The parser reads from both standard and custom fields.
          </>
        )}
      </p>
    </>
  );
}

export function MissingDatabaseDialog() {
  const standalone = useAppStore((s) => s.standalone);
  const [detail, setDetail] = useState<MissingDatabaseDetail | null>(null);
  useEffect(() => {
    if (!standalone) return;
    const onEvent = (e: Event) => {
      const d = (e as CustomEvent).detail as MissingDatabaseDetail | undefined;
      if (d && typeof d.recordTitle === 'string' && d.recordTitle) setDetail(d);
    };
    window.addEventListener('zevrindb-missing-database', onEvent);
    return () => window.removeEventListener('zevrindb-missing-database', onEvent);
  }, [standalone]);
  if (!detail) return null;
  return (
    <Dialog title="Add a database name to continue" onClose={() => setDetail(null)} layer={1400} testId="missing-database">
      <MissingDatabaseContent detail={detail} />
      <div className="zdb-actions">
        <button type="button" className="zdb-primary" onClick={() => setDetail(null)}>
          Got it
        </button>
      </div>
    </Dialog>
  );
}
