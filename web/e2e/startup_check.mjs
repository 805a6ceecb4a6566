// The server's start-up and bounded shutdown seen from outside, with Chromium.
//   node e2e/startup_check.mjs <path of zevrindb_server_startup_launcher>
// The launcher prints "PORT", "URL", "INSTANCE" and "DATA" lines, logs to its
// standard error, stops on a "stop" line or SIGTERM, and changes a setting on
// POST /test/theme through the settings cache only.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { launchBrowser } from './browser.mjs';

const launcherProgram = process.argv[2] ?? process.env.ZEVRINDB_E2E_STARTUP_LAUNCHER;

let browser;

async function startLauncher() {
  if (!launcherProgram) throw new Error('pass the launcher program as the first argument');
  const child = spawn(launcherProgram, [], { stdio: ['pipe', 'pipe', 'pipe'] });
  let log = '';
  child.stderr.on('data', (chunk) => {
    log += String(chunk);
  });
  const lines = createInterface({ input: child.stdout });
  const info = {};
  const exited = once(child, 'exit');
  await new Promise((resolve, reject) => {
    lines.on('line', (line) => {
      const match = /^(PORT|URL|INSTANCE|DATA) (.+)$/.exec(line);
      if (match) info[match[1].toLowerCase()] = match[2];
      if (info.port && info.url && info.instance && info.data) resolve();
    });
    exited.then(([code]) => reject(new Error(`launcher exited with status ${code}:\n${log}`)));
  });
  const exit = exited.then(([code, signal]) => ({ code, signal }));
  return { child, info, exit, log: () => log };
}

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

test('the page loads from the started server, and a stop request flushes the changed setting', async () => {
  const app = await startLauncher();
  try {
    const base = `http://127.0.0.1:${app.info.port}`;
    assert.equal(app.info.url, `${base}/`);
    // Standard error is a pipe of its own: its banner may arrive after the
    // PORT line on standard output.
    const banner = new RegExp(`ZevrinDB listening on 127\\.0\\.0\\.1:${app.info.port}`);
    for (const deadline = Date.now() + 10_000; !banner.test(app.log()) && Date.now() < deadline;) {
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    assert.match(app.log(), banner);

    const page = await browser.newPage();
    const errors = [];
    page.on('pageerror', (err) => errors.push(err.message));
    const response = await page.goto(app.info.url);
    assert.equal(response.status(), 200);
    await page.waitForFunction(() => document.getElementById('root')?.childElementCount > 0);

    const health = await page.evaluate(async () => {
      const res = await fetch('/api/health');
      return { status: res.status, body: await res.json() };
    });
    if (health.status === 200) {
      assert.equal(health.body.instance_id, app.info.instance);
    } else {
      // The health route has not landed: its placeholder still answers through every layer.
      assert.equal(health.body.error.code, 'NOT_SUPPORTED');
    }
    assert.deepEqual(errors, []);
    await page.close();

    const changed = await fetch(`${base}/test/theme`, { method: 'POST', body: 'dark' });
    assert.equal(changed.status, 200);

    app.child.stdin.write('stop\n');
    const { code } = await app.exit;
    assert.equal(code, 0);
    assert.match(app.log(), /ZevrinDB shutdown complete/);
    assert.doesNotMatch(app.log(), /exceeded/);
    const profile = JSON.parse(readFileSync(path.join(app.info.data, 'data', 'shared', 'profile.json'), 'utf8'));
    assert.equal(profile.settings.theme, 'dark');
  } finally {
    if (app.child.exitCode === null) app.child.kill('SIGKILL');
    rmSync(app.info.data, { recursive: true, force: true });
  }
});

test('SIGTERM shuts the server down the same way', async () => {
  const app = await startLauncher();
  try {
    app.child.kill('SIGTERM');
    const { code } = await app.exit;
    assert.equal(code, 0);
    assert.match(app.log(), /Shutting down \u2014 flushing storage\.\.\./);
    assert.match(app.log(), /ZevrinDB shutdown complete/);
    assert.doesNotMatch(app.log(), /exceeded/);
  } finally {
    if (app.child.exitCode === null) app.child.kill('SIGKILL');
    rmSync(app.info.data, { recursive: true, force: true });
  }
});
