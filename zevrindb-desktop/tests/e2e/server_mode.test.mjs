// `zevrindb --server-mode` as the gateway starts it: standalone clear, URL
// sign-in sealed with ZEVRINDB_URL_LOGIN_KEY (the blob written by Python, as
// a gateway would), and a key that cannot be used stopping the start.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { launchBrowser, testPostgres } from '../../../web/e2e/browser.mjs';

const KEY = 'AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=';
const here = path.dirname(fileURLToPath(import.meta.url));
const blobHelper = path.resolve(here, '../../../zevrindb-auth/tests/peers/credential_blob.py');

const homes = [];
const children = [];
after(() => {
  for (const child of children) if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
  for (const home of homes) rmSync(home, { recursive: true, force: true });
});

function start(env) {
  assert.ok(process.env.ZEVRINDB_PROGRAM, 'ZEVRINDB_PROGRAM names the zevrindb program to test');
  const home = mkdtempSync(path.join(os.tmpdir(), 'zevrindb-server-mode-'));
  homes.push(home);
  const full = { ...process.env, HOME: home, NO_COLOR: '1', ZEVRINDB_DATA_DIR: path.join(home, 'data'), ...env };
  for (const name of ['DISPLAY', 'WAYLAND_DISPLAY', 'ZEVRINDB_LOG', 'XDG_DATA_HOME', 'XDG_STATE_HOME']) delete full[name];
  const child = spawn(process.env.ZEVRINDB_PROGRAM, ['--server-mode'], { env: full, stdio: ['ignore', 'pipe', 'pipe'] });
  children.push(child);
  let log = '';
  child.stderr.on('data', (chunk) => {
    log += String(chunk);
  });
  return { child, log: () => log };
}


test('a sealed blob signs a browser in to a server-mode run', async () => {
  const run = start({ ZEVRINDB_URL_LOGIN_KEY: KEY });
  const lines = createInterface({ input: run.child.stdout });
  const [line] = await Promise.race([
    once(lines, 'line'),
    once(run.child, 'exit').then(([status]) => {
      throw new Error(`zevrindb ended (status ${status}) before printing its address:\n${run.log()}`);
    }),
  ]);
  assert.match(line, /^http:\/\/127\.0\.0\.1:\d+$/);
  const origin = line;

  const health = await (await fetch(`${origin}/api/health`)).json();
  assert.equal(health.standalone, false);

  const v = testPostgres();
  const payload = JSON.stringify({ type: 'postgres', host: v.HOST, port: Number(v.PORT), username: v.USER, password: v.PASSWORD, database: v.DB });
  const blob = execFileSync('/usr/bin/python3', [blobHelper, 'seal', KEY, Buffer.from(payload).toString('hex')]).toString();

  const browser = await launchBrowser();
  try {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(`${origin}/?credentials=${blob}`);
    await page.locator('[data-testid="workspace"]').waitFor({ timeout: 60_000 });
    assert.ok(!page.url().includes(blob), page.url());
    const session = await page.evaluate(async () => (await fetch('/api/session')).json());
    assert.equal(session.data.database_type, 'postgres', JSON.stringify(session));
    if (process.env.ZEVRINDB_ARTEFACT_DIR) {
      await page.screenshot({ path: path.join(process.env.ZEVRINDB_ARTEFACT_DIR, 'server-mode-signed-in.png') });
    }
    await context.close();
  } finally {
    await browser.close();
  }
  run.child.kill('SIGTERM');
  const [status] = await once(run.child, 'exit');
  assert.equal(status, 0, run.log());
});

test('a key that is not 32 bytes of base64 stops the start with the reason', async () => {
  for (const [key, reason] of [
    ['not a key', 'Invalid key encoding: '],
    ['AAECAwQFBgcICQoLDA0ODw==', 'AES key must be 32 bytes, got 16'],
  ]) {
    const run = start({ ZEVRINDB_URL_LOGIN_KEY: key });
    const [status] = await once(run.child, 'exit');
    assert.notEqual(status, 0);
    assert.ok(run.log().includes(`zevrindb: ZEVRINDB_URL_LOGIN_KEY cannot be used: ${reason}`), run.log());
    assert.ok(!run.log().includes(key), 'the key text stays out of the output');
  }
});
