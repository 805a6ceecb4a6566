// Broadcast of a statement to several connections, against zevrindb --headless
// with the real PostgreSQL, MariaDB and SQLite; screenshots for a person.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { openPage, pageUrl, startHeadless, startSuite } from './headless.mjs';
import { mysqlRequest, openConnectedWorkspace, pgRequest, psql, queryEditor, saveConnection, savedWithLostPassword, serverSettings, typeSql } from './servers.mjs';

const { app, browser, skip } = await startSuite();
const shots = mkdtempSync(path.join(os.tmpdir(), 'zevrindb-broadcast-shots-'));
console.log(`Broadcast screenshots: ${shots}`);

const EXTRA_DB = 'w80_second';
if (!skip) {
  psql(`DROP DATABASE IF EXISTS ${EXTRA_DB}`);
  psql(`CREATE DATABASE ${EXTRA_DB}`);
}
const pgOn = (database) => ({ ...pgRequest(), database });
const pgMain = (sql) => psql(sql);
const pgSecond = (sql) => {
  const pg = serverSettings('PG');
  const args = ['-X', '-At', '-q', '-v', 'ON_ERROR_STOP=1', '-h', pg.HOST, '-p', pg.PORT, '-U', pg.USER, '-d', EXTRA_DB, '-c', sql];
  return execFileSync('psql', args, { env: { ...process.env, PGPASSWORD: pg.PASSWORD } })
    .toString()
    .trim();
};

// The stored screen state may open another workspace tab first.
async function showQueryTab(page) {
  await page.locator('[aria-label="Workspace"]').getByRole('tab', { name: 'Query' }).click();
  await queryEditor(page).waitFor({ state: 'visible' });
}

// Opens more connections beside the active one and keeps the first active.
async function addConnections(page, requests) {
  await page.evaluate(async (list) => {
    const store = window.zevrindb.stores.connection;
    const first = store.getState().activeConnectionId;
    for (const req of list) await store.getState().addConnectionManual(req);
    await store.getState().setActiveConnection(first);
  }, requests);
  await showQueryTab(page);
}

async function openDialog(page) {
  await page.getByRole('button', { name: 'Broadcast', exact: true }).click();
  const dialog = page.getByTestId('broadcast-dialog');
  await dialog.waitFor();
  return dialog;
}

const panel = (page) => page.getByTestId('broadcast-panel');
const legs = (page) => page.getByTestId('broadcast-leg');

test('PostgreSQL: MariaDB is listed but disabled, two targets succeed, DROP is held on every leg, a normal run clears the panel', { skip }, async (t) => {
  for (const run of [pgMain, pgSecond])
    run("DROP TABLE IF EXISTS w80_t; CREATE TABLE w80_t (id int PRIMARY KEY, name text); INSERT INTO w80_t VALUES (1, '<b>one</b>'), (2, NULL)");
  const opened = await openConnectedWorkspace(browser, app, t, pgRequest());
  if (!opened) return;
  const { page, context, errors } = opened;
  await page.setViewportSize({ width: 1300, height: 900 });
  await addConnections(page, [pgOn(EXTRA_DB), mysqlRequest()]);
  await typeSql(page, 'SELECT id, name FROM w80_t ORDER BY id');

  const dialog = await openDialog(page);
  await dialog.getByText('2 targets selected').waitFor();
  const maria = dialog.locator('label', { hasText: 'mysql ·' });
  assert.ok(await maria.getByRole('checkbox').isDisabled());
  await maria.getByText('— different database type (broadcast targets must be postgres)').waitFor();
  assert.equal(await dialog.getByTestId('broadcast-preview').textContent(), 'SELECT id, name FROM w80_t ORDER BY id');
  await page.screenshot({ path: path.join(shots, 'dialog-open-connections.png') });
  await dialog.getByRole('button', { name: 'Run on 2 connections' }).click();

  await panel(page).getByText('Broadcast: 2 of 2 succeeded').waitFor({ timeout: 30_000 });
  assert.equal(await legs(page).count(), 2);
  assert.match(await page.getByTestId('broadcast-summary').textContent(), /fastest \d+(ms|\.\ds) · slowest \d+(ms|\.\ds)/);
  for (const db of ['zevrindb_test', EXTRA_DB]) {
    const leg = legs(page).filter({ hasText: ` · ${db}` });
    await leg.getByText(/· 2 rows$/).waitFor();
    await leg
      .getByRole('region', { name: /^Results from / })
      .getByText('<b>one</b>')
      .waitFor();
    assert.equal(await leg.locator('b').count(), 0);
  }
  await page.screenshot({ path: path.join(shots, 'broadcast-two-postgres.png') });

  await typeSql(page, 'DROP TABLE w80_t');
  await (await openDialog(page)).getByRole('button', { name: 'Run on 2 connections' }).click();
  await panel(page).getByText('Broadcast: 0 of 2 succeeded').waitFor({ timeout: 30_000 });
  assert.equal(await panel(page).getByText('Confirmation required for dangerous operation').count(), 2);
  assert.equal(pgMain('SELECT count(*) FROM w80_t'), '2');
  assert.equal(pgSecond('SELECT count(*) FROM w80_t'), '2');

  await typeSql(page, 'SELECT 1 AS plain');
  await queryEditor(page).press('Control+Enter');
  await page.getByTestId('results-summary').waitFor();
  assert.equal(await panel(page).count(), 0);
  assert.deepEqual(errors, []);
  await context.close();
});

test('saved PostgreSQL targets: a missing stored password asks, Cancel skips, the answer opens; a typed password stays out of storage', { skip }, async () => {
  const home = mkdtempSync(path.join(os.tmpdir(), 'zevrindb-e2e-w80-'));
  const pg = pgRequest();
  const lost = 'W80 lost password';
  const typed = 'W80 typed password';
  try {
    await savedWithLostPassword(browser, home, {
      name: lost,
      database_type: 'postgres',
      host: pg.host,
      port: pg.port,
      database: EXTRA_DB,
      username: pg.username,
      password: pg.password,
    });

    const second = await startHeadless({ home });
    try {
      const { page, context, errors } = await openPage(browser, second, '/');
      await saveConnection(page, { name: typed, database_type: 'postgres', host: pg.host, port: pg.port, database: pg.database, username: pg.username });
      const connected = await page.evaluate(
        (req) =>
          window.zevrindb.stores.connection
            .getState()
            .connect(req)
            .then(
              () => true,
              (e) => e.message,
            ),
        pg,
      );
      assert.equal(connected, true);
      await page.goto(pageUrl(second, '/explorer'));
      await page.locator('[data-testid="workspace"]').waitFor();
      await page.setViewportSize({ width: 1300, height: 900 });
      await showQueryTab(page);
      await typeSql(page, 'SELECT current_database() AS db');
      const posts = [];
      page.on('request', (r) => {
        if (r.url().includes('/api/broadcast-query')) posts.push(r.postData());
      });

      // Cancel at the prompt: the saved target becomes a skipped leg.
      let dialog = await openDialog(page);
      await dialog.getByText('Saved connections (not open)').waitFor();
      await dialog.getByLabel(new RegExp(`^${lost}`)).check();
      assert.equal(await dialog.getByLabel(`Password for ${lost}`).count(), 0);
      await dialog.getByRole('button', { name: 'Run on 2 connections' }).click();
      const prompt = page.getByTestId('password-prompt');
      await prompt.getByText(lost).waitFor({ timeout: 30_000 });
      await prompt.getByRole('button', { name: 'Cancel' }).click();
      await panel(page).getByText('Broadcast: 1 of 2 succeeded').waitFor({ timeout: 30_000 });
      await legs(page).filter({ hasText: lost }).getByText('Password required — skipped').waitFor();
      await page.screenshot({ path: path.join(shots, 'broadcast-one-failed-leg.png') });

      // The right password opens it, adds it to the strip and its leg succeeds.
      dialog = await openDialog(page);
      await dialog.getByLabel(new RegExp(`^${lost}`)).check();
      await dialog.getByRole('button', { name: 'Run on 2 connections' }).click();
      await prompt.getByLabel('Password').fill(pg.password);
      await prompt.getByRole('button', { name: 'Connect' }).click();
      await panel(page).getByText('Broadcast: 2 of 2 succeeded').waitFor({ timeout: 30_000 });
      await legs(page).filter({ hasText: EXTRA_DB }).getByText(EXTRA_DB, { exact: true }).first().waitFor();
      const tags = await page.evaluate(() => window.zevrindb.stores.connection.getState().connections.map((c) => c.connectionTag));
      assert.equal(tags.filter((tag) => tag.startsWith('saved:')).length, 1);

      // Saved without a password: the one typed in the dialog serves this run.
      dialog = await openDialog(page);
      await dialog.getByText('2 targets selected').waitFor();
      await dialog.getByLabel(new RegExp(`^${typed}`)).check();
      await dialog.getByText('No password is stored for this connection. Used for this run only — not saved.').waitFor();
      await dialog.getByLabel(`Password for ${typed}`).fill(pg.password);
      await page.screenshot({ path: path.join(shots, 'dialog-saved-connections.png') });
      await dialog.getByRole('button', { name: 'Run on 3 connections' }).click();
      await panel(page).getByText('Broadcast: 3 of 3 succeeded').waitFor({ timeout: 30_000 });
      const stored = await page.evaluate(() => {
        const all = (s) =>
          Object.keys(s)
            .map((k) => `${k}=${s.getItem(k)}`)
            .join('\n');
        return `${all(localStorage)}\n${all(sessionStorage)}\n${location.href}`;
      });
      assert.ok(!stored.includes(pg.password), 'the typed password reached browser storage');
      assert.ok(posts.every((body) => !body.includes(pg.password)));
      assert.deepEqual(errors, []);
      await context.close();
    } finally {
      await second.stop?.();
    }
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
});

test('SQLite: twenty-one targets ask to deselect one; saved targets that all fail send no broadcast request', { skip }, async (t) => {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'zevrindb-w80-sqlite-'));
  const sqlite = (name) => ({ type: 'sqlite', host: path.join(dir, `${name}.db`), username: '', password: '', database: '' });
  {
    const first = await openPage(browser, app, '/');
    for (let i = 0; i < 5; i++) await saveConnection(first.page, { name: `W80 saved ${i}`, database_type: 'sqlite', host: path.join(dir, `saved${i}.db`), database: '' });
    for (let i = 0; i < 2; i++)
      await saveConnection(first.page, { name: `W80 broken ${i}`, database_type: 'sqlite', host: path.join(dir, 'missing', 'dir', `b${i}.db`), database: '' });
    await first.context.close();
  }
  const opened = await openConnectedWorkspace(browser, app, t, sqlite('open0'));
  if (!opened) return;
  const { page, context } = opened;
  await page.setViewportSize({ width: 1300, height: 900 });
  await addConnections(
    page,
    Array.from({ length: 15 }, (_v, i) => sqlite(`open${i + 1}`)),
  );
  await typeSql(page, 'SELECT 1');

  const dialog = await openDialog(page);
  await dialog.getByText('16 targets selected').waitFor();
  for (let i = 0; i < 5; i++) await dialog.getByLabel(new RegExp(`^W80 saved ${i}`)).check();
  await dialog.getByText('21 targets selected').waitFor();
  await dialog.getByText('A broadcast can target at most 20 connections. Deselect 1 to continue.').waitFor();
  assert.ok(await dialog.getByRole('button', { name: 'Run on 21 connections' }).isDisabled());

  const posts = [];
  page.on('request', (r) => {
    if (r.url().includes('/api/broadcast-query')) posts.push(r.url());
  });
  await dialog.getByRole('button', { name: 'Deselect all' }).click();
  for (let i = 0; i < 2; i++) await dialog.getByLabel(new RegExp(`^W80 broken ${i}`)).check();
  await dialog.getByRole('button', { name: 'Run on 2 connections' }).click();
  await panel(page).getByText('Broadcast: 0 of 2 succeeded').waitFor({ timeout: 30_000 });
  assert.deepEqual(await legs(page).locator('strong').allTextContents(), ['W80 broken 0', 'W80 broken 1']);
  assert.deepEqual(posts, []);
  await context.close();
  rmSync(dir, { recursive: true, force: true });
});

// The moto stand-in takes any signature; the region comes from the credential scope.
async function dynamo(region, target, body) {
  const endpoint = process.env.ZEVRINDB_TEST_AWS_ENDPOINT;
  const answer = await fetch(endpoint, {
    method: 'POST',
    headers: {
      'Content-Type': 'application/x-amz-json-1.0',
      'X-Amz-Target': `DynamoDB_20120810.${target}`,
      Authorization: `AWS4-HMAC-SHA256 Credential=testing/20240101/${region}/dynamodb/aws4_request, SignedHeaders=host, Signature=0`,
    },
    body: JSON.stringify(body),
  });
  const text = await answer.text();
  if (!answer.ok && !text.includes('ResourceInUseException')) throw new Error(`${target}: ${answer.status} ${text}`);
  return text;
}

const dynamoRequest = (region) => ({
  type: 'dynamodb',
  host: region,
  username: process.env.AWS_ACCESS_KEY_ID ?? 'testing',
  password: process.env.AWS_SECRET_ACCESS_KEY ?? 'testing',
  database: '',
  advanced_options: { driver: 'dynamodb', endpoint_url: process.env.ZEVRINDB_TEST_AWS_ENDPOINT },
});

test('DynamoDB: the document tree expands a nested map, exports results.json, and a broadcast shows documents per leg', { skip }, async (t) => {
  assert.ok(process.env.ZEVRINDB_TEST_AWS_ENDPOINT, 'ZEVRINDB_TEST_AWS_ENDPOINT unset (run through scripts/test)');
  for (const region of ['us-east-1', 'us-west-2']) {
    await dynamo(region, 'CreateTable', {
      TableName: 'w80_docs',
      KeySchema: [{ AttributeName: 'pk', KeyType: 'HASH' }],
      AttributeDefinitions: [{ AttributeName: 'pk', AttributeType: 'S' }],
      BillingMode: 'PAY_PER_REQUEST',
    });
    await dynamo(region, 'PutItem', {
      TableName: 'w80_docs',
      Item: { pk: { S: `doc-${region}` }, label: { S: '<i>markup</i>' }, nested: { M: { depth: { N: '2' }, tags: { L: [{ S: 'a' }, { S: 'b' }] } } } },
    });
  }
  const opened = await openConnectedWorkspace(browser, app, t, dynamoRequest('us-east-1'));
  if (!opened) return;
  const { page, context, errors } = opened;
  await page.setViewportSize({ width: 1300, height: 900 });
  await showQueryTab(page);
  await typeSql(page, 'SELECT * FROM "w80_docs"');
  await queryEditor(page).press('Control+Enter');
  const viewer = page.getByTestId('results').getByTestId('document-viewer');
  await viewer
    .getByText(/^1 item · /)
    .waitFor({ timeout: 30_000 })
    .catch(async (err) => {
      const shown = await page
        .getByTestId('results')
        .innerText({ timeout: 2000 })
        .catch((e) => `(no results: ${e.message})`);
      throw new Error(`the results never showed one item; they read ${JSON.stringify(shown)} (${err.message})`);
    });
  const tree = viewer.getByTestId('document-tree');
  await tree.getByText('"<i>markup</i>"').waitFor();
  assert.equal(await tree.locator('i').count(), 0);
  await tree.getByText('{…}').waitFor();
  await tree.getByRole('button', { name: 'Expand object' }).click();
  await tree.getByText('"depth": ').waitFor();
  await tree.getByText('[2 items]').waitFor();
  await page.screenshot({ path: path.join(shots, 'document-tree.png') });
  const download = page.waitForEvent('download');
  await viewer.getByRole('button', { name: 'Export JSON' }).click();
  assert.equal((await download).suggestedFilename(), 'results.json');

  await addConnections(page, [dynamoRequest('us-west-2')]);
  await (await openDialog(page)).getByRole('button', { name: 'Run on 2 connections' }).click();
  await panel(page).getByText('Broadcast: 2 of 2 succeeded').waitFor({ timeout: 30_000 });
  for (const region of ['us-east-1', 'us-west-2']) {
    await legs(page).filter({ hasText: region }).getByTestId('document-tree').getByText(`"doc-${region}"`).waitFor();
  }
  await page.screenshot({ path: path.join(shots, 'broadcast-dynamodb.png') });
  assert.deepEqual(errors, []);
  await context.close();
});

test('the query toolbar hides the secondary labels below 720 pixels', { skip }, async (t) => {
  const opened = await openConnectedWorkspace(browser, app, t, pgRequest());
  if (!opened) return;
  const { page, context } = opened;
  await showQueryTab(page);
  const toolbar = page.getByRole('toolbar', { name: 'Query' });
  await page.setViewportSize({ width: 1400, height: 800 });
  await toolbar.getByText('History').waitFor();
  await page.setViewportSize({ width: 560, height: 800 });
  await toolbar.getByText('History').waitFor({ state: 'detached' });
  assert.equal(await toolbar.getByText('Pretty').count(), 0);
  await toolbar.getByRole('button', { name: 'History' }).waitFor();
  await page.screenshot({ path: path.join(shots, 'narrow-toolbar.png') });
  await context.close();
});
