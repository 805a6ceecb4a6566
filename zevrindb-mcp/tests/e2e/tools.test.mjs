// The tool catalogue and tool results as the official MCP client sees them,
// with a scripted desktop program behind the sidecar.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";

import { acceptPairing, announce, startPeer } from "./peer.mjs";
import { initialize, request, runRaw, scratchHome, sdkClient } from "./program.mjs";

const FIXTURE = JSON.parse(readFileSync(new URL("./tools.fixture.json", import.meta.url), "utf8"));

// JSON text with object keys in ascending order, as the sidecar writes it.
function canonical(value) {
  if (Array.isArray(value)) return `[${value.map(canonical).join(",")}]`;
  if (value !== null && typeof value === "object") {
    const keys = Object.keys(value).sort((a, b) => (Buffer.from(a) < Buffer.from(b) ? -1 : 1));
    return `{${keys.map((key) => `${JSON.stringify(key)}:${canonical(value[key])}`).join(",")}}`;
  }
  return JSON.stringify(value);
}

async function connect(t, home) {
  return (await sdkClient(t, home, "tools-e2e", { ZEVRINDB_KEYCHAIN: "file" })).client;
}

test("before attaching, tools/list shows the fourteen tools exactly as the catalogue has them", async (t) => {
  const client = await connect(t, scratchHome(t));
  const { tools } = await client.listTools();
  assert.deepEqual(tools, FIXTURE);

  // On the wire, byte for byte, keys in ascending order.
  const run = await runRaw(scratchHome(t), [initialize(1, "2025-11-25"), request(2, "tools/list")]);
  assert.equal(run.code, 0, run.stderr);
  const line = run.stdout.split("\n").find((text) => text.includes('"id":2'));
  assert.equal(line, `{"id":2,"jsonrpc":"2.0","result":{"tools":${canonical(FIXTURE)}}}`);
});

test("results without an object reach the client without structured content, numbers exact", async (t) => {
  const home = scratchHome(t);
  const peer = await startPeer(t);
  await announce(home, peer);
  await acceptPairing(peer);
  const client = await connect(t, home);

  await peer.script("/api/mcp/perf/processes", 200, '{"data":[{"pid":7,"query":"SELECT 1"}]}');
  const array = await client.callTool({ name: "perf_processes", arguments: {} });
  assert.equal(array.isError, false);
  assert.equal(array.structuredContent, undefined);
  assert.deepEqual(array.content, [{ type: "text", text: '[{"pid":7,"query":"SELECT 1"}]' }]);

  await peer.script("/api/mcp/disconnect", 200, "{}");
  const empty = await client.callTool({ name: "disconnect" });
  assert.deepEqual(empty, { content: [{ type: "text", text: "null" }], isError: false });

  await peer.script("/api/mcp/query", 200, '{"data":{"rows":[[123456789012345678901234567890,1.10]],"columns":["a","b"]}}');
  const exact = await client.callTool({ name: "query", arguments: { sql: "SELECT 1", max_rows: 20, offset: 40 } });
  assert.equal(exact.content[0].text, '{"columns":["a","b"],"rows":[[123456789012345678901234567890,1.10]]}');
  // No tool declares an output schema, so no result carries structured content.
  assert.equal(exact.structuredContent, undefined);
  assert.ok((await client.listTools()).tools.every((tool) => tool.outputSchema === undefined));

  const sent = (await peer.requests()).filter((r) => r.target === "/api/mcp/query");
  assert.equal(sent.length, 1);
  assert.deepEqual(JSON.parse(sent[0].body), { max_rows: 20, offset: 40, sql: "SELECT 1" });
  assert.equal(sent[0].headers.authorization, "Bearer tok-1");
});

test("unknown tools and bad arguments never reach the desktop program", async (t) => {
  const home = scratchHome(t);
  const peer = await startPeer(t);
  await announce(home, peer);
  const client = await connect(t, home);
  await assert.rejects(client.callTool({ name: "drop_table", arguments: {} }), (error) => {
    assert.equal(error.code, -32602);
    assert.match(error.message, /unknown tool: drop_table/);
    return true;
  });
  const refused = await client.callTool({ name: "query", arguments: { sql: "" } });
  assert.equal(refused.isError, true);
  assert.equal(refused.content[0].text, '{"code":"invalid_arguments","message":"missing required argument: sql"}');
  // Outside the input schema: under the version the SDK negotiates (2025-11-25)
  // a tool execution error the model can correct.
  const outside = await client.callTool({ name: "query", arguments: { sql: "SELECT 1", max_rows: 0, extra: true } });
  assert.equal(outside.isError, true);
  assert.deepEqual(JSON.parse(outside.content[0].text), {
    code: "invalid_arguments",
    message: 'invalid arguments for query: unknown argument "extra" (it takes max_rows, offset, sql)',
  });
  assert.deepEqual(await peer.requests(), []);
});

test("a pending pairing shows the fingerprint, answers pings while it waits, and goes on once approved", async (t) => {
  const home = scratchHome(t);
  const peer = await startPeer(t);
  await announce(home, peer);
  await peer.script("/api/mcp/pair", 202, { pairing_id: "p-1", status: "pending" });
  await peer.script("/api/mcp/pair/p-1", 200, { status: "pending" });
  const side = await sdkClient(t, home, "pending-e2e", {
    ZEVRINDB_KEYCHAIN: "file",
    ZEVRINDB_MCP_TEST_PAIRING_POLL_MS: "100",
    ZEVRINDB_MCP_TEST_PAIRING_DEADLINE_MS: "60000",
  });
  const { client } = side;
  await peer.script("/api/mcp/connections", 200, { data: [] });
  const calling = client.callTool({ name: "list_connections" }, undefined, { timeout: 120_000 });
  const waitFor = async (condition, what) => {
    const end = Date.now() + 30_000;
    while (!condition()) {
      if (Date.now() > end) throw new Error(`gave up waiting for ${what}: ${side.stderr()}`);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  };
  await waitFor(() => /ZevrinDB pairing fingerprint: [0-9A-F]{4}(-[0-9A-F]{4}){3}\n/.test(side.stderr()), "the fingerprint");
  assert.match(side.stderr(), /\nCompare it with the fingerprint shown in the ZevrinDB approval dialog before approving\.\n/);
  assert.deepEqual(await client.ping(), {});

  await peer.script("/api/mcp/pair/p-1", 200, { status: "approved", token: "tok-9", idle_ttl_secs: 900 });
  const done = await calling;
  assert.deepEqual(done, { content: [{ type: "text", text: "[]" }], isError: false });
  assert.ok(!side.stderr().includes("tok-9"), "the token reached standard error");
  const pair = JSON.parse((await peer.requests()).find((r) => r.target === "/api/mcp/pair").body);
  assert.deepEqual(Object.keys(pair), ["client_name", "client_version", "pubkey"]);
  assert.equal(pair.client_name, "pending-e2e");
});

test("an unanswered pairing ends as denied at the deadline, and the next call asks anew", async (t) => {
  const home = scratchHome(t);
  const peer = await startPeer(t);
  await announce(home, peer);
  await peer.script("/api/mcp/pair", 202, { pairing_id: "p-2", status: "pending" });
  await peer.script("/api/mcp/pair/p-2", 200, { status: "pending" });
  const { client } = await sdkClient(t, home, "deadline-e2e", {
    ZEVRINDB_KEYCHAIN: "file",
    ZEVRINDB_MCP_TEST_PAIRING_POLL_MS: "50",
    ZEVRINDB_MCP_TEST_PAIRING_DEADLINE_MS: "500",
  });
  for (let round = 0; round < 2; round++) {
    const denied = await client.callTool({ name: "list_connections" });
    assert.equal(denied.isError, true);
    assert.equal(JSON.parse(denied.content[0].text).code, "pairing_denied");
  }
  const asked = (await peer.requests()).filter((r) => r.target === "/api/mcp/pair");
  assert.equal(asked.length, 2);
});

test("a pairing the user has not answered yet: progress, a waiting result in time, and the next call goes through", async (t) => {
  const home = scratchHome(t);
  const peer = await startPeer(t);
  await announce(home, peer);
  await peer.script("/api/mcp/pair", 202, { pairing_id: "p-3", status: "pending" });
  await peer.script("/api/mcp/pair/p-3", 200, { status: "pending" });
  await peer.script("/api/mcp/connections", 200, { data: [] });
  const side = await sdkClient(t, home, "waiting-e2e", {
    ZEVRINDB_KEYCHAIN: "file",
    ZEVRINDB_MCP_TEST_PAIRING_POLL_MS: "100",
    ZEVRINDB_MCP_TEST_PAIRING_ANSWER_MS: "1500",
  });
  const progress = [];
  // The SDK's default time-out: the answer must come well within it.
  const waiting = await side.client.callTool({ name: "list_connections" }, undefined, { onprogress: (p) => progress.push(p) });
  const fingerprint = /ZevrinDB pairing fingerprint: ([0-9A-F-]{19})\n/.exec(side.stderr())[1];
  assert.equal(waiting.isError, true);
  const failure = JSON.parse(waiting.content[0].text);
  assert.equal(failure.code, "pairing_pending");
  assert.ok(failure.message.includes(fingerprint), failure.message);
  assert.match(failure.message, /call this tool again/);
  assert.ok(progress.length > 0, "no progress while waiting");
  assert.deepEqual(progress.map((p) => p.progress), progress.map((_, i) => i + 1));
  assert.ok(progress[0].message.includes(fingerprint), progress[0].message);

  // Approved meanwhile: the next call polls the same request at once.
  await peer.script("/api/mcp/pair/p-3", 200, { status: "approved", token: "tok-3", idle_ttl_secs: 900 });
  const started = Date.now();
  assert.deepEqual(await side.client.callTool({ name: "list_connections" }), { content: [{ type: "text", text: "[]" }], isError: false });
  assert.ok(Date.now() - started < 1000, "the approved call waited for a poll interval");
  const asked = (await peer.requests()).filter((r) => r.target === "/api/mcp/pair");
  assert.equal(asked.length, 1, "the second call asked for a new pairing");
});

test("a cancelled call is never answered and does not hold up the session", async (t) => {
  const home = scratchHome(t);
  const peer = await startPeer(t);
  await announce(home, peer);
  await acceptPairing(peer);
  await peer.script("/api/mcp/connections", 200, { data: [] }, { delay: 20 });
  const started = Date.now();
  const run = await runRaw(
    home,
    [
      initialize(1, "2025-11-25"),
      request(2, "tools/call", { name: "list_connections" }),
      JSON.stringify({ jsonrpc: "2.0", method: "notifications/cancelled", params: { requestId: 2, reason: "changed mind" } }),
      request(3, "ping"),
    ],
    { env: { ZEVRINDB_KEYCHAIN: "file" } },
  );
  assert.equal(run.code, 0, run.stderr);
  assert.deepEqual(run.messages.map((m) => m.id), [1, 3]);
  // The input closed at once; the session ended without waiting out the 20 s answer.
  assert.ok(Date.now() - started < 10_000, `the session took ${Date.now() - started} ms`);
});

test("a pending request the desktop program has forgotten is asked anew on the next call", async (t) => {
  const home = scratchHome(t);
  const peer = await startPeer(t);
  await announce(home, peer);
  await peer.script("/api/mcp/pair", 202, { pairing_id: "p-4", status: "pending" });
  await peer.script("/api/mcp/pair/p-4", 200, { status: "pending" });
  const { client } = await sdkClient(t, home, "forgotten-e2e", {
    ZEVRINDB_KEYCHAIN: "file",
    ZEVRINDB_MCP_TEST_PAIRING_POLL_MS: "100",
    ZEVRINDB_MCP_TEST_PAIRING_ANSWER_MS: "500",
  });
  const code = async () => JSON.parse((await client.callTool({ name: "list_connections" })).content[0].text).code;
  assert.equal(await code(), "pairing_pending");
  // Expired there: its poll is not found, and a new request takes its place.
  await peer.script("/api/mcp/pair/p-4", 404, "");
  await peer.script("/api/mcp/pair", 202, { pairing_id: "p-5", status: "pending" });
  await peer.script("/api/mcp/pair/p-5", 200, { status: "pending" });
  assert.equal(await code(), "pairing_pending");
  const targets = (await peer.requests()).map((r) => r.target);
  assert.equal(targets.filter((target) => target === "/api/mcp/pair").length, 2);
  assert.ok(targets.includes("/api/mcp/pair/p-5"), JSON.stringify(targets));
});
