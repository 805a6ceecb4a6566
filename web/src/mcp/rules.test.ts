import { describe, expect, it } from 'vitest';
import {
  activityClient,
  activityDetail,
  activityLabel,
  expiredRequests,
  fullAlertText,
  grantLines,
  notificationName,
  readActivity,
  readPairRequests,
  readSettings,
  type PairRequest,
} from './rules';

describe('activity rows', () => {
  it.each([
    ['mcp_pair_approved', 'Pairing approved'],
    ['mcp_pair_denied', 'Pairing denied'],
    ['mcp_pair_expired', 'Pairing expired'],
    ['mcp_pair_verified', 'Silent re-pair'],
    ['mcp_connect', 'Connected'],
    ['mcp_reconnect', 'Reconnected'],
    ['mcp_revoke', 'Revoked'],
    ['mcp_revoke_all', 'Revoked (all)'],
    ['query', 'Query'],
    ['query_confirmed', 'Query (confirmed)'],
    ['mcp_activity_cleared', 'Activity cleared'],
    ['mcp_denied', 'Denied'],
    ['something_new', 'something_new'],
  ])('%s is shown as %s', (action, label) => {
    expect(activityLabel(action)).toBe(label);
  });

  const entry = (fields: Record<string, unknown>, mcp: Record<string, unknown> = {}) => readActivity({ entries: [{ ...fields, mcp }] })[0];

  it.each([
    ['a query shows its details', entry({ action: 'query', details: 'SELECT 1' }, { grant: 'pg' }), 'SELECT 1'],
    ['a denial shows its details', entry({ action: 'mcp_denied', details: 'group off' }), 'group off'],
    ['others show the connection granted', entry({ action: 'mcp_connect', details: 'ignored' }, { grant: 'Orders' }), 'connection: Orders'],
    ['others without a grant show nothing', entry({ action: 'mcp_revoke', details: 'ignored' }), ''],
  ])('%s', (_name, e, detail) => {
    expect(activityDetail(e)).toBe(detail);
  });

  it.each([
    ['name with the id beneath', { client_name: 'Agent', client_id: 'id1', pubkey_fingerprint: 'AAAA' }, { main: 'Agent', sub: 'id1' }],
    ['name with the fingerprint beneath', { client_name: 'Agent', pubkey_fingerprint: 'AAAA' }, { main: 'Agent', sub: 'AAAA' }],
    ['the id alone', { client_id: 'id1', pubkey_fingerprint: 'AAAA' }, { main: 'id1', sub: '' }],
    ['the fingerprint alone', { pubkey_fingerprint: 'AAAA' }, { main: 'AAAA', sub: '' }],
    ['nothing', {}, { main: '—', sub: '' }],
  ])('client column: %s', (_name, mcp, expected) => {
    expect(activityClient(entry({ action: 'query' }, mcp))).toEqual(expected);
  });

  it('the full alert names the limit in MB', () => {
    expect(fullAlertText(25 * 1_048_576)).toMatch(/^MCP activity has reached its 25 MB size limit, so ZevrinDB is blocking AI agent tool calls\./);
  });
});

describe('pairing requests', () => {
  const raw = [
    {
      pairing_id: 'p1',
      client_name: 'Agent',
      client_version: '1.2',
      pubkey_fingerprint: 'ABCD-EF01-2345-6789',
      grant_preview: {
        settings: { enabled: true, connection_allowlist: ['a', 'gone'], tool_groups: { schema: true, query: false, perf: true } },
        connections: [{ id: 'a', name: 'Orders' }],
      },
    },
    { pairing_id: 'p2', client_name: 'Other', pubkey_fingerprint: '' },
    { client_name: 'no id' },
  ];

  it('reads requests, keeping ones without a fingerprint or preview', () => {
    const list = readPairRequests(raw);
    expect(list.map((r) => [r.pairingId, r.fingerprint, r.preview === null])).toEqual([
      ['p1', 'ABCD-EF01-2345-6789', false],
      ['p2', '', true],
    ]);
    expect(grantLines(list[0].preview!)).toEqual({ connections: 'Orders, gone', tools: 'Schema, Performance' });
  });

  it('an empty allowlist and no tools', () => {
    const preview = { settings: readSettings({ tool_groups: { schema: false, query: false, perf: false } }), names: {} };
    expect(grantLines(preview)).toEqual({ connections: null, tools: 'none' });
  });

  it('a request gone from the list and not answered here has expired', () => {
    const req = (id: string): PairRequest => ({ pairingId: id, clientName: id, clientVersion: '', fingerprint: '', preview: null });
    expect(expiredRequests([req('a'), req('b'), req('c')], [req('c'), req('d')], new Set(['b'])).map((r) => r.pairingId)).toEqual(['a']);
  });

  it.each([
    ['short names stay', 'Claude', 'Claude'],
    ['forty characters stay', 'x'.repeat(40), 'x'.repeat(40)],
    ['longer names are cut at forty', 'y'.repeat(41), `${'y'.repeat(40)}…`],
    ['characters, not code units', '😀'.repeat(41), `${'😀'.repeat(40)}…`],
  ])('notification name: %s', (_name, name, expected) => {
    expect(notificationName(name)).toBe(expected);
  });
});
