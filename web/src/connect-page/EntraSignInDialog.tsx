// Signs in to Microsoft for a saved SQL Server connection in token mode and
// opens it with the token, which lives only for this session.
import { useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import { errorMessage } from '../api/errors';
import { api } from '../api/operations';
import { microsoftSignIn, signedInNotice, SignInCancelled } from '../connect/microsoftSignIn';
import type { SavedConnection } from '../connect/saved';
import { AZURE_SQL_AUDIENCE } from '../connect/TokenHelpDialog';
import { useConnectionStore } from '../stores/connection';
import { Dialog } from '../ui/Dialog';

export function EntraSignInDialog({ connection, onClose }: { connection: SavedConnection; onClose(): void }) {
  const navigate = useNavigate();
  const [token, setToken] = useState('');
  const [busy, setBusy] = useState(false);
  const [waiting, setWaiting] = useState(false);
  const [status, setStatus] = useState<string | null>(null);
  const signIn = useRef<AbortController | null>(null);
  useEffect(() => () => signIn.current?.abort(), []);

  const connectWith = async (accessToken: string) => {
    setBusy(true);
    try {
      await useConnectionStore.getState().addConnectionViaSaved(connection.id, undefined, accessToken);
      onClose();
      navigate('/explorer');
    } catch (err) {
      setStatus(errorMessage(err, 'Connection failed'));
    } finally {
      setBusy(false);
    }
  };

  const startSignIn = async () => {
    const controller = new AbortController();
    signIn.current = controller;
    setWaiting(true);
    setStatus('Waiting for Microsoft sign-in in your browser…');
    let desktop = false;
    try {
      desktop = (await api.health()).desktop === true;
    } catch {
      // the page opens the sign-in page itself
    }
    try {
      const result = await microsoftSignIn({ openBrowser: desktop, signal: controller.signal });
      setWaiting(false);
      setStatus(signedInNotice(result.upn, true));
      await connectWith(result.token);
    } catch (err) {
      if (err instanceof SignInCancelled || controller.signal.aborted) return;
      setWaiting(false);
      setStatus(errorMessage(err, 'Microsoft sign-in failed.'));
    }
  };

  const title = `Sign in to ${connection.name || 'saved connection'}`;
  return (
    <Dialog title={title} onClose={onClose} closeOnBackdrop={!busy} layer={1300} testId="entra-sign-in">
      <p>This connection authenticates with Microsoft Entra ID. Sign in to get a database access token — it is used for this session only and never stored.</p>
      <button type="button" className="zdb-primary" disabled={busy || waiting} onClick={() => void startSignIn()}>
        Sign in with Microsoft
      </button>
      {status ? <p role="status">{status}</p> : null}
      <p className="zdb-divider">or paste an access token</p>
      <label className="zdb-field">
        <span>Access token ({AZURE_SQL_AUDIENCE})</span>
        <input type="password" autoComplete="off" placeholder="paste an Entra ID access token" value={token} onChange={(e) => setToken(e.target.value)} />
      </label>
      <div className="zdb-actions">
        <button type="button" onClick={onClose}>
          Cancel
        </button>
        <button type="button" className="zdb-primary" disabled={busy || token.trim() === ''} onClick={() => void connectWith(token.trim())}>
          {busy ? 'Connecting…' : 'Connect'}
        </button>
      </div>
    </Dialog>
  );
}
