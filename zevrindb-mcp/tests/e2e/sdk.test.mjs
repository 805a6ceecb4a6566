// The official MCP TypeScript client against the real sidecar.
import assert from "node:assert/strict";
import { test } from "node:test";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

import { childEnv, program, scratchHome } from "./program.mjs";

const INSTRUCTIONS =
  "Read-only bridge to the local ZevrinDB desktop app. Start with list_connections, then connect to one; query " +
  "runs read-only SQL with a server-side row budget. All access is governed by ZevrinDB's Settings \u2192 MCP " +
  "policy \u2014 pairing approval happens in the desktop app, and a locked ZevrinDB answers zevrindb_locked until " +
  "the user unlocks it.";

async function connect(t) {
  const transport = new StdioClientTransport({
    command: program,
    args: [],
    env: childEnv(scratchHome(t), { ZEVRINDB_LOG: "debug" }),
    stderr: "pipe",
  });
  const client = new Client({ name: "sdk-e2e", version: "1.0.0" });
  await client.connect(transport);
  t.after(() => client.close());
  return client;
}

test("the SDK client sees the server description", async (t) => {
  const client = await connect(t);
  assert.deepEqual(client.getServerVersion(), { name: "zevrindb-mcp", version: "1.4.0" });
  assert.deepEqual(client.getServerCapabilities(), { tools: {} });
  assert.equal(client.getInstructions(), INSTRUCTIONS);
  assert.deepEqual(await client.ping(), {});
});

test("prompts, resources and completion are empty or refused", async (t) => {
  const client = await connect(t);
  assert.deepEqual((await client.listPrompts()).prompts, []);
  assert.deepEqual((await client.listResources()).resources, []);
  assert.deepEqual((await client.listResourceTemplates()).resourceTemplates, []);
  const completion = await client.complete({
    ref: { type: "ref/prompt", name: "anything" },
    argument: { name: "a", value: "b" },
  });
  assert.deepEqual(completion.completion.values, []);
  await assert.rejects(client.getPrompt({ name: "anything" }), (error) => {
    assert.equal(error.code, -32601);
    assert.match(error.message, /prompts\/get/);
    return true;
  });
  await assert.rejects(client.readResource({ uri: "file:///x" }), (error) => error.code === -32601);
  // Refusals never end the session.
  assert.deepEqual(await client.ping(), {});
});

test("concurrent requests are all answered", async (t) => {
  const client = await connect(t);
  const answers = await Promise.all(Array.from({ length: 20 }, () => client.ping()));
  assert.equal(answers.length, 20);
});
