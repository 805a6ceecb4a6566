import { useEffect, useRef, useState } from 'react';
import { api } from '../api/operations';
import { Dialog } from '../ui/Dialog';
import { ErrorLine } from '../ui/ErrorLine';
import { ACTIVITY_CHANGED, ACTIVITY_STATUS_POLL_MS, announce, fullAlertText, readStatus } from './rules';

export const CLEAR_FAILED = 'Clearing MCP activity failed. Please retry.';

// Opens when the activity log turns full; it opens again only after the log
// was seen not full in between.
export function ActivityAlert() {
  const [limitBytes, setLimitBytes] = useState<number | null>(null);
  const [clearing, setClearing] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const wasFull = useRef(false);
  const seq = useRef(0);

  useEffect(() => {
    let live = true;
    const check = async () => {
      const mine = ++seq.current;
      try {
        const status = readStatus(await api.getMcpActivityStatus());
        if (!live || mine !== seq.current || !status) return;
        if (status.full && !wasFull.current) {
          setError(null);
          setLimitBytes(status.limitBytes);
        }
        wasFull.current = status.full;
      } catch {
        // the next check tries again
      }
    };
    void check();
    const timer = setInterval(() => void check(), ACTIVITY_STATUS_POLL_MS);
    const onChanged = () => void check();
    window.addEventListener(ACTIVITY_CHANGED, onChanged);
    return () => {
      live = false;
      clearInterval(timer);
      window.removeEventListener(ACTIVITY_CHANGED, onChanged);
    };
  }, []);

  if (limitBytes === null) return null;
  const close = () => setLimitBytes(null);
  const clear = async () => {
    setClearing(true);
    setError(null);
    try {
      await api.clearMcpActivity();
      close();
      announce(ACTIVITY_CHANGED);
    } catch {
      setError(CLEAR_FAILED);
    } finally {
      setClearing(false);
    }
  };
  return (
    <Dialog title="MCP tool calls are blocked" onClose={close} testId="mcp-activity-alert">
      <p role="alert">{fullAlertText(limitBytes)}</p>
      <ErrorLine message={error} />
      <div className="zdb-actions">
        <button type="button" onClick={close}>
          Dismiss
        </button>
        <button
          type="button"
          onClick={() => {
            window.dispatchEvent(new CustomEvent('zevrindb-open-settings', { detail: { section: 'mcp' } }));
            close();
          }}
        >
          Open MCP settings
        </button>
        <button type="button" className="zdb-danger" disabled={clearing} onClick={() => void clear()}>
          {clearing ? 'Clearing…' : 'Clear activity'}
        </button>
      </div>
    </Dialog>
  );
}
