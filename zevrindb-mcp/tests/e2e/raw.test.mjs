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

test("requests before initialize get an error, pings an answer, and the handshake still follows", async (t) => {
  const run = await runRaw(scratchHome(t), [
    request(1, "tools/list"),
    request(2, "ping"),
    JSON.stringify([request(3, "ping")]),
    initialize(4, "2025-11-25"),
    request(5, "ping"),
  ]);
  assert.equal(run.code, 0, run.stderr);
  assert.equal(answerTo(run.messages, 1).error.code, -32600);
  assert.match(answerTo(run.messages, 1).error.message, /not initialized: send the initialize request first/);
  assert.deepEqual(answerTo(run.messages, 2).result, {});
  assert.equal(run.messages.find((m) => m.id === null).error.code, -32600);
  assert.equal(answerTo(run.messages, 4).result.protocolVersion, "2025-11-25");
  assert.deepEqual(answerTo(run.messages, 5).result, {});
});

test("JSON-RPC batches only under 2025-03-26", async (t) => {
  const batch = JSON.stringify([
    JSON.parse(request(2, "ping")),
    { jsonrpc: "2.0", method: "notifications/initialized" },
    JSON.parse(request(3, "tools/call", { name: "query", arguments: { sql: "SELECT 1", max_rows: 0 } })),
    { jsonrpc: "1.0", id: 4 },
  ]);
  const under = await runRaw(scratchHome(t), [initialize(1, "2025-03-26"), batch, "[]"]);
  assert.equal(under.code, 0, under.stderr);
  const answers = under.messages.find(Array.isArray);
  assert.ok(answers, JSON.stringify(under.messages));
  assert.deepEqual(answers.map((m) => m.id), [2, 3, null]);
  assert.deepEqual(answers[0].result, {});
  // Before 2025-11-25 an argument outside the schema is a protocol error.
  assert.equal(answers[1].error.code, -32602);
  assert.match(answers[1].error.message, /"max_rows" must be at least 1/);
  assert.equal(answers[2].error.code, -32600);
  assert.equal(under.messages.filter((m) => !Array.isArray(m) && m.id === null)[0].error.code, -32600, "an empty batch");

  for (const version of ["2024-11-05", "2025-06-18", "2025-11-25"]) {
    const refused = await runRaw(scratchHome(t), [initialize(1, version), batch, request(5, "ping")]);
    assert.equal(refused.code, 0, refused.stderr);
    const error = refused.messages.find((m) => m.id === null);
    assert.equal(error.error.code, -32600, version);
    assert.match(error.error.message, new RegExp(`batches are not part of MCP protocol version ${version}`));
    assert.equal(refused.messages.some(Array.isArray), false, version);
    assert.deepEqual(answerTo(refused.messages, 5).result, {}, version);
  }
});

test("--help and --version print and exit 0 without serving", async () => {
  const { spawnSync } = await import("node:child_process");
  for (const [arg, pattern] of [["--help", /^Usage: zevrindb-mcp\n[\s\S]*Settings \u2192 MCP/], ["--version", /^zevrindb-mcp \d+\.\d+\.\d+\n$/]]) {
    const run = spawnSync(program, [arg], { input: "", encoding: "utf8", timeout: 30_000 });
    assert.equal(run.status, 0, arg);
    assert.match(run.stdout, pattern, arg);
  }
  const wrong = spawnSync(program, ["--serve"], { input: "", encoding: "utf8", timeout: 30_000 });
  assert.equal(wrong.status, 2);
  assert.match(wrong.stderr, /^Error: unknown argument --serve\n/);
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
