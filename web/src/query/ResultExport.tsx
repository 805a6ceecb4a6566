// Exporting a statement's rows as CSV or JSON (through the save dialog in the
// desktop window, else the download stash), and the dialog that reports it.
import { insideDesktopWindow } from '../api/bridge';
import { stringifyJson } from '../api/json';
import { csvField, valueText } from '../grid/copyFormats';
import { downloadThroughStash, exportStamp, saveWithDialog } from '../grid/download';
import { ExportMenu } from '../grid/ExportMenu';
import { Dialog } from '../ui/Dialog';
import type { ExecutionResult } from './queryTabs';

// Quoted only where a field needs it, as the table export writes CSV.
export function rowsCsv(result: ExecutionResult): string {
  const cols = result.columns ?? [];
  const lines = [cols.map((c) => csvField(c.name)).join(',')];
  for (const row of result.rows ?? []) lines.push(cols.map((_c, i) => csvField(valueText(row[i]))).join(','));
  return lines.join('\n');
}

function rowsJson(result: ExecutionResult): string {
  const cols = result.columns ?? [];
  return stringifyJson(
    (result.rows ?? []).map((r) => Object.fromEntries(cols.map((c, i) => [c.name, r[i] ?? null]))),
    2,
  );
}

async function exportRows(result: ExecutionResult, format: 'csv' | 'json'): Promise<{ ok: boolean; text: string; path?: string }> {
  const name = `query_${exportStamp()}.${format}`;
  const content = format === 'csv' ? rowsCsv(result) : rowsJson(result);
  const n = result.rows?.length ?? 0;
  // A result the server cut at its row cap exports only what it returned.
  const capped = result.truncated ? ' (capped)' : '';
  const done = (path?: string) => ({ ok: true, text: `${n} record(s) exported${capped}${path ? ' to:' : '.'}`, path });
  if (insideDesktopWindow()) {
    try {
      const path = await saveWithDialog(name, content);
      return path ? done(path) : { ok: false, text: '' };
    } catch {
      // falls back to the download below
    }
  }
  try {
    await downloadThroughStash(name, content);
    return done();
  } catch (err) {
    return { ok: false, text: `Download failed: ${err instanceof Error ? err.message : String(err)}` };
  }
}

export function RowsExportMenu({ result, onDone }: { result: ExecutionResult; onDone(r: { format: string; ok: boolean; text: string; path?: string }): void }) {
  return (
    <ExportMenu
      formats={['csv', 'json'] as const}
      onChoose={(f) =>
        void exportRows(result, f).then((r) => {
          if (r.text) onDone({ format: f, ...r });
        })
      }
    />
  );
}

// `note` says what the file holds when the screen could suggest otherwise.
export function ExportResultDialog({ report, onClose }: { report: { format: string; ok: boolean; text: string; path?: string; note?: string }; onClose(): void }) {
  return (
    <Dialog title={`${report.format.toUpperCase()} export ${report.ok ? 'complete' : 'failed'}`} onClose={onClose} testId="export-result">
      <p>{report.text}</p>
      {report.path ? <code className="zdb-code">{report.path}</code> : null}
      {report.note ? (
        <p className="zdb-muted" data-testid="export-note">
          {report.note}
        </p>
      ) : null}
      <div className="zdb-actions">
        <button type="button" className="zdb-primary" onClick={onClose}>
          OK
        </button>
      </div>
    </Dialog>
  );
}
