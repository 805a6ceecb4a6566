// The front-end's API client against zevrindb --headless on the test
// PostgreSQL server: the schema graph, autocomplete and a broadcast over the
// page's own connection.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { callApi, openPage, startSuite } from './headless.mjs';

const { app, browser, skip } = await startSuite();

const pg = Object.fromEntries(['HOST', 'PORT', 'USER', 'PASSWORD', 'DB'].map((n) => [n, process.env[`ZEVRINDB_TEST_PG_${n}`]]));
const psql = (sql) =>
  execFileSync('psql', ['-X', '-At', '-q', '-v', 'ON_ERROR_STOP=1', '-h', pg.HOST, '-p', pg.PORT, '-U', pg.USER, '-d', pg.DB, '-c', sql], {
    env: { ...process.env, PGPASSWORD: pg.PASSWORD, PGOPTIONS: '-c client_min_messages=warning' },
  });

test('graph, autocomplete and broadcast answer the API client', { skip }, async () => {
  assert.ok(Object.values(pg).every(Boolean), 'ZEVRINDB_TEST_PG_* unset: run through scripts/test');
  psql(
    'DROP SCHEMA IF EXISTS g51_graph CASCADE; CREATE SCHEMA g51_graph; ' +
      'CREATE TABLE g51_graph.customers (id int PRIMARY KEY, name text); ' +
      'CREATE TABLE g51_graph.orders (id int PRIMARY KEY, customer_id int CONSTRAINT orders_customer REFERENCES g51_graph.customers (id))',
  );
  const { page, context, errors } = await openPage(browser, app, '/');
  await page.evaluate((req) => window.zevrindb.stores.connection.getState().connect(req), {
    type: 'postgres',
    host: pg.HOST,
    port: Number(pg.PORT),
    username: pg.USER,
    password: pg.PASSWORD,
    database: pg.DB,
  });

  const graph = await callApi(page, 'getGraph', 'g51_graph');
  assert.ok(graph.ok, graph.message);
  assert.deepEqual(
    graph.value.nodes.map((n) => n.id),
    ['customers', 'orders'],
  );
  assert.deepEqual(graph.value.edges, [
    { id: 'orders_customer', source: 'orders', target: 'customers', source_column: 'customer_id', target_column: 'id', label: 'orders_customer' },
  ]);
  assert.equal((await callApi(page, 'getGraph', 'g51_graph', 1)).value.nodes.length, 1);

  const completed = await callApi(page, 'autocomplete', 'g51_graph', 'CU');
  assert.ok(completed.ok, completed.message);
  assert.deepEqual(completed.value, { tables: ['customers'], columns: ['orders.customer_id'] });

  const session = await callApi(page, 'getSession');
  const broadcast = await callApi(page, 'broadcastQuery', 'SELECT count(*) AS n FROM g51_graph.orders', [session.value.connection_id]);
  assert.ok(broadcast.ok, broadcast.message);
  assert.equal(broadcast.value.results.length, 1);
  assert.equal(broadcast.value.results[0].ok, true);
  assert.equal(broadcast.value.results[0].result.rows[0][0], 0);

  assert.deepEqual(errors, []);
  await context.close();
  psql('DROP SCHEMA IF EXISTS g51_graph CASCADE');
});
