// The sidecar's default key store, the Secret Service, on gnome-keyring: one
// key per client application, kept across processes, never in a file.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { startKeyring } from "./keyring.mjs";
import { acceptPairing, announce, startPeer } from "./peer.mjs";
import { scratchHome, sdkClient } from "./program.mjs";

async function callOnce(t, home, bus, name) {
  const side = await sdkClient(t, home, name, { DBUS_SESSION_BUS_ADDRESS: bus });
  const result = await side.client.callTool({ name: "list_connections" });
  await side.client.close();
  return { result, stderr: side.stderr() };
}

test("pairing keys live in the Secret Service, one per client application", async (t) => {
  const bus = await startKeyring(t);
  const home = scratchHome(t);
  const peer = await startPeer(t);
  await announce(home, peer);
  await acceptPairing(peer);
  await peer.script("/api/mcp/connections", 200, { data: [] });

  const runs = [];
  for (const name of ["Keyring Agent", "KEYRING AGENT", "Other Agent"]) {
    const run = await callOnce(t, home, bus, name);
    assert.equal(run.result.isError, false, JSON.stringify(run.result) + run.stderr);
    runs.push(run);
  }
  const keys = (await peer.requests())
    .filter((r) => r.target === "/api/mcp/pair")
    .map((r) => JSON.parse(r.body).pubkey);
  assert.equal(keys.length, 3);
  assert.equal(keys[0], keys[1], "a later process of the same client read its key");
  assert.notEqual(keys[0], keys[2], "another client got a key of its own");
  assert.match(runs[0].stderr, /generated new MCP pairing keypair/);
  assert.doesNotMatch(runs[1].stderr, /generated new MCP pairing keypair/);
  assert.ok(!existsSync(join(home, ".local", "share", "ZevrinDB", "mcp", "keychain")), "a key went to the file store");
});
