// What a Linux user reads and what the page asks while MCP is off, against
// zevrindb --headless and the real PostgreSQL: no Apple key glyph on any
// screen, and no polling of pairing requests until MCP access is switched on.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { callApi, startSuite } from './headless.mjs';
import { openConnectedWorkspace, openSettings, pgRequest, typeSql, until } from './servers.mjs';

const { app, browser, skip } = await startSuite();

// Every text of the page a person can read: shown text, tooltips, labels, placeholders.
function appleGlyphs(page) {
  return page.evaluate(() => {
    const texts = [document.body.innerText];
    for (const element of document.querySelectorAll('[title], [aria-label], [placeholder]')) {
      for (const name of ['title', 'aria-label', 'placeholder']) texts.push(element.getAttribute(name) ?? '');
    }
    return texts.filter((text) => /[⌘⌥⇧⌃]/.test(text));
  });
}

test('no screen shows an Apple key glyph on Linux', { skip }, async (t) => {
  const opened = await openConnectedWorkspace(browser, app, t, pgRequest());
  if (!opened) return;
  const { page, context } = opened;
  const seen = [];
  const scan = async (where) => seen.push(...(await appleGlyphs(page)).map((text) => `${where}: ${text}`));
  try {
    await page.locator('[aria-label="Workspace"]').getByRole('tab', { name: 'Query' }).click();
    await typeSql(page, 'SELECT 1 AS a, 2 AS b');
    await page.keyboard.press('Control+Enter');
    const cell = page.locator('[data-testid="result-grid"] [role="gridcell"]').first();
    await cell.waitFor();
    await page.getByTitle('More run options').click();
    await scan('query tab, run menu open');
    await page.keyboard.press('Escape');
    await cell.click();
    await page.getByRole('button', { name: /^Copy/ }).first().click();
    await page.getByText('Raw (no escaping)').first().waitFor();
    await scan('grid copy menu');
    await page.keyboard.press('Escape');
    await page.getByTitle(/^Open AI panel/).click();
    await page.getByTestId('ai-panel').waitFor();
    await scan('AI panel');
    for (const section of ['general', 'editor', 'ai', 'connections', 'storage', 'mcp', 'keyboard', 'lock', 'about']) {
      await openSettings(page, section);
      await scan(`settings ${section}`);
      await page.keyboard.press('Escape');
      await page.getByTestId('settings-page').waitFor({ state: 'detached' });
    }
    assert.deepEqual(seen, []);
  } finally {
    await context.close();
  }
});

test('while MCP access is off the page asks for no pairing requests; switched on, it starts', { skip }, async (t) => {
  const opened = await openConnectedWorkspace(browser, app, t, pgRequest(), { clock: true });
  if (!opened) return;
  const { page, context } = opened;
  const polls = [];
  page.on('request', (request) => {
    if (new URL(request.url()).pathname === '/api/mcp/pair-requests') polls.push(request.url());
  });
  try {
    const settings = await callApi(page, 'loadMcpSettings');
    assert.ok(settings.ok && settings.value.enabled === false, JSON.stringify(settings));
    // Well past the 3 s poll interval, on the page's own clock.
    await page.clock.runFor(15_000);
    assert.deepEqual(polls, []);
    await openSettings(page, 'mcp');
    await page.getByRole('switch', { name: 'Enable MCP access' }).or(page.getByLabel('Enable MCP access')).first().click();
    await until(async () => (await callApi(page, 'loadMcpSettings')).value?.enabled === true, 'MCP access switched on');
    await page.clock.runFor(3_500);
    await until(() => polls.length > 0, 'a pairing poll after switching MCP on');
  } finally {
    // Leave the program as the other tests expect it.
    await page.evaluate(() => window.zevrindb.api.saveMcpSettings({ enabled: false })).catch(() => undefined);
    await context.close();
  }
});
