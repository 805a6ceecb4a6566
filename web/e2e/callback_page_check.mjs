// The sign-in callback page in Chromium, against the real server router.
//   node e2e/callback_page_check.mjs <path of zevrindb_server_e2e_host>
// The host prints "PORT <n>", binds the callback route to a recorder, and
// answers GET /test/callbacks with what the page posted.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { createInterface } from 'node:readline';
import { launchBrowser } from './browser.mjs';

const hostProgram = process.argv[2] ?? process.env.ZEVRINDB_E2E_SERVER_HOST;

let host;
let base;
let browser;

async function startHost() {
  if (!hostProgram) throw new Error('pass the server host program as the first argument');
  host = spawn(hostProgram, [], { stdio: ['pipe', 'pipe', 'ignore'] });
  const lines = createInterface({ input: host.stdout });
  const [first] = await Promise.race([
    once(lines, 'line'),
    once(host, 'exit').then(([code]) => {
      throw new Error(`server host exited with status ${code}`);
    }),
  ]);
  const match = /^PORT (\d+)$/.exec(first);
  if (!match) throw new Error(`unexpected first line from the server host: ${first}`);
  base = `http://127.0.0.1:${match[1]}`;
}

// Reaches the server root the way the sign-in authority's redirect does: a
// navigation started from a page of another site.
async function arriveFromAuthority(query) {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  const target = `${base}/?${query}`;
  await page.route('http://authority.test/**', (route) => route.fulfill({ contentType: 'text/html', body: `<a id="go" href="${target}">continue</a>` }));
  await page.goto('http://authority.test/redirect');
  const [response] = await Promise.all([page.waitForResponse((res) => res.url().startsWith(`${base}/?`)), page.click('#go')]);
  return { page, response, errors };
}

async function recordedCallbacks() {
  const res = await fetch(`${base}/test/callbacks`);
  return res.json();
}

before(async () => {
  await startHost();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  if (host && host.exitCode === null) {
    host.stdin.end();
    await once(host, 'exit');
  }
});

test('a completed redirect posts state and code and shows "Signed in"', async () => {
  const { page, response, errors } = await arriveFromAuthority('code=the-code&state=the-state&session_state=x');
  assert.equal(response.status(), 200);
  assert.equal(response.headers()['cache-control'], 'no-store');
  await page.locator('#zdb-h', { hasText: 'Signed in' }).waitFor();
  assert.equal(await page.locator('#zdb-m').textContent(), 'Sign-in complete. Return to the ZevrinDB tab to connect \u2014 you can close this one.');
  assert.equal(await page.title(), 'Signed in \u2014 ZevrinDB');
  assert.deepEqual(await recordedCallbacks(), [{ state: 'the-state', code: 'the-code' }]);
  assert.deepEqual(errors, []);
  await page.close();
});

test('a refused code shows the failure', async () => {
  const { page } = await arriveFromAuthority('code=refuse&state=s2');
  await page.locator('#zdb-h', { hasText: 'Sign-in failed' }).waitFor();
  assert.equal(await page.locator('#zdb-m').textContent(), 'Sign-in could not be completed.');
  await page.close();
});

test('an error_description holding markup is shown as text and runs nothing', async () => {
  const before = (await recordedCallbacks()).length;
  const payload = '<img src=x onerror="window.__pwned=1;document.title=\'pwned\'">';
  const { page, errors } = await arriveFromAuthority(`error=access_denied&error_description=${encodeURIComponent(payload)}&state=s3&code=c3`);
  await page.locator('#zdb-h', { hasText: 'Sign-in failed' }).waitFor();
  assert.equal(await page.locator('#zdb-m').textContent(), `Microsoft sign-in was not completed: ${payload}`);
  // Give a parsed <img> time to fail loading and fire its handler.
  await page.waitForTimeout(300);
  assert.equal(await page.locator('img').count(), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.title(), 'Sign-in failed \u2014 ZevrinDB');
  assert.equal((await recordedCallbacks()).length, before, 'an error must not be posted');
  assert.deepEqual(errors, []);
  await page.close();
});

test('a redirect without code or state only says what the page is', async () => {
  const { page } = await arriveFromAuthority('code=c4&state=');
  await page.locator('#zdb-h', { hasText: 'Sign-in failed' }).waitFor();
  assert.equal(await page.locator('#zdb-m').textContent(), 'This is the Microsoft sign-in callback page and can be closed.');
  await page.close();
});

test('the same navigation carrying a hand-off token is refused', async () => {
  const { page, response } = await arriveFromAuthority('code=c5&state=s5&handoff=h');
  assert.equal(response.status(), 403);
  await page.close();
});
