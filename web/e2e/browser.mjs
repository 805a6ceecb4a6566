// Shared launcher for end-to-end tests: Debian's Chromium driven by playwright-core.
import { chromium } from 'playwright-core';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const webRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

const chromiumPath = process.env.ZEVRINDB_CHROMIUM ?? '/usr/bin/chromium';

export async function launchBrowser() {
  return chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

export async function freePort() {
  const server = net.createServer();
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  server.close();
  await once(server, 'close');
  return port;
}

async function waitForHttp(url, child, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`server exited with status ${child.exitCode} before answering`);
    try {
      const res = await fetch(url);
      if (res.ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`no answer from ${url} within ${timeoutMs} ms`);
}

// Serves the built front-end. ZEVRINDB_E2E_URL points the tests at a running
// program instead.
export async function startFrontEnd() {
  if (process.env.ZEVRINDB_E2E_URL) {
    return { url: process.env.ZEVRINDB_E2E_URL, stop: async () => {} };
  }
  const port = await freePort();
  const child = spawn(process.execPath, [path.join(webRoot, 'node_modules/vite/bin/vite.js'), 'preview', '--host', '127.0.0.1', '--port', String(port), '--strictPort'], {
    cwd: webRoot,
    stdio: ['ignore', 'ignore', 'inherit'],
    detached: true,
  });
  const url = `http://127.0.0.1:${port}/`;
  const stop = async () => {
    if (child.exitCode === null) {
      process.kill(-child.pid, 'SIGTERM');
      await once(child, 'exit');
    }
  };
  try {
    await waitForHttp(url, child);
  } catch (err) {
    await stop();
    throw err;
  }
  return { url, stop };
}

// The test PostgreSQL server as scripts/test exports it ({ HOST, PORT, USER,
// PASSWORD, DB }); throws, naming what is unset, outside that run.
export function testPostgres() {
  const names = ['HOST', 'PORT', 'USER', 'PASSWORD', 'DB'];
  const values = Object.fromEntries(names.map((n) => [n, process.env[`ZEVRINDB_TEST_PG_${n}`]]));
  const missing = names.filter((n) => !values[n]).map((n) => `ZEVRINDB_TEST_PG_${n}`);
  if (missing.length) throw new Error(`the PostgreSQL test server is not configured: ${missing.join(', ')} unset (run through scripts/test)`);
  return values;
}
