// The test database servers of scripts/test, reached from a test with the
// command-line clients, and the connect requests for them.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { webRoot } from './browser.mjs';
import { openPage, pageUrl, routeMissing, startHeadless } from './headless.mjs';

export function serverSettings(prefix) {
  const names = ['HOST', 'PORT', 'USER', 'PASSWORD', 'DB'];
  const values = Object.fromEntries(names.map((n) => [n, process.env[`ZEVRINDB_TEST_${prefix}_${n}`]]));
  const missing = names.filter((n) => !values[n]).map((n) => `ZEVRINDB_TEST_${prefix}_${n}`);
  if (missing.length) throw new Error(`the test server is not configured: ${missing.join(', ')} unset (run through scripts/test)`);
  return values;
}

const psqlArgs = (pg, db = pg.DB) => ['-X', '-At', '-q', '-v', 'ON_ERROR_STOP=1', '-h', pg.HOST, '-p', pg.PORT, '-U', pg.USER, '-d', db];
const mariadbArgs = (my) => ['--batch', '--skip-column-names', '-h', my.HOST, '-P', my.PORT, '-u', my.USER, my.DB];

export function psql(sql) {
  const pg = serverSettings('PG');
  return execFileSync('psql', [...psqlArgs(pg), '-c', sql], { env: { ...process.env, PGPASSWORD: pg.PASSWORD } })
    .toString()
    .trim();
}

// The public Chinook sample (beside the checkout, in ../shared/corpora) loaded
// into a fresh database `database` of the test PostgreSQL server. Its tables
// and rows go in as the script has them; only its own DROP and CREATE DATABASE
// and \c lines are left out, so that it lands in `database`.
export function loadChinookPostgres(database) {
  const file = path.resolve(webRoot, '..', '..', 'shared', 'corpora', 'chinook', 'Chinook_PostgreSql.sql');
  if (!existsSync(file)) throw new Error(`the Chinook sample is missing: ${file} (the shared corpora belong beside the checkout, in ../shared/corpora)`);
  const script = readFileSync(file, 'utf8')
    .split('\n')
    .filter((line) => !/^(DROP DATABASE|CREATE DATABASE|\\c )/i.test(line))
    .join('\n');
  const pg = serverSettings('PG');
  const env = { ...process.env, PGPASSWORD: pg.PASSWORD, PGOPTIONS: '-c client_min_messages=warning' };
  const quoted = `"${database.replace(/"/g, '""')}"`;
  execFileSync('psql', [...psqlArgs(pg, 'postgres'), '-c', `DROP DATABASE IF EXISTS ${quoted} WITH (FORCE)`], { env });
  execFileSync('psql', [...psqlArgs(pg, 'postgres'), '-c', `CREATE DATABASE ${quoted}`], { env });
  execFileSync('psql', psqlArgs(pg, database), { env, input: script, stdio: ['pipe', 'ignore', 'pipe'] });
  return {
    request: { ...pgRequest(), database },
    psql: (sql) =>
      execFileSync('psql', [...psqlArgs(pg, database), '-c', sql], { env })
        .toString()
        .trim(),
  };
}

// The same sample loaded into a fresh database `database` of the test MariaDB
// server, leaving out the script's own DROP, CREATE DATABASE and USE lines.
export function loadChinookMariadb(database) {
  const file = path.resolve(webRoot, '..', '..', 'shared', 'corpora', 'chinook', 'Chinook_MySql.sql');
  if (!existsSync(file)) throw new Error(`the Chinook sample is missing: ${file} (the shared corpora belong beside the checkout, in ../shared/corpora)`);
  const script = readFileSync(file, 'utf8')
    .split('\n')
    .filter((line) => !/^(DROP DATABASE|CREATE DATABASE|USE )/i.test(line))
    .join('\n');
  const my = serverSettings('MYSQL');
  const env = { ...process.env, MYSQL_PWD: my.PASSWORD };
  const quoted = `\`${database.replace(/`/g, '``')}\``;
  const args = ['--batch', '--skip-column-names', '-h', my.HOST, '-P', my.PORT, '-u', my.USER];
  execFileSync('mariadb', [...args, '-e', `DROP DATABASE IF EXISTS ${quoted}; CREATE DATABASE ${quoted}`], { env });
  execFileSync('mariadb', [...args, database], { env, input: script, stdio: ['pipe', 'ignore', 'pipe'] });
  return { request: { ...mysqlRequest(), database } };
}

export function mariadb(sql) {
  const my = serverSettings('MYSQL');
  return execFileSync('mariadb', [...mariadbArgs(my), '-e', sql], { env: { ...process.env, MYSQL_PWD: my.PASSWORD } })
    .toString()
    .trim();
}

// A second session that runs `sql` in the background (sleeps, held locks);
// `stop()` ends the client.
export function backgroundSession(kind, sql) {
  const child =
    kind === 'postgres'
      ? spawn('psql', [...psqlArgs(serverSettings('PG')), '-c', sql], { env: { ...process.env, PGPASSWORD: serverSettings('PG').PASSWORD }, stdio: 'ignore' })
      : spawn('mariadb', [...mariadbArgs(serverSettings('MYSQL')), '-e', sql], { env: { ...process.env, MYSQL_PWD: serverSettings('MYSQL').PASSWORD }, stdio: 'ignore' });
  return {
    child,
    stop: () => {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    },
  };
}

export function pgRequest() {
  const pg = serverSettings('PG');
  return { type: 'postgres', host: pg.HOST, port: Number(pg.PORT), username: pg.USER, password: pg.PASSWORD, database: pg.DB };
}

export function mysqlRequest() {
  const my = serverSettings('MYSQL');
  return { type: 'mysql', host: my.HOST, port: Number(my.PORT), username: my.USER, password: my.PASSWORD, database: my.DB };
}

export function mongoRequest() {
  const mongo = serverSettings('MONGO');
  return { type: 'mongodb', host: mongo.HOST, port: Number(mongo.PORT), username: mongo.USER, password: mongo.PASSWORD, database: mongo.DB, ssl_mode: 'disable' };
}

// moto of scripts/test in us-east-1; it takes any key.
export function dynamoRequest() {
  const endpoint = process.env.ZEVRINDB_TEST_AWS_ENDPOINT;
  if (!endpoint) throw new Error('the test server is not configured: ZEVRINDB_TEST_AWS_ENDPOINT unset (run through scripts/test)');
  return { type: 'dynamodb', host: 'us-east-1', username: 'AKIDZEVRINTEST', password: 'zevrin-e2e-secret', advanced_options: { driver: 'dynamodb', endpoint_url: endpoint } };
}

// Polls a check until it holds; 20 s is well inside the statements' minute.
export async function until(check, what, ms = 20_000) {
  const deadline = Date.now() + ms;
  while (!(await check())) {
    if (Date.now() > deadline) throw new Error(`${what} never held`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// Connects through the connection store, then opens the workspace; null (the
// test skipped) when connect is not served yet.
export async function openConnectedWorkspace(browser, app, t, request, { clock = false } = {}) {
  const { page, context, errors } = await openPage(browser, app, '/', { clock });
  const connected = await page.evaluate(
    (req) =>
      window.zevrindb.stores.connection
        .getState()
        .connect(req)
        .then(
          () => ({ ok: true }),
          (err) => ({ ok: false, status: err.status, code: err.code, message: err.message }),
        ),
    request,
  );
  if (routeMissing(connected)) {
    await context.close();
    t.skip(`the program does not serve connect yet (${connected.status})`);
    return null;
  }
  assert.ok(connected.ok, connected.message);
  await page.goto(pageUrl(app, '/explorer'));
  await page.locator('[data-testid="workspace"]').waitFor();
  await page.waitForFunction(() => window.zevrindb.stores.connection.getState().session !== null);
  return { page, context, errors };
}

export async function chooseSchema(page, schema) {
  await page.locator(`[data-schema="${schema}"] > .zdb-tree-row .zdb-tree-label`).click();
  try {
    await page.waitForFunction((s) => window.zevrindb.stores.connection.getState().session.currentSchema === s, schema);
  } catch (err) {
    // Say what the page holds instead: a refused switch leaves its error there.
    const held = await page
      .evaluate(() => {
        const session = window.zevrindb.stores.connection.getState().session;
        return session && { currentSchema: session.currentSchema, schemaError: session.schemaError, schemas: session.schemas.length };
      })
      .catch((e) => String(e));
    throw new Error(`schema "${schema}" never became current; the page holds ${JSON.stringify(held)} (${err.message})`, { cause: err });
  }
}

// The Query tab's editor; notebook cells hold editors of their own.
export const queryEditor = (page) => page.locator('[data-testid="query-tab"] .cm-content');

// Replaces the query editor's text.
export async function typeSql(page, sql) {
  const editor = queryEditor(page);
  await editor.click();
  await page.keyboard.press('Control+A');
  await page.keyboard.press('Delete');
  await editor.fill(sql);
}

// Saves a connection through the page's API, with the app session it needs.
export function saveConnection(page, body) {
  return page.evaluate(async (b) => {
    const { api } = window.zevrindb;
    await api.ensureAppSession();
    return api.saveSavedConnection(b);
  }, body);
}

// A saved connection whose stored password is gone: a run of the program in
// `home` saves it, then the secrets file goes before the next run.
export async function savedWithLostPassword(browser, home, body) {
  const first = await startHeadless({ home });
  assert.equal(first.skip, undefined, first.skip);
  try {
    const { page, context } = await openPage(browser, first, '/');
    assert.ok(await saveConnection(page, body));
    await context.close();
  } finally {
    await first.stop();
  }
  const secrets = path.join(home, 'data', 'secrets.enc');
  assert.ok(existsSync(secrets), 'the first run wrote no secrets file');
  rmSync(secrets);
}

// Opens the settings page at a section the way the menu and the page do.
export async function openSettings(page, section) {
  await page.evaluate((s) => window.dispatchEvent(new CustomEvent('zevrindb-open-settings', { detail: { section: s } })), section);
  await page.getByTestId('settings-page').waitFor();
}
