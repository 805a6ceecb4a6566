// An agent author's set-up, end to end: the official MCP client starts the
// sidecar with only what it passes by default (HOME, PATH, SHELL, TERM) on a
// machine without a Secret Service, against the real desktop program and
// PostgreSQL; the user approves through the page's routes. Then cancelling a
// long query, an answer in time while approval is pending, and a write that
// only PostgreSQL refuses showing in the activity log.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { join } from "node:path";
import { test } from "node:test";

import { FINGERPRINT, postgres, startDesktop, waitFor } from "./desktop.mjs";
import { scratchHome, sdkClientWithEnv } from "./program.mjs";

// What StdioClientTransport passes when given no environment of its own.
function defaultEnv(home) {
  return { HOME: home, PATH: process.env.PATH ?? "/usr/bin:/bin", SHELL: "/bin/sh", TERM: "dumb" };
}

function agent(t, env) {
  return sdkClientWithEnv(t, env, "Setup Agent");
}

function data(result) {
  assert.equal(result.isError, false, JSON.stringify(result));
  return JSON.parse(result.content[0].text);
}

function psql(sql) {
  const pg = postgres();
  const run = spawnSync("psql", ["-X", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-c", sql], {
    env: { ...process.env, PGHOST: pg.HOST, PGPORT: pg.PORT, PGUSER: pg.USER, PGPASSWORD: pg.PASSWORD, PGDATABASE: pg.DB },
    encoding: "utf8",
  });
  assert.equal(run.status, 0, run.stderr);
  return run.stdout.trim();
}

// The user's side: MCP on with the connection allowed, then the approval of
// the pending request with the fingerprint the agent was told.
async function prepare(desktop, label) {
  const connectionId = await desktop.savePostgres(label);
  await desktop.call("POST", "/api/mcp/settings", { enabled: true, connection_allowlist: [connectionId] });
  return connectionId;
}

async function approveWhilePending(desktop, side, call) {
  const calling = call();
  const fingerprint = await waitFor(() => FINGERPRINT.exec(side.stderr())?.[1], "the pairing fingerprint");
  await desktop.approve(fingerprint);
  return calling;
}

for (const layout of ["default data folder", "ZEVRINDB_DATA_DIR"]) {
  test(`a client passing only HOME, PATH, SHELL and TERM pairs and lists connections (${layout})`, { timeout: 240_000 }, async (t) => {
    const home = scratchHome(t);
    const extra = layout === "ZEVRINDB_DATA_DIR" ? { ZEVRINDB_DATA_DIR: join(home, "elsewhere") } : {};
    const desktop = await startDesktop(home, extra);
    t.after(() => desktop.stop());
    const connectionId = await prepare(desktop, `Setup ${layout}`);

    // The configuration the page shows names what the sidecar needs.
    const install = await desktop.call("GET", "/api/mcp/install/config");
    assert.equal(install.platform, "linux");
    assert.deepEqual(install.env, extra);
    if (extra.ZEVRINDB_DATA_DIR) assert.match(install.config, new RegExp(`Environment: ZEVRINDB_DATA_DIR=${extra.ZEVRINDB_DATA_DIR}\n`));
    else assert.doesNotMatch(install.config, /Environment:/);

    const side = await agent(t, { ...defaultEnv(home), ...install.env });
    const listed = data(await approveWhilePending(desktop, side, () => side.client.callTool({ name: "list_connections" })));
    assert.ok(JSON.stringify(listed).includes(connectionId), JSON.stringify(listed));
    assert.doesNotMatch(side.stderr(), /keychain unavailable|D-Bus/i);
  });
}

test("without the data folder's setting the agent is told where it looked", { timeout: 120_000 }, async (t) => {
  const home = scratchHome(t);
  const desktop = await startDesktop(home, { ZEVRINDB_DATA_DIR: join(home, "elsewhere") });
  t.after(() => desktop.stop());
  const side = await agent(t, defaultEnv(home));
  const failure = JSON.parse((await side.client.callTool({ name: "list_connections" })).content[0].text);
  assert.equal(failure.code, "zevrindb_not_running");
  assert.ok(failure.message.includes(join(home, ".local", "share", "ZevrinDB", "mcp", "endpoint.json")), failure.message);
  assert.match(failure.message, /ZEVRINDB_DATA_DIR/);
});

test("a pending approval answers in time, and the call after the approval goes through at once", { timeout: 240_000 }, async (t) => {
  const home = scratchHome(t);
  const desktop = await startDesktop(home);
  t.after(() => desktop.stop());
  await prepare(desktop, "Pending approval");
  // The 55 s answer window shortened; the client keeps the SDK's default time-out.
  const side = await agent(t, { ...defaultEnv(home), ZEVRINDB_MCP_TEST_PAIRING_ANSWER_MS: "3000" });
  const progress = [];
  const waiting = await side.client.callTool({ name: "list_connections" }, undefined, { onprogress: (p) => progress.push(p) });
  const fingerprint = FINGERPRINT.exec(side.stderr())[1];
  assert.equal(waiting.isError, true);
  const failure = JSON.parse(waiting.content[0].text);
  assert.equal(failure.code, "pairing_pending");
  assert.ok(failure.message.includes(fingerprint), failure.message);
  assert.ok(progress.length > 0 && progress[0].message.includes(fingerprint), JSON.stringify(progress));

  await desktop.approve(fingerprint);
  const started = Date.now();
  data(await side.client.callTool({ name: "list_connections" }));
  assert.ok(Date.now() - started < 1500, `the approved call took ${Date.now() - started} ms`);
});

test("a cancelled query stops on PostgreSQL, goes unanswered, and the next call answers at once", { timeout: 240_000 }, async (t) => {
  const home = scratchHome(t);
  const desktop = await startDesktop(home);
  t.after(() => desktop.stop());
  const connectionId = await prepare(desktop, "Cancel");
  const side = await agent(t, defaultEnv(home));
  const call = (name, args, options) => side.client.callTool({ name, arguments: args ?? {} }, undefined, options);
  await approveWhilePending(desktop, side, () => call("list_connections"));
  data(await call("connect", { connection_id: connectionId }));

  // The read-only rail refuses pg_sleep, so a read that runs for minutes
  // stands in for it: a cross join counted, without materialising much.
  const marker = `mcp_cancel_${process.pid}_${Date.now()}`;
  const sleeping = `SELECT count(*) AS ${marker} FROM generate_series(1, 100000) a, generate_series(1, 100000) b, generate_series(1, 100) c`;
  // The engine may wrap the statement: find it by its marker, not this query.
  // Only while it runs: an idle backend keeps showing its last statement.
  const running = () =>
    Number(
      psql(
        `SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND query LIKE '%${marker}%' AND pid <> pg_backend_pid()`,
      ),
    );
  const controller = new AbortController();
  const cancelled = call("query", { sql: sleeping }, { signal: controller.signal }).then(
    (result) => ({ result }),
    (error) => ({ error }),
  );
  await waitFor(() => running() === 1, "the statement on PostgreSQL", 30);
  controller.abort("the agent changed its mind");
  const abortedAt = Date.now();
  const outcome = await cancelled;
  assert.ok(outcome.error, `the cancelled call was answered: ${JSON.stringify(outcome.result)}`);
  await waitFor(() => running() === 0, "the statement to leave pg_stat_activity", 2);
  assert.ok(Date.now() - abortedAt <= 2_000, `the statement ran ${Date.now() - abortedAt} ms past the cancel`);

  const next = Date.now();
  const rows = data(await call("query", { sql: "SELECT 41 + 1 AS answer" }));
  assert.match(JSON.stringify(rows), /42/);
  assert.ok(Date.now() - next < 3_000, `the next call took ${Date.now() - next} ms`);
});

test("a write that only PostgreSQL refuses is in the activity log", { timeout: 240_000 }, async (t) => {
  const home = scratchHome(t);
  const desktop = await startDesktop(home);
  t.after(() => desktop.stop());
  const suffix = `${process.pid}_${Date.now()}`;
  psql(`CREATE TABLE mcp_e2e_target_${suffix} (v text)`);
  psql(`CREATE FUNCTION mcp_e2e_write_${suffix}() RETURNS int LANGUAGE sql AS $$INSERT INTO mcp_e2e_target_${suffix} VALUES ('w') RETURNING 1$$`);
  t.after(() => psql(`DROP FUNCTION mcp_e2e_write_${suffix}(); DROP TABLE mcp_e2e_target_${suffix}`));
  const connectionId = await prepare(desktop, "Activity");
  const side = await agent(t, defaultEnv(home));
  const call = (name, args) => side.client.callTool({ name, arguments: args ?? {} });
  await approveWhilePending(desktop, side, () => call("list_connections"));
  data(await call("connect", { connection_id: connectionId }));

  const refused = await call("query", { sql: `SELECT mcp_e2e_write_${suffix}()` });
  assert.equal(refused.isError, true, JSON.stringify(refused));
  assert.match(refused.content[0].text, /read-only transaction/);
  assert.equal(psql(`SELECT count(*) FROM mcp_e2e_target_${suffix}`), "0");

  const activity = await desktop.call("GET", "/api/mcp/activity");
  const entries = Array.isArray(activity) ? activity : activity.entries;
  const entry = entries.find((e) => e.details?.includes(`SELECT mcp_e2e_write_${suffix}()`));
  assert.ok(entry, JSON.stringify(entries));
  assert.equal(entry.action, "mcp_denied");
  assert.equal(entry.success, false);
  assert.match(entry.details, /^read_only_mode: .*\(refused by the database: .*read-only transaction/);
  assert.equal(entry.mcp.client_name, "Setup Agent");
});
