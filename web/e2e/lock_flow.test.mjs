// Start-up, lock and idle lock against the real program run headless.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { callApi, openPage, startSuite } from './headless.mjs';
import { until } from './servers.mjs';

const { app, browser, skip } = await startSuite();

function recordSplash() {
  window.splashSeen = false;
  new MutationObserver((_changes, observer) => {
    if (document.querySelector('[data-testid="splash"]')) {
      window.splashSeen = true;
      observer.disconnect();
    }
  }).observe(document, { childList: true, subtree: true });
}

test('a fresh start shows the splash, then the login route', { skip }, async () => {
  // On a loaded machine the splash can come and go before openPage returns, so
  // the page itself records whether it was ever shown.
  const { page, context, errors } = await openPage(browser, app, '/', { initScript: recordSplash });
  await page.getByTestId('connect-page').waitFor({ timeout: 30_000 });
  assert.equal(await page.evaluate(() => window.splashSeen), true);
  await page.getByTestId('splash').waitFor({ state: 'detached', timeout: 15_000 });
  assert.equal(new URL(page.url()).pathname, '/');
  assert.equal(await page.title(), 'ZevrinDB');
  assert.deepEqual(errors, []);
  await context.close();
});

test('lockNow shows the locked screen and Unlock returns to the page', { skip }, async () => {
  const { page, context } = await openPage(browser, app, '/', { clock: true });
  await page.getByTestId('connect-page').waitFor();
  assert.equal((await callApi(page, 'lockNow')).ok, true);
  // The next lock poll, 30 s later, carries the state to the page.
  await page.clock.runFor(30_000);
  await page.getByText('ZevrinDB is locked').waitFor();
  const unlock = page.getByRole('button', { name: 'Unlock', exact: true });
  await unlock.click();
  await page.getByTestId('connect-page').waitFor();
  assert.equal(await page.getByText('ZevrinDB is locked').count(), 0);
  const lock = await callApi(page, 'getLock');
  assert.equal(lock.value.locked, false);
  await context.close();
});

test('with an idle time-out of 1 minute the page locks after one idle minute', { skip }, async () => {
  const { page, context } = await openPage(browser, app, '/', { clock: true });
  await page.getByTestId('connect-page').waitFor();
  const saved = await page.evaluate(async () => {
    const { api } = window.zevrindb;
    await api.ensureAppSession();
    await api.saveSettings({ idle_timeout_minutes: 1 });
    return (await api.getLock()).idle_timeout_minutes;
  });
  assert.equal(saved, 1);
  await page.reload();
  await page.getByTestId('connect-page').waitFor();
  await page.waitForFunction(() => window.zevrindb.stores.lock.getState().idleTimeoutMinutes === 1);
  await page.clock.runFor(50_000);
  assert.equal(await page.getByText('ZevrinDB is locked').count(), 0);
  await page.clock.runFor(11_000);
  await page.getByText('ZevrinDB is locked').waitFor();
  // The page locks at once and sends its lock request without waiting for it,
  // so on a busy machine the server may take a moment longer.
  await until(async () => (await callApi(page, 'getLock')).value?.locked === true, 'the server-side lock');
  await callApi(page, 'unlockApp');
  await context.close();
});
