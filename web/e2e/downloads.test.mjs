// Downloads from every connection tab against zevrindb --headless and the
// real servers: the Data tab's export, the query result's export and Save SQL
// on the second and third connection produce the file, and a download the
// server refuses is reported as failed, never as complete.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startSuite } from './headless.mjs';
import { chooseSchema, mariadb, mysqlRequest, openConnectedWorkspace, pgRequest, psql, serverSettings, typeSql } from './servers.mjs';

const { app, browser, skip } = await startSuite();
const shots = mkdtempSync(path.join(os.tmpdir(), 'zevrindb-download-shots-'));
console.log(`Download screenshots: ${shots}`);

const workspaceTab = (page, name) => page.locator('[aria-label="Workspace"]').getByRole('tab', { name }).click();

async function activate(page, id) {
  await page.evaluate((c) => window.zevrindb.stores.connection.getState().setActiveConnection(c), id);
  await page.waitForFunction((c) => window.zevrindb.stores.connection.getState().session?.connectionId === c, id);
}

async function downloaded(page, action) {
  const download = page.waitForEvent('download');
  await action();
  const saved = await download;
  return { name: saved.suggestedFilename(), text: readFileSync(await saved.path(), 'utf8') };
}

test('the second and third connection tabs export their table, their query result and Save SQL', { skip }, async (t) => {
  const db = serverSettings('MYSQL').DB;
  psql("DROP SCHEMA IF EXISTS dl1 CASCADE; CREATE SCHEMA dl1; CREATE TABLE dl1.pg_rows (id int PRIMARY KEY, v text); INSERT INTO dl1.pg_rows VALUES (1, 'a')");
  mariadb('DROP TABLE IF EXISTS dl_maria; CREATE TABLE dl_maria (id int PRIMARY KEY, amount decimal(20,6)); INSERT INTO dl_maria VALUES (1, -1.000001), (2, 2.5)');
  const opened = await openConnectedWorkspace(browser, app, t, pgRequest());
  if (!opened) return;
  const { page, context } = opened;
  await page.setViewportSize({ width: 1400, height: 900 });
  const ids = await page.evaluate(
    async (list) => {
      const store = window.zevrindb.stores.connection;
      const out = [store.getState().activeConnectionId];
      for (const req of list) {
        await store.getState().addConnectionManual(req);
        out.push(store.getState().activeConnectionId);
      }
      return out;
    },
    [mysqlRequest(), { ...pgRequest() }],
  );
  assert.equal(new Set(ids).size, 3, `three connections: ${ids}`);

  for (const [tab, id] of [
    ['second', ids[1]],
    ['third', ids[2]],
  ]) {
    await activate(page, id);
    const maria = tab === 'second';
    const schema = maria ? db : 'dl1';
    const table = maria ? 'dl_maria' : 'pg_rows';
    await workspaceTab(page, 'Data').catch(() => {});
    await chooseSchema(page, schema);
    await page.locator(`[data-table="${table}"] .zdb-tree-label`).first().click();
    const browserPane = page.locator('[data-testid="data-browser"]', { hasText: table });
    await browserPane.locator('[role="grid"]').waitFor();
    const exported = await downloaded(page, async () => {
      await browserPane.getByRole('button', { name: 'Export' }).click();
      await page.getByRole('menuitem', { name: 'CSV' }).click();
    });
    assert.match(exported.name, new RegExp(`^${table}_.*\\.csv$`), tab);
    assert.equal(exported.text, maria ? 'id,amount\n1,-1.000001\n2,2.500000\n' : 'id,v\n1,a\n', tab);

    await workspaceTab(page, 'Query');
    await typeSql(page, `SELECT id FROM ${maria ? 'dl_maria' : 'dl1.pg_rows'} ORDER BY id`);
    await page.keyboard.press('Control+Enter');
    const results = page.locator('[data-testid="query-tab"]');
    await results.getByRole('button', { name: 'Export' }).waitFor();
    const rows = await downloaded(page, async () => {
      await results.getByRole('button', { name: 'Export' }).click();
      await page.getByRole('menuitem', { name: 'CSV' }).click();
    });
    assert.equal(rows.text.split('\n')[0], 'id', tab);
    const done = page.locator('[data-testid="export-result"]');
    await done.getByText(/record\(s\) exported/).waitFor();
    assert.match(await done.textContent(), /CSV export complete/);
    if (tab === 'third') await page.screenshot({ path: path.join(shots, 'third-tab-query-export.png') });
    await done.getByRole('button', { name: 'OK' }).click();

    const script = await downloaded(page, () => page.getByRole('button', { name: 'Save SQL' }).click());
    assert.match(script.text, /^SELECT id FROM /, tab);
  }
  await context.close();
});

test('a download the server refuses is reported as failed', { skip }, async (t) => {
  mariadb('DROP TABLE IF EXISTS dl_refused; CREATE TABLE dl_refused (id int PRIMARY KEY); INSERT INTO dl_refused VALUES (1)');
  const opened = await openConnectedWorkspace(browser, app, t, mysqlRequest());
  if (!opened) return;
  const { page, context } = opened;
  await page.route('**/api/download/*', (route) => route.fulfill({ status: 404, body: '' }));
  await workspaceTab(page, 'Query');
  await typeSql(page, 'SELECT id FROM dl_refused');
  await page.keyboard.press('Control+Enter');
  const results = page.locator('[data-testid="query-tab"]');
  await results.getByRole('button', { name: 'Export' }).click();
  await page.getByRole('menuitem', { name: 'CSV' }).click();
  const dialog = page.locator('[data-testid="export-result"]');
  await dialog.getByText('Download failed: Download request failed (404)').waitFor();
  assert.match(await dialog.textContent(), /CSV export failed/);
  await page.screenshot({ path: path.join(shots, 'refused-download.png') });
  await context.close();
});
