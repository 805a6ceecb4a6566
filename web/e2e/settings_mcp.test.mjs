// The MCP section, the pairing consent dialog and the activity-full alert
// against zevrindb --headless, with the real zevrindb-mcp sidecar driven by
// the official MCP client asking to pair; screenshots for a person.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { closeSync, copyFileSync, mkdirSync, mkdtempSync, openSync, rmSync, writeSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { callApi, findProgram, startHeadless, startSuite } from './headless.mjs';
import { openConnectedWorkspace, openSettings, pgRequest, serverSettings, until } from './servers.mjs';

const sidecarProgram = findProgram('zevrindb-mcp');
if (!sidecarProgram) throw new Error('zevrindb-mcp was not built: build the debug preset (scripts/build debug zevrindb-mcp)');
// The sidecar's own end-to-end helpers drive it with the official MCP client;
// scripts/bootstrap installs their package-lock with npm ci.
process.env.ZEVRINDB_MCP_PROGRAM ??= sidecarProgram;
const { sdkClient } = await import('../../zevrindb-mcp/tests/e2e/program.mjs');

const { app, browser, skip } = await startSuite([['getLock'], ['loadMcpSettings']]);
const shots = mkdtempSync(path.join(os.tmpdir(), 'zevrindb-mcp-shots-'));
console.log(`MCP screenshots: ${shots}`);

const FINGERPRINT = /ZevrinDB pairing fingerprint: ([0-9A-F]{4}(?:-[0-9A-F]{4}){3})\n/;
// Above the server's two-minute pairing expiry.
const LONG = { timeout: 240_000 };

// The MCP client on a sidecar whose data folder is `dataDir` (the desktop's
// discovery file copied there when it is not the desktop's own); the key
// store follows the desktop's choice in that file.
const sidecar = (t, name, dataDir) => sdkClient(t, app.home, name, { ZEVRINDB_DATA_DIR: dataDir });

// Fake time moves only here: each step fires the due polls, then waits for
// their answers to show.
async function tickUntil(page, check, what, seconds = 60, step = 3_000) {
  const deadline = Date.now() + seconds * 1000;
  while (!(await check())) {
    if (Date.now() > deadline) throw new Error(`${what} never held`);
    await page.clock.runFor(step);
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
}

const MARKUP_NAME = '<b>E2E</b> Agent';

test('pairing: consent dialog, the 500 ms guard, approval, expiry, guardrails and revocation', { skip, timeout: 600_000 }, async (t) => {
  const opened = await openConnectedWorkspace(browser, app, t, pgRequest(), { clock: true });
  if (!opened) return;
  const { page, context } = opened;
  t.after(() => context.close());
  const bridgeNames = [];
  const responds = [];
  // The headless bridge route serves two commands; the page sends no other.
  const unservedBridge = [];
  const consoleErrors = [];
  page.on('console', (m) => m.type() === 'error' && consoleErrors.push(`${m.text()} ${m.location()?.url ?? ''}`));
  page.on('request', (r) => {
    const bridge = /\/api\/desktop\/bridge\/([^/?]+)/.exec(r.url());
    if (bridge && !['mint_ui_approval_token', 'mcp_notify_pairing_request'].includes(bridge[1])) unservedBridge.push(bridge[1]);
    if (r.url().endsWith('/api/desktop/bridge/mcp_notify_pairing_request')) bridgeNames.push(JSON.parse(r.postData()).clientName);
    if (/\/api\/mcp\/pair\/[^/]+\/respond$/.test(r.url())) responds.push(JSON.parse(r.postData()));
  });

  // Three saved connections: the PostgreSQL test server and two SQLite files.
  const pg = serverSettings('PG');
  const files = mkdtempSync(path.join(os.tmpdir(), 'zevrindb-mcp-sqlite-'));
  t.after(() => rmSync(files, { recursive: true, force: true }));
  const save = async (body) => {
    const saved = await callApi(page, 'saveSavedConnection', body);
    assert.ok(saved.ok, saved.message);
    return saved.value?.id ?? saved.value?.connection?.id;
  };
  const pgId = await save({ name: 'MCP Postgres', database_type: 'postgres', host: pg.HOST, port: Number(pg.PORT), database: pg.DB, username: pg.USER, password: pg.PASSWORD });
  for (const file of ['one', 'two']) {
    closeSync(openSync(path.join(files, `${file}.db`), 'w'));
    await save({ name: `MCP SQLite ${file}`, database_type: 'sqlite', host: path.join(files, `${file}.db`), database: '', username: '' });
  }
  assert.ok(pgId, 'the saved PostgreSQL connection has no id');

  await openSettings(page, 'mcp');
  const settings = page.getByTestId('settings-page');
  await settings.getByRole('switch', { name: 'Enable MCP access' }).click();
  await settings.getByRole('heading', { name: 'Connection allowlist' }).waitFor();

  // Select all on a filtered list adds only the shown rows; Undo restores.
  const count = settings.getByTestId('mcp-granted-count');
  await settings.getByLabel('Search connections').fill('sqlite');
  await until(async () => (await settings.getByTestId('mcp-allowlist-row').count()) === 2, 'the filtered allowlist');
  await settings.getByRole('button', { name: 'Select all', exact: true }).click();
  await until(async () => (await count.textContent()) === 'MCP access granted to 2 of 3 connections', 'two granted');
  await settings.getByRole('button', { name: 'Undo' }).click();
  await until(async () => (await count.textContent()) === 'MCP access granted to 0 of 3 connections', 'the undone selection');
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Select all');
  await settings.getByLabel('Search connections').fill('');
  await settings.getByTestId('mcp-allowlist-row').filter({ hasText: 'MCP Postgres' }).getByRole('checkbox').click();
  await until(async () => (await count.textContent()) === 'MCP access granted to 1 of 3 connections', 'PostgreSQL granted');
  const stored = await callApi(page, 'loadMcpSettings');
  assert.deepEqual(stored.value.connection_allowlist, [pgId]);
  await settings.getByRole('heading', { name: 'Connect an MCP client' }).scrollIntoViewIfNeeded();
  await page.screenshot({ path: path.join(shots, 'mcp-section-install.png') });
  // The program's data folder is not the default one: the text to paste says so.
  const setup = settings.getByLabel('Setup instructions');
  await setup.scrollIntoViewIfNeeded();
  assert.match(await setup.textContent(), new RegExp(`\nEnvironment: ZEVRINDB_DATA_DIR=${path.join(app.home, 'data')}\n`));
  await page.screenshot({ path: path.join(shots, 'mcp-setup-text.png') });
  await settings.getByTestId('mcp-granted-count').scrollIntoViewIfNeeded();
  await page.screenshot({ path: path.join(shots, 'mcp-section-allowlist.png') });

  // From here the page's clock moves only when the test says so.
  await page.clock.pauseAt(Date.now() + 5_000);

  const first = await sidecar(t, MARKUP_NAME, path.join(app.home, 'data'));
  const firstCall = first.client.callTool({ name: 'list_connections' }, undefined, LONG);
  await until(async () => FINGERPRINT.test(first.stderr()), 'the printed fingerprint');
  const fingerprint = FINGERPRINT.exec(first.stderr())[1];
  const dialog = page.getByTestId('pairing-dialog');
  // Ticks shorter than the 500 ms guard: a dialog that opens in the middle of
  // a tick (the request's answer arrives in real time) still has it up after.
  await tickUntil(page, () => dialog.isVisible(), 'the pairing dialog', 60, 250);

  assert.equal(await dialog.getByTestId('pairing-client-name').textContent(), MARKUP_NAME);
  assert.match(await dialog.textContent(), / \(v1\.0\.0\) is asking to pair with ZevrinDB\./);
  assert.equal(await dialog.getByTestId('pairing-fingerprint').textContent(), fingerprint);
  assert.match(await dialog.textContent(), /Connections: MCP Postgres/);
  assert.match(await dialog.textContent(), /Tools: Schema, Query, Performance/);
  await until(async () => bridgeNames.length === 1, 'the desktop notification');
  assert.deepEqual(bridgeNames, [MARKUP_NAME]);
  assert.deepEqual(unservedBridge, []);
  assert.deepEqual(consoleErrors, []);
  await page.screenshot({ path: path.join(shots, 'pairing-dialog.png') });

  // Within the first 500 ms Approve does nothing.
  const approve = dialog.getByRole('button', { name: 'Approve' });
  await approve.click();
  assert.equal(await approve.textContent(), 'Approve');
  assert.equal(await dialog.isVisible(), true);
  assert.deepEqual(responds, []);

  await page.clock.runFor(500);
  await approve.click();
  await dialog.waitFor({ state: 'detached' });
  await firstCall;
  assert.deepEqual(responds, [{ approve: true }]);
  const announcer = page.getByTestId('pairing-announcer');
  assert.equal(await announcer.textContent(), `Pairing with ${MARKUP_NAME} approved.`);
  const clientRow = settings.getByTestId('mcp-client-row').filter({ hasText: MARKUP_NAME });
  await until(async () => /Active/.test((await clientRow.textContent()) ?? ''), 'the client listed as Active');
  await until(async () => (await settings.getByTestId('mcp-activity-table').textContent())?.includes('Pairing approved'), 'the approval in the activity');

  // "Last seen" follows the client's calls, not only its pairing; the list
  // shows the server's time once it reloads.
  const seen = async () => (await callApi(page, 'listMcpClients')).value.clients[0];
  const atPairing = await seen();
  await first.client.callTool({ name: 'list_connections' }, undefined, LONG);
  const afterCall = await seen();
  assert.ok(Date.parse(afterCall.last_seen) > Date.parse(atPairing.last_seen), `last seen ${afterCall.last_seen} after pairing at ${atPairing.last_seen}`);
  assert.equal(afterCall.created, atPairing.created);
  await page.evaluate(() => window.dispatchEvent(new Event('zevrindb-mcp-clients-changed')));
  const shownSeen = await page.evaluate((stamp) => new Date(stamp).toLocaleString(), afterCall.last_seen);
  await until(async () => (await clientRow.locator('td').nth(2).textContent()) === shownSeen, 'the new last-seen time in the list');

  // At 1280x720 the row keeps the name whole on one line and the fingerprint on one line.
  await page.setViewportSize({ width: 1280, height: 720 });
  // The settings page's scrolling body never scrolls sideways.
  const fitsSideways = async (when) => {
    const body = await settings.locator(':scope > .zdb-dialog-body').evaluate((el) => ({ scroll: el.scrollWidth, client: el.clientWidth }));
    assert.ok(body.scroll <= body.client, `${when}, the settings page scrolls sideways: ${body.scroll} px wide in ${body.client} px`);
  };
  await settings.getByTestId('mcp-clients').scrollIntoViewIfNeeded();
  // An inline element has one box per line it takes.
  const lines = await clientRow
    .locator('td')
    .first()
    .evaluate((cell) => ({ name: cell.querySelector('strong').getClientRects().length, fingerprint: cell.querySelector('small').getClientRects().length }));
  await page.screenshot({ path: path.join(shots, 'mcp-clients-1280x720.png') });
  assert.deepEqual(lines, { name: 1, fingerprint: 1 });
  await fitsSideways('with an active client');
  // The data folder the README points to is on the page.
  assert.equal(await settings.getByTestId('mcp-data-dir').locator('code').textContent(), path.join(app.home, 'data'));

  // A second client (another key, so another request) left alone expires.
  const otherData = mkdtempSync(path.join(os.tmpdir(), 'zevrindb-mcp-other-'));
  t.after(() => rmSync(otherData, { recursive: true, force: true }));
  mkdirSync(path.join(otherData, 'mcp'), { recursive: true });
  copyFileSync(path.join(app.home, 'data', 'mcp', 'endpoint.json'), path.join(otherData, 'mcp', 'endpoint.json'));
  const second = await sidecar(t, 'Second Agent', otherData);
  const secondCall = second.client.callTool({ name: 'list_connections' }, undefined, LONG).then(
    (result) => result,
    (err) => ({ failed: err }),
  );
  await tickUntil(page, async () => (await dialog.isVisible()) && (await dialog.textContent()).includes('Second Agent'), 'the second request');
  await tickUntil(page, async () => (await announcer.textContent()) === 'Pairing request from Second Agent expired and was denied automatically.', 'the expiry announcement', 240);
  assert.equal(await dialog.count(), 0);
  assert.deepEqual(responds, [{ approve: true }], 'the expired request was answered from the page');
  const secondResult = await secondCall;
  assert.ok(secondResult.failed || secondResult.isError, `the second client was let in: ${JSON.stringify(secondResult)}`);

  // With "perf" off globally the guardrails cannot turn it on for the client.
  await settings.getByRole('switch', { name: 'Performance monitoring (snapshot, process list)' }).click();
  await until(async () => !(await settings.getByRole('switch', { name: 'Performance monitoring (snapshot, process list)' }).isChecked()), 'perf off');
  await settings.getByRole('button', { name: `Guardrails for ${MARKUP_NAME}` }).click();
  const guardrails = page.getByTestId('guardrails-dialog');
  const perf = guardrails.getByRole('checkbox', { name: 'Performance monitoring (snapshot, process list)' });
  assert.equal(await perf.isDisabled(), true);
  assert.equal(await perf.isChecked(), false);
  await guardrails.getByRole('checkbox', { name: 'Read-only SQL queries' }).uncheck();
  assert.match(await guardrails.getByTestId('guardrails-effective').textContent(), /Connections: MCP Postgres.*Tool groups: Schema.*Default rows: 50/);
  await page.screenshot({ path: path.join(shots, 'guardrails-dialog.png') });
  await guardrails.getByRole('button', { name: 'Save guardrails' }).click();
  await guardrails.waitFor({ state: 'detached' });
  const clients = await callApi(page, 'listMcpClients');
  const [paired] = clients.value.clients;
  const afterSave = await callApi(page, 'loadMcpSettings');
  assert.deepEqual(afterSave.value.client_overrides[paired.client_id].tool_groups, { query: false });
  await clientRow.locator('.zdb-badge', { hasText: 'Guardrails' }).waitFor();
  await fitsSideways('with the Guardrails badge');
  await page.screenshot({ path: path.join(shots, 'mcp-clients-guardrails-1280x720.png') });

  // Revoking asks first.
  await settings.getByRole('button', { name: `Revoke ${MARKUP_NAME}` }).click();
  const confirm = page.getByTestId('confirm-dialog');
  assert.equal(await confirm.getByRole('heading').textContent(), 'Revoke MCP client?');
  assert.match(await confirm.textContent(), /"<b>E2E<\/b> Agent" immediately loses access and must be re-approved to connect again\./);
  await confirm.getByRole('button', { name: 'Revoke', exact: true }).click();
  await until(async () => /Revoked/.test((await clientRow.textContent()) ?? ''), 'the client listed as Revoked');
  await settings.getByText('Revoked clients stay listed so a returning client is refused instead of re-prompting an approval.').waitFor();
  assert.equal((await callApi(page, 'listMcpClients')).value.clients[0].revoked, true);
  await settings.getByTestId('mcp-clients').scrollIntoViewIfNeeded();
  await page.screenshot({ path: path.join(shots, 'mcp-section-clients.png') });
});

// An activity log of `bytes` (whole lines of 10 KiB) in the data folder of `home`.
function seedActivity(home, bytes) {
  const dir = path.join(home, 'data');
  mkdirSync(dir, { recursive: true });
  const head = `{"timestamp":"${new Date().toISOString()}","session_id":"system","action":"mcp_denied","details":"`;
  const tail = '","duration_ms":0,"success":false,"mcp":{}}';
  const line = head + 'x'.repeat(10_240 - head.length - tail.length - 1) + tail + '\n';
  const fd = openSync(path.join(dir, 'mcp-activity.jsonl'), 'w');
  for (let written = 0; written < bytes; written += line.length) writeSync(fd, line);
  closeSync(fd);
}

test('activity above the limit: the alert opens once and a smaller limit is refused with the size', { skip, timeout: 300_000 }, async (t) => {
  const home = mkdtempSync(path.join(os.tmpdir(), 'zevrindb-mcp-full-'));
  t.after(() => rmSync(home, { recursive: true, force: true }));
  seedActivity(home, 5_172 * 10_240); // 50.5 MB, over the default 50 MB limit
  const full = await startHeadless({ home });
  assert.equal(full.skip, undefined, full.skip);
  t.after(() => full.stop());

  const opened = await openConnectedWorkspace(browser, full, t, pgRequest());
  if (!opened) return;
  const { page, context } = opened;
  t.after(() => context.close());
  const alert = page.getByTestId('mcp-activity-alert');
  await alert.waitFor();
  // Counts the alert's openings from here on.
  await page.evaluate(() => {
    window.__alertOpens = 0;
    new MutationObserver((records) => {
      for (const r of records) {
        for (const node of r.addedNodes) {
          if (node instanceof Element && node.querySelector('[data-testid="mcp-activity-alert"]')) window.__alertOpens += 1;
        }
      }
    }).observe(document.body, { childList: true });
  });

  assert.match(
    await alert.textContent(),
    /MCP activity has reached its 50 MB size limit, so ZevrinDB is blocking AI agent tool calls\. Clear the activity history, or choose a larger limit in Settings → MCP, to resume\./,
  );
  await page.screenshot({ path: path.join(shots, 'activity-full-alert.png') });
  await alert.getByRole('button', { name: 'Open MCP settings' }).click();
  await alert.waitFor({ state: 'detached' });
  const settings = page.getByTestId('settings-page');
  const usage = settings.getByTestId('mcp-activity-usage');
  await until(async () => (await usage.count()) === 1 && (await usage.textContent()) === 'Using 50.5 of 50 MB', 'the usage line');

  // Lowering the limit below the size is refused; 50 MB stays selected.
  const size = settings.getByLabel('Maximum activity size');
  const statusChecked = page.waitForResponse((r) => r.url().endsWith('/api/mcp/activity/status'));
  await size.selectOption('10');
  await settings.getByText("Can't set the limit to 10 MB: MCP activity is already 50.5 MB. Clear activity first, or choose a larger limit.").waitFor();
  await statusChecked;
  assert.equal(await size.inputValue(), '50');
  assert.equal((await callApi(page, 'loadMcpSettings')).value.activity_max_size_mb, 50);
  await page.screenshot({ path: path.join(shots, 'mcp-section-activity-limit.png') });

  // Still full: a fresh status check does not open the alert again.
  const checkedAgain = page.waitForResponse((r) => r.url().endsWith('/api/mcp/activity/status'));
  await page.evaluate(() => window.dispatchEvent(new Event('zevrindb-mcp-activity-changed')));
  await checkedAgain;
  await settings.getByRole('button', { name: 'Refresh' }).click();
  await page.waitForResponse((r) => r.url().endsWith('/api/mcp/activity/status'));
  assert.equal(await page.evaluate(() => window.__alertOpens), 0, 'the alert opened again');
  assert.equal(await alert.count(), 0);
});
