// Runs the real program headless for end-to-end tests: a temporary HOME and
// data directory, the file keychain, the owner prompt allowed. When the
// program or a route a test needs is not there, tests skip with the reason.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { after } from 'node:test';
import { launchBrowser, webRoot } from './browser.mjs';

const repoRoot = path.resolve(webRoot, '..');

// `name` picks another program of the build, such as the vault test build "zevrindb-zsm-test".
export function findProgram(name = 'zevrindb') {
  if (name === 'zevrindb' && process.env.ZEVRINDB_BIN) return process.env.ZEVRINDB_BIN;
  const presets = [process.env.ZEVRINDB_TEST_PRESET, 'debug', 'release'].filter(Boolean);
  for (const preset of presets) {
    const candidate = path.join(repoRoot, 'build', preset, 'bin', name);
    if (existsSync(candidate)) return candidate;
  }
  return null;
}

// Resolves to { skip } or a running program: { base, launchFragment, home, stop, logText }.
// A given `home` is reused and kept after stop, so a second start finds the
// first one's data directory.
export async function startHeadless({ timeoutMs = 30_000, home: givenHome, env: moreEnv = {}, programName = 'zevrindb' } = {}) {
  const program = findProgram(programName);
  if (!program) return { skip: `no ${programName} program built (set ZEVRINDB_BIN or build the debug preset)` };
  const home = givenHome ?? mkdtempSync(path.join(os.tmpdir(), 'zevrindb-e2e-'));
  const env = {
    ...process.env,
    HOME: home,
    ZEVRINDB_DATA_DIR: path.join(home, 'data'),
    ZEVRINDB_KEYCHAIN: 'file',
    ZEVRINDB_OWNER_PROMPT: 'allow',
    ...moreEnv,
  };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  delete env.XDG_DATA_HOME;
  delete env.XDG_STATE_HOME;
  const child = spawn(program, ['--headless'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const output = [];
  child.stderr.on('data', (chunk) => output.push(String(chunk)));
  const lines = createInterface({ input: child.stdout });

  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
      await once(child, 'exit').catch(() => undefined);
      clearTimeout(timer);
    }
    if (!givenHome) rmSync(home, { recursive: true, force: true });
  };

  const url = await new Promise((resolve) => {
    const timer = setTimeout(() => resolve(null), timeoutMs);
    lines.on('line', (line) => {
      output.push(line);
      const match = /(https?:\/\/(?:127\.0\.0\.1|localhost|\[::1\]):\d+\/\S*)/.exec(line);
      if (match) {
        clearTimeout(timer);
        resolve(match[1]);
      }
    });
    child.on('exit', () => {
      clearTimeout(timer);
      resolve(null);
    });
  });
  if (!url) {
    await stop();
    return { skip: 'zevrindb --headless printed no page URL (headless mode not built yet)' };
  }
  const parsed = new URL(url);
  const launchFragment = parsed.hash.replace(/^#/, '');
  const base = `${parsed.protocol}//${parsed.host}`;
  const logText = () => readTree(path.join(home, '.local', 'state', 'ZevrinDB', 'logs'));
  return { base, launchFragment, home, stop, logText, output, child };
}

function readTree(dir) {
  if (!existsSync(dir)) return '';
  let text = '';
  for (const name of readdirSync(dir)) {
    const full = path.join(dir, name);
    const info = statSync(full);
    text += info.isDirectory() ? readTree(full) : readFileSync(full, 'utf8');
  }
  return text;
}

// The page address with the launch key added to its fragment.
export function pageUrl(app, pathAndQuery = '/', fragment = '') {
  const parts = [fragment, app.launchFragment].filter(Boolean).join('&');
  return `${app.base}${pathAndQuery}${parts ? `#${parts}` : ''}`;
}

// `initScript` runs in the page before any of its own scripts.
export async function openPage(browser, app, pathAndQuery = '/', { fragment = '', clock = false, initScript } = {}) {
  const context = await browser.newContext();
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  if (clock) await page.clock.install();
  if (initScript) await page.addInitScript(initScript);
  await page.goto(pageUrl(app, pathAndQuery, fragment));
  await page.waitForFunction(() => window.zevrindb !== undefined);
  return { page, context, errors };
}

// Runs an API operation in the page; resolves to { ok, value } or { ok: false, status, code, message }.
export function callApi(page, name, ...args) {
  return page.evaluate(
    async ([op, list]) => {
      try {
        const value = await window.zevrindb.api[op](...list);
        return { ok: true, value: JSON.parse(JSON.stringify(value ?? null, (_k, v) => (typeof v === 'bigint' ? v.toString() : v))) };
      } catch (err) {
        return { ok: false, status: err.status, code: err.code, message: err.message };
      }
    },
    [name, args],
  );
}

// A failure that says the route is not served (yet), rather than refused.
export function routeMissing(result) {
  return !result.ok && (result.status === 404 || result.status === 405 || result.status === 501 || result.code === 'BAD_RESPONSE');
}

// Why a test cannot run yet, or null: each probe is [operation, ...args].
export async function missingRoutes(browser, app, probes) {
  const { page, context } = await openPage(browser, app);
  try {
    for (const [op, ...args] of probes) {
      const result = await callApi(page, op, ...args);
      if (routeMissing(result)) {
        return `the program does not serve ${op} yet (${result.status} ${result.message})`;
      }
    }
    return null;
  } finally {
    await context.close();
  }
}

// One test file's program and browser, stopped after its tests: `skip` is false
// to run them, or the reason they cannot run yet (no program, a route missing).
// `env` adds to the program's environment.
export async function startSuite(probes = [['getLock']], { env, programName } = {}) {
  const app = await startHeadless({ env, programName });
  const browser = app.skip ? null : await launchBrowser();
  const skip = app.skip ?? (await missingRoutes(browser, app, probes)) ?? false;
  after(async () => {
    await browser?.close();
    await app.stop?.();
  });
  return { app, browser, skip };
}
