// The Data tab against zevrindb --headless and the real servers: paging,
// filters, editing through "Confirm Cell Update", export and column moves.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, readFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startSuite } from './headless.mjs';
import { chooseSchema, loadChinookMariadb, loadChinookPostgres, mariadb, mysqlRequest, openConnectedWorkspace, pgRequest, psql, serverSettings } from './servers.mjs';
import { webRoot } from './browser.mjs';

const { app, browser, skip } = await startSuite();
const shots = mkdtempSync(path.join(os.tmpdir(), 'zevrindb-data-shots-'));
console.log(`Data tab screenshots: ${shots}`);

async function openTable(t, request, schema, table, { clock = false, loaded = true } = {}) {
  const opened = await openConnectedWorkspace(browser, app, t, request, { clock });
  if (!opened) return null;
  const { page } = opened;
  await page.setViewportSize({ width: 1400, height: 900 });
  await chooseSchema(page, schema);
  await page.locator(`[data-table="${table}"] .zdb-tree-label`).first().click();
  await page.locator('[data-testid="data-browser"]', { hasText: table }).waitFor();
  if (loaded) await page.locator('[data-testid="data-browser"] [role="grid"]').waitFor();
  return opened;
}

const grid = (page) => page.locator('[data-testid="data-browser"] [role="grid"]');
// The cell at `col` (shown position) of the row whose first column reads `id`.
const cellOf = (page, id, col) =>
  grid(page)
    .locator('[role="row"]')
    .filter({ has: page.locator('[data-col="0"]', { hasText: new RegExp(`^${id}$`) }) })
    .locator(`[data-col="${col}"]`);

async function editCell(page, id, col, text) {
  await cellOf(page, id, col).dblclick();
  const input = page.getByLabel('Cell value');
  await input.waitFor();
  await input.fill(text);
  await input.press('Enter');
  const dialog = page.locator('[data-testid="confirm-cell-update"]');
  await dialog.waitFor();
  return dialog;
}

const headers = (page) =>
  grid(page)
    .locator('[role="columnheader"][data-head-pos]')
    .evaluateAll((hs) => hs.map((h) => h.querySelector('.zdb-grid-head-name').textContent));

test('MariaDB: a filtered page, NULL through "Confirm Cell Update", a key cell, a vanished row, a moved column', { skip }, async (t) => {
  const db = serverSettings('MYSQL').DB;
  mariadb(
    'DROP TABLE IF EXISTS w79_people; CREATE TABLE w79_people (id int PRIMARY KEY, name varchar(40), note varchar(40)); ' +
      `INSERT INTO w79_people VALUES ${Array.from({ length: 10 }, (_v, i) => `(${i + 1}, 'person ${i + 1}', 'note ${i + 1}')`).join(', ')}`,
  );
  const opened = await openTable(t, mysqlRequest(), db, 'w79_people');
  if (!opened) return;
  const { page, context } = opened;
  const pages = page.locator('[data-testid="data-pages"]');
  await pages.getByText('Showing 1–10 of 10 rows').waitFor();

  await page.getByRole('button', { name: '+ Filter' }).click();
  const filter = page.locator('[data-testid="filter-dialog"]');
  await filter.getByLabel('Column 1').selectOption('id');
  await filter.getByLabel('Operator 1').selectOption('>=');
  await filter.getByLabel('Value 1').fill('5');
  await filter.getByRole('button', { name: 'Apply' }).click();
  await pages.getByText('Showing 1–6 of 6 rows').waitFor();
  await page.getByRole('button', { name: '+ Filter (1)' }).waitFor();
  await page.screenshot({ path: path.join(shots, 'data-filtered.png') });

  const dialog = await editCell(page, 7, 2, 'NULL');
  assert.equal(await dialog.locator('pre').textContent(), `UPDATE ${db}.w79_people\nSET note = NULL\nWHERE id = 7`);
  await page.screenshot({ path: path.join(shots, 'data-confirm-cell-update.png') });
  assert.equal(mariadb('SELECT note FROM w79_people WHERE id = 7'), 'note 7');
  await dialog.getByRole('button', { name: 'Execute' }).click();
  await cellOf(page, 7, 2)
    .filter({ hasText: /^NULL$/ })
    .waitFor();
  assert.equal(mariadb('SELECT note IS NULL FROM w79_people WHERE id = 7'), '1');
  // The same filtered page came back.
  await pages.getByText('Showing 1–6 of 6 rows').waitFor();
  assert.equal(await cellOf(page, 4, 0).count(), 0);

  // The preview is SQL as MariaDB reads it: run through its own client, it
  // stores the backslash the cell was given.
  const slashed = await editCell(page, 8, 2, 'front \\ back');
  const preview = await slashed.locator('pre').textContent();
  assert.equal(preview, `UPDATE ${db}.w79_people\nSET note = 'front \\\\ back'\nWHERE id = 8`);
  await page.screenshot({ path: path.join(shots, 'data-confirm-backslash.png') });
  await slashed.getByRole('button', { name: 'Cancel' }).click();
  mariadb(preview);
  assert.equal(mariadb('SELECT HEX(note) FROM w79_people WHERE id = 8'), Buffer.from('front \\ back').toString('hex').toUpperCase());

  // A key cell opens no editor.
  await cellOf(page, 6, 0).dblclick();
  await page.waitForTimeout(300);
  assert.equal(await page.getByLabel('Cell value').count(), 0);

  // The row goes away between the preview and Execute.
  const again = await editCell(page, 8, 1, 'Zed');
  mariadb('DELETE FROM w79_people WHERE id = 8');
  await again.getByRole('button', { name: 'Execute' }).click();
  const toast = page.locator('[data-testid="update-error"]');
  await toast.waitFor();
  assert.match(await toast.textContent(), /Update failed/);
  assert.match(await toast.textContent(), /No row matched the given primary key; it may have been changed or deleted\./);
  await page.screenshot({ path: path.join(shots, 'data-update-failed.png') });
  await toast.getByRole('button', { name: 'Dismiss error' }).click();

  // Dragging "note" onto "id" puts it first.
  assert.deepEqual(await headers(page), ['id', 'name', 'note']);
  const note = grid(page).locator('[role="columnheader"][data-head-pos="2"]');
  const id = grid(page).locator('[role="columnheader"][data-head-pos="0"]');
  const from = await note.boundingBox();
  const to = await id.boundingBox();
  await page.mouse.move(from.x + 20, from.y + 10);
  await page.mouse.down();
  await page.mouse.move(from.x - 40, from.y + 10, { steps: 5 });
  await page.mouse.move(to.x + 10, to.y + 10, { steps: 10 });
  await page.waitForTimeout(100);
  await page.mouse.up();
  await page.waitForFunction(() => document.querySelector('[data-testid="data-browser"] [data-head-pos="0"] .zdb-grid-head-name')?.textContent === 'note');
  assert.deepEqual(await headers(page), ['note', 'id', 'name']);
  await context.close();
});

test('PostgreSQL: exact BIGINT keys and values, the last of five pages, CSV export', { skip }, async (t) => {
  psql(
    'DROP SCHEMA IF EXISTS w79 CASCADE; CREATE SCHEMA w79; ' +
      'CREATE TABLE w79.big (id bigint PRIMARY KEY, label text, n bigint); ' +
      "INSERT INTO w79.big VALUES (9007199254740992, 'even', 0), (9007199254740993, 'odd', 0); " +
      'CREATE TABLE w79.pages (id int PRIMARY KEY, v text); ' +
      "INSERT INTO w79.pages SELECT g, 'v' || g FROM generate_series(1, 240) g",
  );
  const opened = await openTable(t, pgRequest(), 'w79', 'big');
  if (!opened) return;
  const { page, context } = opened;

  const dialog = await editCell(page, '9007199254740993', 1, 'changed');
  assert.match(await dialog.locator('pre').textContent(), /WHERE id = 9007199254740993$/);
  await dialog.getByRole('button', { name: 'Execute' }).click();
  await cellOf(page, '9007199254740993', 1)
    .filter({ hasText: /^changed$/ })
    .waitFor();
  assert.equal(psql("SELECT id || ':' || label FROM w79.big ORDER BY id"), '9007199254740992:even\n9007199254740993:changed');

  const typed = await editCell(page, '9007199254740993', 2, '9007199254740993');
  await typed.getByRole('button', { name: 'Execute' }).click();
  await cellOf(page, '9007199254740993', 2)
    .filter({ hasText: /^9007199254740993$/ })
    .waitFor();
  assert.equal(psql('SELECT n FROM w79.big WHERE id = 9007199254740993'), '9007199254740993');
  assert.equal(psql('SELECT n FROM w79.big WHERE id = 9007199254740992'), '0');

  await page.getByRole('button', { name: 'Next table' }).click();
  await page.locator('[data-testid="data-browser"] .zdb-data-title', { hasText: /^pages$/ }).waitFor();
  const pages = page.locator('[data-testid="data-pages"]');
  await pages.getByText('Showing 1–50 of 240 rows').waitFor();

  // A selection dragged into the bottom edge zone scrolls the grid and keeps growing.
  const scroller = grid(page);
  const box = await scroller.boundingBox();
  const first = await cellOf(page, 1, 1).boundingBox();
  await page.mouse.move(first.x + 10, first.y + 10);
  await page.mouse.down();
  await page.mouse.move(first.x + 10, box.y + box.height - 20, { steps: 8 });
  await page.mouse.move(first.x + 12, box.y + box.height - 6, { steps: 2 });
  await page.waitForFunction(() => document.querySelector('[data-testid="data-browser"] [role="grid"]').scrollTop > 300);
  await page.mouse.up();
  const picked = await page.locator('[data-testid="data-browser"] [role="toolbar"][aria-label="Selection"] span').first().textContent();
  assert.ok(Number(picked.split(' ')[0]) > 20, picked);
  await page.keyboard.press('Escape');
  await pages.getByRole('button', { name: '»' }).click();
  await pages.getByText('Page 5 of 5').waitFor();
  await pages.getByText('Showing 201–240 of 240 rows').waitFor();
  assert.equal(await pages.getByRole('button', { name: 'Next' }).isDisabled(), true);
  assert.equal(await pages.getByRole('button', { name: '»' }).isDisabled(), true);
  assert.equal(await pages.getByRole('button', { name: '«' }).isDisabled(), false);

  const download = page.waitForEvent('download');
  await page.locator('[data-testid="data-browser"]').getByRole('button', { name: 'Export' }).click();
  await page.getByRole('menuitem', { name: 'CSV' }).click();
  const saved = await download;
  assert.match(saved.suggestedFilename(), /^pages_\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.csv$/);
  const text = readFileSync(await saved.path(), 'utf8');
  const lines = text.replace(/\r?\n$/, '').split(/\r?\n/);
  assert.equal(lines.length - 1, 240);
  assert.match(lines[0], /id/);
  await context.close();
});

// Boxes that share some area.
const overlap = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

test('Chinook on PostgreSQL at 1280x720: the sort mark on the name line, the selection bar over no row, row numbers across pages', { skip }, async (t) => {
  const chinook = loadChinookPostgres('zdb_e2e_chinook_grid');
  const opened = await openConnectedWorkspace(browser, app, t, chinook.request);
  if (!opened) return;
  const { page, context } = opened;
  await page.setViewportSize({ width: 1280, height: 720 });
  await chooseSchema(page, 'public');
  await page.locator('[data-table="track"] .zdb-tree-label').first().click();
  await grid(page).waitFor();
  const pages = page.locator('[data-testid="data-pages"]');
  await pages.getByText('Showing 1–50 of 3,503 rows').waitFor();

  // The key column, its name, badge and mark the widest: sorted, its header keeps its height and one line.
  const header = grid(page).locator('[role="columnheader"][data-head-pos="0"]');
  const before = await header.boundingBox();
  await header.click();
  const mark = header.getByTestId('sort-mark');
  await mark.waitFor();
  const name = await header.locator('.zdb-grid-head-name').boundingBox();
  const markBox = await mark.boundingBox();
  assert.equal((await header.boundingBox()).height, before.height);
  assert.ok(markBox.y < name.y + name.height && name.y < markBox.y + markBox.height, `the mark (${JSON.stringify(markBox)}) is not on the name's line (${JSON.stringify(name)})`);
  assert.ok(markBox.x + markBox.width <= before.x + before.width, 'the mark is cut off');
  await page.screenshot({ path: path.join(shots, 'chinook-sorted-1280x720.png') });

  // A cell of the last row wholly in view: the bar covers none of the rows in view.
  const scroller = await grid(page).boundingBox();
  const rowBoxes = () =>
    grid(page)
      .locator('[role="row"]:not(.zdb-grid-head)')
      .evaluateAll((rows) => rows.map((r) => r.getBoundingClientRect().toJSON()));
  const inView = async () => (await rowBoxes()).filter((r) => overlap(r, scroller));
  const whole = (await rowBoxes()).filter((r) => r.y >= scroller.y && r.y + r.height <= scroller.y + scroller.height);
  await page.mouse.click(whole.at(-1).x + 200, whole.at(-1).y + whole.at(-1).height / 2);
  const bar = page.locator('[data-testid="data-browser"] [role="toolbar"][aria-label="Selection"]');
  await bar.getByText('1 cell').waitFor();
  const barBox = await bar.boundingBox();
  // The rows' viewport may have given the bar its room.
  const viewport = await grid(page).boundingBox();
  const covered = (await inView()).filter((r) => overlap(r, barBox) && overlap(r, viewport));
  assert.deepEqual(covered, [], `the selection bar ${JSON.stringify(barBox)} covers rows`);
  await page.screenshot({ path: path.join(shots, 'chinook-selection-1280x720.png') });
  await page.keyboard.press('Escape');

  // The pager's words follow the page number at once, before the read: the
  // rows of page 2 are there once track 51 is.
  await pages.getByRole('button', { name: 'Next', exact: true }).click();
  await cellOf(page, 51, 0).waitFor();
  await pages.getByText('Showing 51–100 of 3,503 rows').waitFor();
  const numbered = await grid(page)
    .locator('[role="row"]:not(.zdb-grid-head)')
    .evaluateAll((rows) => rows.slice(0, 2).map((r) => [r.querySelector('[role="rowheader"]').textContent, r.querySelector('[data-col="0"]').textContent]));
  assert.deepEqual(numbered, [
    ['51', '51'],
    ['52', '52'],
  ]);
  await page.screenshot({ path: path.join(shots, 'chinook-page-2-1280x720.png') });
  await context.close();
});

test('Chinook on MariaDB shows its database once; Chinook in SQLite goes by its file name', { skip }, async (t) => {
  const chinook = loadChinookMariadb('zdb_e2e_chinook_tree');
  const opened = await openConnectedWorkspace(browser, app, t, chinook.request);
  if (!opened) return;
  const { page, context } = opened;
  await page.setViewportSize({ width: 1280, height: 720 });
  const tree = page.getByTestId('schema-tree');
  await tree.locator('[data-schema="zdb_e2e_chinook_tree"]').waitFor();
  await tree.getByTestId('tree-root').waitFor();
  await page.getByTestId('splash').waitFor({ state: 'detached' });
  const named = await tree.evaluate((el) => el.textContent.split('zdb_e2e_chinook_tree').length - 1);
  assert.equal(named, 1, 'the database is named more than once in the tree');
  assert.equal(await tree.getByTestId('tree-root').textContent(), serverSettings('MYSQL').HOST);
  await page.screenshot({ path: path.join(shots, 'chinook-mariadb-tree.png') });
  await context.close();

  // A copy, so that nothing the program does touches the shared sample.
  const file = path.join(app.home, 'Chinook_Sqlite.sqlite');
  copyFileSync(path.resolve(webRoot, '..', '..', 'shared', 'corpora', 'chinook', 'Chinook_Sqlite.sqlite'), file);
  const lite = await openConnectedWorkspace(browser, app, t, { type: 'sqlite', host: file, username: '', password: '', database: '' });
  const tab = lite.page.locator('[data-testid="connection-strip"] [role="tab"]');
  assert.equal((await tab.textContent()).endsWith('Chinook_Sqlite.sqlite'), true);
  assert.equal((await tab.textContent()).includes(app.home), false, 'the tab shows the path');
  assert.equal(await tab.getAttribute('title'), file);
  const root = lite.page.getByTestId('schema-tree').getByTestId('tree-root');
  await root.waitFor();
  await lite.page.getByTestId('splash').waitFor({ state: 'detached' });
  assert.equal(await root.textContent(), 'Chinook_Sqlite.sqlite');
  assert.equal(await root.getAttribute('title'), file);
  assert.equal((await lite.page.locator('.zdb-identity').textContent()).includes(app.home), false, 'the header shows the path');
  await lite.page.screenshot({ path: path.join(shots, 'chinook-sqlite-titles.png') });
  await lite.context.close();
});

test('PostgreSQL: a table over the export limit downloads its first million rows and says so', { skip }, async (t) => {
  psql(
    'DROP SCHEMA IF EXISTS x109 CASCADE; CREATE SCHEMA x109; ' +
      'CREATE TABLE x109.big (id int8 PRIMARY KEY, amount numeric(20,6), label text, at timestamp, flag boolean); ' +
      "INSERT INTO x109.big SELECT g, g * 1.000001 - 600000, md5(g::text), timestamp '2024-01-01' + g * interval '1 second', g % 2 = 0 " +
      'FROM generate_series(1, 1200000) g',
  );
  const opened = await openTable(t, pgRequest(), 'x109', 'big');
  if (!opened) return;
  const { page, context } = opened;
  const download = page.waitForEvent('download', { timeout: 120_000 });
  await page.locator('[data-testid="data-browser"]').getByRole('button', { name: 'Export' }).click();
  await page.getByRole('menuitem', { name: 'CSV' }).click();
  const saved = await download;
  assert.match(saved.suggestedFilename(), /^big_\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.csv$/);
  const dialog = page.locator('[data-testid="export-result"]');
  await dialog.getByText('Exported 1,000,000 of 1,200,000 rows: the export limit').waitFor();
  assert.match(await dialog.textContent(), /CSV export complete/);
  await page.screenshot({ path: path.join(shots, 'data-export-limit.png') });
  // The file is larger than the page could ever park: it holds the million rows in key order.
  const text = readFileSync(await saved.path(), 'utf8');
  const lines = text.slice(0, -1).split('\n');
  assert.equal(lines.length, 1_000_001);
  assert.equal(lines[0], 'id,amount,label,at,flag');
  assert.equal(lines[1], '1,-599998.999999,c4ca4238a0b923820dcc509a6f75849b,2024-01-01 00:00:01,false');
  assert.match(lines[1_000_000], /^1000000,400001\.000000,/);
  await context.close();
  psql('DROP SCHEMA x109 CASCADE');
});

test('PostgreSQL: a slow view shows the elapsed time and the materializing hint on the clock', { skip }, async (t) => {
  psql('DROP SCHEMA IF EXISTS w79v CASCADE; CREATE SCHEMA w79v; CREATE VIEW w79v.slow AS SELECT pg_sleep(4)::text AS s, 1 AS n');
  const opened = await openTable(t, pgRequest(), 'w79v', 'slow', { clock: true, loaded: false });
  if (!opened) return;
  const { page, context } = opened;
  const loading = page.locator('[data-testid="data-loading"]');
  await loading.getByText('Loading slow…').waitFor();
  await page.clock.runFor(6000);
  await loading.getByText(/^\ds$/).waitFor();
  await loading.getByText('Materializing view — this can take a while').waitFor();
  // The page comes once the server answers.
  await page.locator('[data-testid="data-browser"] [role="grid"]').waitFor({ timeout: 60_000 });
  await context.close();
});

test('SQLite: a table without a key names the row by every column, warns, and sends IS NULL', { skip }, async (t) => {
  const file = path.join(app.home, 'w79_nokey.db');
  const sqlite = (sql) => execFileSync('sqlite3', [file, sql]).toString().trim();
  sqlite("DROP TABLE IF EXISTS notes; CREATE TABLE notes (a integer, b text); INSERT INTO notes VALUES (1, 'x'), (2, NULL), (3, 'z')");
  const opened = await openTable(t, { type: 'sqlite', host: file, username: '', password: '', database: '' }, 'main', 'notes');
  if (!opened) return;
  const { page, context } = opened;
  const dialog = await editCell(page, 2, 1, 'y');
  assert.equal(await dialog.locator('pre').textContent(), "UPDATE main.notes\nSET b = 'y'\nWHERE a = 2\n  AND b IS NULL");
  assert.match(await dialog.getByRole('alert').textContent(), /the row is found by all its shown columns\. If another row is equal to it in all of them, the change is refused/);
  await page.screenshot({ path: path.join(shots, 'data-confirm-no-key.png') });
  await dialog.getByRole('button', { name: 'Execute' }).click();
  await cellOf(page, 2, 1).filter({ hasText: /^y$/ }).waitFor();
  assert.equal(sqlite("SELECT a || coalesce(b, '-') FROM notes ORDER BY a"), '1x\n2y\n3z');
  await context.close();
});
