// The words of a run's results: the summary line, whether an error is a
// time-out the settings can lengthen, and which statements EXPLAIN can take.
import { durationText } from './durations';
import type { StatementResult } from './queryTabs';

const TIMEOUT_MESSAGE = /exceeded\s+\d+s\s+timeout/i;
export const EXPLAINABLE = /^\s*(SELECT|WITH)\b/i;

export function offersAdjustTimeout(message: string): boolean {
  return TIMEOUT_MESSAGE.test(message);
}

export function count(n: number | bigint | undefined): string {
  return (n ?? 0).toLocaleString('en-US');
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
    parts.push(lastOf(`${count(total)} ${total === 1 ? 'row' : 'rows'}${withRows.some((r) => r.result?.truncated) ? ' (capped)' : ''}`));
  }
  const affected = results.reduce((n, r) => n + Number(r.result?.type === 'documents' ? 0 : (r.result?.affected_rows ?? 0)), 0);
  if (affected > 0 || (ran > 1 && results[0].result?.type === 'affected')) parts.push(lastOf(`${count(affected)} affected`));
  parts.push(durationText(results.reduce((n, r) => n + (r.result?.execution_time_ms ?? 0), 0)));
  const failed = results.find((r) => r.error);
  if (failed) parts.push(`error at #${failed.index}`);
  return parts.join(' · ');
}
