import { beforeEach, describe, expect, it } from 'vitest';
import { useAppStore } from '../stores/app';
import { useConnectionStore } from '../stores/connection';
import { fakeServer } from '../test/fakeServer';
import { resetStores } from '../test/resetStores';
import { parseCellInput, rowKey, updatePreview } from './rules';
import { CONNECTION_CHANGED, CONNECTION_GONE, sendUpdate, type PendingUpdate } from './update';

function pending(connectionId: string): PendingUpdate {
  const columns = [{ name: 'id', isPrimaryKey: true }, { name: 'n' }];
  const key = rowKey(columns, [9007199254740993n, 1]);
  return {
    ...updatePreview('public', 'big', 'n', parseCellInput('9007199254740993'), key, 'postgres'),
    body: { primary_key: key.values, changes: { n: parseCellInput('9007199254740993') } },
    connectionId,
  };
}

beforeEach(() => {
  resetStores();
  useAppStore.setState({ standalone: true });
  useConnectionStore.setState({ activeConnectionId: 'c_1' });
});

describe('sending a confirmed cell update', () => {
  it('sends exact digits on the connection the edit began on, and asks for the page again', async () => {
    const server = fakeServer(() => ({ body: { data: { updated: true } } }));
    expect(await sendUpdate('public', 'big', pending('c_1'))).toEqual({ error: null, reread: true });
    expect(server.paths()).toEqual(['PUT /api/data/public/big/update']);
    expect(server.requests[0].headers['x-connection-id']).toBe('c_1');
    const sent = (server.fetchMock.mock.calls[0][1] as RequestInit).body;
    expect(sent).toBe('{"primary_key":{"id":9007199254740993},"changes":{"n":9007199254740993}}');
  });

  it('sends nothing once another connection is active', async () => {
    const server = fakeServer(() => undefined);
    useConnectionStore.setState({ activeConnectionId: 'c_2' });
    expect(await sendUpdate('public', 'big', pending('c_1'))).toEqual({ error: CONNECTION_CHANGED, reread: false });
    expect(server.requests).toHaveLength(0);
  });

  it.each([
    ['a closed connection', 401, { error: { code: 'SESSION_NOT_FOUND', message: 'Session not found' } }, CONNECTION_GONE],
    [
      'a vanished row',
      400,
      { error: { code: 'QUERY_FAILED', message: 'No row matched the given primary key; it may have been changed or deleted.' } },
      'No row matched the given primary key; it may have been changed or deleted.',
    ],
  ])('reports %s', async (_name, status, body, error) => {
    fakeServer((r) => (r.path.endsWith('/update') ? { status, body } : undefined));
    expect(await sendUpdate('public', 'big', pending('c_1'))).toEqual({ error, reread: false });
  });
});
