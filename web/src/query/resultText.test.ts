import { describe, expect, it } from 'vitest';
import type { StatementResult } from './queryTabs';
import { blockErrorText, summaryText } from './resultText';

const rows = (index: number, n: number, ms = 1): StatementResult => ({
  sql: `SELECT ${index}`,
  index,
  result: { type: 'rows', columns: [{ name: 'v' }], rows: Array.from({ length: n }, (_v, i) => [i]), truncated: false, execution_time_ms: ms },
});
const failed = (index: number): StatementResult => ({ sql: 'SELECT x', index, error: 'column "x" does not exist' });
const cancelled = (index: number, ms?: number): StatementResult => ({ sql: 'SELECT pg_sleep(60)', index, error: 'Cancelled', cancelledAfterMs: ms });
const notRun = (index: number): StatementResult => ({ sql: `SELECT ${index}`, index, notRun: true });

describe('run summary', () => {
  it.each<[string, StatementResult[], string]>([
    ['a single cancelled statement, no time of its own', [cancelled(1, 2040)], 'Cancelled after 2.0s'],
    ['a cancel before its time is known', [cancelled(1)], 'Cancelled'],
    ['a cancel after statements that ran', [rows(1, 3, 4), cancelled(2, 850), notRun(3)], '3 statements · 3 rows · 4ms · cancelled at #2 after 850ms · statement 3 not run'],
    ['an error at #3 of four', [rows(1, 1), rows(2, 2), failed(3), notRun(4)], '4 statements · 3 rows · 2ms · error at #3 · statement 4 not run'],
    ['an error with several statements after it', [failed(1), notRun(2), notRun(3), notRun(4)], '4 statements · 0ms · error at #1 · statements 2–4 not run'],
    ['an error on the last statement', [rows(1, 1), failed(2)], '2 statements · 1 row · 1ms · error at #2'],
    ['a run that finished', [rows(1, 1200, 1500)], '1,200 rows · 1.5s'],
  ])('%s', (_name, results, expected) => {
    expect(summaryText(results)).toBe(expected);
  });
});

describe('a statement block error', () => {
  it.each<[StatementResult, string]>([
    [cancelled(1, 2040), 'Cancelled after 2.0s'],
    [cancelled(1), 'Cancelled'],
    [failed(1), 'column "x" does not exist'],
  ])('%#', (r, expected) => expect(blockErrorText(r)).toBe(expected));
});
