// Exporting a whole table: in a browser the server parks the file and the
// page starts its download; in the desktop window the file comes back and is
// saved through the save dialog, or the download stash when that fails. The
// export never applies the view's filter; with one applied the result says so.
import { insideDesktopWindow } from '../api/bridge';
import { errorMessage } from '../api/errors';
import { api } from '../api/operations';
import type { ExportedFile, StashedExport } from '../api/client';
import { downloadStashed, downloadThroughStash, exportStamp, saveWithDialog } from '../grid/download';
import { count, EXPORT_ROW_LIMIT, exportLimitText, exportRecordCount, wholeTableNote, type ExportFormat } from './rules';

export type Report = { format: string; ok: boolean; text: string; path?: string; note?: string };

// `filtered`: a filter is applied to the view, and `tableRows` is the whole table's count when known.
export async function exportTable(schema: string, table: string, format: ExportFormat, filtered = false, tableRows: number | null = null): Promise<Report | null> {
  const name = `${table}_${exportStamp()}.${format}`;
  const what = (n: number) => (format === 'sql' ? (n === 1 ? 'statement' : 'statements') : 'record(s)');
  if (!insideDesktopWindow()) {
    // The server parks the file itself; the page only starts the download.
    let stashed: StashedExport;
    try {
      stashed = await api.exportToStash({ schema, table, format, max_rows: EXPORT_ROW_LIMIT, file_name: name });
    } catch (err) {
      return { format, ok: false, text: `Export failed: ${errorMessage(err, 'unknown error')}` };
    }
    const limited = exportLimitText(stashed.exportedRows, stashed.totalRows);
    try {
      await downloadStashed(stashed.id, name);
    } catch (err) {
      return { format, ok: false, text: `Download failed: ${errorMessage(err, 'unknown error')}` };
    }
    // A whole table needs no word unless a filter made it look like less; a cut one is said.
    if (filtered) {
      const n = stashed.exportedRows;
      const text = limited ?? (n === null ? 'Exported.' : `${count(n)} ${n === 1 ? 'row' : 'rows'} exported.`);
      return { format, ok: true, text, note: wholeTableNote(stashed.totalRows ?? n ?? tableRows) };
    }
    return limited ? { format, ok: true, text: limited } : null;
  }
  let file: ExportedFile;
  try {
    file = await api.exportDownload(new URLSearchParams({ schema, table, format, max_rows: String(EXPORT_ROW_LIMIT) }).toString());
  } catch (err) {
    return { format, ok: false, text: `Export failed: ${errorMessage(err, 'unknown error')}` };
  }
  const { text } = file;
  const n = exportRecordCount(format, text);
  const limited = exportLimitText(file.exportedRows, file.totalRows);
  const note = filtered ? wholeTableNote(file.totalRows ?? file.exportedRows ?? tableRows) : undefined;
  const done = (path?: string): Report => ({ format, ok: true, text: limited ?? `${n} ${what(n)} exported${path ? ' to:' : '.'}`, path, note });
  try {
    const path = await saveWithDialog(name, text);
    return path ? done(path) : null;
  } catch {
    // falls back to the download stash below
  }
  try {
    await downloadThroughStash(name, text);
    return done();
  } catch (err) {
    return { format, ok: false, text: `Download failed: ${errorMessage(err, 'unknown error')}` };
  }
}
