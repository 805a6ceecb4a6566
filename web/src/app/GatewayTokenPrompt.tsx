// The Gateway's Entra ID sign-in: a pasted database access token.
import { useState } from 'react';
import { errorMessage } from '../api/errors';
import { useConnectionStore } from '../stores/connection';
import { Centered, Logo } from './frame';

export const AZURE_CLI_TOKEN_COMMAND = 'az account get-access-token --resource https://database.windows.net/ --query accessToken -o tsv';

export function GatewayTokenPrompt({ challenge, onConnected }: { challenge: string; onConnected(): void }) {
  const [token, setToken] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const submit = async (e: React.FormEvent) => {
    e.preventDefault();
    setBusy(true);
    setError(null);
    try {
      await useConnectionStore.getState().connectViaGatewayAadToken(challenge, token.trim());
      onConnected();
    } catch (err) {
      setError(errorMessage(err, 'Connection failed'));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Centered testId="entra-token-prompt">
      <Logo />
      <form onSubmit={submit} className="zdb-form">
        <h2>Entra ID access token</h2>
        <p>This Gateway session uses Microsoft Entra ID. Paste a database access token below to continue. ZevrinDB sends it directly to SQL Server and does not store it.</p>
        <label>
          Access token
          <textarea value={token} onChange={(e) => setToken(e.target.value)} placeholder="Paste an Entra ID access token" rows={5} />
        </label>
        {error ? <p role="alert">{error}</p> : null}
        <div className="zdb-help">
          <strong>How to generate a token</strong>
          <p>Use Azure CLI with the SQL Database resource audience:</p>
          <code>{AZURE_CLI_TOKEN_COMMAND}</code>
        </div>
        <button type="submit" className="zdb-primary" disabled={busy || token.trim() === ''}>
          {busy ? 'Connecting…' : 'Connect'}
        </button>
      </form>
    </Centered>
  );
}
