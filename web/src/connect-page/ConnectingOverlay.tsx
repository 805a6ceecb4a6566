import { useNavigate } from 'react-router';
import { Logo } from '../app/screens';
import { useElapsed } from '../connect/useElapsed';
import { useAppStore } from '../stores/app';
import { useConnectionStore } from '../stores/connection';
import { Glyph } from '../ui/icons';
import { Square } from 'lucide-react';

export const ELAPSED_VISIBLE_FROM_S = 2;
export const CANCEL_VISIBLE_FROM_S = 3;

// Covers the page while a connect or a session restore runs.
export function ConnectingOverlay() {
  const standalone = useAppStore((s) => s.standalone);
  const busy = useConnectionStore((s) => s.isConnecting || s.isRestoring);
  const show = standalone && busy;
  const elapsed = useElapsed(show);
  const navigate = useNavigate();
  if (!show) return null;
  return (
    <div className="zdb-overlay" data-testid="connecting-overlay" role="status" aria-live="polite">
      <Logo />
      <p>Connecting…</p>
      {elapsed >= ELAPSED_VISIBLE_FROM_S ? <p className="zdb-muted">{elapsed}s elapsed</p> : null}
      {elapsed >= CANCEL_VISIBLE_FROM_S ? (
        <button
          type="button"
          onClick={() => {
            useConnectionStore.getState().cancelCurrentConnect();
            navigate('/login');
          }}
        >
          <Glyph icon={Square} text="■" /> Cancel
        </button>
      ) : null}
    </div>
  );
}
