// The real program against the secrets-manager stand-in (zevrindb-zsm-test):
// from Chromium on the page it serves, a vault is attached with a one-time
// token, its database record lists after nothing local, and connecting it
// opens a PostgreSQL session with the vault's password.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser } from '../../../web/e2e/browser.mjs';
import { startHeadless } from './headless_program.mjs';

const BRIDGE = '/api/desktop/bridge/mint_ui_approval_token';

function need(name) {
  assert.ok(process.env[name], `${name} must be set (scripts/test starts the servers)`);
  return process.env[name];
}

let program;
let browser;
let home;
let readLog = () => '';
let address;
let control;

async function controlCall(method, route, body) {
  const res = await fetch(`${control}${route}`, { method, body: body === undefined ? undefined : JSON.stringify(body) });
  assert.equal(res.status, 200, `stand-in control ${method} ${route}`);
  return res.json();
}

const field = (type, value, label) => ({ type, value, ...(label ? { label } : {}) });

before(async () => {
  const info = JSON.parse(readFileSync(need('ZEVRINDB_TEST_ZSM_INFO'), 'utf8'));
  control = `http://127.0.0.1:${info.control_port}`;
  assert.ok(process.env.ZEVRINDB_ZSM_PROGRAM, 'ZEVRINDB_ZSM_PROGRAM names the zevrindb-zsm-test program');
  const started = await startHeadless(process.env.ZEVRINDB_ZSM_PROGRAM, { ZEVRINDB_KEYCHAIN: 'file', ZEVRINDB_OWNER_PROMPT: 'allow' });
  ({ program, home } = started);
  readLog = started.log;
  const line = started.line;
  address = line;
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  if (program && program.exitCode === null && program.signalCode === null) {
    program.kill('SIGTERM');
    await once(program, 'exit');
  }
  if (home) rmSync(home, { recursive: true, force: true });
});

test('a vault attached from the page lists and connects its database record', async () => {
  const password = need('ZEVRINDB_TEST_PG_PASSWORD');
  const { app_id: app } = await controlCall('POST', '/apps', {});
  const { record_uid: uid } = await controlCall('POST', `/apps/${app}/records`, {
    data: {
      title: 'Vault PostgreSQL',
      type: 'databaseCredentials',
      fields: [
        field('host', [{ hostName: need('ZEVRINDB_TEST_PG_HOST'), port: need('ZEVRINDB_TEST_PG_PORT') }]),
        field('text', ['PostgreSQL'], 'type'),
        field('login', [need('ZEVRINDB_TEST_PG_USER')]),
        field('password', [password]),
        field('text', [need('ZEVRINDB_TEST_PG_DB')], 'database'),
      ],
    },
  });
  const { token } = await controlCall('POST', `/apps/${app}/tokens`, {});

  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(address);
  await page.waitForFunction(() => window.zevrindb !== undefined);
  const outcome = await page.evaluate(async ([bridge, oneTimeToken]) => {
    const key = sessionStorage.getItem('zevrindb.launchKey');
    const approval = async () =>
      (await (await fetch(bridge, { method: 'POST', headers: { 'X-ZevrinDB-Launch-Key': key } })).json()).data;
    const call = async (method, url, body) => {
      const headers = { 'X-ZevrinDB-UI-Approval': await approval() };
      if (body !== undefined) headers['Content-Type'] = 'application/json';
      const res = await fetch(url, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
      return { status: res.status, body: await res.json() };
    };
    const attached = await call('POST', '/api/zevrin-vault-public', { name: 'Team vault', token: ` ${oneTimeToken} ` });
    const listed = await call('GET', '/api/connections/saved-public');
    const id = listed.body.data?.[0]?.id;
    const connected = await call('POST', `/api/connections/saved-public/${encodeURIComponent(id)}/connect`);
    return { attached, listed, connected };
  }, [BRIDGE, token]);

  assert.equal(outcome.attached.status, 200, JSON.stringify(outcome.attached.body));
  const vault = outcome.attached.body.data;
  assert.equal(vault.name, 'Team vault');
  assert.ok(vault.created_at.endsWith('+00:00'));
  assert.equal(outcome.listed.status, 200);
  assert.equal(outcome.listed.body.data.length, 1);
  const listed = outcome.listed.body.data[0];
  assert.equal(listed.id, `vault:${vault.vault_id}:${uid}`);
  assert.equal(listed.source, 'vault');
  assert.equal(listed.has_password, true);
  assert.equal(outcome.connected.status, 200, JSON.stringify(outcome.connected.body));
  assert.ok(outcome.connected.body.data.connection_id.startsWith('c_'));
  assert.ok(!readLog().includes(password), 'the vault password reached the log');
  assert.ok(!readLog().includes(token.split(':')[1]), 'the one-time token reached the log');

  if (process.env.ZEVRINDB_SCREENSHOT_DIR) {
    await page.goto(address.replace(/#.*$/, ''));
    await page.waitForTimeout(1500);
    await page.screenshot({ path: path.join(process.env.ZEVRINDB_SCREENSHOT_DIR, 'zsm-connect-page.png') });
  }
  await page.close();
});
