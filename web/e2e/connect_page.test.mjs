// The connect page against the real program run headless, with the test
// PostgreSQL and MariaDB servers and the scripted Microsoft identity platform.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { once } from 'node:events';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { recordingOpener, startIdentityPlatform } from './entra_platform.mjs';
import { callApi, findProgram, openPage, startHeadless, startSuite } from './headless.mjs';
import { savedWithLostPassword } from './servers.mjs';

function server(prefix) {
  const names = ['HOST', 'PORT', 'USER', 'PASSWORD', 'DB'];
  const values = Object.fromEntries(names.map((n) => [n.toLowerCase(), process.env[`ZEVRINDB_TEST_${prefix}_${n}`]]));
  const missing = names.filter((n) => !process.env[`ZEVRINDB_TEST_${prefix}_${n}`]);
  return { ...values, missing: missing.map((n) => `ZEVRINDB_TEST_${prefix}_${n}`) };
}

function requireServer(s) {
  if (s.missing.length > 0) throw new Error(`test server not started: ${s.missing.join(', ')} not set (run through scripts/test)`);
}

const pg = server('PG');
const maria = server('MYSQL');

const platform = await startIdentityPlatform();
const opener = recordingOpener();
after(async () => {
  await platform.stop();
  opener.remove();
});
const { app, browser, skip } = await startSuite([['getSession'], ['testConnection', {}], ['connect', {}]], {
  env: { ZEVRINDB_ENTRA_AUTHORITY: platform.authority, ZEVRINDB_OPENER: opener.program },
});

async function fillForm(page, kind, s, { password = s.password } = {}) {
  await page.getByLabel('Database Type').selectOption(kind);
  await page.getByLabel('Host', { exact: true }).fill(s.host);
  await page.getByLabel('Port', { exact: true }).fill(String(s.port));
  await page.getByLabel('Database', { exact: true }).fill(s.db);
  await page.getByLabel('Username', { exact: true }).fill(s.user);
  await page.getByLabel('Password', { exact: true }).fill(password);
}

async function manualEntry(page) {
  await page.getByTestId('connect-page').waitFor();
  await page.getByRole('button', { name: /Enter connection details manually/ }).click();
}

async function storageText(page) {
  return page.evaluate(() => {
    const dump = (s) => Object.keys(s).map((k) => `${k}=${s.getItem(k)}`);
    return [...dump(window.localStorage), ...dump(window.sessionStorage)].join('\n');
  });
}

test('fresh start: chooser, typed-in PostgreSQL tested and connected, then saved without its password', { skip }, async () => {
  requireServer(pg);
  const { page, context, errors } = await openPage(browser, app, '/');
  await page.getByRole('heading', { name: 'Welcome to ZevrinDB' }).waitFor();
  await page.getByRole('button', { name: /Connect to your Zevrin Vault/ }).waitFor();
  await manualEntry(page);
  await fillForm(page, 'postgres', pg);

  await page.getByRole('button', { name: 'Test Connection' }).click();
  const result = page.getByTestId('test-result');
  await result.getByText(/^Connected \(\d+ ms\)$/).waitFor({ timeout: 30_000 });
  assert.match(await result.textContent(), /PostgreSQL \d+/);

  await page.getByRole('button', { name: 'Connect', exact: true }).click();
  await page.waitForURL((url) => url.pathname === '/explorer', { timeout: 30_000 });
  const session = await callApi(page, 'getSession');
  assert.equal(session.ok, true, session.message);
  assert.equal(session.value.database, pg.db);

  const healthDesktop = await page.evaluate(async () => (await window.zevrindb.api.health()).desktop === true);
  if (healthDesktop) {
    const name = `postgres — ${pg.host}/${pg.db}`;
    let names = [];
    for (let i = 0; i < 20 && !names.includes(name); i++) {
      const list = await callApi(page, 'listPublicSavedConnections');
      names = (Array.isArray(list.value) ? list.value : []).map((c) => c.name);
      if (!names.includes(name)) await page.waitForTimeout(250);
    }
    assert.ok(names.includes(name), `saved list ${JSON.stringify(names)} lacks ${name}`);
  }
  assert.ok(!(await storageText(page)).includes(pg.password), 'the password reached browser storage');
  assert.deepEqual(errors, []);
  await context.close();
});

test('a wrong password shows the server message and keeps the form', { skip }, async () => {
  requireServer(pg);
  const { page, context } = await openPage(browser, app, '/');
  await manualEntry(page);
  await fillForm(page, 'postgres', pg, { password: 'not-the-password' });
  await page.getByRole('button', { name: 'Connect', exact: true }).click();
  const alert = page.getByRole('alert');
  await alert.waitFor({ timeout: 30_000 });
  assert.match(await alert.textContent(), /password|authentication/i);
  assert.equal(await page.getByLabel('Host', { exact: true }).inputValue(), pg.host);
  assert.equal(new URL(page.url()).pathname, '/');
  await context.close();
});

// A server that accepts connections and never answers; `close` drops them.
async function silentServer() {
  const server = net.createServer(() => undefined);
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const sockets = new Set();
  server.on('connection', (s) => sockets.add(s));
  return {
    port: server.address().port,
    close() {
      for (const s of sockets) s.destroy();
      server.close();
    },
  };
}

test('a connect to a silent server is cancelled; the overlay offers its cancel only after 3 s', { skip }, async () => {
  const silent = await silentServer();
  try {
    const { page, context } = await openPage(browser, app, '/');
    await manualEntry(page);
    await fillForm(page, 'postgres', { host: '127.0.0.1', port: silent.port, db: 'x', user: 'x', password: 'x' });
    const began = Date.now();
    await page.getByRole('button', { name: 'Connect', exact: true }).click();
    await page.getByTestId('connecting-overlay').waitFor();
    const overlayCancel = page.getByTestId('connecting-overlay').getByRole('button', { name: '■ Cancel', exact: true });
    while (Date.now() - began < 2_500) {
      assert.equal(await overlayCancel.count(), 0, 'cancel offered before 3 s');
      await page.waitForTimeout(200);
    }
    await overlayCancel.waitFor({ timeout: 5_000 });
    assert.ok(Date.now() - began >= 3_000);
    await overlayCancel.click();
    await page.getByRole('alert').getByText('Connection cancelled', { exact: true }).waitFor();
    await context.close();
  } finally {
    silent.close();
  }
});

// A saved connection whose password is not on this device: saved with its
// password by one run, then opened by a run that lost the secrets file.
test('a saved connection without a stored password asks once; Cancel keeps the chooser; the password connects', { skip }, async () => {
  requireServer(pg);
  const home = mkdtempSync(path.join(os.tmpdir(), 'zevrindb-e2e-moved-'));
  const name = 'E2E orders from another device';
  try {
    await savedWithLostPassword(browser, home, {
      name,
      database_type: 'postgres',
      host: pg.host,
      port: Number(pg.port),
      database: pg.db,
      username: pg.user,
      password: pg.password,
    });

    const second = await startHeadless({ home });
    try {
      const { page, context } = await openPage(browser, second, '/');
      await page.getByRole('heading', { name: 'Welcome back' }).waitFor();
      const chooser = page.getByRole('region', { name: 'Choose how to connect' });
      const before = await chooser.textContent();
      const pick = async () => {
        await page.getByRole('button', { name: /^Saved Connections/ }).click();
        await page
          .getByTestId('connection-picker')
          .getByRole('option', { name: new RegExp(name) })
          .click();
      };
      const connects = [];
      page.on('request', (r) => {
        if (r.url().includes('/api/connections/saved-public/') && r.url().endsWith('/connect')) connects.push(r.postData() ?? '');
      });
      await pick();
      const prompt = page.getByTestId('password-prompt');
      await prompt.getByText('Password required').waitFor({ timeout: 30_000 });
      await prompt.getByRole('button', { name: 'Cancel' }).click();
      await prompt.waitFor({ state: 'detached' });
      assert.equal(await chooser.textContent(), before);
      assert.equal(await page.getByRole('alert').count(), 0);

      await pick();
      await prompt.getByLabel('Password').fill(pg.password);
      await prompt.getByRole('button', { name: 'Connect' }).click();
      await page.waitForURL((url) => url.pathname === '/explorer', { timeout: 30_000 });
      assert.equal(connects.length, 3, `connect requests: ${connects.length}`);
      const session = await callApi(page, 'getSession');
      assert.equal(session.value?.database, pg.db);
      await context.close();
    } finally {
      await second.stop?.();
    }
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
});

test('a MariaDB connection typed into the form connects', { skip }, async () => {
  requireServer(maria);
  const { page, context } = await openPage(browser, app, '/');
  await manualEntry(page);
  await fillForm(page, 'mysql', maria);
  await page.getByRole('button', { name: 'Connect', exact: true }).click();
  await page.waitForURL((url) => url.pathname === '/explorer', { timeout: 30_000 });
  const session = await callApi(page, 'getSession');
  assert.equal(session.value?.database_type, 'mysql');
  assert.equal(session.value?.database, maria.db);
  await context.close();
});

test('a demo card hands its credentials over in the request body, never in an address', { skip: app.skip ?? false }, async () => {
  const { page, context } = await openPage(browser, app, '/demo');
  const addresses = [];
  page.on('framenavigated', (frame) => {
    if (frame === page.mainFrame()) addresses.push(frame.url());
  });
  const urlLogin = page.waitForRequest((r) => r.url().endsWith('/api/auth/url-login') && r.method() === 'POST');
  await page.getByRole('button', { name: /^PostgreSQL/ }).click();
  const request = await urlLogin;
  const blob = JSON.parse(request.postData()).credentials;
  const sent = JSON.parse(Buffer.from(blob, 'base64').toString('utf8'));
  assert.deepEqual(Object.keys(sent), ['type', 'host', 'port', 'username', 'password', 'database']);
  assert.equal(sent.host, 'postgres');
  await page.getByRole('alert').waitFor({ timeout: 30_000 });
  addresses.push(page.url());
  const history = await page.evaluate(() => ({ length: window.history.length, state: JSON.stringify(window.history.state) }));
  for (const address of addresses) assert.ok(!address.includes('credentials'), address);
  assert.ok(!history.state.includes('credentials'));
  assert.ok(!addresses.some((a) => a.includes(blob)));
  await context.close();
});

// The stand-in Oracle client library, built beside the program's tests.
function oracleStandIn() {
  const dir = process.env.ZEVRINDB_OIC_STUB_DIR ?? path.join(path.dirname(path.dirname(findProgram() ?? '.')), 'zevrindb-driver-oracle', 'stub_lib');
  if (!existsSync(path.join(dir, 'libclntsh.so'))) throw new Error(`the stand-in Oracle client library was not built: no libclntsh.so in ${dir}`);
  return dir;
}

// No Oracle client installs here: a program given a client library that
// cannot initialise reports the missing client, and the page shows the card
// instead of the plain error.
test('an Oracle connect without the client shows the client card', { skip }, async () => {
  const home = mkdtempSync(path.join(os.tmpdir(), 'zevrindb-e2e-oracle-'));
  const scenario = path.join(home, 'oracle-client-scenario');
  writeFileSync(scenario, 'init fail\n');
  const own = await startHeadless({
    env: { LD_LIBRARY_PATH: oracleStandIn(), ZEVRINDB_OIC_FAKE_SCENARIO: scenario },
  });
  assert.equal(own.skip, undefined, own.skip);
  try {
    const { page, context } = await openPage(browser, own, '/');
    const oracle = { host: '127.0.0.1', port: 1521, db: 'XEPDB1', user: 'scott', password: 'tiger' };
    const probe = await callApi(page, 'connect', {
      type: 'oracle',
      host: oracle.host,
      port: oracle.port,
      username: oracle.user,
      password: oracle.password,
      database: oracle.db,
      advanced_options: { driver: 'oracle', connect_timeout_secs: 5, driver_mode: 'thick' },
    });
    assert.equal(probe.status, 502, JSON.stringify(probe));
    assert.equal(probe.code, 'ORACLE_CLIENT_MISSING', JSON.stringify(probe));
    await manualEntry(page);
    await fillForm(page, 'oracle', oracle);
    await page.getByRole('button', { name: 'Advanced…' }).click();
    // The label wraps the select, so its name also holds the chosen option.
    await page.getByRole('combobox', { name: /^Driver\b/ }).selectOption('thick');
    await page.getByTestId('options-dialog').getByRole('button', { name: 'OK', exact: true }).click();
    await page.getByRole('button', { name: 'Connect', exact: true }).click();
    const card = page.getByTestId('oracle-client-card');
    await card.waitFor({ timeout: 30_000 });
    assert.match(await card.textContent(), /Oracle client couldn't be loaded|Oracle Instant Client is not installed/);
    assert.doesNotMatch(own.logText(), /tiger/);
    await context.close();
  } finally {
    await own.stop();
    rmSync(home, { recursive: true, force: true });
  }
});

// Microsoft sign-in against the scripted identity platform. The program runs
// as the desktop one, so its opener (recording here) gets the authorize
// address; the test plays the system browser and opens it in a new tab.
async function tokenModeForm(page, host) {
  await manualEntry(page);
  await page.getByLabel('Database Type').selectOption('mssql');
  await page.getByLabel('Host', { exact: true }).fill(host);
  await page.getByRole('button', { name: 'Advanced…' }).click();
  await page.getByLabel('Authentication').selectOption('aad_token');
  await page.getByTestId('options-dialog').getByRole('button', { name: 'OK', exact: true }).click();
}

// Clicks "Sign in with Microsoft", opens the authorize address and picks the
// account there, which sends the tab back to the program's root: the
// callback page. Resolves to that tab and what it posted.
async function signInInBrowser(page, context) {
  const seen = opener.opened().length;
  await page.getByRole('button', { name: 'Sign in with Microsoft (opens in a new tab)' }).click();
  const authorize = await opener.next(seen);
  assert.ok(authorize.startsWith(`${platform.authority}/organizations/oauth2/v2.0/authorize?`), authorize);
  assert.equal(new URL(authorize).searchParams.get('redirect_uri'), `${app.base.replace('127.0.0.1', 'localhost')}/`);
  const tab = await context.newPage();
  const posted = [];
  tab.on('request', (r) => {
    if (r.url().endsWith('/api/auth/entra/callback')) posted.push(JSON.parse(r.postData() ?? '{}'));
  });
  await tab.goto(authorize);
  await tab.click('#continue');
  await tab.waitForURL((url) => url.origin === app.base.replace('127.0.0.1', 'localhost'));
  return { tab, posted };
}

const statusLine = (page) => page.locator('.zdb-token-block [role=status]');

test('Microsoft sign-in hands the token to the form, which shows who signed in and connects', { skip }, async () => {
  // The silent server holds the connect that follows.
  const silent = await silentServer();
  try {
    await platform.setIssue('ok');
    const { page, context, errors } = await openPage(browser, app, '/');
    await tokenModeForm(page, '127.0.0.1');
    await page.getByLabel('Port', { exact: true }).fill(String(silent.port));
    const { tab, posted } = await signInInBrowser(page, context);
    await tab.locator('#zdb-h', { hasText: 'Signed in' }).waitFor({ timeout: 30_000 });
    assert.equal(posted.length, 1);
    assert.deepEqual(Object.keys(posted[0]), ['state', 'code']);
    await page.getByText('Signed in as ada.lovelace@contoso.example — connecting…', { exact: true }).waitFor({ timeout: 30_000 });
    const token = await page.getByPlaceholder('paste an Entra ID access token').inputValue();
    assert.match(token, /^eyJ[\w-]+\.[\w-]+\.[\w-]+$/);
    await page.getByTestId('connecting-overlay').waitFor();
    assert.ok(!(await storageText(page)).includes(token), 'the token reached browser storage');
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    silent.close();
  }
});

test('a refused sign-in shows its reason on the callback page and posts nothing', { skip }, async () => {
  await platform.setIssue('error');
  const { page, context } = await openPage(browser, app, '/');
  await tokenModeForm(page, 'sql.example.invalid');
  const { tab, posted } = await signInInBrowser(page, context);
  await tab.locator('#zdb-h', { hasText: 'Sign-in failed' }).waitFor({ timeout: 30_000 });
  assert.equal(await tab.locator('#zdb-m').textContent(), 'Microsoft sign-in was not completed: AADSTS65004: User declined to consent to access the app.');
  assert.deepEqual(posted, []);
  // The form still waits for a sign-in that can be retried.
  assert.equal(await statusLine(page).textContent(), 'Waiting for Microsoft sign-in in your browser…');
  await page.getByRole('button', { name: 'Cancel Microsoft sign-in' }).click();
  await context.close();
});

test('Microsoft sign-in without Entra shows the error and keeps the form', { skip }, async () => {
  // The token endpoint refuses the code (400 invalid_grant).
  await platform.setIssue('denied');
  const { page, context } = await openPage(browser, app, '/');
  await tokenModeForm(page, 'sql.example.invalid');
  const submit = page.getByRole('button', { name: 'Connect', exact: true });
  assert.equal(await submit.isDisabled(), true);
  const { tab, posted } = await signInInBrowser(page, context);
  await tab.locator('#zdb-h', { hasText: 'Sign-in failed' }).waitFor({ timeout: 30_000 });
  assert.equal(posted.length, 1);
  const expected = 'Microsoft sign-in failed: AADSTS50126: Error validating credentials due to invalid username or password. ' + 'Trace ID: 0c5e2a4f-7a1b-4f4e-9d63-2b7c1e0f6a00';
  await statusLine(page).getByText(expected, { exact: true }).waitFor({ timeout: 30_000 });
  assert.equal(await page.getByLabel('Host', { exact: true }).inputValue(), 'sql.example.invalid');
  assert.equal(await submit.isDisabled(), true);
  assert.equal(new URL(page.url()).pathname, '/');
  await context.close();
});
