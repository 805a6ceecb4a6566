// node-oracledb in Thin mode, a client nobody here wrote, against the scripted
// Oracle peer: what it accepts is what a listener and server send.
process.env.TZ = 'UTC';

import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, test } from 'node:test';

import oracledb from 'oracledb';

import { serving, startPeer, walletPassword } from './peer.mjs';

const peers = [];
after(() => peers.forEach((p) => p.stop()));

async function peerFor(scenario, options) {
  const peer = await startPeer(scenario, options);
  peers.push(peer);
  return peer;
}

function connect(peer, extra = {}) {
  return oracledb.getConnection({
    user: 'scott', password: 'tiger', connectString: peer.connectString, connectTimeout: 15, ...extra,
  });
}

const number = (name, precision = 0, scale = 0) => ({ name, type: 2, size: 22, precision, scale });
const varchar = (name, size = 40) => ({ name, type: 1, size, csfrm: 1 });

test('connects in Thin mode and logs on with the right password', async () => {
  const peer = await peerFor(serving([]));
  const conn = await connect(peer);
  assert.equal(oracledb.thin, true);
  const auth = await peer.event('auth2');
  assert.equal(auth.password_ok, true);
  assert.equal(auth.speedy_ok, true);
  const r = await conn.execute('SELECT 1 FROM DUAL');
  assert.deepEqual(r.rows, [[1]]);
  await conn.close();
  await peer.event('logoff');
  assert.deepEqual(peer.errors(), []);
});

test('a wrong password is refused with the server error', async () => {
  const peer = await peerFor(serving([], { password: 'other' }));
  await assert.rejects(connect(peer), (e) => {
    assert.equal(e.errorNum, 1017);
    assert.match(e.message, /^ORA-01017: invalid username\/password; logon denied/);
    return true;
  });
  assert.equal((await peer.event('auth2')).password_ok, false);
});

test('reads every scalar type with its value and NULL', async () => {
  const columns = [
    number('N_INT', 10, 0), number('N_DEC'), varchar('V'), { name: 'C', type: 96, size: 5, csfrm: 1 },
    { name: 'D', type: 12, size: 7 }, { name: 'TS', type: 180, size: 11, scale: 9 },
    { name: 'TSTZ', type: 181, size: 13, scale: 6 }, { name: 'BF', type: 100, size: 4 },
    { name: 'BD', type: 101, size: 8 }, { name: 'R', type: 23, size: 16 }, { name: 'B', type: 252, size: 4 },
    { name: 'IDS', type: 183, size: 11, precision: 2, scale: 9 }, { name: 'IYM', type: 182, size: 5, precision: 2 },
    { name: 'NV', type: 1, size: 40, csfrm: 2 }, { name: 'NC', type: 96, size: 6, csfrm: 2 },
    { name: 'TSL', type: 231, size: 11, scale: 6 }, { name: 'RID', type: 11, size: 18 },
    { name: 'L', type: 8, size: 0, csfrm: 1 }, { name: 'LR', type: 24, size: 0 },
  ];
  const values = [
    '42', '-1234.5678', 'héllo wörld', 'ab   ', '2024-02-29 13:45:07',
    { at: '2024-02-29 13:45:07', nanos: 123456000 }, { at: '1999-12-31 23:59:59', nanos: 0, tz: [0, 0] },
    1.5, -2.25, { hex: 'deadbeef' }, true, [2, 3, 4, 5, 100000000], [1, 6],
    'nätional 漢 😀', 'ñ     ', { at: '2024-02-29 13:45:07', nanos: 250000000 }, [74565, 3, 512, 7],
    'a long text', { hex: '0102' },
  ];
  const peer = await peerFor(serving([
    { sql: 'SELECT * FROM all_types', columns, rows: [values, columns.map(() => null)] },
  ]));
  const conn = await connect(peer);
  const r = await conn.execute('SELECT * FROM all_types');
  assert.deepEqual(r.metaData.map((m) => m.name), columns.map((c) => c.name));
  assert.deepEqual(r.metaData.map((m) => m.dbType), [
    oracledb.DB_TYPE_NUMBER, oracledb.DB_TYPE_NUMBER, oracledb.DB_TYPE_VARCHAR, oracledb.DB_TYPE_CHAR,
    oracledb.DB_TYPE_DATE, oracledb.DB_TYPE_TIMESTAMP, oracledb.DB_TYPE_TIMESTAMP_TZ,
    oracledb.DB_TYPE_BINARY_FLOAT, oracledb.DB_TYPE_BINARY_DOUBLE, oracledb.DB_TYPE_RAW, oracledb.DB_TYPE_BOOLEAN,
    oracledb.DB_TYPE_INTERVAL_DS, oracledb.DB_TYPE_INTERVAL_YM, oracledb.DB_TYPE_NVARCHAR, oracledb.DB_TYPE_NCHAR,
    oracledb.DB_TYPE_TIMESTAMP_LTZ, oracledb.DB_TYPE_ROWID, oracledb.DB_TYPE_LONG, oracledb.DB_TYPE_LONG_RAW,
  ]);
  const [row, nulls] = r.rows;
  assert.equal(row[0], 42);
  assert.equal(row[1], -1234.5678);
  assert.equal(row[2], 'héllo wörld');
  assert.equal(row[3], 'ab   ');
  assert.equal(row[4].toISOString(), '2024-02-29T13:45:07.000Z');
  assert.equal(row[5].toISOString(), '2024-02-29T13:45:07.123Z');
  assert.equal(row[6].toISOString(), '1999-12-31T23:59:59.000Z');
  assert.equal(row[7], 1.5);
  assert.equal(row[8], -2.25);
  assert.deepEqual(row[9], Buffer.from('deadbeef', 'hex'));
  assert.equal(row[10], true);
  assert.deepEqual({ ...row[11] }, { days: 2, hours: 3, minutes: 4, seconds: 5, fseconds: 100000000 });
  assert.deepEqual({ ...row[12] }, { years: 1, months: 6 });
  assert.equal(row[13], 'nätional 漢 😀');
  assert.equal(row[14], 'ñ     ');
  assert.equal(row[15].toISOString(), '2024-02-29T13:45:07.250Z');
  assert.equal(row[16], 'AAASNFAADAAAAIAAAH');
  assert.equal(row[17], 'a long text');
  assert.deepEqual(row[18], Buffer.from('0102', 'hex'));
  assert.deepEqual(nulls, columns.map(() => null));
  await conn.close();
  assert.deepEqual(peer.errors(), []);
});

test('binds values into a query and into DML', async () => {
  const peer = await peerFor(serving([
    { sql: 'SELECT name FROM t WHERE id = :1', binds: [{ number: '7' }], columns: [varchar('NAME')], rows: [['seven']] },
    { sql: 'SELECT name FROM t WHERE id = :1', binds: [{ number: '8' }], columns: [varchar('NAME')], rows: [['eight']] },
    { sql: 'INSERT INTO t (id, name, born) VALUES (:1, :2, :3)', row_count: 1, effect: 'insert' },
  ]));
  const conn = await connect(peer);
  assert.deepEqual((await conn.execute('SELECT name FROM t WHERE id = :1', [7])).rows, [['seven']]);
  assert.deepEqual((await conn.execute('SELECT name FROM t WHERE id = :1', [8])).rows, [['eight']]);
  const r = await conn.execute('INSERT INTO t (id, name, born) VALUES (:1, :2, :3)',
    [12.5, 'zwölf', new Date('2020-01-02T03:04:05Z')]);
  assert.equal(r.rowsAffected, 1);
  let call;
  do call = await peer.event('call'); while (!call.sql?.startsWith('INSERT'));
  assert.deepEqual(call.binds.map((b) => b.type), [2, 1, 180]);
  assert.deepEqual(call.values, [[{ number: '12.5' }, 'zwölf', { date: '2020-01-02 03:04:05' }]]);
  await conn.close();
  assert.deepEqual(peer.errors(), []);
});

test('fetches 260 rows over several round trips', async () => {
  const rows = Array.from({ length: 260 }, (_, i) => [String(i + 1), `row ${i + 1}`]);
  const peer = await peerFor(serving([{ sql: 'SELECT id, name FROM many', columns: [number('ID'), varchar('NAME')], rows }]));
  const conn = await connect(peer);
  const r = await conn.execute('SELECT id, name FROM many', [], { fetchArraySize: 100 });
  assert.equal(r.rows.length, 260);
  assert.deepEqual(r.rows[0], [1, 'row 1']);
  assert.deepEqual(r.rows[259], [260, 'row 260']);
  let fetches = 0;
  for (;;) {
    const call = await peer.event('call');
    if (call.sql !== 'SELECT id, name FROM many') continue;
    if (call.function === 5) fetches += 1;
    if (fetches >= 3) break;
  }
  await conn.close();
  assert.deepEqual(peer.errors(), []);
});

test('DML is kept by COMMIT and undone by ROLLBACK', async () => {
  const peer = await peerFor(serving([
    { sql: "UPDATE t SET name = 'x' WHERE id < 4", row_count: 3, effect: 'update' },
    { sql: 'DELETE FROM t', row_count: 9, effect: 'delete' },
  ]));
  const conn = await connect(peer);
  assert.equal((await conn.execute("UPDATE t SET name = 'x' WHERE id < 4")).rowsAffected, 3);
  await conn.commit();
  assert.deepEqual((await peer.event('commit')).effects, ['update']);
  assert.equal((await conn.execute('DELETE FROM t')).rowsAffected, 9);
  await conn.rollback();
  assert.deepEqual((await peer.event('rollback')).effects, ['delete']);
  assert.equal((await conn.execute('DELETE FROM t', [], { autoCommit: true })).rowsAffected, 9);
  assert.deepEqual((await peer.event('commit')).effects, ['delete']);
  await conn.close();
  assert.deepEqual(peer.errors(), []);
});

test('a server error reaches the client with its number and the session goes on', async () => {
  const peer = await peerFor(serving([]));
  const conn = await connect(peer);
  await assert.rejects(conn.execute('SELECT * FROM missing'), (e) => {
    assert.equal(e.errorNum, 942);
    assert.match(e.message, /^ORA-00942: table or view does not exist/);
    return true;
  });
  assert.deepEqual((await conn.execute('SELECT 1 FROM DUAL')).rows, [[1]]);
  await conn.close();
  assert.deepEqual(peer.errors(), []);
});

test('runs over TLS 1.3 with the server certificate checked', async () => {
  const peer = await peerFor(serving([]), { tls: 'server' });
  const conn = await connect(peer, { walletLocation: join(peer.certDir, 'wallet'), walletPassword });
  assert.equal((await peer.event('tls')).version, 'TLSv1.3');
  assert.deepEqual((await conn.execute('SELECT 1 FROM DUAL')).rows, [[1]]);
  await conn.close();
  assert.deepEqual(peer.errors(), []);
});
