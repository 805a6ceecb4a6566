// What a new user meets first against zevrindb --headless: a tab without the
// launch key, "+" in the strip, Page Size, a SQLite file's label, the schema
// tree after a script, a program that stops, and no Secret Service.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { once } from 'node:events';
import { mkdirSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { openPage, pageUrl, startHeadless, startSuite } from './headless.mjs';

const { app, browser, skip } = await startSuite();

// Screenshots of the screens these tests reach, for a person to look at.
const shots = process.env.ZEVRINDB_SCREENSHOT_DIR ?? path.join(os.tmpdir(), 'zevrindb-screens');
mkdirSync(shots, { recursive: true });
const shoot = (page, name) => page.screenshot({ path: path.join(shots, `${name}.png`), fullPage: true });

function sqliteFile(home, name, rows = 0) {
  const file = path.join(home, `${name}.sqlite`);
  execFileSync('/usr/bin/python3', [
    '-c',
    'import sqlite3, sys; c = sqlite3.connect(sys.argv[1]); c.execute("CREATE TABLE IF NOT EXISTS items (id INTEGER PRIMARY KEY)"); c.executemany("INSERT INTO items VALUES (?)", [(i,) for i in range(1, int(sys.argv[2]) + 1)]); c.commit()',
    file,
    String(rows),
  ]);
  return file;
}

async function connectSqlite(page, file) {
  const connected = await page.evaluate(
    (f) =>
      window.zevrindb.stores.connection
        .getState()
        .connect({ type: 'sqlite', host: f, database: f })
        .then(
          () => ({ ok: true }),
          (err) => ({ ok: false, message: err.message }),
        ),
    file,
  );
  assert.ok(connected.ok, connected.message);
}

async function openWorkspace(target, file, prepare = async () => undefined) {
  const opened = await openPage(browser, target, '/');
  await prepare(opened.page);
  await connectSqlite(opened.page, file);
  await opened.page.goto(pageUrl(target, '/explorer'));
  await opened.page.getByTestId('workspace').waitFor();
  await opened.page.waitForFunction(() => window.zevrindb.stores.connection.getState().session !== null);
  await opened.page.locator('[aria-label="Workspace"]').getByRole('tab', { name: 'Query' }).click();
  await opened.page.locator('[data-testid="query-tab"] .cm-content').waitFor({ state: 'visible' });
  return opened;
}

async function runAll(page, sql) {
  const editor = page.locator('[data-testid="query-tab"] .cm-content');
  await editor.click();
  await page.keyboard.press('Control+A');
  await page.keyboard.press('Delete');
  await editor.fill(sql);
  await page.keyboard.press('Control+Shift+Enter');
}

test('the first load of the page transfers at most 160 kB, compressed', { skip }, async () => {
  const { page, context } = await openPage(browser, app, '/');
  await page.getByTestId('connect-page').waitFor();
  await page.waitForLoadState('networkidle');
  const loaded = await page.evaluate(() =>
    [...performance.getEntriesByType('navigation'), ...performance.getEntriesByType('resource')]
      .filter((e) => !new URL(e.name).pathname.startsWith('/api/'))
      .map((e) => ({ path: new URL(e.name).pathname, transfer: e.transferSize, decoded: e.decodedBodySize })),
  );
  const transferred = loaded.reduce((n, e) => n + e.transfer, 0);
  const decoded = loaded.reduce((n, e) => n + e.decoded, 0);
  assert.ok(transferred > 0 && transferred < decoded / 2, `sent uncompressed: ${JSON.stringify(loaded)}`);
  assert.ok(transferred <= 160_000, `${transferred} bytes: ${JSON.stringify(loaded)}`);
  await context.close();
});

test('a tab without the launch key, or with a stale one, says to open the printed address', { skip }, async () => {
  for (const [name, fragment] of [
    ['no-key', ''],
    ['stale-key', '#launch=notTheKeyOfThisRun'],
  ]) {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(`${app.base}/${fragment}`);
    const screen = page.getByTestId('no-launch-key');
    await screen.waitFor();
    assert.match(await screen.textContent(), /launch-url/);
    assert.equal(await page.getByText(/Welcome|first database/).count(), 0);
    await shoot(page, `no-launch-key-${name}`);
    await context.close();
  }
});

test('"+" opens the open-another dialog and a saved SQLite file opens as a second tab labelled by its path', { skip }, async () => {
  const first = sqliteFile(app.home, 'first');
  const second = sqliteFile(app.home, 'second');
  const { page, context } = await openWorkspace(app, first, async (p) => {
    const saved = await p.evaluate(
      ([file]) =>
        window.zevrindb.api.ensureAppSession().then(() => window.zevrindb.api.saveSavedConnection({ name: 'Second file', database_type: 'sqlite', host: file, database: file })),
      [second],
    );
    assert.ok(saved);
  });
  await page.locator('[data-testid="connection-strip"] > button', { hasText: '+' }).click();
  const dialog = page.getByTestId('open-another-connection');
  await dialog.waitFor();
  await shoot(page, 'open-another-dialog');
  await dialog.getByRole('button', { name: /Open a saved/ }).click();
  await page
    .getByTestId('connection-picker')
    .getByRole('option', { name: /Second file/ })
    .click();
  const tabs = page.locator('[data-testid="connection-strip"] [role="tab"]');
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="connection-strip"] [role="tab"]').length === 2);
  assert.deepEqual(await tabs.evaluateAll((all) => all.map((t) => t.getAttribute('title'))), [first, second]);
  await shoot(page, 'strip-two-sqlite-tabs');
  await context.close();
});

test('Page Size 20 shows 20 rows and "load more" adds 20; a CREATE TABLE inside a script refreshes the tree', { skip }, async () => {
  const { page, context } = await openWorkspace(app, sqliteFile(app.home, 'rows', 100));
  await page.evaluate(() => window.dispatchEvent(new CustomEvent('zevrindb-open-settings', { detail: { section: 'editor' } })));
  const settings = page.getByTestId('settings-page');
  const size = settings.getByLabel('Page Size');
  await size.fill('20');
  await size.press('Enter');
  await page.waitForFunction(() => window.zevrindb.api.loadSettings().then((s) => s.page_size === 20));
  await shoot(page, 'settings-page-size');
  await page.keyboard.press('Escape');
  await settings.waitFor({ state: 'detached' });

  await runAll(page, 'SELECT id FROM items ORDER BY id');
  const more = page.getByRole('button', { name: 'Showing 20 of 100 rows — load more' });
  await more.waitFor();
  assert.equal(await page.locator('[role="grid"]').first().getAttribute('aria-rowcount'), '20');
  await shoot(page, 'results-page-size-20');
  await more.click();
  await page.getByRole('button', { name: 'Showing 40 of 100 rows — load more' }).waitFor();

  // A writing statement waits for "Confirm Query" here; the tree follows once it ran.
  await runAll(page, 'SELECT 1; CREATE TABLE made_in_script (id INTEGER); SELECT 2');
  await page.getByTestId('confirm-query').getByRole('button', { name: 'Run query' }).click();
  await page.locator('[data-testid="schema-tree"] [data-table="made_in_script"]').waitFor();
  assert.equal(await page.locator('[data-testid="result-block"]').count(), 3);
  await context.close();
});

test('a program that stops shows the connection-lost notice and a disconnected mark, not "Failed to fetch"', { skip }, async () => {
  const own = await startHeadless();
  try {
    const { page, context } = await openWorkspace(own, sqliteFile(own.home, 'gone'));
    own.child.kill('SIGKILL');
    await once(own.child, 'exit');
    await runAll(page, 'SELECT 1');
    await page.getByTestId('connection-lost').waitFor();
    await page.getByTestId('disconnected-mark').waitFor();
    await page.getByTestId('identity-disconnected').waitFor();
    assert.equal(await page.getByText('Failed to fetch').count(), 0);
    assert.match(await page.locator('[data-testid="result-block"]').first().textContent(), /Lost the connection to ZevrinDB/);
    await shoot(page, 'connection-lost');
    await context.close();
  } finally {
    await own.stop();
  }
});

test('without a Secret Service the lock screen says what is missing and Unlock shows why it cannot', { skip }, async () => {
  const own = await startHeadless({
    env: {
      ZEVRINDB_KEYCHAIN: 'secret-service',
      ZEVRINDB_OWNER_PROMPT: 'deny',
      DBUS_SESSION_BUS_ADDRESS: `unix:path=${path.join(os.tmpdir(), 'zevrindb-no-bus-here')}`,
    },
  });
  assert.equal(own.skip, undefined, own.skip);
  try {
    const { page, context } = await openPage(browser, own, '/');
    await page.getByTestId('locked-screen').waitFor();
    const missing = page.getByTestId('keychain-missing');
    await missing.waitFor();
    const text = await missing.textContent();
    assert.match(text, /No Secret Service is running/);
    assert.match(text, /ZEVRINDB_KEYCHAIN=file/);
    await page.getByRole('button', { name: /^Unlock/ }).click();
    await page
      .getByTestId('locked-screen')
      .getByRole('alert')
      .filter({ hasText: /cannot be read/ })
      .waitFor();
    await shoot(page, 'lock-no-secret-service');
    await context.close();
  } finally {
    await own.stop();
  }
});

test('with the file keychain the Lock settings say what it protects', { skip }, async () => {
  const { page, context } = await openWorkspace(app, sqliteFile(app.home, 'lock'));
  await page.evaluate(() => window.dispatchEvent(new CustomEvent('zevrindb-open-settings', { detail: { section: 'lock' } })));
  const note = page.getByTestId('file-keychain-note');
  await note.waitFor();
  assert.match(await note.textContent(), /mode 0600/);
  await shoot(page, 'settings-lock-file-keychain');
  await context.close();
});
