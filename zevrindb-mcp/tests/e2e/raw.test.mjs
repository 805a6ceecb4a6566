// What the SDK will not send: other protocol versions, server/discover, a bad
// first message, lines that are not JSON, input closed before and after the
// handshake.
import assert from "node:assert/strict";
import { test } from "node:test";

import { initialize, program, request, runRaw, scratchHome } from "./program.mjs";

function answerTo(messages, id) {
  const found = messages.find((message) => message.id === id);
  assert.ok(found, `no answer to request ${id} in ${JSON.stringify(messages)}`);
  return found;
}

test("protocol versions are negotiated", async (t) => {
  const cases = [
    ["2024-11-05", "2024-11-05"],
    ["2025-03-26", "2025-03-26"],
    ["2025-06-18", "2025-06-18"],
    ["2025-11-25", "2025-11-25"],
    ["2026-07-28", "2026-07-28"],
    ["2099-01-01", "2025-11-25"],
    ["", "2025-11-25"],
  ];
  for (const [asked, answered] of cases) {
    const run = await runRaw(scratchHome(t), [initialize(1, asked), request(2, "ping")]);
    assert.equal(run.code, 0, run.stderr);
    assert.equal(answerTo(run.messages, 1).result.protocolVersion, answered, asked);
    assert.deepEqual(answerTo(run.messages, 2).result, {}, asked);
  }
});

test("server/discover lists the supported versions with the server description", async (t) => {
  const run = await runRaw(scratchHome(t), [initialize(1, "2026-07-28"), request(2, "server/discover")]);
  assert.equal(run.code, 0, run.stderr);
  const result = answerTo(run.messages, 2).result;
  assert.deepEqual(result.supportedVersions, ["2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25", "2026-07-28"]);
  assert.deepEqual(result.serverInfo, { name: "zevrindb-mcp", version: "1.4.0" });
  assert.deepEqual(result.capabilities, { tools: {} });
});

test("unserved methods and bad messages get JSON-RPC errors and the session goes on", async (t) => {
  const run = await runRaw(scratchHome(t), [
    initialize(1, "2025-11-25"),
    JSON.stringify({ jsonrpc: "2.0", method: "notifications/initialized" }),
    "this is not json",
    JSON.stringify({ jsonrpc: "1.0", id: 3, method: "ping" }),
    JSON.stringify({ jsonrpc: "2.0", id: 4, method: 17 }),
    request(5, "logging/setLevel", { level: "debug" }),
    request(6, "tasks/get", { taskId: "t" }),
    request(7, "vendor/custom"),
    request(8, "resources/list", []),
    request(9, "ping"),
  ]);
  assert.equal(run.code, 0, run.stderr);
  const errorsWithoutId = run.messages.filter((message) => message.id === null).map((message) => message.error.code);
  assert.deepEqual(errorsWithoutId.sort(), [-32700, -32600].sort());
  assert.equal(answerTo(run.messages, 4).error.code, -32600);
  assert.deepEqual(answerTo(run.messages, 5).error, { code: -32601, message: "logging/setLevel" });
  assert.deepEqual(answerTo(run.messages, 6).error, { code: -32601, message: "tasks/get" });
  assert.deepEqual(answerTo(run.messages, 7).error, { code: -32601, message: "vendor/custom" });
  assert.equal(answerTo(run.messages, 8).error.code, -32602);
  assert.deepEqual(answerTo(run.messages, 9).result, {});
  // Notifications are never answered: one answer per request line after the handshake, plus the initialize answer.
  assert.equal(run.messages.length, 9);
});

test("exit status follows the handshake", async (t) => {
  const cases = [
    { name: "input closed before any message", lines: [], code: 1 },
    { name: "first message not initialize", lines: [request(1, "ping")], code: 1 },
    { name: "first message a notification", lines: [JSON.stringify({ jsonrpc: "2.0", method: "notifications/initialized" })], code: 1 },
    { name: "input closed after initialize", lines: [initialize(1, "2025-11-25")], code: 0 },
  ];
  for (const c of cases) {
    const run = await runRaw(scratchHome(t), c.lines);
    assert.equal(run.code, c.code, `${c.name}: ${run.stderr}`);
    if (c.code === 1) assert.match(run.stderr, /^Error: .+$/m, c.name);
    else assert.doesNotMatch(run.stderr, /^Error: /m, c.name);
  }
});

test("standard output carries only protocol messages, also at trace level", async (t) => {
  const run = await runRaw(
    scratchHome(t),
    [initialize(1, "2025-11-25"), request(2, "ping"), request(3, "tools/list"), "not json"],
    { env: { ZEVRINDB_LOG: "trace" } },
  );
  assert.equal(run.code, 0, run.stderr);
  for (const message of run.messages) assert.equal(message.jsonrpc, "2.0");
  assert.equal(run.messages.length, 4);
  assert.match(run.stderr, /zevrindb-mcp starting \(stdio\).*released=14 dev=0/);
  assert.match(run.stderr, /\[trace\]/);
  assert.ok(!run.stderr.includes("\u001b["), "an ANSI escape reached a log that is not a terminal");
});

test("the log filter comes from ZEVRINDB_LOG, info when unset or unreadable", async (t) => {
  const cases = [
    { env: {}, trace: false, info: true },
    { env: { ZEVRINDB_LOG: "not a filter=" }, trace: false, info: true },
    { env: { ZEVRINDB_LOG: "zevrindb_mcp=trace" }, trace: true, info: true },
    { env: { ZEVRINDB_LOG: "error" }, trace: false, info: false },
  ];
  for (const c of cases) {
    const run = await runRaw(scratchHome(t), [initialize(1, "2025-11-25"), request(2, "ping")], { env: c.env });
    assert.equal(run.code, 0, run.stderr);
    assert.equal(/\[trace\]/.test(run.stderr), c.trace, JSON.stringify(c.env));
    assert.equal(/zevrindb-mcp starting/.test(run.stderr), c.info, JSON.stringify(c.env));
  }
});

test("log lines are coloured on a terminal", async (t) => {
  // util-linux `script` gives the program a terminal for its standard error.
  const { spawnSync } = await import("node:child_process");
  const run = spawnSync("script", ["-qec", program, "/dev/null"], {
    env: { PATH: process.env.PATH ?? "/usr/bin:/bin", HOME: scratchHome(t), TERM: "xterm-256color" },
    input: "",
    encoding: "utf8",
    timeout: 60_000,
  });
  assert.equal(run.error, undefined);
  assert.match(run.stdout, /\u001b\[[0-9;]*m/);
  assert.match(run.stdout, /zevrindb-mcp starting \(stdio\)/);
});
