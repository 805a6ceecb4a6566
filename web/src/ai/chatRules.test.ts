import { describe, expect, it } from 'vitest';
import type { ChatMessage } from './chatStore';
import { applyFrame, contextText, messageFrame, reconnectDelay, type ViewContext } from './chatRules';

const ctx = (over: Partial<ViewContext> = {}): ViewContext => ({
  viewContext: null,
  perfSummary: null,
  currentSql: '',
  lastError: null,
  lastExecutedSql: null,
  ...over,
});

describe('context text', () => {
  it.each([
    ['why is this failing', true],
    ['WHY?', true],
    ['please fix it', true],
    ['select the slow ones', true],
    ['describe the orders table', false],
    ['whyever not', false],
    ['', false],
  ])('"%s" carries the last error: %s', (question, carries) => {
    const text = contextText(ctx({ lastError: 'relation "nope" does not exist' }), question);
    expect(text.includes('[Query error]\nrelation "nope" does not exist')).toBe(carries);
  });

  it.each([
    ['differs from the editor', 'SELECT 2', 'SELECT 1', true],
    ['equals the editor', 'SELECT 1', 'SELECT 1', false],
    ['none ran', 'SELECT 1', null, false],
  ])('the last executed SQL is added when it %s', (_n, current, executed, shown) => {
    const text = contextText(ctx({ currentSql: current, lastExecutedSql: executed }), 'hello');
    expect(text.includes('[Last executed SQL]')).toBe(shown);
  });

  it('joins the parts in order with blank lines', () => {
    const text = contextText(ctx({ viewContext: '[view]', perfSummary: 'perf', currentSql: 'SELECT 1', lastError: 'boom', lastExecutedSql: 'SELECT 2' }), 'why');
    expect(text).toBe('[view]\n\nperf\n\n[Current SQL in editor]\nSELECT 1\n\n[Query error]\nboom\n\n[Last executed SQL]\nSELECT 2');
  });

  it('goes below the last user message of the frame only, and a missing schema reads "public"', () => {
    const messages: ChatMessage[] = [
      { role: 'user', content: 'first' },
      { role: 'assistant', content: 'answer', tokensUsed: 3 },
      { role: 'system', content: 'Connection lost. Reconnecting...' },
      { role: 'system', content: '', queryAction: { type: 'executing', sql: 'SELECT 1' } },
      { role: 'user', content: 'second' },
    ];
    const frame = messageFrame(messages, { schema: null, database: 'db', availableDatabases: [], mode: 'chat', reviewAll: false, context: '[view]' });
    expect(frame).toEqual({
      messages: [
        { role: 'user', content: 'first' },
        { role: 'assistant', content: 'answer' },
        { role: 'user', content: 'second\n\n---\n[view]' },
      ],
      schema: 'public',
      database: 'db',
      mode: 'chat',
    });
    expect(messages[4].content).toBe('second');
  });
});

describe('frames', () => {
  const streaming: ChatMessage = { role: 'assistant', content: 'Hel' };
  const done: ChatMessage = { role: 'assistant', content: 'Old', tokensUsed: 5 };
  const executing: ChatMessage = { role: 'system', content: '', queryAction: { type: 'executing', sql: 'UPDATE t SET a = 1' } };

  it.each<[string, ChatMessage[], Record<string, unknown>, ChatMessage[]]>([
    ['a chunk extends a streaming answer', [streaming], { type: 'chunk', content: 'lo' }, [{ role: 'assistant', content: 'Hello' }]],
    ['a chunk after a complete answer starts one', [done], { type: 'chunk', content: 'New' }, [done, { role: 'assistant', content: 'New' }]],
    ['a chunk after an action starts one', [streaming, executing], { type: 'chunk', content: 'x' }, [streaming, executing, { role: 'assistant', content: 'x' }]],
    [
      'response_end completes the answer with the frame text',
      [streaming],
      { type: 'response_end', content: 'Hello!', sql: null, tokens_used: 18, model: 'm', provider: 'custom' },
      [{ role: 'assistant', content: 'Hello!', sql: null, tokensUsed: 18, model: 'm', provider: 'custom' }],
    ],
    [
      'query_result replaces the last executing action, keeping its SQL',
      [executing],
      { type: 'query_result', columns: ['n'], rows: [[1]], execution_time_ms: 4, total_rows: 1 },
      [{ role: 'system', content: '', queryAction: { type: 'result', sql: 'UPDATE t SET a = 1', columns: ['n'], rows: [[1]], executionTimeMs: 4, totalRows: 1 } }],
    ],
    [
      'query_affected without an executing action is appended',
      [done],
      { type: 'query_affected', sql: 'DELETE FROM t', affected_rows: 2, execution_time_ms: 3 },
      [done, { role: 'system', content: '', queryAction: { type: 'affected', sql: 'DELETE FROM t', affectedRows: 2, executionTimeMs: 3 } }],
    ],
    [
      'query_error defaults its text',
      [],
      { type: 'query_error', sql: 'SELECT' },
      [{ role: 'system', content: '', queryAction: { type: 'error', sql: 'SELECT', error: 'Unknown error' } }],
    ],
    ['an error frame becomes a system message with its action', [], { type: 'error', reason: 'Bad key', action: 'Check it' }, [{ role: 'system', content: 'Bad key\nCheck it' }]],
    ['an error frame without a reason', [], { type: 'error' }, [{ role: 'system', content: 'Unknown error' }]],
    ['a warning is shown', [], { type: 'warning', message: 'Only 50 tables' }, [{ role: 'system', content: 'Only 50 tables' }]],
    ['context shows nothing', [done], { type: 'context', summary: 's' }, [done]],
  ])('%s', (_name, before, frame, after) => {
    expect(applyFrame(before, frame).messages).toEqual(after);
  });

  it('turns a confirm request into a pending card', () => {
    const out = applyFrame([], {
      type: 'confirm_request',
      sql: 'UPDATE t SET a = 1',
      dangers: ['NON_READ_ONLY'],
      confirmation_id: 'c-1',
      can_allow_writes_for_panel: true,
      is_read_only: false,
    });
    expect(out.messages[0].queryAction).toEqual({
      type: 'confirm_pending',
      sql: 'UPDATE t SET a = 1',
      dangers: ['NON_READ_ONLY'],
      confirmationId: 'c-1',
      canAllowWritesForPanel: true,
      isReadOnly: false,
    });
  });

  it.each([
    ['CREATE TABLE t (a int)', true],
    ['-- make it\n/* twice */ ALTER TABLE t ADD b int', true],
    ['  truncate t', true],
    ['RENAME TABLE a TO b', true],
    ['SELECT 1 -- DROP', false],
    ['UPDATE t SET a = 1', false],
  ])('a result of %j refreshes the schema: %s', (sql, refreshes) => {
    expect(!!applyFrame([], { type: 'query_affected', sql, affected_rows: 0 }).refreshSchema).toBe(refreshes);
  });

  it.each([
    [
      { type: 'status', state: 'loading_schema', percent: 40 },
      { thinking: true, schemaLoading: { percent: 40, phase: 'Loading schema' } },
    ],
    [
      { type: 'status', state: 'thinking' },
      { thinking: true, schemaLoading: null },
    ],
    [
      { type: 'status', state: 'ready' },
      { thinking: false, schemaLoading: null },
    ],
    [{ type: 'write_approval_state', enabled: true }, { panelWriteApproved: true }],
    [{ type: 'write_approval_state', enabled: 'yes' }, { panelWriteApproved: false }],
    [
      { type: 'error', reason: 'No AI provider configured', action: 'Open Settings' },
      { thinking: false, noReconnect: true },
    ],
    [
      { type: 'error', reason: 'Rate limited' },
      { thinking: false, noReconnect: undefined },
    ],
  ])('%j sets %j', (frame, expected) => {
    expect(applyFrame([], frame)).toMatchObject(expected);
  });
});

describe('reconnect back-off', () => {
  it.each([
    [0, 1000],
    [1, 2000],
    [2, 4000],
    [3, 8000],
    [4, 16000],
    [5, 30000],
    [12, 30000],
  ])('after %i attempts waits %i ms', (attempts, ms) => {
    expect(reconnectDelay(attempts)).toBe(ms);
  });
});
