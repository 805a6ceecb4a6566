import { useEffect, useRef, useState } from 'react';
import { Dialog } from '../ui/Dialog';
import { COPY_FEEDBACK_MS, grantLines, MODE_LABEL, PAIRING_GUARD_MS, type PairRequest } from './rules';

// Above every other dialog: the consent must never hide behind one.
export const PAIRING_DIALOG_LAYER = 5000;

export interface PairingDialogProps {
  request: PairRequest;
  onAnswer(approve: boolean): Promise<void>;
}

// The consent moment for one pairing request. Stray clicks in the first
// moments after it appears are ignored, and every way out that is not
// "Approve" denies.
export function PairingDialog({ request, onAnswer }: PairingDialogProps) {
  const [ready, setReady] = useState(false);
  const [busy, setBusy] = useState<'approve' | 'deny' | null>(null);
  const [copied, setCopied] = useState(false);
  const answered = useRef(false);
  const deny = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    const timer = setTimeout(() => setReady(true), PAIRING_GUARD_MS);
    return () => clearTimeout(timer);
  }, []);

  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPY_FEEDBACK_MS);
    return () => clearTimeout(timer);
  }, [copied]);

  const canApprove = request.fingerprint !== '' && request.preview !== null;
  const answer = (approve: boolean) => {
    if (!ready || answered.current || (approve && !canApprove)) return;
    answered.current = true;
    setBusy(approve ? 'approve' : 'deny');
    void onAnswer(approve);
  };

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(request.fingerprint);
      setCopied(true);
    } catch {
      // the fingerprint stays selectable on screen
    }
  };

  const lines = request.preview ? grantLines(request.preview) : null;
  return (
    <Dialog title="Approve MCP client pairing?" onClose={() => answer(false)} layer={PAIRING_DIALOG_LAYER} initialFocus={deny} className="zdb-pairing" testId="pairing-dialog">
      <p>
        <strong data-testid="pairing-client-name">{request.clientName}</strong>
        {request.clientVersion ? ` (v${request.clientVersion})` : ''} is asking to pair with ZevrinDB.
      </p>
      <div className="zdb-pairing-fingerprint">
        <span>Key fingerprint</span>{' '}
        {request.fingerprint ? (
          <>
            <code data-testid="pairing-fingerprint">{request.fingerprint}</code>{' '}
            <button type="button" aria-label={copied ? 'Copied fingerprint' : 'Copy fingerprint'} onClick={() => void copy()}>
              {copied ? 'Copied' : 'Copy'}
            </button>
          </>
        ) : (
          <span className="zdb-warning">unavailable — this request can’t be verified, so Approve is disabled. Deny it.</span>
        )}
      </div>
      <p className="zdb-muted">
        Compare this fingerprint with the one your MCP client printed to its terminal when it requested pairing. If they don’t match, deny — a different local process is asking
        under this name.
      </p>
      <p>
        <strong>This approval is the consent moment.</strong> Approving immediately grants this client the access below, without further prompts, until you revoke it in Settings →
        MCP. Closing this dialog denies the request.
      </p>
      <p className="zdb-muted">This request expires about two minutes after it was made and is denied automatically if you don’t answer.</p>
      {lines ? (
        <ul className="zdb-pairing-grant" aria-label="What this approval grants">
          <li>Mode: {MODE_LABEL}</li>
          <li>Connections: {lines.connections ?? 'none allowlisted — the client can pair but cannot open any database until you allowlist one.'}</li>
          <li>Tools: {lines.tools}</li>
        </ul>
      ) : (
        <p className="zdb-warning">Couldn’t load what this approval grants — Approve is unavailable. Deny it and ask the client to pair again.</p>
      )}
      <div className="zdb-actions">
        <button ref={deny} type="button" onClick={() => answer(false)} disabled={busy !== null}>
          {busy === 'deny' ? 'Denying…' : 'Deny'}
        </button>
        <button type="button" className="zdb-primary" onClick={() => answer(true)} disabled={!canApprove || busy !== null}>
          {busy === 'approve' ? 'Approving…' : 'Approve'}
        </button>
      </div>
    </Dialog>
  );
}
