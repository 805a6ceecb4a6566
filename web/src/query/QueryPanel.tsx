// The Query tab: sheets, toolbar, editor, history and results.
import { useEffect, useRef, useState } from 'react';
import { insideDesktopWindow } from '../api/bridge';
import { useAppStore } from '../stores/app';
import { useConfirmSkipStore } from '../stores/confirmSkip';
import { useConnectionStore } from '../stores/connection';
import { matchesCombination, platformKeyHint, useShortcutStore } from '../stores/shortcuts';
import { readStorage, writeStorage } from '../stores/storage';
import { useThemeStore } from '../stores/theme';
import { ConfirmDialog } from '../ui/ConfirmDialog';
import { BroadcastButton } from '../broadcast/BroadcastButton';
import { useBroadcastStore } from '../broadcast/store';
import { useActiveKey } from '../workspace/connectionKey';
import { useQueryContextStore } from '../ai/queryContext';
import { ConfirmQueryDialog } from './ConfirmQueryDialog';
import { compactDurationText } from './durations';
import { Editor, closeCompletionIn, type EditorHandle } from './Editor';
import { cancelPending, confirmPending, runText, useExecutionStore } from './execution';
import { baseName, downloadSql, fileNameFromTitle, openWithDialog, openWithInput, saveAsWithDialog, saveToPath, statementCount } from './files';
import { HistoryPanel } from './HistoryPanel';
import { useQueryTabStore } from './queryTabs';
import { ExportResultDialog, Results } from './Results';
import { allStatementsText, currentStatementText, dialectOf } from './splitter';
import { FloatingMenu } from '../ui/FloatingMenu';
import { Glyph, Icon } from '../ui/icons';
import { ChevronDown, Eraser, FastForward, FolderOpen, History, Play, Save, Square, WandSparkles } from 'lucide-react';

const LAYOUT_KEY = 'zevrindb.queryLayout';

// Below this toolbar width the secondary buttons show their icons only.
export const NARROW_TOOLBAR_PX = 720;
export function showsToolbarLabels(width: number): boolean {
  return width >= NARROW_TOOLBAR_PX;
}

function storedEditorHeight(): number {
  const v = Number(readStorage('local', LAYOUT_KEY));
  return Number.isFinite(v) && v >= 80 ? v : 240;
}

const FORMATTER_LANGUAGE: Record<string, string> = {
  mysql: 'mysql',
  postgres: 'postgresql',
  sqlite: 'sqlite',
  mssql: 'transactsql',
  oracle: 'plsql',
  redshift: 'redshift',
};

type Report = { format: string; ok: boolean; text: string; path?: string };

export function QueryPanel({ active }: { active: boolean }) {
  const key = useActiveKey();
  const session = useConnectionStore((s) => s.session);
  const standalone = useAppStore((s) => s.standalone);
  const desktopApp = insideDesktopWindow();
  const dark = useThemeStore((s) => s.isDark());
  const entry = useQueryTabStore((s) => s.byConn[key]) ?? useQueryTabStore.getState().entry(key);
  const exec = useExecutionStore((s) => s.byConn[key]) ?? useExecutionStore.getState().entry(key);
  const tabs = useQueryTabStore.getState();
  const tab = entry.tabs.find((t) => t.id === entry.activeId) ?? entry.tabs[0];
  // The assistant sees the text of the sheet on show.
  useEffect(() => {
    useQueryContextStore.getState().setCurrentSql(tab?.content ?? '');
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, tab?.id, entry.loaded]);
  const editor = useRef<EditorHandle>(null);
  const [runMenu, setRunMenu] = useState(false);
  const [history, setHistory] = useState(false);
  const [fileError, setFileError] = useState<string | null>(null);
  const [closing, setClosing] = useState<string | null>(null);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [report, setReport] = useState<Report | null>(null);
  const [savedFlash, setSavedFlash] = useState(false);
  const [expanded, setExpanded] = useState(false);
  const [editorHeight, setEditorHeight] = useState(storedEditorHeight);
  const [now, setNow] = useState(Date.now);
  const databaseType = session?.databaseType ?? '';
  const broadcastShown = useBroadcastStore((s) => s.broadcasting || s.run !== null || s.error !== null);

  useEffect(() => {
    setFileError(null);
    useExecutionStore.getState().patch(key, { error: null });
  }, [entry.activeId, key]);

  useEffect(() => {
    if (!exec.executing) return;
    const timer = setInterval(() => setNow(Date.now()), 100);
    return () => clearInterval(timer);
  }, [exec.executing]);

  const statementText = (all: boolean) => {
    const view = editor.current?.view() ?? null;
    closeCompletionIn(view);
    const text = view?.state.doc.toString() ?? tab.content;
    const { cursor, from, to } = editor.current?.selection() ?? { cursor: 0, from: 0, to: 0 };
    const selection = to > from ? { from, to } : null;
    return all ? allStatementsText(text, databaseType, selection) : currentStatementText(text, cursor, databaseType, selection);
  };

  const run = (all: boolean) => {
    const sql = statementText(all);
    setFileError(null);
    useBroadcastStore.getState().clear();
    void runText(tab.id, sql);
  };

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

  const closeTab = (id: string) => {
    const t = entry.tabs.find((x) => x.id === id);
    if (!t || entry.tabs.length <= 1) return;
    if (t.content.trim() && !useConfirmSkipStore.getState().skipCloseTab) setClosing(id);
    else tabs.closeTab(key, id);
  };

  // Run shortcuts arrive as document events from the workspace; sheet keys here.
  useEffect(() => {
    if (!active) return;
    const current = () => run(false);
    const all = () => run(true);
    const onKey = (e: KeyboardEvent) => {
      const mod = e.ctrlKey || e.metaKey;
      if (mod && !e.shiftKey && !e.altKey && e.key.toLowerCase() === 't') {
        e.preventDefault();
        if (!e.repeat) tabs.addTab(key);
        return;
      }
      if (mod && !e.shiftKey && !e.altKey && e.key.toLowerCase() === 'w' && entry.tabs.length > 1) {
        e.preventDefault();
        closeTab(entry.activeId);
        return;
      }
      const shortcuts = useShortcutStore.getState().shortcuts;
      const step = matchesCombination(e, shortcuts.queryTabNext) ? 1 : matchesCombination(e, shortcuts.queryTabPrevious) ? -1 : 0;
      if (step && entry.tabs.length >= 2) {
        e.preventDefault();
        const at = entry.tabs.findIndex((t) => t.id === entry.activeId);
        tabs.setActiveId(key, entry.tabs[(at + step + entry.tabs.length) % entry.tabs.length].id);
      }
    };
    document.addEventListener('zevrindb:run-current', current);
    document.addEventListener('zevrindb:run-all', all);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('zevrindb:run-current', current);
      document.removeEventListener('zevrindb:run-all', all);
      document.removeEventListener('keydown', onKey);
    };
  });

  // The formatter is large and only needed here: it loads on first use.
  const pretty = async () => {
    const view = editor.current?.view();
    if (!view) return;
    const { format: formatSql } = await import('sql-formatter');
    const options = { language: (FORMATTER_LANGUAGE[dialectOf(databaseType)] ?? 'sql') as 'sql', keywordCase: 'upper' as const, tabWidth: 2, linesBetweenQueries: 2 };
    const sel = view.state.selection.main;
    try {
      if (sel.to > sel.from) {
        const out = formatSql(view.state.sliceDoc(sel.from, sel.to), options);
        view.dispatch({ changes: { from: sel.from, to: sel.to, insert: out }, selection: { anchor: sel.from, head: sel.from + out.length } });
      } else {
        const text = view.state.doc.toString();
        if (!text.trim()) return;
        const out = formatSql(text, options);
        if (out !== text) editor.current?.replaceAll(out);
      }
    } catch {
      // the text stays as it was
    }
  };

  const open = async () => {
    try {
      const file = desktopApp ? await openWithDialog() : await openWithInput();
      if (!file) return;
      const current = useQueryTabStore.getState().entry(key);
      const active = current.tabs.find((t) => t.id === current.activeId);
      let id = active && !active.content.trim() ? active.id : tabs.addTab(key, file.name, file.content);
      if (active && id === active.id) {
        tabs.updateContent(key, id, file.content);
        editor.current?.replaceAll(file.content);
      }
      if (file.path) tabs.setFilePath(key, id, file.path, file.name);
      else tabs.setFileHandle(key, id, file.handle ?? { name: file.name }, file.name);
      tabs.markFileSaved(key, id);
      id = '';
    } catch (err) {
      setFileError(err instanceof Error ? err.message : String(err));
    }
  };

  const save = async (saveAs: boolean) => {
    const t = tab;
    try {
      if (desktopApp) {
        // A path restored from the workspace record was not picked in a
        // dialog during this run: the bridge only writes picked paths.
        if (!saveAs && t.filePath && t.filePathConfirmed) {
          await saveToPath(t.filePath, t.content);
          tabs.markFileSaved(key, t.id);
          setSavedFlash(true);
          setTimeout(() => setSavedFlash(false), 1500);
          return;
        }
        const path = await saveAsWithDialog(t.filePath ?? fileNameFromTitle(t.title), t.content);
        if (!path) return;
        tabs.setFilePath(key, t.id, path, baseName(path));
        tabs.markFileSaved(key, t.id);
        const n = statementCount(t.content);
        setReport({ format: 'sql', ok: true, text: `${n} ${n === 1 ? 'statement' : 'statements'} exported to:`, path });
        return;
      }
      const name = await downloadSql(t.title, t.content);
      if (t.fileHandle) tabs.setFileHandle(key, t.id, t.fileHandle, name);
      tabs.markFileSaved(key, t.id);
    } catch (err) {
      setFileError(err instanceof Error ? err.message : String(err));
    }
  };

  const startDrag = (e: React.MouseEvent) => {
    const startY = e.clientY;
    const start = editorHeight;
    const move = (ev: MouseEvent) => {
      const h = Math.max(80, Math.min(start + ev.clientY - startY, window.innerHeight * 0.8));
      setEditorHeight(h);
      writeStorage('local', LAYOUT_KEY, String(Math.round(h)));
    };
    const up = () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  };

  const hasFile = !!(tab.fileHandle || tab.filePath);
  const showResults = tab.results.length > 0 || broadcastShown;
  const error = fileError ?? exec.error;

  return (
    <div className="zdb-query" data-testid="query-panel">
      <div className="zdb-sheet-bar" role="tablist" aria-label="Query tabs">
        {entry.tabs.map((t) => (
          <span key={t.id} className={`zdb-sheet${t.id === entry.activeId ? ' zdb-active' : ''}`}>
            {renaming === t.id ? (
              <input
                autoFocus
                defaultValue={t.title}
                aria-label="Tab title"
                onBlur={(e) => {
                  if (e.target.value.trim()) tabs.renameTab(key, t.id, e.target.value.trim());
                  setRenaming(null);
                }}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') (e.target as HTMLInputElement).blur();
                  if (e.key === 'Escape') setRenaming(null);
                }}
              />
            ) : (
              <button
                type="button"
                role="tab"
                aria-selected={t.id === entry.activeId}
                onClick={() => tabs.setActiveId(key, t.id)}
                onDoubleClick={() => setRenaming(t.id)}
              >
                {!standalone && t.title.toLowerCase().endsWith('.sql') ? t.title.slice(0, -4) : t.title}
                {standalone && t.isDirty ? <span className="zdb-dot" aria-label="Unsaved changes" /> : null}
              </button>
            )}
            {entry.tabs.length > 1 ? (
              <button type="button" title="Close tab" aria-label={`Close ${t.title}`} onClick={() => closeTab(t.id)}>
                ×
              </button>
            ) : null}
          </span>
        ))}
        <button type="button" title="New tab (Ctrl+T)" onClick={() => tabs.addTab(key)}>
          +
        </button>
      </div>

      <div ref={toolbar} className="zdb-toolbar zdb-row" role="toolbar" aria-label="Query">
        {exec.executing ? (
          <>
            <button type="button" className="zdb-danger" onClick={() => useExecutionStore.getState().cancel(key)}>
              <Glyph icon={Square} text="■" /> Cancel
            </button>
            <span role="status">{`${exec.progress} · ${compactDurationText(now - (exec.startedAt ?? now))}`}</span>
          </>
        ) : (
          <>
            <button type="button" className="zdb-primary" title={`Run current statement (${platformKeyHint('⌘↵', 'Ctrl+↵')})`} onClick={() => run(false)}>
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
                      run(true);
                    }}
                  >
                    <Glyph icon={FastForward} text="▶▶" /> Run All Statements
                  </button>
                </FloatingMenu>
              ) : null}
            </span>
            {standalone ? <BroadcastButton statement={() => statementText(false)} /> : null}
            {standalone && labels && tab.title.toLowerCase().endsWith('.sql') ? (
              <span className="zdb-file-name">
                {tab.title}
                <span className="zdb-dot" title={tab.isDirty ? 'Unsaved changes' : 'Saved'} />
              </span>
            ) : null}
            <span className="zdb-spacer" />
            <button type="button" title="Pretty-print SQL — selection if highlighted, otherwise the whole editor" onClick={() => void pretty()}>
              <Icon icon={WandSparkles} />
              {label('Pretty')}
            </button>
            <button
              type="button"
              title="Clear editor and results"
              onClick={() => {
                editor.current?.replaceAll('');
                tabs.setResults(key, tab.id, []);
                useExecutionStore.getState().patch(key, { error: null });
                setFileError(null);
              }}
            >
              <Icon icon={Eraser} />
              {label('Clear')}
            </button>
            <button type="button" aria-label="Open" onClick={() => void open()}>
              <Icon icon={FolderOpen} />
              {label('Open')}
            </button>
            <button type="button" aria-label="History" aria-pressed={history} onClick={() => setHistory(!history)}>
              <Icon icon={History} />
              {label('History')}
            </button>
            <button type="button" title={hasFile ? 'Save to file (Ctrl+S)' : 'Save SQL to file (Ctrl+S)'} onClick={() => void save(false)}>
              <Icon icon={Save} />
              {label(savedFlash ? 'Saved' : hasFile ? 'Save' : 'Save SQL')}
            </button>
          </>
        )}
      </div>

      <div className="zdb-query-body">
        <div className="zdb-query-main">
          {!expanded ? (
            <div style={showResults ? { height: editorHeight } : { flex: 1 }} className="zdb-editor-box">
              <Editor
                ref={editor}
                docId={`${key}:${tab.id}:${entry.loaded}`}
                initial={tab.content}
                databaseType={databaseType}
                currentSchema={session?.currentSchema ?? null}
                dark={dark}
                onChange={(text) => {
                  tabs.updateContent(key, tab.id, text);
                  useQueryContextStore.getState().setCurrentSql(text);
                }}
                onOpen={() => void open()}
                onSave={(as) => void save(as)}
              />
            </div>
          ) : null}
          {error ? (
            <p className="zdb-error" role="alert">
              {error}
            </p>
          ) : null}
          {showResults ? (
            <>
              {!expanded ? <div className="zdb-split-handle" onMouseDown={startDrag} role="separator" aria-orientation="horizontal" /> : null}
              <Results
                results={tab.results}
                databaseType={databaseType}
                expanded={expanded}
                onToggleExpanded={() => setExpanded(!expanded)}
                onAdjustTimeout={() => window.dispatchEvent(new CustomEvent('zevrindb-open-settings', { detail: { section: 'editor' } }))}
                onAsk={(text) => window.dispatchEvent(new CustomEvent('zevrindb-ai-ask', { detail: { text } }))}
              />
            </>
          ) : null}
        </div>
        {history ? <HistoryPanel onClose={() => setHistory(false)} /> : null}
      </div>

      {exec.pendingConfirm ? (
        <ConfirmQueryDialog
          pending={exec.pendingConfirm}
          running={exec.executing}
          onConfirm={() => void confirmPending(key)}
          onCancel={() => {
            cancelPending(key);
            editor.current?.focus();
          }}
        />
      ) : null}
      {closing ? (
        <ConfirmDialog
          title="Close tab?"
          text={`${entry.tabs.find((t) => t.id === closing)?.title ?? 'This tab'} has unsaved SQL. Closing the tab will discard it.`}
          confirmLabel="Close tab"
          skipFlag="skipCloseTab"
          onConfirm={() => {
            tabs.closeTab(key, closing);
            setClosing(null);
          }}
          onCancel={() => setClosing(null)}
        />
      ) : null}
      {report ? <ExportResultDialog report={report} onClose={() => setReport(null)} /> : null}
    </div>
  );
}
