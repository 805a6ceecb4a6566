// The Query tab's toolbar: Run and its menu (Cancel with the elapsed time
// while a run is out), broadcast, the file's name, and the editor's
// secondary actions, which show their icons only on a narrow toolbar.
import { ChevronDown, Eraser, FastForward, FolderOpen, History, Play, Save, Square, WandSparkles } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { BroadcastButton } from '../broadcast/BroadcastButton';
import { platformKeyHint } from '../stores/shortcuts';
import { FloatingMenu } from '../ui/FloatingMenu';
import { Glyph, Icon } from '../ui/icons';
import { compactDurationText } from './durations';

// Below this toolbar width the secondary buttons show their icons only.
export const NARROW_TOOLBAR_PX = 720;
export function showsToolbarLabels(width: number): boolean {
  return width >= NARROW_TOOLBAR_PX;
}

interface ToolbarProps {
  exec: { executing: boolean; progress: string; startedAt: number | null };
  standalone: boolean;
  title: string;
  isDirty: boolean;
  hasFile: boolean;
  savedFlash: boolean;
  history: boolean;
  statement(): string;
  onRun(all: boolean): void;
  onCancel(): void;
  onPretty(): void;
  onClear(): void;
  onOpen(): void;
  onHistory(): void;
  onSave(): void;
}

// The run's progress and how long it has been out, ticking while it runs.
function RunningStatus({ progress, startedAt }: { progress: string; startedAt: number | null }) {
  const [now, setNow] = useState(Date.now);
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 100);
    return () => clearInterval(timer);
  }, []);
  return <span role="status">{`${progress} · ${compactDurationText(now - (startedAt ?? now))}`}</span>;
}

export function QueryToolbar(p: ToolbarProps) {
  const [runMenu, setRunMenu] = useState(false);
  const toolbar = useRef<HTMLDivElement>(null);
  const [labels, setLabels] = useState(true);
  useEffect(() => {
    const el = toolbar.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => setLabels(showsToolbarLabels(el.getBoundingClientRect().width)));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  const label = (text: string) => (labels ? <> {text}</> : null);

  return (
    <div ref={toolbar} className="zdb-toolbar zdb-row" role="toolbar" aria-label="Query">
      {p.exec.executing ? (
        <>
          <button type="button" className="zdb-danger" onClick={p.onCancel}>
            <Glyph icon={Square} text="■" /> Cancel
          </button>
          <RunningStatus progress={p.exec.progress} startedAt={p.exec.startedAt} />
        </>
      ) : (
        <>
          <button type="button" className="zdb-primary" title={`Run current statement (${platformKeyHint('⌘↵', 'Ctrl+↵')})`} onClick={() => p.onRun(false)}>
            <Glyph icon={Play} text="▶" /> Run
          </button>
          <span className="zdb-menu-anchor">
            <button type="button" title="More run options" aria-haspopup="menu" aria-expanded={runMenu} onClick={() => setRunMenu(!runMenu)}>
              <Glyph icon={ChevronDown} text="▾" />
            </button>
            {runMenu ? (
              <FloatingMenu role="menu">
                <button
                  type="button"
                  role="menuitem"
                  title={platformKeyHint('⌘⇧↵', 'Ctrl+Shift+↵')}
                  onClick={() => {
                    setRunMenu(false);
                    p.onRun(true);
                  }}
                >
                  <Glyph icon={FastForward} text="▶▶" /> Run All Statements
                </button>
              </FloatingMenu>
            ) : null}
          </span>
          {p.standalone ? <BroadcastButton statement={p.statement} /> : null}
          {p.standalone && labels && p.title.toLowerCase().endsWith('.sql') ? (
            <span className="zdb-file-name">
              {p.title}
              <span className="zdb-dot" title={p.isDirty ? 'Unsaved changes' : 'Saved'} />
            </span>
          ) : null}
          <span className="zdb-spacer" />
          <button type="button" title="Pretty-print SQL — selection if highlighted, otherwise the whole editor" onClick={p.onPretty}>
            <Icon icon={WandSparkles} />
            {label('Pretty')}
          </button>
          <button type="button" title="Clear editor and results" onClick={p.onClear}>
            <Icon icon={Eraser} />
            {label('Clear')}
          </button>
          <button type="button" aria-label="Open" onClick={p.onOpen}>
            <Icon icon={FolderOpen} />
            {label('Open')}
          </button>
          <button type="button" aria-label="History" aria-pressed={p.history} onClick={p.onHistory}>
            <Icon icon={History} />
            {label('History')}
          </button>
          <button type="button" title={p.hasFile ? 'Save to file (Ctrl+S)' : 'Save SQL to file (Ctrl+S)'} onClick={p.onSave}>
            <Icon icon={Save} />
            {label(p.savedFlash ? 'Saved' : p.hasFile ? 'Save' : 'Save SQL')}
          </button>
        </>
      )}
    </div>
  );
}
