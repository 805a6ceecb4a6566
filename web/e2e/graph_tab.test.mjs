// The Graph tab against zevrindb --headless: the diagram of real schemas on
// PostgreSQL, MariaDB and SQLite, saved layouts per schema, reset, PNG export
// and the AI question. Debounces run on Playwright's clock.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { callApi, startSuite } from './headless.mjs';
import { chooseSchema, loadChinookPostgres, mariadb, mysqlRequest, openConnectedWorkspace, pgRequest, psql, until } from './servers.mjs';

const { app, browser, skip } = await startSuite([['getLock'], ['loadGraphState', 'public']]);
const shots = mkdtempSync(path.join(os.tmpdir(), 'zevrindb-graph-shots-'));
console.log(`Graph tab screenshots: ${shots}`);

const SHOP = 'gt_shop';
const SLASHED = 'gt/other';

function createPgSchemas() {
  psql(
    `DROP SCHEMA IF EXISTS ${SHOP} CASCADE; DROP SCHEMA IF EXISTS "${SLASHED}" CASCADE; CREATE SCHEMA ${SHOP}; ` +
      `CREATE TABLE ${SHOP}.customers (id int PRIMARY KEY, email text NOT NULL); ` +
      `CREATE TABLE ${SHOP}.products (id int PRIMARY KEY, title text, price numeric); ` +
      `CREATE TABLE ${SHOP}.orders (id int PRIMARY KEY, customer_id int REFERENCES ${SHOP}.customers (id), placed date); ` +
      `CREATE TABLE ${SHOP}.items (order_id int REFERENCES ${SHOP}.orders (id), product_id int REFERENCES ${SHOP}.products (id), qty int, PRIMARY KEY (order_id, product_id)); ` +
      `CREATE SCHEMA "${SLASHED}"; CREATE TABLE "${SLASHED}".alpha (id int PRIMARY KEY); ` +
      `CREATE TABLE "${SLASHED}".beta (id int PRIMARY KEY, alpha_id int REFERENCES "${SLASHED}".alpha (id))`,
  );
}

const graphTab = (page) => page.locator('[aria-label="Workspace"]').getByRole('tab', { name: 'Graph' });
const box = (page, id) => page.locator(`.react-flow__node[data-id="${id}"]`);
const positionOf = (page, id) => box(page, id).evaluate((el) => el.style.transform);

async function showGraph(page, schema, count) {
  await chooseSchema(page, schema);
  await graphTab(page).click();
  await page
    .locator('[data-testid="graph-table"]')
    .nth(count - 1)
    .waitFor({ timeout: 30_000 });
  assert.equal(await page.locator('[data-testid="graph-table"]').count(), count);
}

// Both debounces (view, then store) and the write itself.
async function settleLayoutSave(page, schema) {
  const written = page.waitForResponse((r) => r.request().method() === 'POST' && decodeURIComponent(new URL(r.url()).pathname) === `/api/state/graph/${schema}`, {
    timeout: 30_000,
  });
  await page.clock.runFor(2100);
  await page.clock.runFor(2100);
  const res = await written;
  assert.equal(res.status(), 200);
}

// The stored layout holds the box, and a reload draws it where it was left.
async function keptAfterReload(page, schema, id, at) {
  const stored = await callApi(page, 'loadGraphState', schema);
  assert.ok(stored.value.node_positions[id], JSON.stringify(stored.value));
  await page.reload();
  await page.locator('[data-testid="workspace"]').waitFor();
  await graphTab(page).click();
  await box(page, id).waitFor({ timeout: 30_000 });
  assert.equal(await positionOf(page, id), at);
  return stored;
}

// Playwright's clock also drives animation frames, which the canvas drags on.
async function drag(page, id, dx, dy) {
  const b = await box(page, id).locator('header strong').boundingBox();
  const x = b.x + 10;
  const y = b.y + 10;
  await page.mouse.move(x, y);
  await page.mouse.down();
  for (let i = 1; i <= 10; i++) {
    await page.mouse.move(x + (dx * i) / 10, y + (dy * i) / 10);
    await page.clock.runFor(20);
  }
  await page.mouse.up();
  await page.clock.runFor(20);
}

test('PostgreSQL: diagram, saved layouts per schema, reset, PNG, search and the AI question', { skip }, async (t) => {
  createPgSchemas();
  const opened = await openConnectedWorkspace(browser, app, t, pgRequest(), { clock: true });
  if (!opened) return;
  const { page, context, errors } = opened;
  await page.setViewportSize({ width: 1400, height: 900 });
  const graphRequests = [];
  page.on('request', (r) => {
    if (new URL(r.url()).pathname.startsWith('/api/graph/')) graphRequests.push(r.url());
  });
  await page.evaluate(() => localStorage.setItem('zevrindb_graph_table_limit', '50'));

  await showGraph(page, SHOP, 4);
  assert.ok(
    graphRequests.some((u) => u.endsWith(`/api/graph/${SHOP}?limit=50`)),
    graphRequests.join(' '),
  );
  for (const id of ['customers', 'products', 'orders', 'items']) {
    assert.ok((await box(page, id).getByTitle('Primary key').count()) >= 1, `${id} has a PK badge`);
  }
  assert.equal(await box(page, 'orders').getByTitle('Foreign key').count(), 1);
  assert.equal(await box(page, 'items').getByTitle('Foreign key').count(), 2);
  assert.equal(await box(page, 'customers').getByTitle('Foreign key').count(), 0);
  const labels = (await page.locator('.react-flow__edge-text').allTextContents()).sort();
  assert.deepEqual(labels, ['customer_id → id', 'order_id → id', 'product_id → id']);

  // Hover focus: the neighbours stay, the rest fade.
  await box(page, 'orders').hover();
  await page.waitForFunction(() => document.querySelector('.react-flow__node[data-id="products"]').style.opacity === '0.25');
  assert.equal(await box(page, 'customers').evaluate((el) => el.style.opacity), '1');
  await page.screenshot({ path: path.join(shots, 'graph-hover.png') });

  // Search: one character finds nothing; "cust" finds the table and the column.
  const search = page.getByPlaceholder('Search tables or columns…');
  await search.fill('c');
  assert.equal(await page.locator('[data-testid="graph-search-results"]').count(), 0);
  await search.fill('cust');
  const hits = page.locator('[data-testid="graph-search-results"] li');
  await hits.first().waitFor();
  assert.deepEqual(await hits.allTextContents(), ['TABLE customers', 'COL orders.customer_id']);
  await page.screenshot({ path: path.join(shots, 'graph-search.png') });
  await search.press('Escape');
  assert.equal(await hits.count(), 0);

  // A dragged box keeps its place after the debounces and a reload.
  await page.mouse.move(5, 5);
  const before = await positionOf(page, 'customers');
  await drag(page, 'customers', 160, 200);
  const moved = await positionOf(page, 'customers');
  assert.notEqual(moved, before);
  await settleLayoutSave(page, SHOP);
  await keptAfterReload(page, SHOP, 'customers', moved);

  // PNG at pixel ratio 2 of the canvas.
  const area = await page.locator('[data-testid="graph-canvas"]').boundingBox();
  const [download] = await Promise.all([page.waitForEvent('download'), page.getByTitle('Export as PNG').click()]);
  assert.equal(download.suggestedFilename(), `${SHOP}-er-diagram.png`);
  const png = readFileSync(await download.path());
  assert.equal(png.subarray(1, 4).toString(), 'PNG');
  assert.equal(png.readUInt32BE(16), Math.round(area.width) * 2);
  assert.equal(png.readUInt32BE(20), Math.round(area.height) * 2);

  // The schema whose name holds "/" keeps its own layout; the screen state is untouched.
  await showGraph(page, SLASHED, 2);
  await page.clock.runFor(2500);
  // The switch's screen-state save has left the page by now, but may still be on its way.
  await until(async () => {
    const ui = (await callApi(page, 'loadUiState')).value;
    return ui?.current_schema === SLASHED && ui?.active_tab === 'graph';
  }, `the stored screen state naming ${SLASHED} on the graph tab`);
  const uiBefore = await callApi(page, 'loadUiState');
  await drag(page, 'alpha', 100, 240);
  const alphaAt = await positionOf(page, 'alpha');
  await settleLayoutSave(page, SLASHED);
  assert.deepEqual(await callApi(page, 'loadUiState'), uiBefore);
  const slashed = await keptAfterReload(page, SLASHED, 'alpha', alphaAt);

  // Reset discards the shop's layout only.
  await showGraph(page, SHOP, 4);
  await page.getByTitle('Reset layout').click();
  await settleLayoutSave(page, SHOP);
  await box(page, 'customers').waitFor();
  assert.notEqual(await positionOf(page, 'customers'), moved);
  const reset = await callApi(page, 'loadGraphState', SHOP);
  assert.deepEqual(reset.value.node_positions, {});
  assert.equal(reset.value.viewport, null);
  assert.deepEqual((await callApi(page, 'loadGraphState', SLASHED)).value, slashed.value);

  // "AI" hands the table's question to the assistant (last: it opens the AI panel).
  // Recorded as it is handed over: the panel takes the question as it opens.
  await page.evaluate(() => {
    window.askedAi = [];
    window.zevrindb.stores.queryContext.subscribe((state) => {
      if (state.pendingAiHelp) window.askedAi.push(state.pendingAiHelp);
    });
  });
  await box(page, 'orders').getByRole('button', { name: 'AI' }).click();
  await until(() => page.evaluate(() => window.askedAi.length > 0), 'the question handed over');
  const asked = await page.evaluate(() => window.askedAi[0]);
  assert.match(asked, /^Describe the table "orders" and its relationships/);
  assert.match(asked, /Table: orders \(~\d+ rows\)\nColumns:\n {2}id integer PK\n {2}customer_id integer FK\n {2}placed date$/);

  assert.deepEqual(errors, []);
  await context.close();
  psql(`DROP SCHEMA IF EXISTS ${SHOP} CASCADE; DROP SCHEMA IF EXISTS "${SLASHED}" CASCADE`);
});

// A thousand tables: only the boxes in view are drawn whole, the minimap
// shows them all, and a table found far away is drawn whole once in view.
const WIDE = 'graph_wide';
test('PostgreSQL: a 1,000-table diagram draws the boxes in view and the rest on reaching them', { skip }, async (t) => {
  psql(
    `DROP SCHEMA IF EXISTS ${WIDE} CASCADE; CREATE SCHEMA ${WIDE}; ` +
      `DO $$ BEGIN FOR i IN 0..999 LOOP EXECUTE format('CREATE TABLE ${WIDE}.t_%s (id int PRIMARY KEY, parent_id int%s, label text, amount numeric)', ` +
      `lpad(i::text, 4, '0'), CASE WHEN i = 0 THEN '' ELSE format(' REFERENCES ${WIDE}.t_%s (id)', lpad((i / 3)::text, 4, '0')) END); END LOOP; END $$`,
  );
  const opened = await openConnectedWorkspace(browser, app, t, pgRequest());
  if (!opened) return;
  const { page, context, errors } = opened;
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.evaluate(() => localStorage.setItem('zevrindb_graph_table_limit', '1000'));
  await chooseSchema(page, WIDE);
  await graphTab(page).click();

  const canvas = page.locator('[data-testid="graph-canvas"]');
  await canvas.waitFor({ timeout: 30_000 });
  await page.locator('.react-flow__minimap-node').nth(999).waitFor({ timeout: 30_000 });
  assert.equal(await page.locator('.react-flow__minimap-node').count(), 1000);
  // Fitted: boxes drawn whole, all of them touching the visible area, far fewer than a thousand.
  const area = await canvas.boundingBox();
  await page.waitForFunction(
    ([x, y, w, h]) => {
      const whole = [...document.querySelectorAll('[data-testid="graph-table"]')];
      return (
        whole.length > 0 &&
        whole.every((n) => {
          const r = n.getBoundingClientRect();
          return r.right > x && r.left < x + w && r.bottom > y && r.top < y + h;
        })
      );
    },
    [area.x, area.y, area.width, area.height],
    { timeout: 30_000 },
  );
  const drawn = await page.locator('[data-testid="graph-table"]').count();
  assert.ok(drawn < 500, `${drawn} boxes drawn whole`);
  await page.screenshot({ path: path.join(shots, 'graph-1000-fitted.png') });

  // A table out of view is found by name and drawn whole, columns and key badges, once the view is on it.
  const name = await page.evaluate(() => {
    const drawnNow = new Set([...document.querySelectorAll('[data-testid="graph-table"]')].map((n) => n.dataset.table));
    return Array.from({ length: 1000 }, (_, i) => `t_${String(i).padStart(4, '0')}`).find((n) => n !== 't_0000' && !drawnNow.has(n));
  });
  const search = page.getByPlaceholder('Search tables or columns…');
  await search.fill(name);
  await page.locator('[data-testid="graph-search-results"] li', { hasText: `TABLE ${name}` }).click();
  const far = canvas.locator(`[data-testid="graph-table"][data-table="${name}"]`);
  await far.waitFor({ timeout: 30_000 });
  assert.deepEqual(await far.locator('.zdb-graph-colname').allTextContents(), ['id', 'parent_id', 'label', 'amount']);
  assert.equal(await far.getByTitle('Foreign key').count(), 1);
  // Centred on it at zoom 1.2 once the 400 ms move ends.
  await page.waitForFunction((n) => {
    const box = document.querySelector(`[data-testid="graph-table"][data-table="${n}"]`).getBoundingClientRect();
    const pane = document.querySelector('[data-testid="graph-canvas"]').getBoundingClientRect();
    return Math.abs(box.left + box.width / 2 - (pane.left + pane.width / 2)) < 2 && document.querySelector('.react-flow__viewport').style.transform.endsWith('scale(1.2)');
  }, name);
  await page.screenshot({ path: path.join(shots, 'graph-1000-found.png') });

  assert.deepEqual(errors, []);
  await context.close();
  psql(`DROP SCHEMA IF EXISTS ${WIDE} CASCADE`);
});

const OTHERS = [
  {
    name: 'MariaDB',
    request: mysqlRequest,
    setup: () =>
      mariadb(
        'DROP TABLE IF EXISTS gt_child; DROP TABLE IF EXISTS gt_parent; CREATE TABLE gt_parent (id int PRIMARY KEY); ' +
          'CREATE TABLE gt_child (id int PRIMARY KEY, parent_id int, FOREIGN KEY (parent_id) REFERENCES gt_parent (id)) ENGINE=InnoDB',
      ),
    schema: () => process.env.ZEVRINDB_TEST_MYSQL_DB,
    teardown: () => mariadb('DROP TABLE IF EXISTS gt_child; DROP TABLE IF EXISTS gt_parent'),
  },
  {
    name: 'SQLite',
    file: null,
    request() {
      return { type: 'sqlite', host: this.file, username: '', password: '', database: '' };
    },
    setup() {
      this.file = path.join(mkdtempSync(path.join(os.tmpdir(), 'zevrindb-graph-')), 'shop.db');
      execFileSync('sqlite3', [
        this.file,
        'CREATE TABLE gt_parent (id integer PRIMARY KEY); CREATE TABLE gt_child (id integer PRIMARY KEY, parent_id integer REFERENCES gt_parent (id));',
      ]);
    },
    schema: () => 'main',
    teardown() {},
  },
];

for (const c of OTHERS) {
  test(`${c.name}: the diagram draws the tables and the foreign key; a viewport showing no table is refitted`, { skip }, async (t) => {
    c.setup();
    const opened = await openConnectedWorkspace(browser, app, t, c.request());
    if (!opened) return;
    const { page, context, errors } = opened;
    const far = await callApi(page, 'saveGraphState', c.schema(), { node_positions: {}, viewport: { x: -50000, y: -50000, zoom: 1 } });
    assert.ok(far.ok, far.message);
    await chooseSchema(page, c.schema());
    await graphTab(page).click();
    await box(page, 'gt_child').waitFor({ timeout: 30_000 });
    const area = await page.locator('[data-testid="graph-canvas"]').boundingBox();
    await page.waitForFunction(
      ([x, y, w, h]) =>
        [...document.querySelectorAll('.react-flow__node')].every((n) => {
          const r = n.getBoundingClientRect();
          return r.left >= x && r.top >= y && r.right <= x + w && r.bottom <= y + h;
        }),
      [area.x, area.y, area.width, area.height],
      { timeout: 30_000 },
    );
    assert.equal(await box(page, 'gt_child').getByTitle('Foreign key').count(), 1);
    assert.equal(await box(page, 'gt_parent').getByTitle('Primary key').count(), 1);
    assert.ok((await page.locator('.react-flow__edge-text').allTextContents()).includes('parent_id → id'));
    await page.screenshot({ path: path.join(shots, `graph-${c.name}.png`) });
    assert.deepEqual(errors, []);
    await context.close();
    c.teardown();
  });
}

// Chinook as a new user meets it: the first view fitted to the diagram at
// both common sizes, whole column names, and employee.reports_to as a loop.
test('PostgreSQL Chinook: the first view fits the diagram, names stay whole, a self-reference loops on its table', { skip }, async (t) => {
  const chinook = loadChinookPostgres('e2e_chinook_graph');
  const opened = await openConnectedWorkspace(browser, app, t, chinook.request);
  if (!opened) return;
  const { page, context, errors } = opened;
  const tables = Number(chinook.psql("SELECT count(*) FROM information_schema.tables WHERE table_schema = 'public' AND table_type = 'BASE TABLE'"));
  for (const [width, height] of [
    [1280, 720],
    [1920, 1080],
  ]) {
    await page.setViewportSize({ width, height });
    if (width === 1280) await showGraph(page, 'public', tables);
    else {
      await page.locator('[aria-label="Workspace"]').getByRole('tab', { name: 'Query' }).click();
      await graphTab(page).click();
      await page.locator('[data-testid="graph-table"]').first().waitFor({ timeout: 30_000 });
    }
    // Fitted: every box inside the canvas, the diagram spanning most of it one way.
    const fit = () =>
      page.evaluate(() => {
        const area = document.querySelector('[data-testid="graph-canvas"]').getBoundingClientRect();
        const boxes = [...document.querySelectorAll('.react-flow__node')].map((n) => n.getBoundingClientRect());
        const left = Math.min(...boxes.map((b) => b.left));
        const right = Math.max(...boxes.map((b) => b.right));
        const top = Math.min(...boxes.map((b) => b.top));
        const bottom = Math.max(...boxes.map((b) => b.bottom));
        const inside = left >= area.left && right <= area.right && top >= area.top && bottom <= area.bottom;
        return { inside, fill: Math.max((right - left) / area.width, (bottom - top) / area.height), left: left - area.left, right: area.right - right };
      });
    await until(
      async () => {
        const f = await fit();
        return f.inside && f.fill > 0.75;
      },
      `the diagram fitted at ${width}x${height}: ${JSON.stringify(await fit())}`,
    );
    await page.screenshot({ path: path.join(shots, `graph-chinook-${width}.png`) });
  }

  // Whole names: no column name is cut, even beside long type names.
  const cut = await page.evaluate(() => [...document.querySelectorAll('.zdb-graph-colname')].filter((n) => n.scrollWidth > n.clientWidth).map((n) => n.textContent));
  assert.deepEqual(cut, []);
  assert.ok((await page.locator('.zdb-graph-colname').allTextContents()).includes('billing_postal_code'));

  // The loop starts and ends on employee's right side, and reaches out beside it.
  const loop = await page.evaluate(() => {
    const employee = document.querySelector('.react-flow__node[data-id="employee"]').getBoundingClientRect();
    const paths = [...document.querySelectorAll('.react-flow__edge-selfLoop path.react-flow__edge-path')];
    return paths.map((p) => {
      const m = p.getScreenCTM();
      const at = (len) => {
        const q = p.getPointAtLength(len);
        return { x: m.a * q.x + m.e, y: m.d * q.y + m.f };
      };
      const b = p.getBoundingClientRect();
      return {
        box: { left: employee.left, right: employee.right, top: employee.top, bottom: employee.bottom },
        start: at(0),
        end: at(p.getTotalLength()),
        reach: b.right - employee.right,
      };
    });
  });
  assert.equal(loop.length, 1, 'one self-reference in Chinook');
  const [{ box: b, start, end, reach }] = loop;
  for (const p of [start, end]) {
    assert.ok(Math.abs(p.x - b.right) <= 2 && p.y > b.top && p.y < b.bottom, `${JSON.stringify(p)} on ${JSON.stringify(b)}`);
  }
  assert.ok(reach > 5 && reach < 80, `the loop reaches ${reach}px beside the table`);
  assert.ok((await page.locator('.zdb-graph-loop-label').allTextContents()).includes('reports_to → employee_id'));
  await page.screenshot({ path: path.join(shots, 'graph-chinook-loop.png') });
  assert.deepEqual(errors, []);
  await context.close();
});
