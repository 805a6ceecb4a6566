import { describe, expect, it } from 'vitest';
import { resultFromFrames } from './socketResult';
import { summaryText } from './Results';

const columns = { type: 'columns', data: [{ name: 'i', data_type: 'INT4' }] };

describe('query socket results', () => {
  it('reads a capped result as capped, like the query route', () => {
    const outcome = resultFromFrames([
      columns,
      { type: 'batch', rows: [[1], [2]], batch: 1 },
      { type: 'batch', rows: [[3]], batch: 2 },
      { type: 'complete', total_rows: null, truncated: true, row_cap: 3, execution_time_ms: 4 },
    ]);
    expect(outcome).toEqual({
      result: { type: 'rows', columns: columns.data, rows: [[1], [2], [3]], truncated: true, row_cap: 3, execution_time_ms: 4 },
    });
    if (!('result' in outcome)) throw new Error('no result');
    expect(summaryText([{ sql: 'SELECT', index: 1, result: outcome.result }])).toBe('3 rows (capped) · 4ms');
  });

  it('reads a result cut by size as capped by size', () => {
    const outcome = resultFromFrames([
      columns,
      { type: 'batch', rows: [[1], [2]], batch: 1 },
      { type: 'complete', total_rows: null, truncated: true, truncated_by: 'size', execution_time_ms: 4 },
    ]);
    if (!('result' in outcome)) throw new Error('no result');
    expect(outcome.result.truncated_by).toBe('size');
    const capped = { sql: 'SELECT', index: 1, result: { type: 'rows' as const, rows: [[1]], truncated: true, row_cap: 1 } };
    expect(summaryText([{ sql: 'SELECT', index: 2, result: outcome.result }])).toBe('2 rows (capped by size) · 4ms');
    expect(summaryText([capped, { sql: 'SELECT', index: 2, result: outcome.result }])).toMatch(/^2 statements · 3 rows \(capped by size\)/);
  });

  it('keeps a whole result uncapped and shows what a RETURNING changed', () => {
    const outcome = resultFromFrames([
      columns,
      { type: 'batch', rows: [[7], [8]], batch: 1 },
      { type: 'complete', total_rows: 2, truncated: false, affected_rows: 2, execution_time_ms: 1 },
    ]);
    if (!('result' in outcome)) throw new Error('no result');
    expect(outcome.result.truncated).toBe(false);
    expect(summaryText([{ sql: 'INSERT', index: 1, result: outcome.result }])).toBe('2 rows · 2 affected · 1ms');
  });

  it("names the statements one text ran and shows the last one's result", () => {
    const cases: Array<{ frames: Array<{ type: string; [key: string]: unknown }>; summary: string }> = [
      {
        frames: [columns, { type: 'batch', rows: [[1], [2]], batch: 1 }, { type: 'complete', total_rows: 2, truncated: false, statement_count: 3, execution_time_ms: 4 }],
        summary: '3 statements · last: 2 rows · 4ms',
      },
      {
        frames: [
          columns,
          { type: 'batch', rows: [[5]], batch: 1 },
          { type: 'complete', total_rows: 1, truncated: false, affected_rows: 1, statement_count: 2, execution_time_ms: 1 },
        ],
        summary: '2 statements · last: 1 row · 1 affected · 1ms',
      },
      { frames: [{ type: 'affected', affected_rows: 0, statement_count: 2, execution_time_ms: 2 }], summary: '2 statements · last: 0 affected · 2ms' },
      { frames: [{ type: 'affected', affected_rows: 0, execution_time_ms: 2 }], summary: '2ms' },
    ];
    for (const c of cases) {
      const outcome = resultFromFrames(c.frames);
      if (!('result' in outcome)) throw new Error(outcome.error);
      expect(summaryText([{ sql: 'SELECT 1; SELECT 2', index: 1, result: outcome.result }])).toBe(c.summary);
    }
  });

  it('takes a batch of half a million rows whole', () => {
    const rows = Array.from({ length: 500_000 }, (_, i) => [i]);
    const outcome = resultFromFrames([columns, { type: 'batch', rows, batch: 1 }, { type: 'complete', total_rows: rows.length, truncated: false, execution_time_ms: 1 }]);
    if (!('result' in outcome)) throw new Error(outcome.error);
    expect(outcome.result.rows).toHaveLength(500_000);
    expect(outcome.result.rows?.[499_999]).toEqual([499_999]);
  });

  it('answers an error frame, a single-frame result and a cut-off stream', () => {
    expect(resultFromFrames([{ type: 'error', message: 'Query failed: x' }])).toEqual({ error: 'Query failed: x' });
    expect(resultFromFrames([{ type: 'affected', affected_rows: 3, execution_time_ms: 2 }])).toEqual({
      result: { type: 'affected', affected_rows: 3, execution_time_ms: 2 },
    });
    expect(resultFromFrames([columns, { type: 'batch', rows: [[1]], batch: 1 }])).toEqual({
      error: 'The query socket closed before the result was complete',
    });
  });
});
