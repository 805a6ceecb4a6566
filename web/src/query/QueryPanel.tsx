// The Query tab: sheets, toolbar, editor, history and results.
import { useEffect, useRef, useState } from 'react';
import { insideDesktopWindow } from '../api/bridge';
import { useAppStore } from '../stores/app';
import { useConnectionStore } from '../stores/connection';
import { useThemeStore } from '../stores/theme';
import { useBroadcastStore } from '../broadcast/store';
import { useActiveKey } from '../workspace/connectionKey';
import { useQueryContextStore } from '../ai/queryContext';
import { useCloseTab } from './CloseTab';
import { ConfirmQueryDialog } from './ConfirmQueryDialog';
import { Editor, closeCompletionIn, type EditorHandle } from './Editor';
import { cancelPending, confirmPending, runText, useExecutionStore } from './execution';
import { HistoryPanel } from './HistoryPanel';
import { prettyPrint } from './prettyPrint';
import { useQueryTabStore } from './queryTabs';
import { QueryToolbar } from './QueryToolbar';
import { ExportResultDialog, Results } from './Results';
import { SheetBar } from './SheetBar';
import { allStatementsText, currentStatementText } from './splitter';
import { useSheetKeys } from './useSheetKeys';
import { useEditorSplit } from './useEditorSplit';
import { useSqlFiles } from './useSqlFiles';

export { NARROW_TOOLBAR_PX, showsToolbarLabels } from './QueryToolbar';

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
  const [history, setHistory] = useState(false);
  const [fileError, setFileError] = useState<string | null>(null);
  const [expanded, setExpanded] = useState(false);
  const { editorHeight, startDrag } = useEditorSplit();
  const databaseType = session?.databaseType ?? '';
  const broadcastShown = useBroadcastStore((s) => s.broadcasting || s.run !== null || s.error !== null);
  const files = useSqlFiles(key, tab, editor, desktopApp, setFileError);

  useEffect(() => {
    setFileError(null);
    useExecutionStore.getState().patch(key, { error: null });
  }, [entry.activeId, key]);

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

  const { closeTab, dialog: closeDialog } = useCloseTab(key, entry);

  useSheetKeys(active, key, entry, run, closeTab);

  const showResults = tab.results.length > 0 || broadcastShown;
  const error = fileError ?? exec.error;

  return (
    <div className="zdb-query" data-testid="query-panel">
      <SheetBar connKey={key} entry={entry} standalone={standalone} onClose={closeTab} />

      <QueryToolbar
        exec={exec}
        standalone={standalone}
        title={tab.title}
        isDirty={tab.isDirty}
        hasFile={!!(tab.fileHandle || tab.filePath)}
        savedFlash={files.savedFlash}
        history={history}
        statement={() => statementText(false)}
        onRun={run}
        onCancel={() => useExecutionStore.getState().cancel(key)}
        onPretty={() => void prettyPrint(editor, databaseType)}
        onClear={() => {
          editor.current?.replaceAll('');
          tabs.setResults(key, tab.id, []);
          useExecutionStore.getState().patch(key, { error: null });
          setFileError(null);
        }}
        onOpen={() => void files.open()}
        onHistory={() => setHistory(!history)}
        onSave={() => void files.save(false)}
      />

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
                onOpen={() => void files.open()}
                onSave={(as) => void files.save(as)}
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
      {closeDialog}
      {files.report ? <ExportResultDialog report={files.report} onClose={files.closeReport} /> : null}
    </div>
  );
}
