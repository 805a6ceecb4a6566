// Tool calls through the real sidecar and desktop program on the PostgreSQL
// test server: the saved connection allowlisted, the session, paged queries,
// the read-only rail, exact numbers, a dropped token renewed silently, and
// revocation of attached processes.
import assert from "node:assert/strict";
import { test } from "node:test";

import { pairByApproval, startDesktop } from "./desktop.mjs";
import { scratchHome, sdkClient } from "./program.mjs";

// Above the approval wait (130 s); the SDK's default is 60 s.
const LONG = { timeout: 180_000 };

function data(result) {
  assert.equal(result.isError, false, JSON.stringify(result));
  return JSON.parse(result.content[0].text);
}
function failureCode(result) {
  assert.equal(result.isError, true, JSON.stringify(result));
  return JSON.parse(result.content[0].text).code;
}

test("tools on PostgreSQL, a renewed token and revocation end to end", { timeout: 600_000 }, async (t) => {
  const home = scratchHome(t);
  const desktop = await startDesktop(home);
  t.after(() => desktop.stop());
  const connectionId = await desktop.savePostgres("MCP tools PostgreSQL");
  await desktop.savePostgres("MCP tools not allowlisted");
  await desktop.call("POST", "/api/mcp/settings", { enabled: true, connection_allowlist: [connectionId] });

  const side = await sdkClient(t, home, "Tools Agent", { ZEVRINDB_KEYCHAIN: "file" });
  const call = (name, args) => side.client.callTool({ name, arguments: args ?? {} }, undefined, LONG);
  const listed = JSON.stringify(data(await pairByApproval(desktop, side, () => call("list_connections"))));
  assert.ok(listed.includes(connectionId), listed);
  assert.ok(!listed.includes("not-allowlisted"), listed);

  data(await call("connect", { connection_id: connectionId }));
  const sql = "SELECT n FROM generate_series(1, 30) AS n ORDER BY n";
  const page1 = data(await call("query", { sql, max_rows: 20 }));
  assert.equal(page1.next_offset, 20, JSON.stringify(page1));
  const page2 = data(await call("query", { sql, max_rows: 20, offset: page1.next_offset }));
  assert.equal(page2.next_offset, undefined, JSON.stringify(page2));
  assert.match(JSON.stringify(page2), /30/);

  assert.equal(failureCode(await call("query", { sql: "CREATE TABLE mcp_e2e_refused (i int)" })), "read_only_mode");
  const exact = await call("query", { sql: `SELECT '{"big": 123456789012345678901234567890, "dec": 1.10}'::jsonb AS doc` });
  assert.match(exact.content[0].text, /123456789012345678901234567890/);
  assert.match(exact.content[0].text, /1\.10/);
  data(await call("disconnect"));

  // MCP off and on drops the token: one silent re-pair, and the call succeeds.
  await desktop.call("POST", "/api/mcp/settings", { enabled: false });
  await desktop.call("POST", "/api/mcp/settings", { enabled: true });
  data(await call("list_connections"));
  assert.equal((side.stderr().match(/MCP token rejected — attempting one silent re-pair/g) ?? []).length, 1);
  assert.equal(side.stderr().split("ZevrinDB pairing fingerprint: ").length - 1, 1);

  const [paired] = (await desktop.call("GET", "/api/mcp/clients")).clients;
  await desktop.call("POST", `/api/mcp/clients/${encodeURIComponent(paired.client_id)}/revoke`);
  for (let round = 0; round < 2; round++) assert.equal(failureCode(await call("list_connections")), "client_revoked");
});
