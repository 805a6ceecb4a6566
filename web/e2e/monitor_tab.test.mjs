// The Monitor tab against zevrindb --headless and the real servers: sleeps
// and lock waits from the test's own sessions, kills, polling on
// Playwright's clock, top queries with EXPLAIN.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startSuite } from './headless.mjs';
import { backgroundSession, dynamoRequest, mariadb, mongoRequest, mysqlRequest, openConnectedWorkspace, pgRequest, psql, until } from './servers.mjs';

const { app, browser, skip } = await startSuite();
const shots = mkdtempSync(path.join(os.tmpdir(), 'zevrindb-monitor-shots-'));
console.log(`Monitor tab screenshots: ${shots}`);

const tabs = (page) => page.locator('[aria-label="Workspace"]');

async function openMonitor(t, request, { clock = false } = {}) {
  const opened = await openConnectedWorkspace(browser, app, t, request, { clock });
  if (!opened) return null;
  await opened.page.setViewportSize({ width: 1400, height: 900 });
  await tabs(opened.page)
    .getByRole('tab', { name: /^Monitor/ })
    .click();
  await opened.page.locator('[data-testid="monitor"]').waitFor({ timeout: 30_000 });
  return opened;
}

// The monitor's row of a process whose SQL contains `marker`.
const rowWith = (page, marker) => page.locator('[data-testid="monitor-processes"] tr', { hasText: marker });

const CASES = [
  {
    name: 'MariaDB',
    kind: 'mysql',
    request: mysqlRequest,
    sleep: 'SELECT SLEEP(60) AS w79_sleep',
    running: () => mariadb("SELECT count(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE 'SELECT SLEEP(60) AS w79_sleep%'"),
    // MariaDB has no performance_schema.data_lock_waits, which the server reads for blocking chains.
    locks: null,
  },
  {
    name: 'PostgreSQL',
    kind: 'postgres',
    request: pgRequest,
    sleep: 'SELECT pg_sleep(60) AS w79_sleep',
    running: () => psql("SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query LIKE 'SELECT pg_sleep(60) AS w79_sleep%'"),
    locks: {
      setup: () => psql('DROP TABLE IF EXISTS public.w79_lock; CREATE TABLE public.w79_lock (id int PRIMARY KEY, v int); INSERT INTO public.w79_lock VALUES (1, 0)'),
      holder: 'BEGIN; UPDATE public.w79_lock SET v = 1 WHERE id = 1; SELECT pg_sleep(60) AS w79_holder',
      holding: () => psql("SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query LIKE 'BEGIN; UPDATE public.w79_lock%'"),
      waiter: 'UPDATE public.w79_lock SET v = 2 WHERE id = 1',
      waiting: () => psql("SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND query = 'UPDATE public.w79_lock SET v = 2 WHERE id = 1'"),
    },
  },
];

for (const c of CASES) {
  test(`${c.name}: a sleep shows under "Active" and "Kill" ends it; "Kill All Matching" ends two more`, { skip }, async (t) => {
    const opened = await openMonitor(t, c.request());
    if (!opened) return;
    const { page, context } = opened;
    const session = backgroundSession(c.kind, c.sleep);
    const sessions = [];
    try {
      await until(() => c.running() === '1', 'the sleep running');
      await page.getByRole('button', { name: /^Active \d+$/ }).click();
      const row = rowWith(page, 'w79_sleep');
      await row.waitFor({ timeout: 30_000 });
      const pid = await row.getAttribute('data-pid');
      // Kill asks first, naming the process; Cancel leaves it running.
      const ask = page.locator('[data-testid="confirm-dialog"]');
      await row.getByRole('button', { name: 'Kill', exact: true }).click();
      const asked = await ask.textContent();
      for (const part of [`Kill process ${pid} of ${c.request().username}?`, c.sleep.split(' ').slice(0, 4).join(' ')]) assert.ok(asked.includes(part), `${part} in: ${asked}`);
      await page.screenshot({ path: path.join(shots, `monitor-kill-confirm-${c.kind}.png`) });
      await ask.getByRole('button', { name: 'Cancel' }).click();
      await ask.waitFor({ state: 'detached' });
      assert.equal(c.running(), '1', 'cancelled, the sleep runs on');
      await row.getByRole('button', { name: 'Kill', exact: true }).click();
      await ask.getByRole('button', { name: 'Kill', exact: true }).click();
      await page.locator('[data-testid="monitor-notice"]', { hasText: `Killed ${pid}` }).waitFor();
      await until(() => c.running() === '0', 'the sleep ended on the server');
      await rowWith(page, 'w79_sleep').waitFor({ state: 'detached', timeout: 30_000 });

      // Two more matching sleeps go with one "Kill All Matching".
      sessions.push(backgroundSession(c.kind, c.sleep), backgroundSession(c.kind, c.sleep));
      await until(() => c.running() === '2', 'two sleeps running');
      await page.getByLabel('Filter processes').fill('w79_sleep');
      await page.waitForFunction(() => document.querySelectorAll('[data-testid="monitor-processes"] tbody tr').length === 2, null, { timeout: 30_000 });
      await page.getByRole('button', { name: 'Kill All Matching' }).click();
      const confirm = page.locator('[data-testid="confirm-dialog"]');
      await confirm.getByText('Kill 2 process(es)?').waitFor();
      await confirm.getByRole('button', { name: 'Kill All' }).click();
      await page.locator('[data-testid="monitor-notice"]', { hasText: 'Killed 2/2' }).waitFor();
      await until(() => c.running() === '0', 'both sleeps ended on the server');
    } finally {
      sessions.forEach((x) => x.stop());
      session.stop();
      await context.close();
    }
  });
}

for (const c of CASES.filter((x) => x.locks)) {
  const l = c.locks;
  test(`${c.name}: a lock wait shows "BLOCKING DETECTED", the danger dot and "Kill Blocker"`, { skip }, async (t) => {
    l.setup();
    const opened = await openMonitor(t, c.request());
    if (!opened) return;
    const { page, context } = opened;
    const sessions = [];
    try {
      sessions.push(backgroundSession(c.kind, l.holder));
      await until(() => l.holding() === '1', 'the lock holder running');
      sessions.push(backgroundSession(c.kind, l.waiter));
      await until(() => l.waiting() === '1', 'the update waiting on the lock');
      const chains = page.locator('[data-testid="blocking-chains"]');
      await chains.waitFor({ timeout: 30_000 });
      await page.locator('[data-testid="monitor-health"]', { hasText: 'BLOCKING DETECTED' }).waitFor();
      const dot = tabs(page).locator('[data-testid="monitor-health-dot"]');
      await dot.waitFor();
      assert.equal(await dot.evaluate((d) => d.style.background), 'var(--zdb-danger)');
      await page.screenshot({ path: path.join(shots, `monitor-blocking-${c.kind}.png`) });
      // The waiting process names its blocker in its dialog.
      await rowWith(page, 'SET v = 2').click();
      const dialog = page.locator('[data-testid="process-dialog"]');
      await dialog.getByRole('heading', { name: 'Blocked By' }).waitFor();
      const blocker = await chains.locator('strong').first().textContent();
      assert.match(await dialog.textContent(), new RegExp(blocker));
      await page.screenshot({ path: path.join(shots, `monitor-process-${c.kind}.png`) });
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
      await chains.getByRole('button', { name: 'Kill Blocker' }).first().click();
      await page.locator('[data-testid="confirm-dialog"]').getByRole('button', { name: 'Kill', exact: true }).click();
      await until(() => l.waiting() === '0', 'the waiting update released');
      await chains.waitFor({ state: 'detached', timeout: 30_000 });
    } finally {
      sessions.forEach((s) => s.stop());
      await context.close();
    }
  });
}

const SYSTEM_CASES = [
  {
    name: 'PostgreSQL',
    request: pgRequest,
    // checkpointer, WAL writer, background writer, the launchers
    workers: () => Number(psql("SELECT count(*) FROM pg_stat_activity WHERE backend_type <> 'client backend'")),
    start: () => {},
    stop: () => {},
  },
  {
    name: 'MariaDB',
    request: mysqlRequest,
    workers: () => Number(mariadb("SELECT count(*) FROM information_schema.PROCESSLIST WHERE COMMAND = 'Daemon' OR USER IN ('system user', 'event_scheduler')")),
    start: () => mariadb('SET GLOBAL event_scheduler = ON'),
    stop: () => mariadb('SET GLOBAL event_scheduler = OFF'),
  },
];

for (const c of SYSTEM_CASES) {
  test(`${c.name}: the server's own processes count as System, dimmed and without Kill, and the categories add up`, { skip }, async (t) => {
    c.start();
    const opened = await openMonitor(t, c.request());
    if (!opened) return c.stop();
    const { page, context } = opened;
    try {
      const workers = c.workers();
      assert.ok(workers > 0, `${c.name} runs processes of its own`);
      const count = async (name) => Number((await page.getByRole('button', { name: new RegExp(`^${name} \\d+$`) }).textContent()).split(' ')[1]);
      // Workers come and go (autovacuum, parallel workers of other tests): compare with the count of the moment.
      await until(async () => (await count('System')) >= Math.min(workers, c.workers()), 'the workers counted as System');
      const [all, active, idle, system] = [await count('All'), await count('Active'), await count('Idle'), await count('System')];
      assert.equal(all, active + idle, `All ${all} · Active ${active} · Idle ${idle}`);
      await page.getByRole('button', { name: /^System \d+$/ }).click();
      const rows = page.locator('[data-testid="monitor-processes"] tbody tr');
      await until(async () => (await rows.count()) === system, 'the System list');
      assert.equal(await rows.filter({ hasText: 'SYS' }).count(), system);
      assert.equal(await page.locator('[data-testid="monitor-processes"] tbody tr.zdb-monitor-dim').count(), system);
      assert.equal(await rows.getByRole('button', { name: 'Kill', exact: true }).count(), 0, "no Kill on the server's own processes");
      await page.screenshot({ path: path.join(shots, `${c.name.toLowerCase()}-system.png`) });
    } finally {
      c.stop();
      await context.close();
    }
  });
}

test('PostgreSQL: top queries list a statement the test ran, and its detail explains it', { skip }, async (t) => {
  // A fresh statistics set keeps the marker among the 25 shown.
  psql(
    'CREATE EXTENSION IF NOT EXISTS pg_stat_statements; DROP TABLE IF EXISTS public.w79_top_marker; CREATE TABLE public.w79_top_marker (id int); SELECT pg_stat_statements_reset()',
  );
  for (let i = 0; i < 3; i++) psql('SELECT count(*) FROM public.w79_top_marker WHERE id > 5');
  const opened = await openMonitor(t, pgRequest());
  if (!opened) return;
  const { page, context } = opened;
  await page.getByRole('tab', { name: /^Top Queries/ }).click();
  const top = page.locator('[data-testid="top-queries"]');
  const row = top.locator('tr', { hasText: 'w79_top_marker WHERE id >' }).first();
  await row.waitFor({ timeout: 30_000 });
  await row.click();
  const detail = page.locator('[data-testid="query-detail"]');
  await detail.waitFor();
  await detail.getByText('Normalized query (no per-execution samples)').waitFor();
  await detail.getByRole('button', { name: 'EXPLAIN Plan' }).click();
  const plan = detail.locator('[data-testid="query-plan"]');
  await plan.waitFor({ timeout: 30_000 });
  assert.match(await plan.textContent(), /QUERY PLAN[\s\S]*Aggregate/);
  await page.screenshot({ path: path.join(shots, 'monitor-query-detail.png') });
  await context.close();
});

test('a hidden Monitor tab polls once a minute on the clock, and "Off" stops it', { skip }, async (t) => {
  const opened = await openMonitor(t, pgRequest(), { clock: true });
  if (!opened) return;
  const { page, context } = opened;
  const snapshots = [];
  page.on('request', (req) => {
    if (new URL(req.url()).pathname === '/api/perf/snapshot') snapshots.push(req);
  });
  await tabs(page).getByRole('tab', { name: 'Query' }).click();
  await page.clock.pauseAt(Date.now() + 1000);
  const quiet = async (ms) => {
    const before = snapshots.length;
    await page.clock.runFor(ms);
    await new Promise((r) => setTimeout(r, 1500));
    return snapshots.length - before;
  };
  // The chosen 5 s do not apply behind another tab.
  assert.equal(await quiet(20_000), 0);
  const next = page.waitForRequest((req) => new URL(req.url()).pathname === '/api/perf/snapshot', { timeout: 30_000 });
  await page.clock.runFor(45_000);
  await next;

  await tabs(page)
    .getByRole('tab', { name: /^Monitor/ })
    .click();
  await page.locator('[data-testid="monitor"]').getByRole('button', { name: 'Off', exact: true }).click();
  await tabs(page).getByRole('tab', { name: 'Query' }).click();
  assert.equal(await quiet(180_000), 0);
  await context.close();
});

test('MongoDB: the stand-in\'s running find shows under "Active" with its server status', { skip }, async (t) => {
  const opened = await openMonitor(t, mongoRequest());
  if (!opened) return;
  const { page, context } = opened;
  const monitor = page.locator('[data-testid="monitor"]');
  await monitor.getByText('Connections: 4/100 (4%)').waitFor();
  await page.getByRole('button', { name: /^Active \d+$/ }).click();
  const row = rowWith(page, '"find":"users"');
  await row.waitFor({ timeout: 30_000 });
  assert.equal(await row.getAttribute('data-pid'), '1');
  await page.screenshot({ path: path.join(shots, 'monitor-mongodb.png') });
  await page.getByRole('tab', { name: /^Parameters/ }).click();
  const params = page.locator('[data-testid="monitor-params"]');
  await params.locator('tr', { hasText: '6.0.0-standin' }).waitFor();
  await params.locator('tr', { hasText: 'opcounters_query' }).waitFor();
  await page.screenshot({ path: path.join(shots, 'monitor-mongodb-params.png') });
  await context.close();
});

test('DynamoDB: the region, the table count and the tables show as parameters', { skip }, async (t) => {
  const opened = await openMonitor(t, dynamoRequest());
  if (!opened) return;
  const { page, context } = opened;
  await page.getByRole('tab', { name: /^Parameters/ }).click();
  const params = page.locator('[data-testid="monitor-params"]');
  await params.locator('tr', { hasText: 'us-east-1' }).waitFor({ timeout: 30_000 });
  await params.locator('tr', { hasText: 'total_tables' }).waitFor();
  await params.locator('tr', { hasText: 'account_max_read_capacity_units' }).waitFor();
  assert.equal(
    await page
      .locator('[data-testid="monitor"]')
      .getByText(/^Connections:/)
      .count(),
    0,
  );
  await page.screenshot({ path: path.join(shots, 'monitor-dynamodb.png') });
  await context.close();
});

test('a SQLite connection shows no Monitor tab', { skip }, async (t) => {
  const file = path.join(app.home, 'w79_monitor.db');
  const opened = await openConnectedWorkspace(browser, app, t, { type: 'sqlite', host: file, username: '', password: '', database: '' });
  if (!opened) return;
  const { page, context } = opened;
  await tabs(page).getByRole('tab', { name: 'Data' }).waitFor();
  assert.equal(
    await tabs(page)
      .getByRole('tab', { name: /^Monitor/ })
      .count(),
    0,
  );
  assert.equal(await page.locator('[data-testid="monitor"]').count(), 0);
  await context.close();
});
