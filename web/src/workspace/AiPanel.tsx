// The AI panel beside the workspace, or over it when widened.
import { Minimize2, PanelRightClose } from 'lucide-react';
import { ChatPanel } from '../ai/ChatPanel';
import { Glyph } from '../ui/icons';

export function AiPanel({ wide, onRestore, onClose }: { wide: boolean; onRestore(): void; onClose(): void }) {
  return (
    <aside className={wide ? 'zdb-ai zdb-ai-wide' : 'zdb-ai'} aria-label="ZevrinAI" data-testid="ai-panel">
      <ChatPanel
        headerButtons={
          <>
            {wide ? (
              <button type="button" title="Restore editor" onClick={onRestore}>
                <Glyph icon={Minimize2} text="▶" />
              </button>
            ) : null}
            <button type="button" title="Close AI panel (Ctrl+I)" onClick={onClose}>
              <Glyph icon={PanelRightClose} text="▶" />
            </button>
          </>
        }
      />
    </aside>
  );
}
