// Every control within the window at the common window sizes, against
// zevrindb --headless and a real PostgreSQL table: the Data pager (also with
// the row detail open), a result's "load more", the tree's foot and the
// table-info dialog's buttons, without scrolling the page or a toolbar away.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startSuite } from './headless.mjs';
import { chooseSchema, openConnectedWorkspace, pgRequest, psql, typeSql } from './servers.mjs';

const { app, browser, skip } = await startSuite();
const shots = mkdtempSync(path.join(os.tmpdir(), 'zevrindb-layout-shots-'));
console.log(`Layout screenshots: ${shots}`);

const SIZES = [
  [1280, 720],
  [1440, 900],
  [1920, 1080],
];

// The element's box within the viewport, and no page scroll to reach it.
async function inView(page, locator, what) {
  await locator.waitFor();
  const box = await locator.boundingBox();
  const { width, height, scrolled } = await page.evaluate(() => ({
    width: window.innerWidth,
    height: window.innerHeight,
    scrolled: document.scrollingElement.scrollTop,
  }));
  assert.ok(box, `${what}: not laid out`);
  assert.ok(box.y >= 0 && box.y + box.height <= height && box.x >= 0 && box.x + box.width <= width, `${what}: ${JSON.stringify(box)} outside ${width}x${height}`);
  assert.equal(scrolled, 0, `${what}: the page itself scrolled`);
}

test('the pager, "load more", the tree foot and the table-info buttons stay in the window at every size', { skip }, async (t) => {
  psql(
    'DROP SCHEMA IF EXISTS w114_layout CASCADE; CREATE SCHEMA w114_layout; ' +
      'CREATE TABLE w114_layout.wide AS SELECT g AS id, md5(g::text) AS note, g * 1.5 AS price, ' +
      Array.from({ length: 12 }, (_v, i) => `g AS c${i + 4}`).join(', ') +
      ' FROM generate_series(1, 500) g; ALTER TABLE w114_layout.wide ADD PRIMARY KEY (id)',
  );
  const opened = await openConnectedWorkspace(browser, app, t, pgRequest());
  if (!opened) return;
  const { page, context } = opened;
  try {
    await chooseSchema(page, 'w114_layout');
    const tabs = page.locator('[aria-label="Workspace"]');
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await page.locator('[data-table="wide"] .zdb-tree-label').first().click();
      await page.locator('[data-testid="data-browser"] [role="gridcell"]').first().waitFor();
      await inView(page, page.getByTestId('data-pages').getByRole('button', { name: 'Next' }), `${width}x${height} Data pager`);
      await inView(page, page.locator('.zdb-tree-foot').getByRole('button', { name: 'Refresh' }), `${width}x${height} tree foot`);
      await page.screenshot({ path: path.join(shots, `data-${width}.png`) });

      await tabs.getByRole('tab', { name: 'Query' }).click();
      await typeSql(page, 'SELECT * FROM w114_layout.wide ORDER BY id');
      await page.keyboard.press('Control+Enter');
      await inView(page, page.getByTestId('query-tab').getByRole('button', { name: /load more$/ }), `${width}x${height} load more`);
      await page.screenshot({ path: path.join(shots, `query-${width}.png`) });
      await tabs.getByRole('tab', { name: 'Data' }).click();
    }

    await page.setViewportSize({ width: 1440, height: 900 });
    await page.locator('[data-testid="data-browser"] [role="gridcell"]').nth(3).click();
    await page.getByTitle('Show row detail for the selected cell').click();
    await page.locator('.zdb-row-detail').waitFor();
    await inView(page, page.getByTestId('data-pages').getByRole('button', { name: 'Next' }), '1440x900 Data pager with the row detail open');
    await page.screenshot({ path: path.join(shots, 'data-detail-1440.png') });

    await page.getByTitle('Table info').click();
    const dialog = page.getByTestId('table-details');
    await dialog.locator('table').first().waitFor();
    for (const button of await dialog.getByRole('button').all()) await inView(page, button, '1440x900 table-info dialog button');
    await page.screenshot({ path: path.join(shots, 'table-info-1440.png') });
  } finally {
    await context.close();
    psql('DROP SCHEMA IF EXISTS w114_layout CASCADE');
  }
});
