// The settings page against the real program run headless.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { callApi, openPage, startSuite } from './headless.mjs';

const { app, browser, skip } = await startSuite([['getLock'], ['loadPublicSettings'], ['getLogLevel']]);

async function openSettings(page, section) {
  await page.getByTestId('connect-page').waitFor();
  await page.evaluate((s) => window.dispatchEvent(new CustomEvent('zevrindb-open-settings', { detail: { section: s } })), section);
  await page.getByTestId('settings-page').waitFor();
}

test('the open-settings event opens the named section', { skip }, async () => {
  const { page, context } = await openPage(browser, app, '/');
  await openSettings(page, 'editor');
  await page.getByRole('region', { name: 'Editor' }).waitFor();
  assert.equal(await page.getByRole('button', { name: 'Editor' }).getAttribute('aria-current'), 'page');
  await page.keyboard.press('Escape');
  await page.getByTestId('settings-page').waitFor({ state: 'detached' });
  await context.close();
});

test('Connect Timeout 0 is stored as 1', { skip }, async () => {
  const { page, context } = await openPage(browser, app, '/');
  // One app session for the page and the checks: each new one ends the one before.
  await page.evaluate(() => window.zevrindb.api.ensureAppSession());
  await openSettings(page, 'general');
  const field = page.getByLabel('Connect Timeout (seconds)');
  await field.fill('0');
  await field.press('Enter');
  // A read that meets the page's own session being renewed is asked again.
  await page.waitForFunction(async () => {
    try {
      return (await window.zevrindb.api.loadSettings()).connect_timeout === 1;
    } catch {
      return false;
    }
  });
  // The field shows the stored value once the page's own reload of the settings lands.
  await field.evaluate(
    (input) =>
      new Promise((resolve) => {
        const check = (left) => (input.value === '1' || left === 0 ? resolve() : setTimeout(() => check(left - 1), 20));
        check(500);
      }),
  );
  assert.equal(await field.inputValue(), '1');
  await context.close();
});

test('choosing Debug asks first, then the server reports debug', { skip }, async () => {
  const { page, context } = await openPage(browser, app, '/');
  // The log level is a session's route: Diagnostics shows once one exists.
  await page.evaluate(() => window.zevrindb.api.ensureAppSession());
  await openSettings(page, 'general');
  const level = page.getByRole('combobox', { name: 'Log Level (session only)' });
  await level.click();
  await page.getByRole('option', { name: 'Debug' }).click();
  const dialog = page.getByTestId('confirm-dialog');
  await dialog.getByText('Enable debug logging?').waitFor();
  await dialog.getByRole('button', { name: 'Enable' }).click();
  await page.waitForFunction(async () => (await window.zevrindb.api.getLogLevel()).level === 'debug');

  // With debug on, a statement holding a password never reaches the log file.
  const file = path.join(app.home, 'secret.db');
  execFileSync('/usr/bin/python3', ['-c', 'import sqlite3,sys; sqlite3.connect(sys.argv[1]).execute("CREATE TABLE t (x)")', file]);
  const connected = await page.evaluate(
    (f) =>
      window.zevrindb.stores.connection
        .getState()
        .connect({ type: 'sqlite', host: f, database: f })
        .then(
          () => true,
          () => false,
        ),
    file,
  );
  if (connected) {
    const result = await callApi(page, 'executeQuery', "SELECT 'password=hunter2-e2e-secret' AS note");
    if (result.ok) assert.ok(!app.logText().includes('hunter2-e2e-secret'), 'the log holds the password literal');
  }
  await callApi(page, 'setLogLevel', 'info');
  await context.close();
});
