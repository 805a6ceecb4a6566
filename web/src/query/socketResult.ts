// The query socket's frames (/api/ws/query) read back into the result that
// POST /api/query answers, so that a streamed result reads like any other:
// its "complete" frame carries the same truncation mark.
import type { ExecutionResult } from './queryTabs';

type Frame = { type?: string; [key: string]: unknown };

export type SocketOutcome = { result: ExecutionResult } | { error: string };

// The outcome of one statement's frames, in the order they arrived.
export function resultFromFrames(frames: Frame[]): SocketOutcome {
  let rows: ExecutionResult | undefined;
  for (const frame of frames) {
    switch (frame.type) {
      case 'error':
        return { error: String(frame.message ?? '') };
      case 'affected':
      case 'documents': {
        const { type, ...rest } = frame;
        return { result: { type, ...rest } as ExecutionResult };
      }
      case 'columns':
        rows = { type: 'rows', columns: (frame.data as ExecutionResult['columns']) ?? [], rows: [] };
        break;
      case 'batch':
        // One by one: spreading a large batch into arguments overflows the stack.
        if (rows?.rows) for (const row of (frame.rows as unknown[][]) ?? []) rows.rows.push(row);
        break;
      case 'complete':
        if (!rows) break;
        rows.truncated = frame.truncated === true;
        if (typeof frame.row_cap === 'number') rows.row_cap = frame.row_cap;
        if (frame.truncated_by === 'size') rows.truncated_by = 'size';
        if (frame.affected_rows !== undefined) rows.affected_rows = frame.affected_rows as number;
        if (typeof frame.statement_count === 'number') rows.statement_count = frame.statement_count;
        rows.execution_time_ms = frame.execution_time_ms as number;
        return { result: rows };
    }
  }
  return { error: 'The query socket closed before the result was complete' };
}
