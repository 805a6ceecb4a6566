// Names that look like paths reach the data routes as single segments.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { testPostgres } from './browser.mjs';
import { callApi, openPage, routeMissing, startSuite } from './headless.mjs';

const { app, browser, skip } = await startSuite();

const SQLITE_TABLE = 'a/../../b?c';

function makeSqliteFile(file) {
  const script = [
    'import sqlite3, sys',
    'c = sqlite3.connect(sys.argv[1])',
    'c.execute(\'CREATE TABLE "a/../../b?c" (id INTEGER PRIMARY KEY, v TEXT)\')',
    'c.execute(\'INSERT INTO "a/../../b?c" (v) VALUES (?)\', ("sqlite-row-e2e",))',
    'c.commit()',
  ].join('\n');
  execFileSync('/usr/bin/python3', ['-c', script, file]);
}

function connectInPage(page, request) {
  return page.evaluate(
    (req) =>
      window.zevrindb.stores.connection
        .getState()
        .connect(req)
        .then(
          () => ({ ok: true }),
          (err) => ({ ok: false, status: err.status, code: err.code, message: err.message }),
        ),
    request,
  );
}

function dataRequests(page) {
  const urls = [];
  page.on('request', (req) => {
    const url = new URL(req.url());
    if (url.pathname.startsWith('/api/data/')) urls.push(url.pathname + url.search);
  });
  return urls;
}

test('a SQLite table named a/../../b?c is listed and its rows fetched', { skip }, async (t) => {
  const file = path.join(app.home, 'paths.db');
  makeSqliteFile(file);
  const { page, context } = await openPage(browser, app, '/');
  const urls = dataRequests(page);
  const connected = await connectInPage(page, { type: 'sqlite', host: file, database: file });
  if (routeMissing(connected)) return t.skip(`the program does not serve connect yet (${connected.status})`);
  assert.ok(connected.ok, connected.message);
  const schema = await page.evaluate(() => window.zevrindb.stores.connection.getState().session.currentSchema);
  const tables = await callApi(page, 'listTables', schema);
  if (routeMissing(tables)) return t.skip(`the program does not serve listTables yet (${tables.status})`);
  assert.ok(tables.ok, tables.message);
  assert.ok(JSON.stringify(tables.value).includes(SQLITE_TABLE));
  const rows = await callApi(page, 'getRows', schema, SQLITE_TABLE, { page: 1, pageSize: 10 });
  if (routeMissing(rows)) return t.skip(`the program does not serve getRows yet (${rows.status})`);
  assert.ok(rows.ok, rows.message);
  assert.ok(JSON.stringify(rows.value).includes('sqlite-row-e2e'));
  const encoded = `/api/data/${encodeURIComponent(schema)}/a%2F..%2F..%2Fb%3Fc`;
  assert.ok(
    urls.some((u) => u.startsWith(encoded)),
    `requests: ${urls.join(', ')}`,
  );
  const log = app.logText();
  if (log.includes('/api/data/')) assert.ok(log.includes('a%2F..%2F..%2Fb%3Fc'), 'the server log shows the encoded path');

  // ".." is refused in the page; nothing is sent.
  const before = urls.length;
  const refused = await callApi(page, 'getRows', schema, '..');
  assert.equal(refused.ok, false);
  assert.equal(refused.code, 'INVALID_PATH_SEGMENT');
  assert.equal(refused.message, 'The name ".." cannot be sent in a request path.');
  const insert = await callApi(page, 'insertRow', schema, '..', { v: 'x' });
  assert.equal(insert.code, 'INVALID_PATH_SEGMENT');
  // The workspace may load rows of its own meanwhile; none may name "..".
  const sent = urls.slice(before).filter((u) => u.split('?')[0].split('/').includes('..'));
  assert.deepEqual(sent, []);
  await context.close();
});

test('a PostgreSQL schema named x/y is listed and its rows fetched', { skip }, async (t) => {
  const pg = testPostgres();
  execFileSync(
    'psql',
    [
      '-h',
      pg.HOST,
      '-p',
      pg.PORT,
      '-U',
      pg.USER,
      '-d',
      pg.DB,
      '-v',
      'ON_ERROR_STOP=1',
      '-c',
      'DROP SCHEMA IF EXISTS "x/y" CASCADE; CREATE SCHEMA "x/y"; CREATE TABLE "x/y".t (id int, v text); INSERT INTO "x/y".t VALUES (1, \'pg-row-e2e\');',
    ],
    { env: { ...process.env, PGPASSWORD: pg.PASSWORD } },
  );
  const { page, context } = await openPage(browser, app, '/');
  const urls = dataRequests(page);
  const connected = await connectInPage(page, { type: 'postgres', host: pg.HOST, port: Number(pg.PORT), username: pg.USER, password: pg.PASSWORD, database: pg.DB });
  if (routeMissing(connected)) return t.skip(`the program does not serve connect yet (${connected.status})`);
  assert.ok(connected.ok, connected.message);
  const schemas = await page.evaluate(() => window.zevrindb.stores.connection.getState().session.schemas);
  assert.ok(schemas.includes('x/y'), `schemas: ${schemas.join(', ')}`);
  const tables = await callApi(page, 'listTables', 'x/y');
  if (routeMissing(tables)) return t.skip(`the program does not serve listTables yet (${tables.status})`);
  assert.ok(tables.ok, tables.message);
  assert.ok(JSON.stringify(tables.value).includes('"t"'), JSON.stringify(tables.value));
  const rows = await callApi(page, 'getRows', 'x/y', 't', { page: 1, pageSize: 10 });
  if (routeMissing(rows)) return t.skip(`the program does not serve getRows yet (${rows.status})`);
  assert.ok(rows.ok, rows.message);
  assert.ok(JSON.stringify(rows.value).includes('pg-row-e2e'));
  assert.ok(
    urls.some((u) => u.startsWith('/api/data/x%2Fy/t')),
    `requests: ${urls.join(', ')}`,
  );
  await context.close();
});
