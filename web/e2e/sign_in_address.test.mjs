// Sign-in material in the address and the Entra callback marker, against the
// real program run headless.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { testPostgres } from './browser.mjs';
import { callApi, openPage, pageUrl, startSuite } from './headless.mjs';

const { app, browser, skip } = await startSuite();

test('credentials and a hand-off leave the address and history; theme stays', { skip }, async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  const posted = [];
  page.on('request', (req) => {
    if (req.url().endsWith('/api/auth/url-login')) posted.push(req.postData());
  });
  await page.goto(pageUrl(app, '/?credentials=blob-e2e-123&theme=light', 'handoff=tok-e2e-456'));
  await page.waitForFunction(() => window.zevrindb !== undefined);
  assert.equal(page.url(), `${app.base}/?theme=light`);
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('dark')), false);
  await page.waitForFunction(() => window.__ZDB_INITIAL_CREDENTIALS === null);
  assert.ok(!page.url().includes('blob-e2e-123'));
  // The only earlier entry is the blank page the browser opened with.
  await page.goBack();
  assert.equal(page.url(), 'about:blank');
  await page.goForward();
  assert.equal(page.url(), `${app.base}/?theme=light`);
  // The blob is used before the hand-off token.
  if (posted.length > 0) assert.deepEqual(JSON.parse(posted[0]), { credentials: 'blob-e2e-123' });
  await context.close();
});

test('state with code opens the Entra callback page', { skip }, async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(pageUrl(app, '/?state=e2e-state&code=e2e-code'));
  await page.waitForFunction(() => /^(Signing in…|Signed in|Sign-in failed) — ZevrinDB$/.test(document.title) && !document.title.startsWith('Signing'));
  assert.equal(await page.getByTestId('connect-page').count(), 0);
  await context.close();
});

test('state with code and credentials opens the application', { skip }, async () => {
  const { page, context } = await openPage(browser, app, '/?state=s&code=c&credentials=blob-e2e');
  await page.getByTestId('app-shell').waitFor();
  assert.equal(await page.getByTestId('entra-callback').count(), 0);
  assert.ok(!page.url().includes('blob-e2e'));
  await context.close();
});

function postgresBlob() {
  const v = testPostgres();
  const payload = { type: 'postgres', host: v.HOST, port: Number(v.PORT), username: v.USER, password: v.PASSWORD, database: v.DB };
  return { blob: Buffer.from(JSON.stringify(payload)).toString('base64'), database: v.DB };
}

test('a plain blob in the address opens the workspace connected to the test PostgreSQL', { skip }, async () => {
  const { blob, database } = postgresBlob();
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(pageUrl(app, `/?credentials=${encodeURIComponent(blob)}`));
  await page.locator('[data-testid="workspace"]').waitFor({ timeout: 60_000 });
  const session = await callApi(page, 'getSession');
  assert.ok(session.ok, session.message);
  assert.equal(session.value.database_type, 'postgres');
  assert.equal(session.value.database, database);
  for (const text of [blob, encodeURIComponent(blob)]) assert.ok(!page.url().includes(text), page.url());
  // Every entry of the history, as the browser keeps it: the blank start
  // page and addresses without the blob.
  const cdp = await context.newCDPSession(page);
  const { entries } = await cdp.send('Page.getNavigationHistory');
  assert.equal(entries[0].url, 'about:blank');
  for (const entry of entries) assert.ok(!entry.url.includes('credentials'), entry.url);
  await context.close();
});
