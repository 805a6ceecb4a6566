// The product text, build table and maker's links shared by the About dialog
// and the About section.
import { useEffect, useState } from 'react';
import { api } from '../../api/operations';
import { openExternal, ZEVRIN_PAGES } from '../../connect/openExternal';

export const PRODUCT_TEXT =
  'ZevrinDB is Zevrin’s enterprise database management tool. It connects to PostgreSQL, MySQL, SQL Server, Oracle, SQLite, and Amazon Redshift, and runs standalone on your workstation or as a Gateway sidecar for privileged access sessions through ZevrinPAM.';

const STORAGE_LABELS: Record<string, string> = {
  filesystem: 'Local filesystem',
  zsm: 'Zevrin Vault (ZSM)',
  s3: 'Amazon S3',
  memory: 'Ephemeral (not persisted)',
  none: 'Not configured',
};

export function storageLabel(kind: unknown, location?: unknown): string {
  const label = typeof kind !== 'string' || kind === '' ? 'Not configured' : (STORAGE_LABELS[kind] ?? kind);
  return typeof location === 'string' && location !== '' ? `${label} (${location})` : label;
}

export interface BuildInfo {
  version: string | null;
  commit: string | null;
  builtAt: string | null;
  storage: string | null;
}

// Read afresh on each mount; a failed probe leaves everything unknown.
export function useBuildInfo(): BuildInfo {
  const [info, setInfo] = useState<BuildInfo>({ version: null, commit: null, builtAt: null, storage: null });
  useEffect(() => {
    let live = true;
    api.health().then(
      (h) => {
        if (!live || !h || typeof h !== 'object') return;
        setInfo({
          version: h.version || null,
          commit: h.commit || null,
          builtAt: h.built_at || null,
          storage: storageLabel(h.storage, h.storage_location),
        });
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  return info;
}

export function BuildTable({ info }: { info: BuildInfo }) {
  const rows: Array<[string, string | null]> = [
    ['Version', info.version ? `v${info.version}` : null],
    ['Build', info.commit],
    ['Built', info.builtAt],
    ['Storage', info.storage],
  ];
  return (
    <table className="zdb-table zdb-about-table" data-testid="about-table">
      <tbody>
        {rows.map(([label, value]) => (
          <tr key={label}>
            <th scope="row">{label}</th>
            <td>{value ?? '…'}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

export function LearnMore() {
  const links: Array<[string, string]> = [
    ['Zevrin', ZEVRIN_PAGES.site],
    ['ZevrinPAM Docs', ZEVRIN_PAGES.pamDocs],
    ['ZevrinDB Docs', ZEVRIN_PAGES.dbDocs],
  ];
  return (
    <div className="zdb-learn-more">
      <h4>Learn more</h4>
      <div className="zdb-actions zdb-actions-start">
        {links.map(([label, url]) => (
          <button key={label} type="button" className="zdb-link" onClick={() => void openExternal(url)}>
            {label}
          </button>
        ))}
      </div>
    </div>
  );
}
