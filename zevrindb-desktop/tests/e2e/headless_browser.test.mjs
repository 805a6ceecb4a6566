// Chromium on the page the real `zevrindb --headless` serves: the launch key
// from the printed address mints approval tokens through the bridge route and
// they open the approval gate; without the key, with a wrong one, or from a
// page of another origin, no token comes out.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { once } from 'node:events';
import { rmSync } from 'node:fs';
import http from 'node:http';
import { launchBrowser } from '../../../web/e2e/browser.mjs';
import { startHeadless } from './headless_program.mjs';

const BRIDGE = '/api/desktop/bridge/mint_ui_approval_token';

let program;
let browser;
let foreign;
let home;
let readLog = () => '';
let address;

async function startProgram() {
  assert.ok(process.env.ZEVRINDB_PROGRAM, 'ZEVRINDB_PROGRAM names the zevrindb program to test');
  const started = await startHeadless(process.env.ZEVRINDB_PROGRAM);
  ({ program, home } = started);
  readLog = started.log;
  const line = started.line;
  const match = /^(http:\/\/127\.0\.0\.1:\d+)\/#launch=([A-Za-z0-9_-]+)$/.exec(line);
  assert.ok(match, `unexpected address line ${JSON.stringify(line)}`);
  return { url: line, origin: match[1], key: match[2] };
}

// A page on another local port, as any other program on the machine could serve.
async function startForeignPage() {
  const server = http.createServer((_req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end('<!doctype html><title>elsewhere</title>');
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  return { server, url: `http://127.0.0.1:${server.address().port}/` };
}

before(async () => {
  address = await startProgram();
  foreign = await startForeignPage();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  foreign?.server.close();
  if (program && program.exitCode === null && program.signalCode === null) {
    program.kill('SIGTERM');
    await once(program, 'exit');
  }
  if (home) rmSync(home, { recursive: true, force: true });
});

test('the printed address mints tokens that pass the approval gate', async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(address.url);
  await page.waitForFunction(() => window.zevrindb !== undefined);
  // The key leaves the address bar for session storage before the page paints.
  assert.equal(new URL(page.url()).hash, '');

  const seen = await page.evaluate(async (bridge) => {
    const key = sessionStorage.getItem('zevrindb.launchKey');
    const mint = () => fetch(bridge, { method: 'POST', headers: { 'X-ZevrinDB-Launch-Key': key } });
    const first = await mint();
    const second = await mint();
    const tokens = [(await first.json()).data, (await second.json()).data];
    const gate = async (token) =>
      (await fetch('/api/session', token ? { headers: { 'X-ZevrinDB-UI-Approval': token } } : {})).status;
    return {
      statuses: [first.status, second.status],
      tokens,
      without: await gate(null),
      with: await Promise.all(tokens.map(gate)),
    };
  }, BRIDGE);
  assert.deepEqual(seen.statuses, [200, 200]);
  assert.equal(typeof seen.tokens[0], 'string');
  assert.notEqual(seen.tokens[0], seen.tokens[1]);
  assert.equal(seen.without, 403);
  for (const status of seen.with) assert.notEqual(status, 403);

  // The web client's own bridge module takes the same way for its requests.
  const viaClient = await page.evaluate(async () => {
    try {
      await window.zevrindb.api.getSession();
      return 200;
    } catch (err) {
      return err.status;
    }
  });
  assert.notEqual(viaClient, 403);
  // Only the address line itself carries the key.
  assert.ok(!readLog().split('\n').some((line) => line !== address.url && line.includes(address.key)), 'the launch key reached the log');
  await context.close();
});

test('no key or a wrong key mints nothing', async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(address.origin + '/');
  const statuses = await page.evaluate(async ([bridge, key]) => {
    const wrong = key.slice(0, -1) + (key.endsWith('A') ? 'B' : 'A');
    const cases = [{}, { 'X-ZevrinDB-Launch-Key': wrong }, { 'X-ZevrinDB-Launch-Key': '' }];
    const out = [];
    for (const headers of cases) out.push((await fetch(bridge, { method: 'POST', headers })).status);
    return out;
  }, [BRIDGE, address.key]);
  assert.deepEqual(statuses, [401, 401, 401]);
  await context.close();
});

test('a page of another origin gets no token, even holding the key', async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(foreign.url);
  const outcomes = await page.evaluate(async ([target, key]) => {
    const attempt = async (init) => {
      try {
        const res = await fetch(target, { method: 'POST', ...init });
        return { status: res.status, type: res.type, body: res.type === 'opaque' ? '' : await res.text() };
      } catch (err) {
        return { failed: String(err) };
      }
    };
    return [
      // Needs the browser's preflight, which the server must not pass.
      await attempt({ headers: { 'X-ZevrinDB-Launch-Key': key } }),
      // A simple request reaches the server; its answer stays hidden.
      await attempt({ mode: 'no-cors', body: 'x' }),
    ];
  }, [address.origin + BRIDGE, address.key]);
  for (const outcome of outcomes) {
    assert.ok(!JSON.stringify(outcome).includes('"data"'), `token leaked: ${JSON.stringify(outcome)}`);
  }
  assert.ok('failed' in outcomes[0] || outcomes[0].status === 401, JSON.stringify(outcomes[0]));
  // The server itself refused the request that reached it: its fetch-metadata
  // guard or the route's own origin check, whichever sees it first.
  const refused = (line) =>
    line.includes('blocked cross-origin request') ? line.includes(`path="${BRIDGE}"`)
      : line.includes('Refused desktop bridge call') && line.includes(`origin="${foreign.url.slice(0, -1)}"`);
  const deadline = Date.now() + 5000;
  while (!readLog().split('\n').some(refused) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
  assert.ok(readLog().split('\n').some(refused), readLog());
  await context.close();
});
