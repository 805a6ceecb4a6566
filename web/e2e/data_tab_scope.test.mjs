// What the Data tab's export and header sort cover, against zevrindb
// --headless and Chinook loaded into the real PostgreSQL server: the export
// takes the whole table whatever the filter, and says so while one is
// applied; a header sort orders the loaded page, says so while the view has
// more rows than a page, and is applied again to the next page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startSuite } from './headless.mjs';
import { chooseSchema, loadChinookPostgres, openConnectedWorkspace } from './servers.mjs';

const { app, browser, skip } = await startSuite();
const shots = mkdtempSync(path.join(os.tmpdir(), 'zevrindb-data-scope-shots-'));
console.log(`Data tab scope screenshots: ${shots}`);

const chinook = skip ? null : loadChinookPostgres('e2e_chinook_data_scope');
const WHOLE_TABLE = /^([\d,]+) rows: the whole table; the filter applies to the view only$/;

async function openTable(t, table, viewport = { width: 1280, height: 720 }) {
  const opened = await openConnectedWorkspace(browser, app, t, chinook.request);
  if (!opened) return null;
  const { page } = opened;
  await page.setViewportSize(viewport);
  await chooseSchema(page, 'public');
  await page.locator(`[data-table="${table}"] .zdb-tree-label`).first().click();
  await page.locator('[data-testid="data-browser"] .zdb-data-title', { hasText: new RegExp(`^${table}$`) }).waitFor();
  await page.locator('[data-testid="data-browser"] [role="grid"]').waitFor();
  return opened;
}

async function applyFilter(page, column, operator, value) {
  await page.getByRole('button', { name: /^\+ Filter/ }).click();
  const dialog = page.locator('[data-testid="filter-dialog"]');
  await dialog.getByLabel('Column 1').selectOption(column);
  await dialog.getByLabel('Operator 1').selectOption(operator);
  await dialog.getByLabel('Value 1').fill(value);
  await dialog.getByRole('button', { name: 'Apply' }).click();
}

const openExportMenu = (page) => page.locator('[data-testid="data-browser"]').getByRole('button', { name: 'Export' }).click();

// Records of a CSV text: line breaks inside quoted values do not end one.
function csvRecords(text) {
  let records = 0;
  let quoted = false;
  for (const c of text.replace(/\r?\n$/, '')) {
    if (c === '"') quoted = !quoted;
    else if (c === '\n' && !quoted) records++;
  }
  return records + 1;
}

test('a filtered track view exports the whole table and the menu and the result say so', { skip }, async (t) => {
  const tableRows = Number(chinook.psql('SELECT count(*) FROM track'));
  const matching = Number(chinook.psql("SELECT count(*) FROM track WHERE composer LIKE '%Young%'"));
  const whole = `${tableRows.toLocaleString('en-US')} rows: the whole table; the filter applies to the view only`;
  const opened = await openTable(t, 'track');
  if (!opened) return;
  const { page, context, errors } = opened;
  const pages = page.locator('[data-testid="data-pages"]');
  await pages.getByText(`Showing 1–50 of ${tableRows.toLocaleString('en-US')} rows`).waitFor();

  // Without a filter the export needs no word.
  await openExportMenu(page);
  await page.getByRole('menuitem', { name: 'CSV' }).waitFor();
  assert.equal(await page.getByTestId('export-note').count(), 0);
  await page.keyboard.press('Escape');

  await applyFilter(page, 'composer', 'LIKE', '%Young%');
  await pages.getByText(`Showing 1–${matching} of ${matching} rows`).waitFor();
  await openExportMenu(page);
  const menu = page.getByRole('menu');
  assert.equal(await menu.getByTestId('export-note').textContent(), whole);
  assert.match(whole, WHOLE_TABLE);
  await page.screenshot({ path: path.join(shots, 'track-filtered-export-menu.png') });

  const download = page.waitForEvent('download');
  await page.getByRole('menuitem', { name: 'CSV' }).click();
  const saved = await download;
  const result = page.locator('[data-testid="export-result"]');
  await result.waitFor();
  assert.match(await result.textContent(), /CSV export complete/);
  assert.equal(await result.getByTestId('export-note').textContent(), whole);
  await result.getByText(`${tableRows.toLocaleString('en-US')} rows exported.`).waitFor();
  await page.screenshot({ path: path.join(shots, 'track-filtered-export-result.png') });
  // The file holds what the note says: every row, a header line above them.
  assert.equal(csvRecords(readFileSync(await saved.path(), 'utf8')) - 1, tableRows);
  await result.getByRole('button', { name: 'OK' }).click();
  assert.deepEqual(errors, []);
  await context.close();
});

// Ids and titles of the page in the order shown. The grid draws the rows in
// view only, so it is scrolled down until each shown position has been read.
const shownAlbums = (page) =>
  page.locator('[data-testid="data-browser"] [role="grid"]').evaluate(async (grid) => {
    const count = Number(grid.getAttribute('aria-rowcount'));
    const rows = [];
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    while (rows.length < count) {
      const next = rows.length;
      const at = (pos) => grid.querySelector(`[data-row="${pos}"][data-col="0"]`);
      if (!at(next)) {
        grid.scrollTop = grid.querySelector('[data-row][data-col="0"]').offsetHeight * next;
        while (!at(next)) await frame();
      }
      for (let pos = next; ; pos++) {
        const id = at(pos);
        if (!id) break;
        rows.push({ id: Number(id.textContent), title: grid.querySelector(`[data-row="${pos}"][data-col="1"]`).textContent });
      }
    }
    grid.scrollTop = 0;
    return rows;
  });

// Whether `titles` are in the page locale's order, ascending (1) or descending (-1).
const inTitleOrder = (page, titles, dir) =>
  page.evaluate(
    ([list, d]) => {
      const collator = new Intl.Collator(undefined, { sensitivity: 'variant' });
      return list.every((t, i) => i === 0 || d * collator.compare(list[i - 1], t) <= 0);
    },
    [titles, dir],
  );

// The page's ids are `ids`, in the order of their titles, and not in key order.
async function assertPageSortedByTitle(page, ids, dir, where) {
  const shown = await shownAlbums(page);
  assert.deepEqual(
    shown.map((a) => a.id).sort((x, y) => x - y),
    ids,
    `${where}: the page's rows`,
  );
  const titles = shown.map((a) => a.title);
  assert.ok(await inTitleOrder(page, titles, dir), `${where}: titles out of order: ${titles.join(' | ')}`);
  assert.notDeepEqual(
    shown.map((a) => a.id),
    ids,
    `${where}: still in key order`,
  );
}

const range = (from, to) => Array.from({ length: to - from + 1 }, (_v, i) => from + i);

test('sorting album by title says it sorts the page, and the next page is sorted and marked too', { skip }, async (t) => {
  const albums = Number(chinook.psql('SELECT count(*) FROM album'));
  const opened = await openTable(t, 'album');
  if (!opened) return;
  const { page, context, errors } = opened;
  const pages = page.locator('[data-testid="data-pages"]');
  const note = pages.getByTestId('page-sort-note');
  const grid = page.locator('[data-testid="data-browser"] [role="grid"]');
  const title = grid.locator('[role="columnheader"][data-head-pos="1"]');
  const mark = title.getByTestId('sort-mark');
  await pages.getByText(`Showing 1–50 of ${albums} rows`).waitFor();
  assert.equal(await note.count(), 0);

  await title.click();
  await mark.waitFor();
  assert.match(await mark.textContent(), /▲/);
  assert.equal(await mark.getAttribute('title'), `title ascending, sorted on this page: the 50 rows shown, not all ${albums}`);
  assert.equal(await note.textContent(), 'title ascending, sorted on this page');
  await assertPageSortedByTitle(page, range(1, 50), 1, 'page 1');
  await page.screenshot({ path: path.join(shots, 'album-title-sorted-page-1.png') });

  await pages.getByRole('button', { name: 'Next' }).click();
  await pages.getByText(`Showing 51–100 of ${albums} rows`).waitFor();
  await grid.waitFor();
  await mark.waitFor();
  assert.match(await mark.textContent(), /▲/);
  assert.equal(await note.textContent(), 'title ascending, sorted on this page');
  await assertPageSortedByTitle(page, range(51, 100), 1, 'page 2');
  await page.setViewportSize({ width: 1920, height: 1080 });
  await page.screenshot({ path: path.join(shots, 'album-title-sorted-page-2-1920.png') });

  // Descending holds across a page too.
  await title.click();
  await mark.filter({ hasText: '▼' }).waitFor();
  assert.equal(await note.textContent(), 'title descending, sorted on this page');
  await pages.getByRole('button', { name: 'Prev' }).click();
  await pages.getByText(`Showing 1–50 of ${albums} rows`).waitFor();
  await mark.filter({ hasText: '▼' }).waitFor();
  await assertPageSortedByTitle(page, range(1, 50), -1, 'page 1 descending');

  // A filtered view that fits one page is sorted whole: no word, no tooltip of its own.
  const live = Number(chinook.psql("SELECT count(*) FROM album WHERE title LIKE '%Live%'"));
  assert.ok(live > 1 && live <= 50, `${live} live albums`);
  await applyFilter(page, 'title', 'LIKE', '%Live%');
  await pages.getByText(`Showing 1–${live} of ${live} rows`).waitFor();
  await mark.waitFor();
  assert.equal(await note.count(), 0);
  assert.equal(await mark.getAttribute('title'), null);
  assert.deepEqual(errors, []);
  await context.close();
});
