import { detectPlatform, openExternal, ORACLE_DOWNLOAD_PAGES, type Platform } from './openExternal';

const INSTALL_HINTS: Record<Platform, string> = {
  mac: 'Download the DMG, open it, and run the installer. Then relaunch ZevrinDB.',
  windows: 'Download the ZIP, extract it to C:\\oracle\\instantclient, then relaunch ZevrinDB.',
  linux: 'Install via your package manager (apt/dnf install oracle-instantclient-basiclite) or extract the ZIP to /opt/oracle/instantclient, then relaunch ZevrinDB.',
  other: 'Install Oracle Instant Client Basic and relaunch ZevrinDB.',
};

// Shown instead of the plain error when the Oracle client library is missing.
export function OracleClientCard({ desktop }: { desktop: boolean }) {
  const platform = detectPlatform();
  return (
    <div className="zdb-banner-warning zdb-banner-card" role="alert" data-testid="oracle-client-card">
      {desktop ? (
        <>
          <strong>Oracle client couldn't be loaded</strong>
          <p>
            ZevrinDB ships the Oracle client library <code>libclntsh</code> but could not load it. This usually means an outdated or damaged installation. Update to the latest
            ZevrinDB and relaunch.
          </p>
          <p>PostgreSQL, MySQL, SQL Server, SQLite and Redshift are not affected.</p>
          <p>As a fallback you can install Oracle Instant Client yourself; discovery prefers a manual install. {INSTALL_HINTS[platform]}</p>
        </>
      ) : (
        <>
          <strong>Oracle Instant Client is not installed</strong>
          <p>
            Oracle connections need the Oracle client library <code>libclntsh</code>. ZevrinDB detects it on the next launch after installation. PostgreSQL, MySQL, SQL Server,
            SQLite and Redshift are not affected.
          </p>
          <p>{INSTALL_HINTS[platform]}</p>
        </>
      )}
      <button type="button" onClick={() => void openExternal(ORACLE_DOWNLOAD_PAGES[platform])}>
        Download Oracle Instant Client →
      </button>
    </div>
  );
}
