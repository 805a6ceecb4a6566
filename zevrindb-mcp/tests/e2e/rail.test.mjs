// The read-only rail through the real sidecar and desktop program on the
// PostgreSQL test server: calls that a READ ONLY transaction still lets change
// the server (notifications, statistics resets, index maintenance, the log
// writer) are refused in every spelling and place, and the server shows no
// change; a setting tried in one call leaves the next call's settings alone.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { test } from "node:test";

import { pairByApproval, postgres, startDesktop, waitFor } from "./desktop.mjs";
import { scratchHome, sdkClient } from "./program.mjs";

const LONG = { timeout: 180_000 };
const CHANNEL = "rail_e2e";

function psqlEnv() {
  const pg = postgres();
  return { ...process.env, PGHOST: pg.HOST, PGPORT: pg.PORT, PGUSER: pg.USER, PGPASSWORD: pg.PASSWORD, PGDATABASE: pg.DB };
}

// One statement as the owner, outside the rail; its single value.
function owner(sql) {
  const done = spawnSync("psql", ["-X", "-v", "ON_ERROR_STOP=1", "-Atc", sql], { env: psqlEnv(), encoding: "utf8" });
  assert.equal(done.status, 0, `psql ${sql}: ${done.stderr}`);
  return done.stdout.trim();
}

// A libpq session that LISTENs, fed statements on its input. `upTo(mark)`
// waits until psql has answered `SELECT 'mark'` and returns all it printed:
// psql prints the notifications it received after each answer, so what
// arrived before the mark's statement shows before the mark.
function listener(t) {
  const child = spawn("psql", ["-X", "-At"], { env: psqlEnv(), stdio: ["pipe", "pipe", "pipe"] });
  let out = "";
  child.stdout.setEncoding("utf8").on("data", (chunk) => (out += chunk));
  child.stderr.setEncoding("utf8").on("data", (chunk) => (out += chunk));
  t.after(() => child.kill("SIGTERM"));
  child.stdin.write(`LISTEN ${CHANNEL};\n`);
  return {
    async upTo(mark) {
      child.stdin.write(`SELECT '${mark}';\nSELECT '${mark}-done';\n`);
      await waitFor(() => out.includes(`${mark}-done\n`), `the listener's answer to ${mark}`);
      return out;
    },
  };
}

// Two tables alike, each with a BRIN index of one page per range and a GIN
// index with a pending list, neither touched by autovacuum: the second is
// the control, so that the first's summaries and pending list can be
// compared with what nothing touched.
function makeTables() {
  for (const name of ["rail_a", "rail_b"]) {
    owner(`DROP TABLE IF EXISTS ${name}`);
    owner(`CREATE TABLE ${name} (n int, tags int[]) WITH (autovacuum_enabled = off, fillfactor = 10)`);
    owner(`INSERT INTO ${name} SELECT g, ARRAY[g] FROM generate_series(1, 200) g`);
    owner(`CREATE INDEX ${name}_brin ON ${name} USING brin (n) WITH (pages_per_range = 1)`);
    owner(`CREATE INDEX ${name}_gin ON ${name} USING gin (tags) WITH (fastupdate = on, gin_pending_list_limit = 4096)`);
    owner(`INSERT INTO ${name} SELECT g, ARRAY[g] FROM generate_series(201, 400) g`);
  }
}

function statsResets() {
  return owner(
    "SELECT concat_ws('|', (SELECT stats_reset FROM pg_stat_database WHERE datname = current_database()), " +
      "(SELECT stats_reset FROM pg_stat_bgwriter), (SELECT max(stats_reset) FROM pg_stat_slru))",
  );
}

function tableInserts() {
  return Number(owner("SELECT n_tup_ins FROM pg_stat_user_tables WHERE relname = 'rail_a'"));
}

const CALLS = {
  pg_notify: `'${CHANNEL}', 'leaked'`,
  pg_stat_reset: "",
  pg_stat_reset_shared: "'bgwriter'",
  pg_stat_reset_slru: "NULL",
  pg_stat_reset_single_table_counters: "'rail_a'::regclass",
  brin_summarize_new_values: "'rail_a_brin'",
  brin_summarize_range: "'rail_a_brin', 3",
  brin_desummarize_range: "'rail_a_brin', 0",
  gin_clean_pending_list: "'rail_a_gin'",
  pg_log_backend_memory_contexts: "pg_backend_pid()",
};

function spellings(name) {
  const escaped = (escape) => `U&"${escape}${name.charCodeAt(0).toString(16).padStart(4, "0")}${name.slice(1)}"`;
  return [
    name,
    name.toUpperCase(),
    name.replace(/(^|_)([a-z])/g, (_, sep, c) => sep + c.toUpperCase()),
    `"${name}"`,
    `pg_catalog.${name}`,
    `"pg_catalog"."${name}"`,
    `pg_catalog . "${name}"`,
    escaped("\\"),
    `${escaped("!")} UESCAPE '!'`,
  ];
}

const PLACES = [
  (call) => `SELECT ${call}`,
  (call) => `WITH c AS (SELECT ${call} AS r) SELECT * FROM c`,
  (call) => `SELECT * FROM (SELECT ${call}) AS s`,
  (call) => `SELECT 1 FROM rail_a WHERE ${call} IS NULL`,
  (call) => `CREATE VIEW rail_v AS SELECT ${call} AS r`,
];

test("the read-only rail over MCP leaves the server's state as it was", { timeout: 600_000 }, async (t) => {
  makeTables();
  await waitFor(() => tableInserts() === 400, "the owner's inserts in the statistics");
  const resetsBefore = statsResets();
  const listening = listener(t);
  await listening.upTo("listening");

  const home = scratchHome(t);
  const desktop = await startDesktop(home);
  t.after(() => desktop.stop());
  const connectionId = await desktop.savePostgres("MCP rail PostgreSQL");
  await desktop.call("POST", "/api/mcp/settings", { enabled: true, connection_allowlist: [connectionId] });
  const side = await sdkClient(t, home, "Rail Agent", { ZEVRINDB_KEYCHAIN: "file" });
  const call = (name, args) => side.client.callTool({ name, arguments: args ?? {} }, undefined, LONG);
  await pairByApproval(desktop, side, () => call("list_connections"));
  const connected = await call("connect", { connection_id: connectionId });
  assert.equal(connected.isError, false, JSON.stringify(connected));
  const query = (sql) => call("query", { sql });
  const value = async (sql) => {
    const answer = await query(sql);
    assert.equal(answer.isError, false, `${sql}: ${JSON.stringify(answer)}`);
    return JSON.parse(answer.content[0].text).rows[0][0];
  };

  // Each function in every place and in every spelling: the desktop allows a
  // client 300 tool calls a minute, so the spellings take the places in turn
  // (the unit tests read every combination).
  for (const [name, args] of Object.entries(CALLS)) {
    const [plain, ...others] = spellings(name);
    const cases = [...PLACES.map((place) => [plain, place]), ...others.map((s, i) => [s, PLACES[i % PLACES.length]])];
    for (const [spelled, place] of cases) {
      const sql = place(`${spelled}(${args})`);
      const answer = await query(sql);
      assert.equal(answer.isError, true, `let through: ${sql}`);
      const failure = JSON.parse(answer.content[0].text);
      assert.equal(failure.code, "read_only_mode", `${sql}: ${answer.content[0].text}`);
      assert.match(failure.message, /^Refused: [^\n]+, and this connection is read-only$/, sql);
    }
  }

  // Settings: a SET, a RESET or set_config in one call leaves the next
  // call's settings as they were, read-only included.
  const settings = "SELECT concat_ws('|', current_setting('statement_timeout'), " +
    "current_setting('session_replication_role'), current_setting('search_path'), " +
    "current_setting('transaction_read_only'))";
  const fresh = await value(settings);
  assert.match(fresh, /\|origin\|.*\|on$/);
  for (const sql of [
    "SET statement_timeout = '1234ms'",
    "SET session_replication_role = replica",
    "set Search_Path TO pg_temp",
    "SET default_transaction_read_only = off",
    "SET SESSION CHARACTERISTICS AS TRANSACTION READ WRITE",
    "RESET ALL",
    "SELECT set_config('statement_timeout', '1234ms', false)",
  ]) {
    const answer = await query(sql);
    assert.equal(answer.isError, true, `let through: ${sql}`);
    assert.equal(JSON.parse(answer.content[0].text).code, "read_only_mode", sql);
    assert.equal(await value(settings), fresh, `after ${sql}`);
  }

  // Plain reads that look like the refused ones still run.
  assert.equal(await value("SELECT 'pg_notify(' AS t"), "pg_notify(");
  assert.equal(await value("SELECT U&'d\\0061t' AS t"), "dat");
  assert.match(String(await value("EXPLAIN SELECT pg_notify('rail_e2e', 'planned only')")), /Result/);
  assert.equal(await value("SELECT pg_sleep(0.1)::text AS t"), "");

  // The server: no notification arrived, the statistics kept their reset
  // times and counters, and the BRIN summaries and GIN pending list of the
  // probed table match those of the untouched one.
  assert.doesNotMatch(await listening.upTo("after-calls"), /Asynchronous notification/);
  assert.equal(statsResets(), resetsBefore);
  assert.equal(tableInserts(), 400);
  const summarized = ["rail_a", "rail_b"].map((n) => Number(owner(`SELECT brin_summarize_new_values('${n}_brin')`)));
  assert.ok(summarized[1] > 0, "the control table had no unsummarized ranges");
  assert.equal(summarized[0], summarized[1]);
  const cleaned = ["rail_a", "rail_b"].map((n) => Number(owner(`SELECT gin_clean_pending_list('${n}_gin')`)));
  assert.ok(cleaned[1] > 0, "the control table had no pending list");
  assert.equal(cleaned[0], cleaned[1]);

  // The listener hears a notification sent outside the rail, so its silence
  // above was the rail's doing.
  owner(`NOTIFY ${CHANNEL}, 'outside'`);
  assert.match(await listening.upTo("after-notify"), /Asynchronous notification "rail_e2e" with payload "outside"/);
  for (const name of ["rail_a", "rail_b"]) owner(`DROP TABLE ${name}`);
});
