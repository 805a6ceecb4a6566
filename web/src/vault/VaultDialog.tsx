// "Connect to Zevrin Vault": attaches a vault with a one-time token or a
// base64 configuration. The typed token lives in this component only.
import { useRef, useState, type FormEvent } from 'react';
import { errorMessage } from '../api/errors';
import { api } from '../api/operations';
import { openExternal, ZEVRIN_PAGES } from '../connect/openExternal';
import { readSavedList } from '../connect/saved';
import { addedText, readVaults, recordCount, type VaultInfo } from '../settings/connections/rules';
import { Dialog } from '../ui/Dialog';
import { ErrorLine } from '../ui/ErrorLine';

export interface VaultDialogProps {
  // Before sign-in and in standalone mode the public routes serve.
  publicRoutes: boolean;
  // The new vault after a success, null when nothing was added.
  onClose(added: VaultInfo | null): void;
}

const TOKEN_PLACEHOLDER = 'US:ONE_TIME_TOKEN_FROM_THE_VAULT\n— or —\nBase64 configuration (eyJob3N0bmFtZSI6…)';

export function VaultDialog({ publicRoutes, onClose }: VaultDialogProps) {
  const [name, setName] = useState('');
  const [token, setToken] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [added, setAdded] = useState<{ vault: VaultInfo; count: number | null } | null>(null);
  const nameField = useRef<HTMLInputElement>(null);
  const busyRef = useRef(false);

  const close = () => {
    if (busyRef.current) return;
    setToken('');
    onClose(added?.vault ?? null);
  };

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    const n = name.trim();
    const t = token.trim();
    if (!n || !t) {
      setError('Name and token are required.');
      return;
    }
    busyRef.current = true;
    setBusy(true);
    setError(null);
    try {
      const answer = publicRoutes ? await api.addPublicVault(n, t) : await api.addVault(n, t);
      const vault = readVaults([answer])[0] ?? { vaultId: '', name: n, hostname: '', deviceId: '' };
      let count: number | null = null;
      try {
        const list = readSavedList(publicRoutes ? await api.listPublicSavedConnections() : await api.listSavedConnections());
        count = recordCount(list, vault.vaultId);
      } catch {
        count = null;
      }
      setToken('');
      setAdded({ vault: { ...vault, name: vault.name || n }, count });
    } catch (err) {
      setError(errorMessage(err, 'Failed to attach Zevrin Vault'));
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };

  if (added) {
    return (
      <Dialog title="Vault Connected" onClose={close} layer={1200} testId="vault-dialog">
        <div className="zdb-form">
          <p className="zdb-success">✓ Vault connection successful.</p>
          <p data-testid="vault-added">{addedText(added.vault.name, added.count)}</p>
          {added.vault.hostname ? <p className="zdb-muted">Server: {added.vault.hostname}</p> : null}
          <div className="zdb-actions">
            <button type="button" className="zdb-primary" onClick={close}>
              Done
            </button>
          </div>
        </div>
      </Dialog>
    );
  }

  return (
    <Dialog title="Connect to Zevrin Vault" onClose={close} closeOnBackdrop={!busy} initialFocus={nameField} layer={1200} testId="vault-dialog">
      <form className="zdb-form" onSubmit={submit}>
        <p>
          Connect to your Zevrin Vault and retrieve all <strong>Database</strong> and <strong>PAM Database</strong> record types. To activate the integration:
        </p>
        <ol>
          <li>
            In the vault, go to <strong>Secrets Manager › Create Application</strong> (or select an existing application).
          </li>
          <li>Ensure the application has been added to the shared folders containing your database records.</li>
          <li>
            In the application open <strong>Devices › Add Device</strong>, generate a <strong>one-time token</strong> or <strong>base64 configuration</strong>, and paste it below.
          </li>
        </ol>
        <p className="zdb-muted">
          If you plan to use Secrets Manager for external storage, ensure the device has <strong>Edit</strong> permissions.
        </p>
        <button type="button" className="zdb-link" onClick={() => void openExternal(ZEVRIN_PAGES.zsmIntegration)}>
          Learn more about the ZSM integration →
        </button>
        <label className="zdb-field">
          <span>Vault name</span>
          <input ref={nameField} placeholder="e.g. Engineering" value={name} disabled={busy} onChange={(e) => setName(e.target.value)} />
        </label>
        <label className="zdb-field">
          <span>ZSM token or base64 configuration</span>
          <textarea
            rows={5}
            spellCheck={false}
            autoComplete="off"
            autoCorrect="off"
            autoCapitalize="off"
            placeholder={TOKEN_PLACEHOLDER}
            value={token}
            disabled={busy}
            onChange={(e) => setToken(e.target.value)}
          />
        </label>
        <ErrorLine message={error} />
        <div className="zdb-actions">
          <button type="button" disabled={busy} onClick={close}>
            Cancel
          </button>
          <button type="submit" className="zdb-primary" disabled={busy}>
            {busy ? 'Connecting…' : 'Connect'}
          </button>
        </div>
      </form>
    </Dialog>
  );
}
