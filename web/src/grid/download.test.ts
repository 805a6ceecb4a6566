import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeServer, sessionAnswer } from '../test/fakeServer';
import { resetStores } from '../test/resetStores';
import { useAppStore } from '../stores/app';
import { buildConnection, useConnectionStore } from '../stores/connection';
import { downloadThroughStash } from './download';

beforeEach(() => {
  resetStores();
  // A second connection tab is active: the page's requests carry its header.
  useAppStore.setState({ standalone: true });
  const entry = buildConnection(sessionAnswer({ connection_id: 'c_2' }).data, 'manual:u@mysql://db/app');
  useConnectionStore.setState({ session: entry, connections: [entry], activeConnectionId: 'c_2' });
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('downloadThroughStash', () => {
  it.each([
    [200, null],
    [404, 'Download request failed (404)'],
  ])('probes the file as the navigation will fetch it (%i)', async (probeStatus, failure) => {
    const server = fakeServer((req) => (req.method === 'HEAD' ? { status: probeStatus, text: '' } : { body: { id: 'abc' } }));
    const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(() => {});
    const done = downloadThroughStash('t.csv', 'a\n1\n');
    if (failure) await expect(done).rejects.toThrow(failure);
    else await expect(done).resolves.toBeUndefined();
    expect(server.paths()).toEqual(['POST /api/download', 'HEAD /api/download/abc']);
    // The probe, like the navigation, carries no connection header.
    expect(server.requests[1].headers).not.toHaveProperty('x-connection-id');
    expect(click).toHaveBeenCalledTimes(failure ? 0 : 1);
  });
});
