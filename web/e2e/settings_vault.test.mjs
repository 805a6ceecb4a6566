// External Vaults and the vault dialog against zevrindb-zsm-test, the program
// built to talk to the secrets-manager stand-in that scripts/test starts;
// screenshots for a person.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { callApi, openPage, routeMissing, startSuite } from './headless.mjs';
import { openConnectedWorkspace, openSettings, pgRequest, saveConnection, serverSettings, until } from './servers.mjs';

const { app, browser, skip } = await startSuite([['getLock'], ['listPublicVaults']], { programName: 'zevrindb-zsm-test' });
const shots = mkdtempSync(path.join(os.tmpdir(), 'zevrindb-vault-shots-'));
console.log(`Vault settings screenshots: ${shots}`);

function standIn() {
  const file = process.env.ZEVRINDB_TEST_ZSM_INFO;
  assert.ok(file, 'ZEVRINDB_TEST_ZSM_INFO must name the stand-in (scripts/test starts it)');
  const info = JSON.parse(readFileSync(file, 'utf8'));
  const control = `http://127.0.0.1:${info.control_port}`;
  return async (method, route, body) => {
    const res = await fetch(`${control}${route}`, { method, body: body === undefined ? undefined : JSON.stringify(body) });
    assert.equal(res.status, 200, `stand-in ${method} ${route}: ${await res.clone().text()}`);
    return res.json();
  };
}

const field = (type, value, label) => ({ type, value, ...(label ? { label } : {}) });

function databaseRecord(title, pg) {
  return {
    data: {
      title,
      type: 'databaseCredentials',
      fields: [
        field('host', [{ hostName: pg.HOST, port: pg.PORT }]),
        field('text', ['PostgreSQL'], 'type'),
        field('login', [pg.USER]),
        field('password', [pg.PASSWORD]),
        field('text', [pg.DB], 'database'),
      ],
    },
  };
}

// An application holding two database records, and a one-time token for it.
async function seededVault() {
  const control = standIn();
  const pg = serverSettings('PG');
  const { app_id: appId } = await control('POST', '/apps', {});
  await control('POST', `/apps/${appId}/records`, databaseRecord('Vault orders', pg));
  await control('POST', `/apps/${appId}/records`, databaseRecord('Vault billing', pg));
  const { token } = await control('POST', `/apps/${appId}/tokens`, {});
  return { appId, token };
}

test('the connect page vault card opens the vault dialog', { skip }, async () => {
  const { page, context } = await openPage(browser, app, '/');
  await page.getByTestId('connect-page').waitFor();
  await page.getByRole('button', { name: /Connect to your Zevrin Vault/ }).click();
  const dialog = page.getByTestId('vault-dialog');
  await dialog.getByRole('heading', { name: 'Connect to Zevrin Vault' }).waitFor();
  assert.equal(await page.getByTestId('settings-page').count(), 0);
  assert.equal(await dialog.getByLabel('ZSM token or base64 configuration').getAttribute('spellcheck'), 'false');
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await dialog.waitFor({ state: 'detached' });
  await context.close();
});

test('attaching a vault lists its records as Vault entries; removing it takes them away', { skip }, async (t) => {
  const { token } = await seededVault();
  const opened = await openConnectedWorkspace(browser, app, t, pgRequest());
  if (!opened) return;
  const { page, context } = opened;
  await openSettings(page, 'connections');
  await page.getByRole('tab', { name: 'External Vaults' }).click();
  await page.getByText('No Zevrin Vaults attached.').waitFor();
  await page.getByRole('button', { name: '+ Connect to Zevrin Vault' }).click();
  const dialog = page.getByTestId('vault-dialog');
  await dialog.getByLabel('Vault name').fill('Eng');
  await dialog.getByLabel('ZSM token or base64 configuration').fill(token);
  await dialog.getByRole('button', { name: 'Connect' }).click();
  await dialog.getByText('Added 2 connection profiles from "Eng".').waitFor({ timeout: 30_000 });
  await page.screenshot({ path: path.join(shots, 'vault-dialog-success.png') });
  await dialog.getByRole('button', { name: 'Done' }).click();

  const vaults = await callApi(page, 'listPublicVaults');
  assert.ok(vaults.ok, vaults.message);
  const vault = vaults.value.find((v) => v.name === 'Eng');
  const vaultRow = page.getByTestId('vault-row').filter({ hasText: 'Eng' });
  const detail = await vaultRow.locator('.zdb-muted').textContent();
  assert.ok(detail.includes(`Device ID: ${vault.device_id.slice(0, 6)}`), detail);
  assert.ok(detail.endsWith('2 records'), detail);
  assert.ok(detail.startsWith(vault.hostname || ''), detail);

  await page.getByRole('tab', { name: 'Connections' }).click();
  const vaultRows = page.getByTestId('saved-row').filter({ has: page.getByText('Vault', { exact: true }) });
  await vaultRows.first().waitFor();
  assert.equal(await vaultRows.count(), 2);
  assert.equal(await vaultRows.getByRole('button', { name: 'Edit' }).count(), 0);
  assert.equal(await vaultRows.getByRole('button', { name: 'Delete' }).count(), 0);
  assert.equal(await vaultRows.first().getByText('Vault', { exact: true }).getAttribute('title'), 'Managed by Zevrin Vault');
  await page.getByRole('tab', { name: /^Vault · 2$/ }).waitFor();
  await page.screenshot({ path: path.join(shots, 'connections-with-vault.png') });

  await page.getByRole('tab', { name: 'External Vaults' }).click();
  await vaultRow.getByRole('button', { name: 'Remove' }).click();
  const confirm = page.getByTestId('confirm-dialog');
  await confirm.getByText('Remove Zevrin Vault?').waitFor();
  await confirm.getByRole('button', { name: 'Remove' }).click();
  await page.getByText('No Zevrin Vaults attached.').waitFor({ timeout: 30_000 });
  await page.getByRole('tab', { name: 'Connections' }).click();
  await page.getByTestId('saved-connections').waitFor();
  assert.equal(await vaultRows.count(), 0);
  const listed = await callApi(page, 'listSavedConnections');
  assert.equal(
    listed.value.some((c) => c.source === 'vault'),
    false,
  );
  await context.close();
});

// Attaches a vault through the page's API; answers its id.
async function attach(page, name, token) {
  const added = await callApi(page, 'addPublicVault', name, token);
  assert.ok(added.ok, added.message);
  return added.value.vault_id;
}

test('storage: a nested-only vault cannot be chosen, the lone folder is preselected, sync reports, disconnect returns to set-up', { skip }, async (t) => {
  const control = standIn();
  const { app_id: appId } = await control('POST', '/apps', {});
  const { folder_uid: folderUid } = await control('POST', `/apps/${appId}/folders`, { name: 'Team DBs' });
  const { token } = await control('POST', `/apps/${appId}/tokens`, {});
  // A drive-type vault: the folder listing is empty, so its one folder is found
  // only through the records it holds, as a nested subfolder.
  const { app_id: driveApp } = await control('POST', '/apps', {});
  const { folder_uid: driveFolder } = await control('POST', `/apps/${driveApp}/folders`, { name: 'Drive team' });
  await control('POST', `/apps/${driveApp}/records`, { ...databaseRecord('Drive record', serverSettings('PG')), folder: driveFolder });
  await control('POST', `/apps/${driveApp}/faults`, { faults: [{ endpoint: 'get_folders', type: 'patch', set: { folders: [] }, count: 'always' }] });
  const { token: driveToken } = await control('POST', `/apps/${driveApp}/tokens`, {});

  const { page, context } = await openPage(browser, app, '/');
  t.after(() => context.close());
  await page.getByTestId('connect-page').waitFor();
  const probe = await callApi(page, 'getStorageVault');
  if (routeMissing(probe)) {
    t.skip(`the program does not serve the storage routes yet (${probe.status})`);
    return;
  }
  await attach(page, 'Drive', driveToken);
  const vaultId = await attach(page, 'Storage', token);
  for (const n of [1, 2, 3]) {
    await saveConnection(page, { name: `E2E stored ${n}`, database_type: 'sqlite', host: `/tmp/e2e-stored-${n}.db`, database: '', username: '', password: `pw-${n}` });
  }
  await openSettings(page, 'storage');
  const setup = page.getByTestId('storage-setup');
  await setup.waitFor();

  // Only a nested folder: the alert, and no way to save.
  const driveId = (await callApi(page, 'listPublicVaults')).value.find((v) => v.name === 'Drive').vault_id;
  await setup.getByLabel('Vault', { exact: true }).selectOption(driveId);
  await page.getByTestId('nested-alert').waitFor({ timeout: 30_000 });
  assert.equal(await setup.getByRole('button', { name: 'Save to Zevrin Vault' }).isDisabled(), true);

  // One usable folder: chosen for the user.
  await setup.getByLabel('Vault', { exact: true }).selectOption(vaultId);
  await until(
    async () => (await setup.getByLabel('Folder', { exact: true }).count()) === 1 && (await setup.getByLabel('Folder', { exact: true }).inputValue()) === folderUid,
    'the preselected folder',
    30_000,
  );
  await setup.getByRole('button', { name: 'Save to Zevrin Vault' }).click();
  const configured = page.getByTestId('storage-configured');
  await configured.getByText('Synced to').waitFor({ timeout: 60_000 });
  // The records go into a "ZevrinDB Storage" folder made inside the chosen one.
  await configured.getByText(/^folder UID: \S+/).waitFor();

  // A new local connection goes up with the next sync, whose report replaces the last.
  await saveConnection(page, { name: 'E2E stored late', database_type: 'sqlite', host: '/tmp/e2e-stored-late.db', database: '', username: '', password: 'pw-late' });
  const sync = page.getByTestId('sync-now');
  await sync.click();
  await page.waitForFunction(() => document.querySelector('[data-testid="sync-now"]')?.textContent === 'Sync now', undefined, { timeout: 60_000 });
  await configured.getByTestId('sync-report').waitFor();
  await page.screenshot({ path: path.join(shots, 'storage-synced.png') });

  await configured.getByRole('button', { name: 'Disconnect storage' }).click();
  const confirm = page.getByTestId('confirm-dialog');
  await confirm.getByText('Disconnect storage vault?').waitFor();
  await confirm.getByRole('button', { name: 'Disconnect' }).click();
  await setup.waitFor({ timeout: 30_000 });
  assert.equal((await callApi(page, 'getStorageVault')).value, null);
});
