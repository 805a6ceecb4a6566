// The Query tab and the schema tree in the real page against zevrindb --headless.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pageUrl, startSuite } from './headless.mjs';
import { chooseSchema, mariadb, mysqlRequest, openConnectedWorkspace, pgRequest, psql, queryEditor, serverSettings, until, typeSql } from './servers.mjs';

const { app, browser, skip } = await startSuite();

const settings = serverSettings;

// Connects through the connection store, then opens the workspace; null when connect is not served yet.
async function openWorkspace(t, request, { schema } = {}) {
  const opened = await openConnectedWorkspace(browser, app, t, request);
  if (!opened) return null;
  await showQueryTab(opened.page);
  if (schema) await chooseSchema(opened.page, schema);
  return opened;
}

// The stored screen state may open another workspace tab first.
async function showQueryTab(page) {
  await page.waitForFunction(() => window.zevrindb.stores.connection.getState().session !== null);
  await page.waitForTimeout(300);
  await page.locator('[aria-label="Workspace"]').getByRole('tab', { name: 'Query' }).click();
  await queryEditor(page).waitFor({ state: 'visible' });
}

async function runAll(page) {
  await queryEditor(page).click();
  await page.keyboard.press('Control+Shift+Enter');
}

test('a dropped table waits for "Confirm Query"; Execute all runs all three statements', { skip }, async (t) => {
  psql('DROP SCHEMA IF EXISTS w28_confirm CASCADE; CREATE SCHEMA w28_confirm; CREATE TABLE w28_confirm.t (id int)');
  const opened = await openWorkspace(t, pgRequest());
  if (!opened) return;
  const { page, context } = opened;
  await typeSql(page, 'SELECT 1; DROP TABLE w28_confirm.t; SELECT 2');
  await runAll(page);
  const dialog = page.locator('[data-testid="confirm-query"]');
  await dialog.waitFor();
  assert.match(await dialog.textContent(), /Drops a database object/);
  assert.equal(psql("SELECT count(*) FROM pg_tables WHERE schemaname = 'w28_confirm' AND tablename = 't'"), '1');
  await dialog.getByRole('button', { name: 'Execute all' }).click();
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="result-block"]').length === 3);
  assert.match(await page.locator('[data-testid="results-summary"]').textContent(), /^3 statements/);
  assert.equal(psql("SELECT count(*) FROM pg_tables WHERE schemaname = 'w28_confirm' AND tablename = 't'"), '0');
  await context.close();
});

test('cancelling the confirmation shows the first result and the not-run notice; the table stays', { skip }, async (t) => {
  psql('DROP SCHEMA IF EXISTS w28_cancel CASCADE; CREATE SCHEMA w28_cancel; CREATE TABLE w28_cancel.t (id int)');
  const opened = await openWorkspace(t, pgRequest());
  if (!opened) return;
  const { page, context } = opened;
  await typeSql(page, 'SELECT 1; DROP TABLE w28_cancel.t; SELECT 2');
  await runAll(page);
  const dialog = page.locator('[data-testid="confirm-query"]');
  await dialog.waitFor();
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await page.getByText('Statement 2 and the statements after it were not run.').waitFor();
  assert.equal(await page.locator('[data-testid="query-panel"] [data-testid="result-grid"]').count(), 1);
  assert.equal(psql("SELECT count(*) FROM pg_tables WHERE schemaname = 'w28_cancel' AND tablename = 't'"), '1');
  await context.close();
});

test('450 rows show 200, 400, then 450 after two "load more"; sheets survive a reload; Ctrl+T adds one sheet', { skip }, async (t) => {
  const opened = await openWorkspace(t, pgRequest());
  if (!opened) return;
  const { page, context } = opened;
  // Results load a Page Size at a time.
  await page.evaluate(() => window.zevrindb.api.saveSettings({ page_size: 200 }));
  await typeSql(page, 'SELECT g AS n FROM generate_series(1, 450) AS g');
  await runAll(page);
  for (const shown of [200, 400]) {
    const more = page.getByRole('button', { name: `Showing ${shown} of 450 rows — load more` });
    await more.waitFor();
    await more.click();
  }
  await page.waitForFunction(() => document.querySelector('[role="grid"]')?.getAttribute('aria-rowcount') === '450');
  assert.equal(await page.getByText(/load more/).count(), 0);

  const sheets = () => page.locator('[aria-label="Query tabs"] [role="tab"]').count();
  const before = await sheets();
  await queryEditor(page).click();
  await page.keyboard.press('Control+t');
  await page.waitForFunction((n) => document.querySelectorAll('[aria-label="Query tabs"] [role="tab"]').length === n + 1, before);
  assert.equal(await sheets(), before + 1);
  await typeSql(page, 'SELECT 42 AS kept');
  // The sheets are saved 2 s after the last change.
  await page.waitForTimeout(2600);
  await page.reload();
  await page.locator('[data-testid="workspace"]').waitFor();
  await showQueryTab(page);
  await page.waitForFunction((n) => document.querySelectorAll('[aria-label="Query tabs"] [role="tab"]').length === n + 1, before);
  await page.getByRole('tab', { name: `Sheet ${before + 1}` }).click();
  await page.waitForFunction(() => document.querySelector('[data-testid="query-tab"] .cm-content')?.textContent.includes('SELECT 42 AS kept'));
  await context.close();
});

test('a statement past the query time-out offers "Adjust timeout", which opens the Editor settings', { skip }, async (t) => {
  const opened = await openWorkspace(t, pgRequest());
  if (!opened) return;
  const { page, context } = opened;
  const saved = await page.evaluate(() =>
    window.zevrindb.api.saveSettings({ query_timeout: 5 }).then(
      () => true,
      (e) => e.message,
    ),
  );
  assert.equal(saved, true);
  const timeouts = () =>
    app
      .logText()
      .split('\n')
      .filter((line) => line.includes('statement timed out')).length;
  const before = timeouts();
  await typeSql(page, 'SELECT pg_sleep(6)');
  await runAll(page);
  await page.locator('[data-testid="result-block"]').waitFor({ timeout: 60_000 });
  assert.match(await page.locator('[data-testid="result-block"]').textContent(), /Query exceeded 5s timeout/);
  // The browser never sent the statement again on its own.
  assert.equal(timeouts() - before, 1);
  await page.getByRole('button', { name: 'Adjust timeout' }).click();
  await page.locator(".zdb-settings-nav button[aria-current='page']", { hasText: 'Editor' }).waitFor();
  await page.evaluate(() => window.zevrindb.api.saveSettings({ query_timeout: 30 }));
  await context.close();
});

test('History keeps a failed statement beside a good one, marked as failed', { skip }, async (t) => {
  const opened = await openWorkspace(t, pgRequest());
  if (!opened) return;
  const { page, context } = opened;
  await page.evaluate(() => window.zevrindb.api.clearQueryHistory());
  for (const sql of ['SELECT 1 AS w114_good', 'SELECT * FROM w114_missing_table']) {
    await typeSql(page, sql);
    await runAll(page);
    await page.locator('[data-testid="result-block"]').waitFor();
    await page.locator('[data-testid="result-block"]', { hasText: sql.includes('missing') ? 'w114_missing_table' : 'w114_good' }).waitFor();
  }
  await page.getByRole('button', { name: 'History' }).click();
  const panel = page.getByRole('region', { name: 'Query history' });
  const failed = panel.locator('li', { hasText: 'w114_missing_table' });
  await failed.waitFor();
  assert.equal(await failed.getAttribute('aria-label'), 'failed');
  assert.match(await failed.textContent(), /Failed/);
  assert.equal(await panel.locator('li', { hasText: 'w114_good' }).getAttribute('aria-label'), null);
  await page.screenshot({ path: path.join(process.env.ZEVRINDB_SCREENSHOT_DIR ?? '/tmp', 'history-failed.png') });
  await context.close();
});

test('a script stopped by an error at #3 lists statement 4 as not run and never sends it', { skip }, async (t) => {
  const opened = await openWorkspace(t, pgRequest());
  if (!opened) return;
  const { page, context } = opened;
  await page.evaluate(() => window.zevrindb.api.clearQueryHistory());
  await typeSql(page, 'SELECT 1 AS w132_a; SELECT 2 AS w132_b; SELECT * FROM w132_missing; SELECT 4 AS w132_d');
  await runAll(page);
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="result-block"]').length === 4);
  assert.match(await page.locator('[data-testid="results-summary"]').textContent(), /^4 statements · 2 rows · \d+ms · error at #3 · statement 4 not run$/);
  const last = page.locator('[data-testid="result-block"]').nth(3);
  assert.match(await last.textContent(), /^#4: SELECT 4 AS w132_d\s*not run$/);
  const history = await page.evaluate(() => window.zevrindb.api.queryHistory().then((a) => a.queries.map((q) => q.sql)));
  assert.ok(!history.some((sql) => sql.includes('w132_d')), `statement 4 reached the server: ${history.join(' | ')}`);
  await page.screenshot({ path: path.join(os.tmpdir(), 'zevrindb-stopped-at-3.png') });
  await context.close();
});

const TREE_CASES = [
  {
    name: 'PostgreSQL',
    request: pgRequest,
    setup: () =>
      psql(
        'DROP SCHEMA IF EXISTS w28_tree CASCADE; CREATE SCHEMA w28_tree; CREATE TABLE w28_tree.parent (id int PRIMARY KEY); ' +
          'CREATE TABLE w28_tree.child (id int PRIMARY KEY, parent_id int REFERENCES w28_tree.parent(id)); CREATE INDEX child_parent ON w28_tree.child(parent_id)',
      ),
    schema: () => 'w28_tree',
  },
  {
    name: 'MariaDB',
    request: mysqlRequest,
    setup: () =>
      mariadb(
        'DROP TABLE IF EXISTS w28_child; DROP TABLE IF EXISTS w28_parent; DROP TABLE IF EXISTS `we``ird`; ' +
          'CREATE TABLE w28_parent (id int PRIMARY KEY); CREATE TABLE w28_child (id int PRIMARY KEY, parent_id int, FOREIGN KEY (parent_id) REFERENCES w28_parent(id)); ' +
          'CREATE TABLE `we``ird` (id int)',
      ),
    schema: () => settings('MYSQL').DB,
    parent: 'w28_parent',
    child: 'w28_child',
  },
];

for (const c of TREE_CASES) {
  test(`${c.name} schema tree: columns with PK and FK, the Data tab, details, the filter`, { skip }, async (t) => {
    c.setup();
    const opened = await openWorkspace(t, c.request(), { schema: c.schema() });
    if (!opened) return;
    const { page, context } = opened;
    const parent = c.parent ?? 'parent';
    const child = c.child ?? 'child';
    const tree = page.locator('[data-testid="schema-tree"]');
    const childRow = tree.locator(`[data-table="${child}"]`);
    await childRow.waitFor();
    await childRow.getByRole('button', { name: 'Expand' }).first().click();
    const fk = childRow.locator('[data-column="parent_id"] .zdb-badge', { hasText: 'FK' });
    await fk.waitFor();
    assert.equal(await fk.getAttribute('title'), `FK → ${parent}.id`);
    assert.equal(await childRow.locator('[data-column="id"] .zdb-badge', { hasText: 'PK' }).count(), 1);

    await childRow.locator('.zdb-tree-label').first().click();
    await page.waitForFunction(() => window.location.search === '?tab=data');

    await childRow.getByRole('button', { name: 'More actions' }).first().click();
    await page.getByRole('menuitem', { name: 'Show table details' }).click();
    const details = page.locator('[data-testid="table-details"]');
    await details.getByRole('heading', { name: 'Columns', exact: true }).waitFor();
    const text = await details.textContent();
    assert.match(await details.locator('[data-testid="table-ddl"]').textContent(), /CREATE/i);
    assert.match(text, /Foreign Keys/);
    assert.match(text, /Indexes/);
    await page.keyboard.press('Escape');

    await tree.getByLabel('Filter').fill(parent);
    await page.waitForFunction((name) => [...document.querySelectorAll('[data-table]')].every((n) => n.getAttribute('data-table') === name), parent);
    assert.equal(await tree.locator('[data-table]').count(), 1);
    await context.close();
  });
}

test('MariaDB: a name with a backquote is copied doubled', { skip }, async (t) => {
  TREE_CASES[1].setup();
  const opened = await openWorkspace(t, mysqlRequest(), { schema: settings('MYSQL').DB });
  if (!opened) return;
  const { page, context } = opened;
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: app.base });
  const row = page.locator('[data-table="we`ird"]');
  await row.waitFor();
  await row.getByRole('button', { name: 'More actions' }).first().click();
  await page.getByRole('menuitem', { name: 'Copy name' }).click();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), '`we``ird`');
  await context.close();
});

test('a schema of 51 tables fetches no columns up front; one of 50 does', { skip }, async (t) => {
  const make = (schema, n) =>
    `DROP SCHEMA IF EXISTS ${schema} CASCADE; CREATE SCHEMA ${schema}; ` + Array.from({ length: n }, (_v, i) => `CREATE TABLE ${schema}.t${i} (id int);`).join(' ');
  psql(make('w28_fifty', 50) + make('w28_fiftyone', 51));
  const opened = await openWorkspace(t, pgRequest());
  if (!opened) return;
  const { page, context } = opened;
  for (const [schema, expected] of [
    ['w28_fiftyone', 0],
    ['w28_fifty', 50],
  ]) {
    const columnRequests = [];
    const count = (req) => {
      const path = new URL(req.url()).pathname;
      if (path.startsWith(`/api/schemas/${schema}/tables/`) && path.endsWith('/columns')) columnRequests.push(path);
    };
    page.on('request', count);
    await chooseSchema(page, schema);
    await page.locator(`[data-schema="${schema}"] [data-table="t0"]`).waitFor();
    await page.waitForTimeout(1500);
    page.off('request', count);
    assert.equal(columnRequests.length, expected, `${schema}: ${columnRequests.length} column requests`);
  }
  await context.close();
});

test('in the browser, Open reads a .sql file through the file input and Save downloads through the stash', { skip }, async (t) => {
  const opened = await openWorkspace(t, pgRequest());
  if (!opened) return;
  const { page, context } = opened;
  const file = path.join(app.home, 'report.sql');
  writeFileSync(file, 'SELECT 7 AS from_file;\n');
  await page.locator('[aria-label="Query tabs"]').getByTitle('New tab (Ctrl+T)').click();
  const chooser = page.waitForEvent('filechooser');
  await page.getByRole('button', { name: 'Open', exact: true }).click();
  await (await chooser).setFiles(file);
  await page.waitForFunction(() => document.querySelector('[data-testid="query-tab"] .cm-content')?.textContent.includes('SELECT 7 AS from_file'));
  await page.getByRole('tab', { name: 'report.sql' }).waitFor();

  await typeSql(page, 'SELECT 8 AS saved;');
  const download = page.waitForEvent('download');
  await page.getByRole('button', { name: /^Save/ }).click();
  const failed = page.locator('[data-testid="query-panel"] .zdb-error');
  const outcome = await Promise.race([download, failed.waitFor().then(() => null)]);
  if (outcome === null) assert.fail(await failed.textContent());
  const saved = outcome;
  assert.equal(saved.suggestedFilename(), 'report.sql');
  assert.equal(readFileSync(await saved.path(), 'utf8'), 'SELECT 8 AS saved;');
  await context.close();
});

// SQLite has no process list: there the next statement, which needs the one connection, shows it.
const CANCEL_CASES = [
  {
    name: 'PostgreSQL',
    request: pgRequest,
    sql: 'SELECT pg_sleep(60) AS w41_cancel',
    running: () => psql("SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query LIKE 'SELECT pg_sleep(60) AS w41_cancel%'"),
  },
  {
    name: 'MariaDB',
    request: mysqlRequest,
    sql: 'SELECT SLEEP(60) AS w41_cancel',
    running: () => mariadb("SELECT count(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE 'SELECT SLEEP(60) AS w41_cancel%'"),
  },
  {
    name: 'SQLite',
    request: () => ({ type: 'sqlite', host: path.join(app.home, 'w41_cancel.db'), username: '', password: '', database: '' }),
    sql: 'WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) AS w41_cancel FROM c',
    running: null,
  },
];

for (const c of CANCEL_CASES) {
  test(`${c.name}: "■ Cancel" ends the statement on the server and the next one answers at once`, { skip }, async (t) => {
    const opened = await openWorkspace(t, c.request());
    if (!opened) return;
    const { page, context } = opened;
    await typeSql(page, c.sql);
    await runAll(page);
    const cancel = page.getByRole('button', { name: '■ Cancel' });
    await cancel.waitFor();
    if (c.running) await until(() => c.running() === '1', 'the statement running');
    else await page.waitForTimeout(300);
    await cancel.click();
    if (c.running) await until(() => c.running() === '0', 'the statement ended on the server');
    // Told as it happened: how long it ran, no "error at #1".
    const summary = page.locator('[data-testid="results-summary"]');
    await until(async () => /^Cancelled after (\d+ms|\d+\.\ds)$/.test((await summary.textContent()) ?? ''), `the cancel summary (${await summary.textContent().catch(() => '')})`);
    if (c.running) {
      // History keeps the run, marked cancelled, once the server has ended it.
      await until(
        () => page.evaluate(() => window.zevrindb.api.queryHistory().then((a) => a.queries.some((q) => q.sql.includes('w41_cancel') && q.cancelled))),
        'the cancelled run in the history',
      );
      await page.getByRole('button', { name: 'History' }).click();
      const entry = page.getByRole('region', { name: 'Query history' }).locator('li', { hasText: 'w41_cancel' }).first();
      assert.equal(await entry.getAttribute('aria-label'), 'cancelled');
      assert.match(await entry.textContent(), /Cancelled/);
      await page.screenshot({ path: path.join(os.tmpdir(), `zevrindb-cancelled-${c.name}.png`) });
      await page.getByRole('region', { name: 'Query history' }).getByRole('button', { name: 'Close' }).click();
    }

    await typeSql(page, 'SELECT 1 AS after_cancel');
    await runAll(page);
    // Well before the 30 s time-out that would otherwise end the cancelled statement.
    await page.locator('[data-testid="result-grid"]', { hasText: 'after_cancel' }).waitFor({ timeout: 15_000 });
    await context.close();
  });
}

test('PostgreSQL: closing the tab ends its running statement on the server', { skip }, async (t) => {
  const opened = await openWorkspace(t, pgRequest());
  if (!opened) return;
  const { page, context } = opened;
  await typeSql(page, CANCEL_CASES[0].sql);
  await runAll(page);
  await until(() => CANCEL_CASES[0].running() === '1', 'the statement running');
  await page.close();
  await until(() => CANCEL_CASES[0].running() === '0', 'the statement ended on the server');
  await context.close();
});

test('comment-led reads and a RETURNING insert show their rows; the insert also its count', { skip }, async (t) => {
  psql('DROP SCHEMA IF EXISTS w108_rows CASCADE; CREATE SCHEMA w108_rows; CREATE TABLE w108_rows.t (id int PRIMARY KEY, name text)');
  const opened = await openWorkspace(t, pgRequest());
  if (!opened) return;
  const { page, context } = opened;
  const summary = page.locator('[data-testid="results-summary"]');

  await typeSql(page, '-- monthly report\nSELECT 1 AS a UNION ALL SELECT 2');
  await runAll(page);
  await until(async () => /^2 rows/.test((await summary.textContent()) ?? ''), 'the comment-led rows');

  await typeSql(page, "/* add two */ INSERT INTO w108_rows.t VALUES (1, 'ann'), (2, 'bob') RETURNING id, name");
  await runAll(page);
  const dialog = page.locator('[data-testid="confirm-query"]');
  await dialog.waitFor();
  await dialog.getByRole('button', { name: /Run query|Execute all/ }).click();
  await until(async () => /^2 rows · 2 affected/.test((await summary.textContent()) ?? ''), 'the returned rows and their count');
  assert.match(await page.locator('[data-testid="result-block"]').textContent(), /bob/);
  assert.equal(psql('SELECT count(*) FROM w108_rows.t'), '2');
  await page.screenshot({ path: path.join(os.tmpdir(), 'zevrindb-returning-rows.png') });
  await context.close();
});

// Every error the console shows, with the address a failed request went to.
function consoleErrors(page) {
  const seen = [];
  page.on('console', (m) => {
    if (m.type() === 'error') seen.push(`${m.text()} ${m.location()?.url ?? ''}`.trim());
  });
  page.on('pageerror', (err) => seen.push(err.message));
  return seen;
}

test('no console error across a start and connects to PostgreSQL, MariaDB and SQLite', { skip }, async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  const errors = consoleErrors(page);
  await page.goto(pageUrl(app, '/'));
  await page.waitForFunction(() => window.zevrindb !== undefined);
  const sqlite = path.join(app.home, 'w132_console.db');
  for (const request of [pgRequest(), mysqlRequest(), { type: 'sqlite', host: sqlite, database: sqlite, username: '', password: '' }]) {
    const connected = await page.evaluate(
      (req) =>
        window.zevrindb.stores.connection
          .getState()
          .connect(req)
          .then(
            () => null,
            (err) => err.message,
          ),
      request,
    );
    assert.equal(connected, null);
    await page.goto(pageUrl(app, '/explorer'));
    await page.locator('[data-testid="workspace"]').waitFor();
    await page.waitForFunction(() => window.zevrindb.stores.connection.getState().session !== null);
    // The notebook reads its scratchpad when it opens.
    await page.locator('[aria-label="Workspace"]').getByRole('tab', { name: 'Notebook' }).click();
    await page.locator('[data-testid="notebook"]').waitFor();
    await page.locator('[data-testid="schema-tree"]').waitFor();
  }
  assert.deepEqual(errors, []);
  await page.screenshot({ path: path.join(os.tmpdir(), 'zevrindb-console-clean.png') });
  await context.close();
});
