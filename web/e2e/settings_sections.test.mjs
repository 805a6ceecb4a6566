// The Connections, About and Lock sections and the reset dialog against
// zevrindb --headless with the real PostgreSQL and SQLite files; screenshots
// for a person.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { once } from 'node:events';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { callApi, openPage, startHeadless, startSuite } from './headless.mjs';
import { openConnectedWorkspace, openSettings, pgRequest, saveConnection, savedWithLostPassword, serverSettings, until } from './servers.mjs';

const { app, browser, skip } = await startSuite([['getLock'], ['listPublicSavedConnections']]);
const shots = mkdtempSync(path.join(os.tmpdir(), 'zevrindb-settings-shots-'));
console.log(`Settings screenshots: ${shots}`);

const rows = (page) => page.getByTestId('saved-row');
const row = (page, name) => rows(page).filter({ has: page.getByText(name, { exact: true }) });

async function savedList(page) {
  const listed = await callApi(page, 'listSavedConnections');
  assert.ok(listed.ok, listed.message);
  return listed.value;
}

test('connections: Save Current, add and edit a SQLite file, filter, delete without asking twice', { skip }, async (t) => {
  const opened = await openConnectedWorkspace(browser, app, t, pgRequest());
  if (!opened) return;
  const { page, context } = opened;
  const pg = serverSettings('PG');
  await openSettings(page, 'connections');

  // Save Current offers the session's label without its kind.
  await page.getByRole('button', { name: 'Save Current' }).click();
  const name = page.getByLabel('Connection name');
  assert.equal(await name.inputValue(), `${pg.HOST}/${pg.DB}`);
  await name.fill('E2E Postgres main');
  await name.press('Enter');
  await row(page, 'E2E Postgres main').waitFor();
  const pgId = (await savedList(page)).find((c) => c.name === 'E2E Postgres main')?.id;
  assert.ok(pgId, 'the saved list lacks the saved session');
  // The session's own connection is found by what it points at, marked and first.
  assert.equal(await rows(page).first().getAttribute('data-id'), pgId);
  assert.equal(await row(page, 'E2E Postgres main').getAttribute('data-active'), 'true');
  assert.equal(await row(page, 'E2E Postgres main').getByRole('button', { name: 'Switch' }).isDisabled(), true);

  const files = mkdtempSync(path.join(os.tmpdir(), 'zevrindb-settings-sqlite-'));
  t.after(() => rmSync(files, { recursive: true, force: true }));
  const addSqlite = async (label, file) => {
    await page.getByRole('button', { name: '+ Add Connection' }).click();
    const editor = page.getByTestId('connection-editor');
    await editor.getByLabel('Database Type').selectOption('sqlite');
    await editor.getByLabel('Name', { exact: true }).fill(label);
    await editor.getByLabel('File Path').fill(path.join(files, file));
    assert.equal(await editor.getByLabel('Port').count(), 0);
    await editor.getByRole('button', { name: 'Save' }).click();
    await row(page, label).waitFor();
  };
  await addSqlite('E2E SQLite file', 'one.db');
  let stored = (await savedList(page)).find((c) => c.name === 'E2E SQLite file');
  assert.equal(stored.database_type, 'sqlite');
  assert.equal(stored.host, path.join(files, 'one.db'));

  await row(page, 'E2E SQLite file').getByRole('button', { name: 'Edit' }).click();
  const editor = page.getByTestId('connection-editor');
  await editor.getByLabel('Name', { exact: true }).fill('E2E SQLite renamed');
  await page.screenshot({ path: path.join(shots, 'connection-editor.png') });
  await editor.getByRole('button', { name: 'Update' }).click();
  await row(page, 'E2E SQLite renamed').waitFor();
  stored = (await savedList(page)).find((c) => c.id === stored.id);
  assert.equal(stored.name, 'E2E SQLite renamed');

  // Every word must match; the active connection stays listed.
  const filter = page.getByLabel('Filter connections');
  await filter.fill('sqlite RENAMED');
  await until(async () => (await rows(page).count()) === 2, 'the filtered list');
  assert.equal(await rows(page).first().getAttribute('data-id'), pgId);
  await filter.fill('sqlite nothing-like-this');
  await until(async () => (await rows(page).count()) === 1, 'the list with no match');
  await page.getByText('No connections match “sqlite nothing-like-this”.').waitFor();
  await filter.fill('');

  await page.screenshot({ path: path.join(shots, 'connections-list.png') });

  // The first delete asks and may stop asking; the second asks nothing.
  await row(page, 'E2E SQLite renamed').getByRole('button', { name: 'Delete' }).click();
  const confirm = page.getByTestId('confirm-dialog');
  await confirm.getByText('Delete connection?').waitFor();
  await confirm.getByLabel("Don't ask again this session").check();
  await confirm.getByRole('button', { name: 'Delete' }).click();
  await row(page, 'E2E SQLite renamed').waitFor({ state: 'detached' });
  assert.equal(
    (await savedList(page)).some((c) => c.id === stored.id),
    false,
  );

  await addSqlite('E2E SQLite second', 'two.db');
  await row(page, 'E2E SQLite second').getByRole('button', { name: 'Delete' }).click();
  await row(page, 'E2E SQLite second').waitFor({ state: 'detached' });
  assert.equal(await page.getByTestId('confirm-dialog').count(), 0);
  assert.equal(
    (await savedList(page)).some((c) => c.name === 'E2E SQLite second'),
    false,
  );

  await callApi(page, 'deleteSavedConnection', pgId);
  await context.close();
});

test('switching to a saved connection whose password is gone asks once and opens the workspace', { skip }, async () => {
  const home = mkdtempSync(path.join(os.tmpdir(), 'zevrindb-settings-switch-'));
  const pg = pgRequest();
  await savedWithLostPassword(browser, home, {
    name: 'E2E lost password',
    database_type: 'postgres',
    host: pg.host,
    port: pg.port,
    database: pg.database,
    username: pg.username,
    password: pg.password,
  });
  const second = await startHeadless({ home });
  assert.equal(second.skip, undefined, second.skip);
  try {
    const { page, context } = await openPage(browser, second, '/');
    await page.getByTestId('connect-page').waitFor();
    await openSettings(page, 'connections');
    const entry = row(page, 'E2E lost password');
    await entry.getByRole('button', { name: 'Switch' }).click();
    const prompt = page.getByTestId('password-prompt');
    await prompt.waitFor();
    await prompt.getByLabel('Password').fill(pg.password);
    await prompt.getByRole('button', { name: 'Connect' }).click();
    await page.waitForURL((url) => url.pathname === '/explorer', { timeout: 30_000 });
    await page.getByTestId('workspace').waitFor();
    assert.equal(await page.getByTestId('password-prompt').count(), 0);
    assert.equal(await page.getByTestId('settings-page').count(), 0);
    const tag = await page.evaluate(() => window.zevrindb.stores.connection.getState().session?.connectionTag);
    assert.match(tag, /^saved:/);
    await context.close();
  } finally {
    await second.stop();
    rmSync(home, { recursive: true, force: true });
  }
});

test('a stored profile with one unreadable saved connection keeps the others, says so, and keeps the original', { skip }, async () => {
  const home = mkdtempSync(path.join(os.tmpdir(), 'zevrindb-e2e-salvage-'));
  try {
    const first = await startHeadless({ home });
    assert.equal(first.skip, undefined, first.skip);
    try {
      const { page, context } = await openPage(browser, first, '/');
      for (const name of ['Kept A', 'Broken B', 'Kept C']) {
        assert.ok(await saveConnection(page, { name, database_type: 'postgres', host: 'db.invalid', port: 5432, database: name.replace(' ', '_').toLowerCase(), username: 'u' }));
      }
      await context.close();
    } finally {
      await first.stop();
    }
    const files = (dir) => readdirSync(dir, { recursive: true }).map((f) => path.join(dir, f));
    const profile = files(home).find((f) => f.endsWith('profile.json') && readFileSync(f, 'utf8').includes('Broken B'));
    assert.ok(profile, `the first run stored no profile: ${files(home).join(', ')}`);
    const stored = JSON.parse(readFileSync(profile, 'utf8'));
    const broken = stored.saved_connections.find((c) => c.name === 'Broken B');
    broken.port = '5432';
    const original = JSON.stringify(stored, null, 2);
    writeFileSync(profile, original);

    const second = await startHeadless({ home });
    try {
      const { page, context } = await openPage(browser, second, '/');
      const notice = page.getByTestId('storage-notice');
      await notice.waitFor({ timeout: 15_000 });
      assert.match(await notice.textContent(), /saved connection/);
      const listed = await callApi(page, 'listPublicSavedConnections');
      assert.ok(listed.ok, listed.message);
      assert.deepEqual(listed.value.map((c) => c.name).sort(), ['Kept A', 'Kept C']);
      await page.screenshot({ path: path.join(shots, 'storage-notice.png') });
      await notice.getByRole('button', { name: 'Dismiss' }).click();
      await notice.waitFor({ state: 'detached' });
      await context.close();
    } finally {
      await second.stop();
    }
    // Nothing was saved in between: the file is as it was written.
    assert.equal(readFileSync(profile, 'utf8'), original);
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
});

test('the About dialog opens on its page event with the version, the checkout built and the storage', { skip }, async () => {
  const { page, context } = await openPage(browser, app, '/');
  await page.getByTestId('connect-page').waitFor();
  await page.getByTestId('splash').waitFor({ state: 'detached', timeout: 15_000 });
  const health = await callApi(page, 'health');
  // The program under test was built from this checkout, after its commit.
  const git = (...args) =>
    execFileSync('git', args, { cwd: new URL('..', import.meta.url) })
      .toString()
      .trim();
  assert.equal(health.value.commit, git('rev-parse', '--short=7', 'HEAD'));
  const builtAt = Date.parse(health.value.built_at);
  assert.ok(builtAt >= Number(git('log', '-1', '--format=%ct')) * 1000 && builtAt <= Date.now(), `built_at ${health.value.built_at}`);
  await page.evaluate(() => window.dispatchEvent(new CustomEvent('zevrindb-open-about')));
  const dialog = page.getByTestId('about-dialog');
  await dialog.getByText(`Version ${health.value.version}`, { exact: true }).waitFor();
  await dialog.getByText(/^Local filesystem/).waitFor();
  const table = await dialog.getByTestId('about-table').textContent();
  assert.match(table, new RegExp(`v${health.value.version.replace(/\./g, '\\.')}`));
  assert.ok(table.includes(health.value.commit) && table.includes(health.value.built_at), table);
  await page.screenshot({ path: path.join(shots, 'about-dialog.png') });
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  await context.close();
});

test('Lock: "Never" stops the idle lock at once; "Lock now" shows the locked screen', { skip }, async () => {
  const { page, context } = await openPage(browser, app, '/', { clock: true });
  await page.getByTestId('connect-page').waitFor();
  await page.evaluate(() => window.zevrindb.api.ensureAppSession());
  await openSettings(page, 'lock');
  const choice = page.getByLabel('Auto-lock after idle');
  await choice.selectOption({ label: '1 minute' });
  await page.waitForFunction(() => window.zevrindb.stores.lock.getState().idleTimeoutMinutes === 1);
  await choice.selectOption({ label: 'Never' });
  await page.waitForFunction(() => window.zevrindb.stores.lock.getState().idleTimeoutMinutes === 0);
  await page.clock.runFor(2 * 60_000);
  assert.equal(await page.getByText('ZevrinDB is locked').count(), 0);
  await until(async () => (await callApi(page, 'getLock')).value?.idle_timeout_minutes === 0, 'the stored auto-lock of Never');
  await page.screenshot({ path: path.join(shots, 'lock-section.png') });

  await page.getByRole('button', { name: 'Lock now' }).click();
  await page.getByText('ZevrinDB is locked').waitFor();
  assert.equal((await callApi(page, 'getLock')).value.locked, true);
  await callApi(page, 'unlockApp');
  await context.close();
});

test('reset: "erase" keeps the button off; "ERASE" wipes the data folder and the program quits', { skip }, async () => {
  const own = await startHeadless();
  assert.equal(own.skip, undefined, own.skip);
  const dataDir = path.join(own.home, 'data');
  try {
    const { page, context } = await openPage(browser, own, '/');
    await page.getByTestId('connect-page').waitFor();
    // A stored password gives the secrets file something to hold.
    await saveConnection(page, { name: 'E2E before reset', database_type: 'sqlite', host: path.join(own.home, 'x.db'), database: '', username: '', password: 'pw' });
    await until(() => existsSync(path.join(dataDir, 'secrets.enc')), 'the secrets file');
    await openSettings(page, 'lock');
    await page.getByRole('button', { name: 'Reset ZevrinDB…' }).click();
    const dialog = page.getByTestId('reset-dialog');
    const word = dialog.getByLabel('Confirmation word');
    await word.fill('erase');
    const button = dialog.getByRole('button', { name: 'Reset ZevrinDB' });
    assert.equal(await button.isDisabled(), true);
    await word.fill('ERASE');
    assert.equal(await button.isDisabled(), false);
    await page.getByTestId('splash').waitFor({ state: 'detached', timeout: 15_000 });
    await page.screenshot({ path: path.join(shots, 'reset-dialog.png') });
    const exited = own.child.exitCode !== null ? Promise.resolve() : once(own.child, 'exit');
    await button.click();
    await dialog.getByText('ZevrinDB has been reset').waitFor();
    await Promise.race([exited, new Promise((_, reject) => setTimeout(() => reject(new Error('the program did not quit after the reset')), 30_000))]);
    assert.equal(own.child.exitCode, 0);
    assert.equal(existsSync(path.join(dataDir, 'secrets.enc')), false, `the data folder still holds: ${existsSync(dataDir) ? readdirSync(dataDir).join(', ') : ''}`);
    await context.close();
  } finally {
    await own.stop();
  }
});
