// The Notebook tab against zevrindb --headless on the test PostgreSQL and
// MariaDB servers: cells kept as the workspace's scratchpad, runs, cancel,
// escaped notes and the save pending at a connection switch.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { callApi, startSuite } from './headless.mjs';
import { mysqlRequest, openConnectedWorkspace, pgRequest, psql, until } from './servers.mjs';

const { app, browser, skip } = await startSuite([['getLock'], ['getScratchpad', 'default']]);
const shots = mkdtempSync(path.join(os.tmpdir(), 'zevrindb-notebook-shots-'));
console.log(`Notebook tab screenshots: ${shots}`);

const cell = (page, n) => page.locator('[data-testid="notebook-cell"]').nth(n);

async function openNotebook(page) {
  await page.locator('[aria-label="Workspace"]').getByRole('tab', { name: 'Notebook' }).click();
  await page.locator('[data-testid="notebook"]').waitFor();
}

async function typeSql(page, n, text) {
  await cell(page, n).locator('.cm-content').click();
  await page.keyboard.insertText(text);
}

// Typed without a click: the new cell holds the focus.
async function addSqlCell(page, text) {
  await page.getByRole('button', { name: '+ SQL Cell' }).click();
  const n = (await page.locator('[data-testid="notebook-cell"]').count()) - 1;
  await page.waitForFunction((last) => document.activeElement === document.querySelectorAll('[data-testid="notebook-cell"]')[last].querySelector('.cm-content'), n);
  await page.keyboard.insertText(text);
  return n;
}

// The installed clock still flows, so the save may already have gone out
// while the page was busy: run the debounce out, then read the store back.
async function savedNotebook(page, holds) {
  await page.clock.runFor(2100);
  let stored;
  await until(async () => {
    stored = await callApi(page, 'getScratchpad', 'default');
    return stored.ok && holds(stored.value);
  }, 'the notebook save');
  return stored;
}

test('cells persist, run, cancel and show notes as text', { skip }, async (t) => {
  psql('DROP TABLE IF EXISTS public.nb_keep; CREATE TABLE public.nb_keep (id int)');
  const opened = await openConnectedWorkspace(browser, app, t, pgRequest(), { clock: true });
  if (!opened) return;
  const { page, context, errors } = opened;
  await page.setViewportSize({ width: 1300, height: 1000 });
  await openNotebook(page);
  assert.equal(await page.locator('[data-testid="notebook-cell"]').count(), 1);

  await typeSql(page, 0, "SELECT n, 'row ' || n AS label FROM generate_series(1, 450) AS n");
  await cell(page, 0).getByRole('button', { name: '▶ Run' }).click();
  await cell(page, 0).getByText('Showing 200 of 450 rows — load more').click();
  await cell(page, 0).getByText('Showing 400 of 450 rows — load more').waitFor();
  await cell(page, 0)
    .getByText(/^450 rows • /)
    .waitFor();

  // A new cell takes the focus: what is typed next goes into it, Enter included.
  await page.getByRole('button', { name: '+ Markdown Cell' }).click();
  await page.waitForFunction(() => document.activeElement?.matches('[data-testid="notebook-cell"] textarea'));
  await page.keyboard.type('# Notes\nSome *markdown* here');
  assert.equal(await page.locator('[data-testid="notebook-cell"]').count(), 2);
  assert.equal(await cell(page, 1).locator('textarea').inputValue(), '# Notes\nSome *markdown* here');
  await cell(page, 1).locator('textarea').fill('# Notes\n**bold** and `code`\n- item\n<script>window.injected = 1</script>');
  await page.getByLabel('Notebook title').click();
  const view = cell(page, 1).locator('[data-testid="markdown-view"]');
  await view.locator('strong', { hasText: 'bold' }).waitFor();
  assert.equal(await view.locator('script').count(), 0);
  assert.ok((await view.textContent()).includes('<script>window.injected = 1</script>'));
  assert.equal(await page.evaluate(() => window.injected), undefined);
  await page.screenshot({ path: path.join(shots, 'notebook.png'), fullPage: true });
  const stored = await savedNotebook(page, (value) => value?.cells?.length === 2 && value.cells[1].content.startsWith('# Notes'));
  assert.deepEqual(
    stored.value.cells.map((c) => [c.cell_type, c.content.slice(0, 9)]),
    [
      ['sql', 'SELECT n,'],
      ['markdown', '# Notes\n*'],
    ],
  );
  await page.reload();
  await page.locator('[data-testid="workspace"]').waitFor();
  await openNotebook(page);
  await cell(page, 1).locator('strong', { hasText: 'bold' }).waitFor();
  assert.match(await cell(page, 0).locator('.cm-content').textContent(), /generate_series/);

  // Two statements go as one text; whatever the server answers is shown.
  const two = await addSqlCell(page, 'SELECT 1 AS a; SELECT 2 AS b');
  await cell(page, two).getByRole('button', { name: '▶ Run' }).click();
  await cell(page, two).locator('[data-testid="notebook-result"], [role="alert"]').first().waitFor();

  // A held-back statement shows the server's message; the table stays.
  const drop = await addSqlCell(page, 'DROP TABLE public.nb_keep');
  await cell(page, drop).getByRole('button', { name: '▶ Run' }).click();
  const refused = cell(page, drop).locator('[role="alert"]');
  await refused.waitFor();
  assert.match(await refused.textContent(), /confirm/i);
  assert.equal(psql("SELECT to_regclass('public.nb_keep') IS NOT NULL"), 't');

  const sleep = await addSqlCell(page, 'SELECT pg_sleep(30)');
  await cell(page, sleep).getByRole('button', { name: '▶ Run' }).click();
  await cell(page, sleep).getByRole('button', { name: '■ Cancel' }).click();
  await cell(page, sleep).locator('[role="alert"]', { hasText: 'Cancelled' }).waitFor();

  // Removing every cell leaves the two add buttons.
  while ((await page.locator('[data-testid="notebook-cell"]').count()) > 0) {
    await cell(page, 0).getByRole('button', { name: 'Remove cell' }).click();
  }
  await page.getByRole('button', { name: '+ SQL Cell' }).waitFor();
  await page.getByRole('button', { name: '+ Markdown Cell' }).waitFor();

  assert.deepEqual(errors, []);
  await context.close();
  psql('DROP TABLE IF EXISTS public.nb_keep');
});

test('a save pending at a connection switch goes to the first connection only', { skip }, async (t) => {
  const opened = await openConnectedWorkspace(browser, app, t, pgRequest(), { clock: true });
  if (!opened) return;
  const { page, context } = opened;
  const first = await page.evaluate(() => window.zevrindb.stores.connection.getState().activeConnectionId);
  const second = await page.evaluate((req) => window.zevrindb.stores.connection.getState().addConnectionManual(req), mysqlRequest());
  await page.evaluate((id) => window.zevrindb.stores.connection.getState().setActiveConnection(id), first);
  await openNotebook(page);
  const before = await callApi(page, 'getScratchpad', 'default', second);

  const title = `switch ${Date.now()}`;
  await page.getByLabel('Notebook title').fill(title);
  await page.clock.runFor(500);
  await page.evaluate((id) => window.zevrindb.stores.connection.getState().setActiveConnection(id), second);
  await page.waitForFunction((id) => window.zevrindb.stores.connection.getState().activeConnectionId === id, second);

  let mine;
  for (let i = 0; i < 100; i++) {
    mine = await callApi(page, 'getScratchpad', 'default', first);
    if (mine.ok && mine.value.title === title) break;
    await page.waitForTimeout(100);
  }
  assert.equal(mine.value.title, title);
  await page.clock.runFor(2500);
  const theirs = await callApi(page, 'getScratchpad', 'default', second);
  assert.deepEqual(theirs, before);
  assert.notEqual(theirs.value?.title, title);
  await context.close();
});
