// Runs editor text statement by statement; stops at a statement the server
// holds back for confirmation and resumes through the confirm route.
import { create } from 'zustand';
import { useQueryContextStore } from '../ai/queryContext';
import { ApiError, errorMessage, isAbort } from '../api/errors';
import { api } from '../api/operations';
import { useConnectionStore } from '../stores/connection';
import { keyOf } from '../workspace/connectionKey';
import { reviewText } from './dangerLabels';
import { CANCELLED } from './resultText';
import { useQueryTabStore, type StatementResult } from './queryTabs';
import { splitStatements } from './splitter';

export const NOTHING_AT_CURSOR = 'Nothing to run — place the cursor inside a statement, or use Run All.';
export const NOTHING_BUT_COMMENTS = 'Nothing to run — the editor contains only comments or whitespace.';

export interface PendingConfirm {
  sql: string;
  formatted: string;
  aggregateOps: string[];
  tokens: Record<number, string>;
  priorResults: StatementResult[];
  tabId: string;
  heldPosition: number;
}

interface ExecEntry {
  executing: boolean;
  startedAt: number | null;
  progress: string;
  error: string | null;
  pendingConfirm: PendingConfirm | null;
}

interface ExecutionState {
  byConn: Record<string, ExecEntry>;
  entry(key: string): ExecEntry;
  patch(key: string, change: Partial<ExecEntry>): void;
  cancel(key: string): void;
  resetConn(key: string): void;
}

const idle = (): ExecEntry => ({ executing: false, startedAt: null, progress: '', error: null, pendingConfirm: null });
const controllers = new Map<string, AbortController>();

export const useExecutionStore = create<ExecutionState>()((set, get) => ({
  byConn: {},
  entry: (key) => get().byConn[key] ?? idle(),
  patch: (key, change) => set({ byConn: { ...get().byConn, [key]: { ...get().entry(key), ...change } } }),
  cancel(key) {
    controllers.get(key)?.abort();
    controllers.delete(key);
    get().patch(key, { executing: false, progress: '' });
  },
  resetConn(key) {
    controllers.get(key)?.abort();
    controllers.delete(key);
    const byConn = { ...get().byConn };
    delete byConn[key];
    set({ byConn });
  },
}));

const DDL = /^(CREATE|ALTER|DROP|TRUNCATE|RENAME)\b/i;
const LEADING_COMMENTS = /^(\s+|--[^\n]*(\n|$)|\/\*[\s\S]*?\*\/)*/;

export function isDdl(sql: string): boolean {
  return DDL.test(sql.replace(LEADING_COMMENTS, ''));
}

function labelsOf(operations: unknown): string[] {
  return Array.isArray(operations) ? operations.filter((o): o is string => typeof o === 'string') : [];
}

export function notRunNotice(position: number): string {
  return `Statement ${position + 1} and the statements after it were not run.`;
}

export interface RunOptions {
  tokens?: Record<number, string>;
  prior?: StatementResult[];
}

export async function runText(tabId: string, text: string, options: RunOptions = {}): Promise<void> {
  const conn = useConnectionStore.getState();
  const session = conn.session;
  if (!session) return;
  const key = keyOf(conn.activeConnectionId);
  const exec = useExecutionStore.getState();
  const tabs = useQueryTabStore.getState();
  if (!text.trim()) {
    exec.patch(key, { error: NOTHING_AT_CURSOR });
    return;
  }
  const statements = splitStatements(text, session.databaseType).map((s) => s.text);
  if (statements.length === 0) {
    exec.patch(key, { error: NOTHING_BUT_COMMENTS });
    return;
  }

  controllers.get(key)?.abort();
  const controller = new AbortController();
  controllers.set(key, controller);
  const tokens = options.tokens ?? {};
  const results: StatementResult[] = [...(options.prior ?? [])];
  if (results.length === 0) tabs.setResults(key, tabId, []);
  exec.patch(key, { executing: true, startedAt: Date.now(), error: null, progress: '' });

  let held: { position: number; sql: string; token: string; labels: string[] } | null = null;
  let ranDdl = false;
  let stoppedAt: number | null = null;
  for (let i = results.length; i < statements.length; i++) {
    const sql = statements[i];
    stoppedAt = i;
    if (controller.signal.aborted) {
      results.push({ sql, index: i + 1, error: CANCELLED });
      break;
    }
    useExecutionStore.getState().patch(key, { progress: `Running ${i + 1} of ${statements.length}...` });
    const began = performance.now();
    try {
      const result = tokens[i] !== undefined ? await api.executeConfirmed(sql, tokens[i], controller.signal) : await api.executeQuery(sql, controller.signal);
      results.push({ sql, index: i + 1, result });
      if (isDdl(sql)) ranDdl = true;
      stoppedAt = null;
    } catch (err) {
      if (controller.signal.aborted || isAbort(err)) {
        results.push({ sql, index: i + 1, error: CANCELLED, cancelledAfterMs: Math.round(performance.now() - began) });
      } else if (err instanceof ApiError && err.code === 'CONFIRMATION_REQUIRED' && err.confirmationToken) {
        held = { position: i, sql, token: err.confirmationToken, labels: labelsOf(err.operations) };
      } else {
        results.push({ sql, index: i + 1, error: errorMessage(err, 'Query failed') });
      }
      break;
    }
  }

  if (controllers.get(key) === controller) controllers.delete(key);
  const sameConnection = keyOf(useConnectionStore.getState().activeConnectionId) === key;
  if (!controller.signal.aborted || useExecutionStore.getState().entry(key).executing) {
    useExecutionStore.getState().patch(key, { executing: false, progress: '' });
  }

  // What ran before a failure or a held statement changed the schema all the same.
  if (ranDdl && sameConnection)
    void useConnectionStore
      .getState()
      .refreshSchema()
      .catch(() => undefined);
  if (held && sameConnection) {
    useExecutionStore.getState().patch(key, {
      pendingConfirm: {
        sql: text,
        formatted: reviewText([{ position: held.position, sql: held.sql, labels: held.labels }]),
        aggregateOps: [...new Set(held.labels)],
        tokens: { ...tokens, [held.position]: held.token },
        priorResults: results,
        tabId,
        heldPosition: held.position,
      },
    });
    return;
  }
  if (held) {
    // The user moved to another connection meanwhile: keep what ran, say what did not.
    results.push({ sql: held.sql, index: held.position + 1, notice: notRunNotice(held.position) });
  } else if (stoppedAt !== null) {
    // An error or a cancel stopped the run: the statements after it are listed, never sent.
    for (let i = stoppedAt + 1; i < statements.length; i++) results.push({ sql: statements[i], index: i + 1, notRun: true });
  }
  useQueryTabStore.getState().setResults(key, tabId, results);
  // What the assistant is told about the last run, unless the user moved to another connection.
  if (useConnectionStore.getState().activeConnectionId === conn.activeConnectionId) {
    const ctx = useQueryContextStore.getState();
    ctx.setLastError(results.find((r) => r.error !== undefined)?.error ?? null);
    ctx.setLastExecutedSql(text);
  }
}

export function confirmPending(key: string): Promise<void> {
  const pending = useExecutionStore.getState().entry(key).pendingConfirm;
  if (!pending) return Promise.resolve();
  useExecutionStore.getState().patch(key, { pendingConfirm: null });
  return runText(pending.tabId, pending.sql, { tokens: pending.tokens, prior: pending.priorResults });
}

// Statements that already ran may have committed: their results stay visible.
export function cancelPending(key: string): void {
  const pending = useExecutionStore.getState().entry(key).pendingConfirm;
  if (!pending) return;
  useExecutionStore.getState().patch(key, { pendingConfirm: null });
  const held = splitStatements(pending.sql, useConnectionStore.getState().session?.databaseType)[pending.heldPosition];
  useQueryTabStore
    .getState()
    .setResults(key, pending.tabId, [...pending.priorResults, { sql: held?.text ?? '', index: pending.heldPosition + 1, notice: notRunNotice(pending.heldPosition) }]);
}
