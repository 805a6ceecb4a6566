// The words of a run's results: the summary line, whether an error is a
// time-out the settings can lengthen, and which statements EXPLAIN can take.
import { durationText } from './durations';
import type { StatementResult } from './queryTabs';

export const CANCELLED = 'Cancelled';

const TIMEOUT_MESSAGE = /exceeded\s+\d+s\s+timeout/i;
export const EXPLAINABLE = /^\s*(SELECT|WITH)\b/i;

export function offersAdjustTimeout(message: string): boolean {
  return TIMEOUT_MESSAGE.test(message);
}

export function count(n: number | bigint | undefined): string {
  return (n ?? 0).toLocaleString('en-US');
}

// A result cut at the byte budget says so: its row count is no setting's.
function cappedNote(results: StatementResult[]): string {
  if (results.some((r) => r.result?.truncated_by === 'size')) return ' (capped by size)';
  return results.some((r) => r.result?.truncated) ? ' (capped)' : '';
}

// "Cancelled after 2.0s" on its own, "cancelled at #2 after 2.0s" in a longer summary.
function cancelText(r: StatementResult, alone: boolean): string {
  const after = r.cancelledAfterMs !== undefined ? ` after ${durationText(r.cancelledAfterMs)}` : '';
  return alone ? `${CANCELLED}${after}` : `cancelled at #${r.index}${after}`;
}

// The statements of a run never sent: "statement 4 not run", "statements 4–6 not run".
function notRunText(notRun: StatementResult[]): string {
  const first = notRun[0].index;
  const last = notRun[notRun.length - 1].index;
  return first === last ? `statement ${first} not run` : `statements ${first}–${last} not run`;
}

export function blockErrorText(r: StatementResult): string {
  return r.error === CANCELLED ? cancelText(r, true) : (r.error ?? '');
}

export function summaryText(results: StatementResult[]): string {
  const parts: string[] = [];
  // One text the server ran as several statements answers its last one's result.
  const ran = results.length === 1 ? (results[0].result?.statement_count ?? 0) : 0;
  if (results.length > 1) parts.push(`${results.length} statements`);
  else if (ran > 1) parts.push(`${count(ran)} statements`);
  const lastOf = (text: string) => (ran > 1 && parts.length === 1 ? `last: ${text}` : text);
  const withRows = results.filter((r) => r.result?.type === 'rows');
  if (withRows.length > 0) {
    const total = withRows.reduce((n, r) => n + (r.result?.rows?.length ?? 0), 0);
    parts.push(lastOf(`${count(total)} ${total === 1 ? 'row' : 'rows'}${cappedNote(withRows)}`));
  }
  const affected = results.reduce((n, r) => n + Number(r.result?.type === 'documents' ? 0 : (r.result?.affected_rows ?? 0)), 0);
  if (affected > 0 || (ran > 1 && results[0].result?.type === 'affected')) parts.push(lastOf(`${count(affected)} affected`));
  const failed = results.find((r) => r.error !== undefined);
  const cancelled = failed?.error === CANCELLED ? failed : undefined;
  // A run cancelled before any statement finished took no measured time.
  if (!cancelled || results.some((r) => r.result)) parts.push(durationText(results.reduce((n, r) => n + (r.result?.execution_time_ms ?? 0), 0)));
  if (cancelled) parts.push(cancelText(cancelled, parts.length === 0));
  else if (failed) parts.push(`error at #${failed.index}`);
  const notRun = results.filter((r) => r.notRun);
  if (notRun.length > 0) parts.push(notRunText(notRun));
  return parts.join(' · ');
}
