// Sorting by a header click in the real page against zevrindb --headless and
// the real PostgreSQL server, in the query result grid and the Data tab: a
// numeric(14,4), a float with NaN and infinities, a date and a text column
// come out in value order both ways. PostgreSQL's own ORDER BY is the oracle
// for the typed columns.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startSuite } from './headless.mjs';
import { chooseSchema, openConnectedWorkspace, pgRequest, psql, queryEditor, typeSql } from './servers.mjs';

const { app, browser, skip } = await startSuite();
const shots = mkdtempSync(path.join(os.tmpdir(), 'zevrindb-sort-shots-'));
console.log(`Grid sort screenshots: ${shots}`);

const SCHEMA = 'grid_sort';
// Text order of the amounts is not their value order (99.2100 before 291.7900);
// two amounts differ only past double precision.
const ROWS = [
  [1, '99.2100', '2.5', '2024-03-01', 'cherry'],
  [2, '291.7900', 'NaN', '1999-12-31', 'Banana'],
  [3, '7.5700', '-Infinity', '2024-02-29', 'apple'],
  [4, '-3.0000', '1e-7', '0044-03-15 BC', 'Äpfel'],
  [5, '9999999999.9999', 'Infinity', '2000-01-01', 'date'],
  [6, '9999999999.9998', '-0.5', '2024-10-02', 'Zebra'],
  [7, '68.3000', '100', '1970-01-01', 'éclair'],
  [8, null, null, null, null],
  [9, '0.0001', '-1e300', '2023-12-31', 'banana split'],
];
// The root collation's order, which the page's locale (en-US) follows; code
// unit order would put "Banana" and "Zebra" first and "Äpfel", "éclair" last.
const TEXT_ASC = [8, 4, 3, 2, 9, 1, 5, 7, 6];

const literal = (v) => (v === null ? 'NULL' : `'${v}'`);
// The table and the orders to expect, made once by the first test that runs.
let cases = null;
function prepare() {
  if (cases) return cases;
  psql(
    `DROP SCHEMA IF EXISTS ${SCHEMA} CASCADE; CREATE SCHEMA ${SCHEMA}; ` +
      `CREATE TABLE ${SCHEMA}.m (id int PRIMARY KEY, amount numeric(14,4), ratio float8, day date, label text); ` +
      `INSERT INTO ${SCHEMA}.m VALUES ${ROWS.map((r) => `(${r[0]}, ${r.slice(1).map(literal).join(', ')})`).join(', ')}`,
  );
  cases = [
    { column: 'amount', pos: 1, asc: serverOrder('amount', 'ASC'), desc: serverOrder('amount', 'DESC') },
    { column: 'ratio', pos: 2, asc: serverOrder('ratio', 'ASC'), desc: serverOrder('ratio', 'DESC') },
    { column: 'day', pos: 3, asc: serverOrder('day', 'ASC'), desc: serverOrder('day', 'DESC') },
    { column: 'label', pos: 4, asc: TEXT_ASC, desc: [8, ...TEXT_ASC.slice(1).reverse()] },
  ];
  return cases;
}

// The ids in PostgreSQL's value order; the grid keeps NULL first both ways.
const serverOrder = (column, dir) => psql(`SELECT string_agg(id::text, ',' ORDER BY ${column} ${dir} NULLS FIRST) FROM ${SCHEMA}.m`).split(',').map(Number);

// The id column's cells in the order the grid shows them.
const shownIds = (grid) => grid.locator('[data-row][data-col="0"]').evaluateAll((cells) => cells.map((c) => Number(c.textContent)));

async function checkSorting(page, grid, where) {
  await grid
    .locator('[data-row][data-col="0"]')
    .nth(ROWS.length - 1)
    .waitFor();
  for (const c of prepare()) {
    const header = grid.locator(`[role="columnheader"][data-head-pos="${c.pos}"]`);
    await header.click();
    await page.waitForFunction((h) => h.textContent.includes('▲'), await header.elementHandle());
    assert.deepEqual(await shownIds(grid), c.asc, `${where}: ${c.column} ascending`);
    if (c.column === 'amount') await page.screenshot({ path: path.join(shots, `${where}-amount-asc.png`) });
    await header.click();
    await page.waitForFunction((h) => h.textContent.includes('▼'), await header.elementHandle());
    assert.deepEqual(await shownIds(grid), c.desc, `${where}: ${c.column} descending`);
    if (c.column === 'ratio') await page.screenshot({ path: path.join(shots, `${where}-ratio-desc.png`) });
  }
}

test('the query result grid sorts numeric, float, date and text columns by value both ways', { skip }, async (t) => {
  prepare();
  const opened = await openConnectedWorkspace(browser, app, t, pgRequest());
  if (!opened) return;
  const { page, context } = opened;
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.locator('[aria-label="Workspace"]').getByRole('tab', { name: 'Query' }).click();
  await queryEditor(page).waitFor({ state: 'visible' });
  await typeSql(page, `SELECT id, amount, ratio, day, label FROM ${SCHEMA}.m ORDER BY id`);
  await queryEditor(page).click();
  await page.keyboard.press('Control+Shift+Enter');
  const grid = page.locator('[data-testid="query-panel"] [role="grid"]');
  await checkSorting(page, grid, 'query');
  await context.close();
});

test('the Data tab sorts the shown page by value both ways', { skip }, async (t) => {
  prepare();
  const opened = await openConnectedWorkspace(browser, app, t, pgRequest());
  if (!opened) return;
  const { page, context } = opened;
  await page.setViewportSize({ width: 1400, height: 900 });
  await chooseSchema(page, SCHEMA);
  await page.locator('[data-table="m"] .zdb-tree-label').first().click();
  const grid = page.locator('[data-testid="data-browser"] [role="grid"]');
  await grid.waitFor();
  await checkSorting(page, grid, 'data');
  await context.close();
});

// A 100,000-row statement whose bigint values lie beyond 2^53, at the
// largest row cap (10,000 rows, one page): every digit arrives, the grid
// draws only the rows in view, and sorting puts the largest exact value first.
test('a capped 100,000-row result keeps its bigints exact and sorts them', { skip }, async (t) => {
  const opened = await openConnectedWorkspace(browser, app, t, pgRequest());
  if (!opened) return;
  const { page, context, errors } = opened;
  await page.setViewportSize({ width: 1400, height: 900 });
  // As many rows as a statement may bring, all in one page.
  await page.evaluate(() => window.zevrindb.api.saveSettings({ page_size: 100000, default_select_limit: 10000 }));
  await page.locator('[aria-label="Workspace"]').getByRole('tab', { name: 'Query' }).click();
  await queryEditor(page).waitFor({ state: 'visible' });
  await typeSql(page, "SELECT g AS id, 9007199254740993 + g * 2 AS big, 'name ' || g AS label FROM generate_series(1, 100000) g");
  await queryEditor(page).click();
  await page.keyboard.press('Control+Shift+Enter');
  const grid = page.locator('[data-testid="query-panel"] [role="grid"]');
  const cell = (row, col) => grid.locator(`[data-row="${row}"][data-col="${col}"]`);
  await page.waitForFunction(() => document.querySelector('[data-testid="query-panel"] [role="grid"]')?.getAttribute('aria-rowcount') === '10000', null, { timeout: 60_000 });
  assert.equal(await cell(0, 1).textContent(), '9007199254740995');
  assert.equal(await cell(1, 1).textContent(), '9007199254740997');
  const drawn = await grid.locator('[role="row"]').count();
  assert.ok(drawn < 200, `${drawn} rows drawn`);
  await page.screenshot({ path: path.join(shots, 'grid-10000-of-100000-rows.png') });
  // Scrolled to the end and back, the drawn rows follow the viewport.
  const scrollTo = (where) => grid.evaluate((el, top) => (el.scrollTop = top === 'end' ? el.scrollHeight : 0), where);
  await scrollTo('end');
  await cell(9999, 0).waitFor();
  assert.equal(await cell(9999, 1).textContent(), '9007199254760993');
  assert.equal(await cell(0, 0).count(), 0);
  assert.ok((await grid.locator('[role="row"]').count()) < 200);
  await page.screenshot({ path: path.join(shots, 'grid-10000-of-100000-rows-end.png') });
  await scrollTo('top');
  await cell(0, 0).waitFor();

  const header = grid.locator('[role="columnheader"][data-head-pos="1"]');
  await header.click();
  await header.click();
  await page.waitForFunction((h) => h.textContent.includes('▼'), await header.elementHandle());
  assert.equal(await cell(0, 0).textContent(), '10000');
  assert.equal(await cell(0, 1).textContent(), '9007199254760993');
  await page.screenshot({ path: path.join(shots, 'grid-10000-of-100000-rows-sorted.png') });

  // Expanding the results draws them again: the selected cell stays selected.
  await cell(2, 1).click();
  const bar = page.locator('[data-testid="query-panel"] [role="toolbar"][aria-label="Selection"]');
  await bar.getByText('1 cell').waitFor();
  await page.getByTitle('Expand results to full page').click();
  await page.getByTitle('Restore split view').waitFor();
  assert.equal(await bar.getByText('1 cell').count(), 1);
  assert.match(await cell(2, 1).getAttribute('class'), /zdb-selected/);
  assert.deepEqual(errors, []);
  await context.close();
});
