// The official MCP client drives the real sidecar against the real desktop
// program (headless), both under one temporary HOME with the file keychain.
// The test plays the user through the desktop's own routes: it saves a
// connection, switches MCP on with it allowlisted, approves the pairing
// request whose fingerprint the sidecar printed, changes the policy,
// restarts and stops the desktop program and revokes the client.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";

import { pairByApproval, startDesktop } from "./desktop.mjs";
import { scratchHome, sdkClient } from "./program.mjs";

const FIXTURE = JSON.parse(readFileSync(new URL("./tools.fixture.json", import.meta.url), "utf8"));
// Above the approval wait (130 s); the SDK's default is 60 s.
const LONG = { timeout: 180_000 };

function sidecar(t, home, name) {
  return sdkClient(t, home, name, { ZEVRINDB_KEYCHAIN: "file" });
}
function failureCode(result) {
  assert.equal(result.isError, true, JSON.stringify(result));
  return JSON.parse(result.content[0].text).code;
}
function fingerprintsPrinted(side) {
  return side.stderr().split("ZevrinDB pairing fingerprint: ").length - 1;
}

test("pairing under the user's approval, then by challenge; policy, restart, stop and revocation", { timeout: 600_000 }, async (t) => {
  const home = scratchHome(t);
  let desktop = await startDesktop(home);
  t.after(() => desktop.stop());
  const connectionId = await desktop.savePostgres("MCP e2e PostgreSQL");
  await desktop.call("POST", "/api/mcp/settings", { enabled: true, connection_allowlist: [connectionId] });

  // Before any attachment: the whole catalogue.
  const first = await sidecar(t, home, "E2E Agent");
  assert.deepEqual((await first.client.listTools()).tools, FIXTURE);

  // The first call waits for the user, who approves the printed fingerprint
  // (pairByApproval finds the pending request by it and pings meanwhile).
  await pairByApproval(desktop, first, () => first.client.callTool({ name: "list_connections" }, undefined, LONG));
  assert.equal(fingerprintsPrinted(first), 1);
  const { clients } = await desktop.call("GET", "/api/mcp/clients");
  assert.deepEqual(clients.map((c) => c.name), ["E2E Agent"]);

  // Another process of the same client (its name in another case): a token
  // by challenge, nothing printed, no second client.
  const second = await sidecar(t, home, "e2e agent");
  await second.client.callTool({ name: "list_connections" }, undefined, LONG);
  assert.equal(fingerprintsPrinted(second), 0, second.stderr());
  assert.equal((await desktop.call("GET", "/api/mcp/clients")).clients.length, 1);

  // The perf group off: 11 tools while attached, in catalogue order.
  await desktop.call("POST", "/api/mcp/settings", { tool_groups: { perf: false } });
  assert.deepEqual((await second.client.listTools()).tools.map((tool) => tool.name),
    FIXTURE.slice(0, 11).map((tool) => tool.name));

  // Stopped: not running, and every tool listed again.
  await desktop.stop();
  assert.equal(failureCode(await second.client.callTool({ name: "list_connections" })), "zevrindb_not_running");
  assert.equal((await second.client.listTools()).tools.length, 14);

  // Restarted: re-attached, and a token by challenge without asking the user.
  desktop = await startDesktop(home);
  await first.client.callTool({ name: "list_connections" }, undefined, LONG);
  assert.match(first.stderr(), /discovery file names a new instance — re-attaching/);
  assert.equal(fingerprintsPrinted(first), 1, "the restart asked the user again");
  assert.equal((await first.client.listTools()).tools.length, 11, "the policy survived the restart");

  // Revoked: a new process of the client is refused, and keeps its key.
  const [paired] = (await desktop.call("GET", "/api/mcp/clients")).clients;
  await desktop.call("POST", `/api/mcp/clients/${encodeURIComponent(paired.client_id)}/revoke`);
  const third = await sidecar(t, home, "E2E Agent");
  for (let round = 0; round < 2; round++) {
    assert.equal(failureCode(await third.client.callTool({ name: "list_connections" }, undefined, LONG)), "client_revoked");
  }
  assert.equal(fingerprintsPrinted(third), 0);
  assert.doesNotMatch(third.stderr(), /generated new MCP pairing keypair/);
});
