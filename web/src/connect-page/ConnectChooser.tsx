// The connect page's chooser: saved connections, the Zevrin Vault, or manual
// entry, each a card.
import { History, PenLine, Vault } from 'lucide-react';
import { Icon } from '../ui/icons';

interface ChooserProps {
  savedCount: number;
  savedError: string | null;
  vaultRegistered: boolean;
  onSaved(): void;
  onVault(): void;
  onManual(): void;
}

export function ConnectChooser({ savedCount, savedError, vaultRegistered, onSaved, onVault, onManual }: ChooserProps) {
  return (
    <section className="zdb-chooser" aria-label="Choose how to connect">
      <h2>{savedCount > 0 || savedError ? 'Welcome back' : 'Welcome to ZevrinDB'}</h2>
      {savedError ? (
        <p role="alert" data-testid="saved-list-error">
          Your saved connections could not be loaded: {savedError}
        </p>
      ) : (
        <p className="zdb-muted">{savedCount > 0 ? 'Pick a saved connection or set up a new one.' : 'Choose how you want to connect to your first database.'}</p>
      )}
      <div className="zdb-cards">
        {savedCount > 0 ? (
          <button type="button" className="zdb-card" onClick={onSaved}>
            <Icon icon={History} size={20} />
            <strong>Saved Connections</strong>
            <span>{savedCount === 1 ? '1 connection ready to use. Click to choose.' : `${savedCount} connections ready to use. Click to choose.`}</span>
          </button>
        ) : null}
        {!vaultRegistered ? (
          <button type="button" className="zdb-card" onClick={onVault}>
            <Icon icon={Vault} size={20} />
            <strong>Connect to your Zevrin Vault</strong>
            <span>
              Pull <strong>Database</strong> and <strong>PAM Database</strong> records from your ZSM-protected vault.
            </span>
          </button>
        ) : null}
        <button type="button" className="zdb-card" onClick={onManual}>
          <Icon icon={PenLine} size={20} />
          <strong>Enter connection details manually</strong>
          <span>Connect to a database by entering host, port, username, and password directly.</span>
        </button>
      </div>
    </section>
  );
}

interface VersionProps {
  version: string;
  commit: string;
  newer: string | null;
  href: string;
  onOpen(): void;
}

// "v1.2.3 · abc1234", and a link to the download page when a newer release exists.
export function VersionLine({ version, commit, newer, href, onOpen }: VersionProps) {
  return (
    <footer className="zdb-footer" data-testid="version-line">
      v{version} · {commit}
      {newer ? (
        <>
          {' · '}
          <a
            href={href}
            onClick={(e) => {
              e.preventDefault();
              onOpen();
            }}
          >
            new version {newer} available
          </a>
        </>
      ) : null}
    </footer>
  );
}
