// The AI settings section against zevrindb --headless with the scripted AI
// peer as the "custom" provider: discovery, Save & Activate, the connection
// test, the reveal on Playwright's clock, a new base URL and Disable AI; the
// typed key never reaches browser storage or the console.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdtempSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { webRoot } from './browser.mjs';
import { callApi, openPage, startSuite } from './headless.mjs';
import { openSettings, until } from './servers.mjs';

const { app, browser, skip } = await startSuite([['getLock'], ['loadPublicAISettings'], ['aiProviders']]);
const shots = mkdtempSync(path.join(os.tmpdir(), 'zevrindb-ai-settings-shots-'));
console.log(`AI settings screenshots: ${shots}`);

const KEY = 'sk-e2e-7f3a9c1d5b2e8046-secret';
const peerProgram = path.resolve(webRoot, '..', 'zevrindb-ai', 'tests', 'peers', 'ai_peer.py');

const models = (ids) => ({ expect: { method: 'GET', path: '/v1/models' }, body: JSON.stringify({ object: 'list', data: ids.map((id) => ({ id, object: 'model' })) }) });
const chat = (content, model) => ({
  expect: { method: 'POST', path: '/v1/chat/completions' },
  body: JSON.stringify({
    id: 'c1',
    model,
    choices: [{ index: 0, message: { role: 'assistant', content }, finish_reason: 'stop' }],
    usage: { prompt_tokens: 3, completion_tokens: 1, total_tokens: 4 },
  }),
});

// The scripted peer on a loopback port of its own choosing; `requests` fills
// as it is asked, `mismatches` names any request out of script.
async function startPeer(script) {
  const child = spawn('python3', [peerProgram, '--script', JSON.stringify(script)], { stdio: ['ignore', 'pipe', 'inherit'] });
  const requests = [];
  const mismatches = [];
  const lines = createInterface({ input: child.stdout });
  const port = await new Promise((resolve, reject) => {
    child.on('exit', (code) => reject(new Error(`the AI peer exited with status ${code}`)));
    lines.on('line', (line) => {
      if (line.startsWith('PORT ')) resolve(Number(line.slice(5)));
      else if (line.startsWith('REQ ')) requests.push(JSON.parse(line.slice(4)));
      else if (line.startsWith('MISMATCH ')) mismatches.push(line);
    });
  });
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      await once(child, 'exit').catch(() => undefined);
    }
  };
  return { base: `http://127.0.0.1:${port}/v1`, requests, mismatches, stop };
}

// Everything the page keeps: both storages, IndexedDB, cookies and the address.
async function browserKept(page) {
  return page.evaluate(async () => {
    const parts = [location.href, document.cookie];
    for (const store of [localStorage, sessionStorage]) {
      for (let i = 0; i < store.length; i++) parts.push(store.key(i), store.getItem(store.key(i)));
    }
    const databases = indexedDB.databases ? await indexedDB.databases() : [];
    parts.push(JSON.stringify(databases));
    return parts.join('\n');
  });
}

test('AI settings: a custom provider from discovery to Disable AI, the key never kept by the browser', { skip }, async (t) => {
  const peer = await startPeer([
    models(['peer-model-a', 'peer-model-b']), // the base URL typed
    models(['peer-model-a', 'peer-model-b']), // the key typed
    models(['peer-model-a', 'peer-model-b']), // the form rebuilt after the save
    chat('OK', 'peer-model-a'),
    { expect: { method: 'POST', path: '/v1/chat/completions' }, status: 401, body: JSON.stringify({ error: { message: 'Incorrect API key provided' } }) },
  ]);
  const elsewhere = await startPeer([models(['other-model'])]);
  t.after(async () => {
    await peer.stop();
    await elsewhere.stop();
  });

  const { page, context, errors } = await openPage(browser, app, '/', { clock: true });
  t.after(() => context.close());
  const consoleText = [];
  page.on('console', (message) => consoleText.push(message.text()));
  await page.getByTestId('connect-page').waitFor();
  await openSettings(page, 'ai');
  const section = page.getByTestId('ai-section');
  await section.getByText('Configure an AI provider for AI-assisted features.', { exact: false }).waitFor();

  // A key typed for one provider does not follow to the next.
  const chooseProvider = async (name) => {
    await section.getByRole('combobox', { name: 'Provider' }).click();
    await page.getByRole('option', { name, exact: true }).click();
  };
  await chooseProvider('OpenAI');
  await section.getByLabel('API Key', { exact: true }).fill(KEY);
  await chooseProvider('Custom (OpenAI-compatible)');
  assert.equal(await section.getByLabel('API Key', { exact: true }).inputValue(), '');

  // Typing the address fills the model suggestions.
  await section.getByLabel('Base URL').fill(peer.base);
  const model = section.getByRole('combobox', { name: 'Model' });
  await until(async () => (await model.inputValue()) === 'peer-model-a', 'the first discovered model chosen');
  assert.equal(peer.requests[0].headers.authorization, undefined);
  await model.click();
  assert.deepEqual(await page.getByRole('listbox', { name: 'Model' }).getByRole('option').allTextContents(), ['peer-model-a', 'peer-model-b']);
  await page.keyboard.press('Escape');

  const keyField = section.getByLabel('API Key', { exact: true });
  assert.deepEqual(await keyField.evaluate((el) => [el.type, el.autocomplete, el.spellcheck]), ['password', 'off', false]);
  await keyField.fill(KEY);
  await until(() => peer.requests.length === 2, 'discovery with the typed key');
  assert.equal(peer.requests[1].headers.authorization, `Bearer ${KEY}`);

  await section.getByRole('button', { name: 'Save & Activate' }).click();
  await section.getByText('Saved & activated!').waitFor();
  await section.getByTestId('api-key-stored').waitFor();
  await page.screenshot({ path: path.join(shots, 'ai-saved-and-activated.png') });
  await section.getByTestId('ai-status').scrollIntoViewIfNeeded();
  await page.screenshot({ path: path.join(shots, 'ai-active-provider.png') });
  const providers = await callApi(page, 'aiProviders');
  assert.ok(providers.ok, providers.message);
  assert.equal(providers.value.enabled, true);
  assert.equal(providers.value.providers[0].provider_type, 'custom');
  assert.deepEqual(providers.value.providers[0].models, ['peer-model-a']);
  await section.getByTestId('ai-status').getByRole('button', { name: 'Custom (OpenAI-compatible)', pressed: true }).waitFor();

  // The test uses the stored key; a 401 is reported as a failed test.
  await until(() => peer.requests.length === 3, 'discovery after the save');
  assert.equal(peer.requests[2].headers.authorization, `Bearer ${KEY}`);
  await section.getByRole('button', { name: 'Test connection' }).click();
  const status = section.getByTestId('ai-test-status');
  await until(async () => (await status.count()) === 1 && (await status.textContent()).startsWith('Replied OK · custom · peer-model-a · '), 'Replied OK');
  assert.equal(peer.requests[3].headers.authorization, `Bearer ${KEY}`);
  await section.getByRole('button', { name: 'Test connection' }).click();
  await until(async () => (await status.count()) === 1 && (await status.textContent()).startsWith('Test failed · custom'), 'the failed test');

  // Show asks first, shows the key, and hides it after 30 s.
  await section.getByTestId('api-key-stored').getByRole('button', { name: 'Show' }).click();
  const confirm = page.getByTestId('confirm-dialog');
  await confirm.getByText('Show saved credentials?').waitFor();
  assert.equal(await section.getByLabel('Revealed API key').count(), 0);
  await confirm.getByRole('button', { name: 'Show' }).click();
  const revealed = section.getByLabel('Revealed API key');
  await revealed.waitFor();
  assert.equal(await revealed.inputValue(), KEY);
  await page.screenshot({ path: path.join(shots, 'ai-revealed-key.png') });
  // The page clock also runs on its own meanwhile (a loaded machine's
  // screenshot takes seconds), so the check before the limit keeps a margin.
  await page.clock.fastForward(20_000);
  assert.equal(await revealed.count(), 1);
  await page.clock.fastForward(11_000);
  await revealed.waitFor({ state: 'detached' });
  await section.getByTestId('api-key-stored').waitFor();

  // The stored key belongs to the old address: a new one asks for it again.
  await section.getByLabel('Base URL').fill(elsewhere.base);
  await keyField.waitFor();
  assert.equal(await keyField.inputValue(), '');
  assert.equal(await section.getByTestId('api-key-stored').count(), 0);
  await page.clock.fastForward(600);
  await until(() => elsewhere.requests.length === 1, 'discovery at the new address');
  assert.equal(elsewhere.requests[0].headers.authorization, undefined);

  await section.getByRole('button', { name: 'Disable AI' }).click();
  await confirm.getByText('Disable AI?').waitFor();
  await confirm.getByRole('button', { name: 'Disable' }).click();
  await section.getByText('No provider active').waitFor();
  const off = await callApi(page, 'aiProviders');
  assert.ok(off.ok, off.message);
  assert.equal(off.value.enabled, false);

  assert.deepEqual([...peer.mismatches, ...elsewhere.mismatches], []);
  assert.deepEqual(errors, []);
  assert.ok(!(await browserKept(page)).includes(KEY), 'the key reached browser storage or the address');
  assert.ok(!consoleText.join('\n').includes(KEY), 'the key reached the console');
  assert.ok(!app.logText().includes(KEY), 'the key reached the program log');
});
