import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startFrontEnd } from './browser.mjs';

let browser;
let frontEnd;

before(async () => {
  frontEnd = await startFrontEnd();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await frontEnd?.stop();
});

test('the served page mounts the application shell', async () => {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  await page.goto(frontEnd.url);
  const heading = page.getByTestId('app-shell').locator('h1');
  await heading.waitFor();
  assert.match(await heading.textContent(), /^ZevrinDB/);
  assert.deepEqual(errors, []);
  await page.close();
});

test('unknown paths still answer with a page, not a crash', async () => {
  const page = await browser.newPage();
  const response = await page.goto(new URL('/no/such/route', frontEnd.url).href);
  assert.ok(response, 'no response');
  assert.ok(response.status() < 500, `status ${response.status()}`);
  await page.close();
});
