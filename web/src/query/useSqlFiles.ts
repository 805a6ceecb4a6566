// Opening a .sql file into a sheet and saving a sheet to one: through the
// desktop window's dialogs, or the browser's file input and a download.
import { useState, type RefObject } from 'react';
import type { EditorHandle } from './Editor';
import { baseName, downloadSql, fileNameFromTitle, openWithDialog, openWithInput, saveAsWithDialog, saveToPath, statementCount } from './files';
import { useQueryTabStore, type QueryTab } from './queryTabs';

export type Report = { format: string; ok: boolean; text: string; path?: string };

export function useSqlFiles(key: string, tab: QueryTab, editor: RefObject<EditorHandle | null>, desktopApp: boolean, setFileError: (text: string | null) => void) {
  const [report, setReport] = useState<Report | null>(null);
  const [savedFlash, setSavedFlash] = useState(false);
  const tabs = useQueryTabStore.getState();

  const open = async () => {
    try {
      const file = desktopApp ? await openWithDialog() : await openWithInput();
      if (!file) return;
      const current = useQueryTabStore.getState().entry(key);
      const active = current.tabs.find((t) => t.id === current.activeId);
      const id = active && !active.content.trim() ? active.id : tabs.addTab(key, file.name, file.content);
      if (active && id === active.id) {
        tabs.updateContent(key, id, file.content);
        editor.current?.replaceAll(file.content);
      }
      if (file.path) tabs.setFilePath(key, id, file.path, file.name);
      else tabs.setFileHandle(key, id, file.handle ?? { name: file.name }, file.name);
      tabs.markFileSaved(key, id);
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

  return { open, save, report, closeReport: () => setReport(null), savedFlash };
}
