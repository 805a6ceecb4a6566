import { useEffect, useRef, useState } from 'react';
import { AZURE_CLI_TOKEN_COMMAND } from '../app/screens';
import { Dialog } from '../ui/Dialog';

export const AZURE_SQL_AUDIENCE = 'https://database.windows.net/';
export const COPIED_MS = 1_500;

export function TokenHelpDialog({ onClose }: { onClose(): void }) {
  const [copied, setCopied] = useState(false);
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(t);
  }, [copied]);
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(AZURE_CLI_TOKEN_COMMAND);
      setCopied(true);
    } catch {
      field.current?.select();
      try {
        if (document.execCommand('copy')) setCopied(true);
      } catch {
        // the field stays selected for a manual copy
      }
    }
  };
  return (
    <Dialog title="Entra ID access token" onClose={onClose} layer={1200}>
      <p>
        Use <strong>Sign in with Microsoft</strong>, or get a token yourself — audience {AZURE_SQL_AUDIENCE}, expires in ~60 minutes:
      </p>
      <input ref={field} readOnly aria-label="Azure CLI command" value={AZURE_CLI_TOKEN_COMMAND} />
      <div className="zdb-actions">
        <button type="button" onClick={() => void copy()}>
          {copied ? 'Copied' : 'Copy'}
        </button>
        <button type="button" onClick={onClose}>
          Close
        </button>
      </div>
    </Dialog>
  );
}
