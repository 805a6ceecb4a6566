// The workspace frame in the real page: connection strip limits, the last
// connection's close question, a stored Notebook tab and a browser pop-out.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { openPage, pageUrl, routeMissing, startSuite } from './headless.mjs';

const { app, browser, skip } = await startSuite();

function sqliteFile(name) {
  const file = path.join(app.home, `${name}.db`);
  execFileSync('/usr/bin/python3', [
    '-c',
    'import sqlite3, sys; c = sqlite3.connect(sys.argv[1]); c.execute("CREATE TABLE IF NOT EXISTS t (id INTEGER PRIMARY KEY)"); c.commit()',
    file,
  ]);
  return { type: 'sqlite', host: file, database: file };
}

// Opens `count` SQLite connections; false when connect is not served yet.
async function openConnections(t, page, count) {
  const first = await page.evaluate(
    (req) =>
      window.zevrindb.stores.connection
        .getState()
        .connect(req)
        .then(
          () => ({ ok: true }),
          (err) => ({ ok: false, status: err.status, message: err.message }),
        ),
    sqliteFile('c0'),
  );
  if (routeMissing(first)) {
    t.skip(`the program does not serve connect yet (${first.status})`);
    return false;
  }
  assert.ok(first.ok, first.message);
  for (let i = 1; i < count; i++) {
    const added = await page.evaluate(
      (req) =>
        window.zevrindb.stores.connection
          .getState()
          .addConnectionManual(req)
          .then(
            () => ({ ok: true }),
            (err) => ({ ok: false, message: err.message }),
          ),
      sqliteFile(`c${i}`),
    );
    assert.ok(added.ok, added.message);
  }
  return true;
}

async function workspace(page) {
  await page.goto(pageUrl(app, '/explorer'));
  await page.locator('[data-testid="workspace"]').waitFor();
}

test('the strip counts slots up to the limit of 16', { skip }, async (t) => {
  const { page, context } = await openPage(browser, app, '/');
  if (!(await openConnections(t, page, 15))) return context.close();
  await workspace(page);
  const notice = page.locator('[data-testid="slot-notice"]');
  await page.waitForFunction(() => document.querySelector('[data-testid="slot-notice"]')?.textContent === '15 of 16 connections open — one slot left.');
  const plus = page.locator('[data-testid="connection-strip"] > button', { hasText: '+' });
  assert.equal(await plus.isDisabled(), false);
  await page.evaluate((req) => window.zevrindb.stores.connection.getState().addConnectionManual(req), sqliteFile('c15'));
  await page.waitForFunction(() => document.querySelector('[data-testid="slot-notice"]')?.textContent.startsWith('Connection limit reached'));
  assert.equal(await notice.textContent(), 'Connection limit reached (16 open). Close one to open another.');
  assert.equal(await plus.isDisabled(), true);
  assert.equal(await plus.getAttribute('title'), 'Connection limit reached (16 open) — close a connection to open another');
  // SQLite sessions show four workspace tabs.
  assert.deepEqual(await page.locator('[aria-label="Workspace"] [role="tab"]').allTextContents(), ['Query', 'Data', 'Notebook', 'Graph']);
  await context.close();
});

test('a reload with three connection tabs open brings the first back, as the session restore does', { skip }, async (t) => {
  const { page, context } = await openPage(browser, app, '/');
  if (!(await openConnections(t, page, 3))) return context.close();
  await workspace(page);
  const labels = () => page.evaluate(() => window.zevrindb.stores.connection.getState().connections.map((c) => c.host));
  const before = await labels();
  assert.equal(before.length, 3);
  await page.reload();
  await page.locator('[data-testid="workspace"]').waitFor();
  await page.waitForFunction(() => window.zevrindb.stores.connection.getState().session !== null);
  assert.deepEqual(await labels(), [before[0]]);
  await context.close();
});

test('closing the only connection asks "Close the last connection?"', { skip }, async (t) => {
  const { page, context } = await openPage(browser, app, '/');
  if (!(await openConnections(t, page, 1))) return context.close();
  await workspace(page);
  await page.locator('[data-testid="connection-strip"] button[title="Close connection"]').click();
  const dialog = page.locator('[data-testid="confirm-dialog"]');
  await dialog.waitFor();
  assert.match(await dialog.textContent(), /Close the last connection\?/);
  assert.match(await dialog.textContent(), /This is your only open connection — closing it ends the session and logs you out\./);
  await dialog.getByRole('button', { name: 'Close & log out' }).click();
  await page.waitForFunction(() => window.zevrindb.stores.connection.getState().session === null);
  await context.close();
});

test('a stored active tab "scratchpad" opens the Notebook tab', { skip }, async (t) => {
  const { page, context } = await openPage(browser, app, '/');
  if (!(await openConnections(t, page, 1))) return context.close();
  // The workspace the connect opened saves its own screen state 2 s after its
  // last change, and a busy machine makes that change late: until this page is
  // gone, its own saves are answered here so that none lands after the stored one.
  const ownSaves = (route) =>
    route.request().method() === 'POST' && !route.request().postData()?.includes('"scratchpad"')
      ? route.fulfill({ status: 200, contentType: 'application/json', body: '{}' })
      : route.continue();
  await page.route('**/api/state/ui', ownSaves);
  const saved = await page.evaluate(() =>
    window.zevrindb.api.saveUiState({ current_schema: null, selected_table: null, sidebar_open: true, active_tab: 'scratchpad' }).then(
      () => true,
      (e) => e.message,
    ),
  );
  assert.equal(saved, true);
  // A fresh page load: the connect may already have landed on /explorer, where
  // going to the same address only changes the fragment.
  await page.goto('about:blank');
  await page.unroute('**/api/state/ui', ownSaves);
  await workspace(page);
  await page.waitForFunction(() => document.querySelector('[aria-label="Workspace"] [aria-selected="true"]')?.textContent === 'Notebook');
  assert.equal(await page.locator('[data-testid="notebook-tab"]').isVisible(), true);
  await context.close();
});

test('a browser pop-out opens /explorer?popout=<id> and the tab leaves the strip', { skip }, async (t) => {
  const { page, context } = await openPage(browser, app, '/');
  if (!(await openConnections(t, page, 2))) return context.close();
  await workspace(page);
  const id = await page.evaluate(() => window.zevrindb.stores.connection.getState().connections[1].connectionId);
  const tabs = page.locator('[data-testid="connection-strip"] [role="tab"]');
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="connection-strip"] [role="tab"]').length === 2);
  const popup = context.waitForEvent('page');
  await page.locator('[data-testid="connection-strip"] button[title="Open in new window"]').nth(1).click();
  await page.locator('[data-testid="confirm-dialog"]').getByRole('button', { name: 'Open in new window' }).click();
  const opened = await popup;
  await opened.waitForURL((url) => url.pathname === '/explorer' && url.searchParams.get('popout') === id);
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="connection-strip"] [role="tab"]').length <= 1);
  assert.ok((await tabs.count()) <= 1);
  await context.close();
});
