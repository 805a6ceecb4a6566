// The ZevrinAI panel against zevrindb --headless, the PostgreSQL test server
// and the scripted AI peer as provider "custom": streamed answers, approval
// cards checked against the rows, dropped sockets, the hand-over from a
// failed query, and the transcript saved through the stash.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { webRoot } from './browser.mjs';
import { callApi, openPage, pageUrl, startSuite } from './headless.mjs';
import { chooseSchema, pgRequest, psql, queryEditor, typeSql, until } from './servers.mjs';

const { app, browser, skip } = await startSuite([['getLock'], ['aiProviders']]);
const shots = mkdtempSync(path.join(os.tmpdir(), 'zevrindb-ai-chat-shots-'));
console.log(`AI chat screenshots: ${shots}`);

const PEER = path.resolve(webRoot, '..', 'zevrindb-ai/tests/peers/ai_peer.py');
const TABLE = 'public.ai_e2e_items';
const OTHER_SCHEMA = 'ai_e2e_other';

// One streamed Chat Completions answer in the given pieces.
function streamed(pieces, delayMs = 0) {
  const events = pieces.map((p) => `data: ${JSON.stringify({ model: 'e2e-model', choices: [{ index: 0, delta: { content: p } }] })}\n\n`);
  events.push(`data: ${JSON.stringify({ model: 'e2e-model', choices: [], usage: { prompt_tokens: 11, completion_tokens: 7, total_tokens: 18 } })}\n\n`);
  events.push('data: [DONE]\n\n');
  return { chunks: events, chunk_delay_ms: delayMs, headers: [['content-type', 'text/event-stream']], expect: { path: '/v1/chat/completions' } };
}

const sqlReply = (sql) => streamed([`Running it:\n\`\`\`sql\n${sql}\n\`\`\``]);

// The peer in its own process; every request it saw, in order.
async function startPeer(script) {
  const child = spawn('python3', [PEER, '--script', JSON.stringify(script)], { stdio: ['ignore', 'pipe', 'inherit'] });
  const requests = [];
  const problems = [];
  const lines = createInterface({ input: child.stdout });
  const port = await new Promise((resolve, reject) => {
    child.on('exit', (code) => reject(new Error(`the AI peer exited with ${code}`)));
    lines.on('line', (line) => {
      if (line.startsWith('PORT ')) resolve(Number(line.slice(5)));
      else if (line.startsWith('REQ ')) requests.push(JSON.parse(line.slice(4)));
      else if (line.startsWith('MISMATCH ')) problems.push(line);
    });
  });
  return {
    base: `http://127.0.0.1:${port}`,
    requests,
    problems,
    stop: () => child.exitCode === null && child.kill('SIGKILL'),
  };
}

// The user's text of the request at `index`, once it came.
async function askedOf(peer, index) {
  await until(() => peer.requests.length > index, `request ${index + 1} at the AI peer`);
  const messages = JSON.parse(peer.requests[index].body).messages;
  return messages
    .filter((m) => m.role === 'user')
    .map((m) => m.content)
    .join('\n');
}

// The page signed in to PostgreSQL with the peer as the AI provider; the
// workspace opens with the AI panel open or closed.
async function openWithAi(peer, { aiOpen = true, clock = false, beforeWorkspace } = {}) {
  const { page, context, errors } = await openPage(browser, app, '/', { clock });
  await page.setViewportSize({ width: 1400, height: 900 });
  if (beforeWorkspace) await beforeWorkspace(page);
  const connected = await page.evaluate(
    (req) =>
      window.zevrindb.stores.connection
        .getState()
        .connect(req)
        .then(
          () => null,
          (e) => e.message,
        ),
    pgRequest(),
  );
  assert.equal(connected, null);
  if (peer) {
    const saved = await callApi(page, 'saveAISettings', { provider: 'custom', base_url: `${peer.base}/v1`, keyless: true, model: 'e2e-model' });
    assert.ok(saved.ok, saved.message);
    const reloaded = await callApi(page, 'reloadAI');
    assert.ok(reloaded.ok && reloaded.value.enabled === true, JSON.stringify(reloaded));
  }
  await page.evaluate((open) => window.localStorage.setItem('zevrindb_ai_open', open ? 'true' : 'false'), aiOpen);
  await page.goto(pageUrl(app, '/explorer'));
  await page.getByTestId('workspace').waitFor();
  // The stored choice opens the panel; should the workspace have come up
  // without it, its own button opens it as a user would.
  if (aiOpen) {
    const opener = page.getByTitle('Open AI panel (Ctrl+I)');
    await page.getByTestId('ai-panel').or(opener).first().waitFor();
    if (await opener.isVisible()) await opener.click();
  }
  return { page, context, errors };
}

const panel = (page) => page.getByTestId('ai-panel');
const input = (page) => panel(page).getByLabel('Message ZevrinAI');
const lastAssistant = (page) => panel(page).locator('.zdb-ai-msg-assistant').last();
const connectedDot = (page) => panel(page).locator('[data-testid="ai-status"][data-state="connected"]');

// Stops page time just ahead of its present. On a busy machine the chosen
// instant can pass before the call lands, so it is chosen again further ahead.
async function pauseSoon(page) {
  for (let margin = 50; ; margin *= 4) {
    const now = await page.evaluate(() => Date.now());
    try {
      await page.clock.pauseAt(now + margin);
      return;
    } catch (error) {
      if (!/fast-forward to the past/.test(String(error)) || margin > 10_000) throw error;
    }
  }
}

// Says what the panel showed instead, so a socket that never came up can be told apart.
async function waitConnected(page) {
  await connectedDot(page)
    .waitFor({ timeout: 60_000 })
    .catch(async (err) => {
      const state = await panel(page)
        .locator('[data-testid="ai-status"]')
        .getAttribute('data-state')
        .catch(() => 'none');
      throw new Error(`the chat socket is ${state}; the panel shows: ${await panel(page).textContent()}`, { cause: err });
    });
}

// An answer of the peer shown in the panel; a failure says what the panel
// held instead and how far the peer's script got.
async function answered(page, peer, text) {
  await panel(page)
    .getByText(text)
    .waitFor({ timeout: 30_000 })
    .catch(async (err) => {
      const last = peer.requests.at(-1);
      const lastAsked = last ? JSON.parse(last.body).messages?.at(-1)?.content?.slice(0, 200) : 'none';
      throw new Error(
        `"${text}" never showed; the peer saw ${peer.requests.length} requests (the last ending ${JSON.stringify(lastAsked)}); the panel shows: ${await panel(page).textContent()}`,
        { cause: err },
      );
    });
}

async function ask(page, text) {
  await waitConnected(page);
  await input(page).fill(text);
  await input(page).press('Enter');
}

const itemName = (id) => psql(`SELECT name FROM ${TABLE} WHERE id = ${id}`);

test('without a provider the panel shows the not-enabled view, and "Open Settings" opens the AI section', { skip }, async () => {
  const { page, context, errors } = await openWithAi(null);
  const off = panel(page).getByTestId('ai-not-enabled');
  await off.waitFor({ timeout: 30_000 });
  assert.match(await off.textContent(), /No AI provider is configured\. Open Settings to set up your provider and API key\./);
  await page.screenshot({ path: path.join(shots, 'not-enabled.png') });
  await page.getByTitle('Expand AI to full width').click();
  await panel(page).getByTitle('Restore editor').waitFor();
  assert.ok((await panel(page).boundingBox()).width > 1000);
  await page.screenshot({ path: path.join(shots, 'not-enabled-full-width.png') });
  await panel(page).getByTitle('Restore editor').click();
  await off.getByRole('button', { name: 'Open Settings' }).click();
  await page.getByTestId('settings-page').waitFor();
  assert.equal(await page.getByRole('navigation', { name: 'Settings sections' }).locator('[aria-current="page"]').textContent(), 'AI');
  assert.deepEqual(errors, []);
  await context.close();
});

test('chat on PostgreSQL: a streamed answer with a chart, then Deny, Execute and "Execute and allow writes" on an UPDATE', { skip }, async () => {
  psql(`DROP TABLE IF EXISTS ${TABLE}; CREATE TABLE ${TABLE} (id int PRIMARY KEY, name text, qty int); INSERT INTO ${TABLE} VALUES (1, 'apples', 3), (2, 'pears', 5)`);
  const chart = JSON.stringify({
    type: 'bar',
    title: 'Stock',
    data: [
      { name: 'apples', qty: 3 },
      { name: 'pears', qty: 5 },
    ],
  });
  const rename = `UPDATE ${TABLE} SET name = 'renamed' WHERE id = 1;`;
  const regrow = `UPDATE ${TABLE} SET qty = 50 WHERE id = 2;`;
  const peer = await startPeer([
    streamed(['Here are the items:\n\n```sql\nSELECT name, qty\n', 'FROM ai_e2e_items;\n```\n\nStock by item:\n\n```chart\n', `${chart}\n\`\`\`\nDone.`], 5000),
    sqlReply(rename),
    streamed(['Left it alone.']),
    sqlReply(rename),
    streamed(['Renamed.']),
    sqlReply(regrow),
    streamed(['Restocked.']),
    sqlReply(`SELECT id, name, qty FROM ${TABLE} ORDER BY id;`),
    streamed(['Two items.']),
  ]);
  const { page, context, errors } = await openWithAi(peer);
  try {
    // A plain chat answer: the pieces grow one message, the open fence waits.
    await waitConnected(page);
    await panel(page).getByLabel('Autonomous').uncheck();
    await until(async () => (await callApi(page, 'loadAISettings')).value?.autonomous_default === false, 'the stored Autonomous preference off');
    await ask(page, 'Show me the stock');
    await page.waitForFunction(() => {
      const msgs = document.querySelectorAll('[data-testid="ai-panel"] .zdb-ai-msg-assistant');
      const text = msgs[msgs.length - 1]?.textContent ?? '';
      return msgs.length === 1 && text.includes('Here are the items:') && text.includes('Generating...') && !text.includes('SELECT name');
    });
    await page.waitForFunction(() => {
      const msgs = document.querySelectorAll('[data-testid="ai-panel"] .zdb-ai-msg-assistant');
      const text = msgs[msgs.length - 1]?.textContent ?? '';
      return msgs.length === 1 && text.includes('Stock by item:') && text.includes('SELECT name') && text.includes('Generating...');
    });
    await lastAssistant(page).getByText('Done.').waitFor({ timeout: 30_000 });
    await panel(page).locator('[role="log"][aria-busy="false"]').waitFor();
    assert.equal(await lastAssistant(page).getByText('Generating...').count(), 0);
    await lastAssistant(page).locator('.recharts-surface').first().waitFor();
    assert.equal(await panel(page).locator('.zdb-ai-msg-assistant').count(), 1);
    assert.equal(JSON.parse(peer.requests[0].body).messages.at(-1).content.split('\n\n---\n')[0], 'Show me the stock');
    await page.screenshot({ path: path.join(shots, 'streamed-answer.png') });

    // The agent proposes an UPDATE: Deny leaves the row alone.
    await panel(page).getByLabel('Autonomous').check();
    await until(async () => (await callApi(page, 'loadAISettings')).value?.autonomous_default === true, 'the stored Autonomous preference on');
    await ask(page, 'Rename item 1');
    const card = panel(page).getByTestId('ai-confirm-card');
    await card.waitFor({ timeout: 30_000 });
    assert.equal(await card.getByRole('alert').textContent(), 'Confirm Data-Altering Query');
    assert.match(await card.getByRole('region', { name: 'Query awaiting approval' }).textContent(), /SET name = 'renamed' WHERE id = 1/);
    await page.screenshot({ path: path.join(shots, 'approval-card.png') });
    await card.getByRole('button', { name: 'Deny', exact: true }).click();
    await answered(page, peer, 'Left it alone.');
    await panel(page).getByText('Denied — query was not executed.').waitFor();
    assert.equal(itemName(1), 'apples');

    // Execute runs it.
    await ask(page, 'Rename item 1 after all');
    await card.waitFor({ timeout: 30_000 });
    await card.getByRole('button', { name: 'Execute', exact: true }).click();
    await answered(page, peer, 'Renamed.');
    await panel(page)
      .getByText(/^1 row\(s\) affected in \d+ms$/)
      .first()
      .waitFor();
    assert.equal(itemName(1), 'renamed');

    // Writes allowed for the panel, after asking.
    await ask(page, 'Restock the pears');
    await card.waitFor({ timeout: 30_000 });
    await card.getByRole('button', { name: 'Execute and allow writes' }).click();
    const dialog = page.getByTestId('confirm-dialog');
    await dialog.getByText('Allow ZevrinAI writes?').waitFor();
    await page.screenshot({ path: path.join(shots, 'allow-writes-dialog.png') });
    await dialog.getByRole('button', { name: 'Allow and execute' }).click();
    await panel(page).getByText('AI writes allowed in this panel').waitFor({ timeout: 30_000 });
    await answered(page, peer, 'Restocked.');
    await page.screenshot({ path: path.join(shots, 'writes-allowed.png') });
    assert.equal(psql(`SELECT qty FROM ${TABLE} WHERE id = 2`), '50');
    await panel(page).getByRole('button', { name: 'Turn off AI panel write approval' }).click();
    await panel(page).getByText('Write operations require your approval.').waitFor();

    // A read runs without asking and comes back as a result card on the grid.
    await ask(page, 'List the items');
    await answered(page, peer, 'Two items.');
    const result = panel(page).getByTestId('ai-result-card');
    assert.match(await result.locator('.zdb-ai-footer').textContent(), /^2 row\(s\) · \d+ms$/);
    await result.getByText('renamed').waitFor();
    await page.screenshot({ path: path.join(shots, 'result-card.png') });
    assert.equal(peer.requests.length, 9);
    assert.deepEqual(peer.problems, []);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    peer.stop();
  }
});

test('"Ask ZevrinAI" on a failed query reaches the peer; the transcript downloads as HTML; another schema empties the chat', { skip }, async () => {
  psql(`CREATE SCHEMA IF NOT EXISTS ${OTHER_SCHEMA}`);
  const peer = await startPeer([streamed(['The table ', 'does not exist; <script>alert(1)</script> check its name.']), streamed(['It names a missing table.'])]);
  const { page, context, errors } = await openWithAi(peer, { aiOpen: false });
  try {
    await page.locator('[aria-label="Workspace"]').getByRole('tab', { name: 'Query' }).click();
    await typeSql(page, 'SELECT * FROM ai_e2e_missing_table');
    await queryEditor(page).press('Control+Enter');
    await page.getByRole('button', { name: 'Ask ZevrinAI' }).click();
    await panel(page).waitFor();
    const asked = await askedOf(peer, 0);
    assert.match(asked, /^Help me fix this SQL error: .*ai_e2e_missing_table/s);
    assert.equal(JSON.parse(peer.requests[0].body).messages.length >= 1, true);
    await panel(page).getByText('check its name.').waitFor({ timeout: 30_000 });
    assert.equal(await panel(page).locator('script').count(), 0);

    // A typed question with "why" carries the editor's text and the error; the
    // last executed SQL is the editor's, so it is not repeated.
    await ask(page, 'Why did it fail?');
    await panel(page).getByText('It names a missing table.').waitFor({ timeout: 30_000 });
    const why = JSON.parse(peer.requests[1].body)
      .messages.filter((m) => m.role === 'user')
      .at(-1).content;
    assert.match(why, /^Why did it fail\?\n\n---\n/);
    assert.match(why, /\[Current SQL in editor\]\nSELECT \* FROM ai_e2e_missing_table/);
    assert.match(why, /\[Query error\]\n.*ai_e2e_missing_table/);
    assert.doesNotMatch(why, /\[Last executed SQL\]/);

    // A refused save says why, and Escape puts the notice away.
    await page.route('**/api/download', (route) => route.fulfill({ status: 500, contentType: 'application/json', body: '{}' }), { times: 1 });
    await panel(page).getByTitle('Save conversation as HTML').click();
    const refused = panel(page).getByText("Couldn't save the transcript: Download request failed (500)");
    await refused.waitFor();
    await page.keyboard.press('Escape');
    await refused.waitFor({ state: 'detached' });

    const [download] = await Promise.all([page.waitForEvent('download'), panel(page).getByTitle('Save conversation as HTML').click()]);
    assert.match(download.suggestedFilename(), /^zevrinai-chat-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.html$/);
    const html = readFileSync(await download.path(), 'utf8');
    assert.match(html, /^<!DOCTYPE html>/i);
    assert.match(html, /Help me fix this SQL error/);
    assert.match(html, /check its name\./);
    assert.doesNotMatch(html, /<script/i);

    await chooseSchema(page, OTHER_SCHEMA);
    await panel(page).getByText('ZevrinAI Active').waitFor();
    assert.equal(await panel(page).locator('.zdb-ai-msg').count(), 0);
    // The stored schema would follow the next tests' pages.
    await chooseSchema(page, 'public');
    assert.deepEqual(peer.problems, []);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    peer.stop();
  }
});

test('two drops in a row show one "Connection lost. Reconnecting..." and a pending card is denied', { skip }, async () => {
  psql(`DROP TABLE IF EXISTS ${TABLE}; CREATE TABLE ${TABLE} (id int PRIMARY KEY, name text, qty int); INSERT INTO ${TABLE} VALUES (1, 'apples', 3)`);
  const peer = await startPeer([sqlReply(`DELETE FROM ${TABLE} WHERE id = 1;`)]);
  const live = [];
  let refuse = 0;
  const { page, context, errors } = await openWithAi(peer, {
    clock: true,
    beforeWorkspace: (p) =>
      p.routeWebSocket(/\/api\/ws\/ai-chat/, (ws) => {
        if (refuse > 0) {
          refuse -= 1;
          ws.close();
          return;
        }
        ws.connectToServer();
        live.push(ws);
      }),
  });
  try {
    await waitConnected(page);
    await panel(page).getByLabel('Autonomous').check();
    await ask(page, 'Delete item 1');
    const card = panel(page).getByTestId('ai-confirm-card');
    await card.waitFor({ timeout: 30_000 });
    const lost = panel(page).getByText('Connection lost. Reconnecting...');

    // From here on, page time moves only when the test says so.
    await pauseSoon(page);
    refuse = 1;
    await live.at(-1).close();
    await lost.waitFor();
    await panel(page).locator('[data-testid="ai-status"][data-state="reconnecting"]').waitFor();
    // The first retry after a second is refused as well.
    await page.clock.runFor(1000);
    await until(() => refuse === 0, 'the refused retry');
    await panel(page).locator('[data-testid="ai-status"][data-state="reconnecting"]').waitFor();
    assert.equal(await lost.count(), 1);
    await page.clock.runFor(2000);
    await panel(page).getByText('Reconnected to AI assistant.').waitFor({ timeout: 30_000 });
    assert.equal(await lost.count(), 0);
    await panel(page).getByText('Denied — query was not executed.').waitFor();
    await connectedDot(page).waitFor();
    await page.screenshot({ path: path.join(shots, 'reconnected.png') });
    assert.equal(itemName(1), 'apples');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    peer.stop();
  }
});
