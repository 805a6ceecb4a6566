// The built sidecar and a scratch HOME for each test run. A missing program
// is a failure, never a skip.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

export const program = process.env.ZEVRINDB_MCP_PROGRAM;
if (!program || !existsSync(program)) {
  throw new Error(`zevrindb-mcp was not built: ZEVRINDB_MCP_PROGRAM is "${program ?? ""}"`);
}

export function scratchHome(t) {
  const home = mkdtempSync(join(tmpdir(), "zevrindb-mcp-e2e-"));
  t.after(() => rmSync(home, { recursive: true, force: true }));
  return home;
}

// The environment handed to the child: explicit, since the SDK's transport
// passes only a few variables by default.
export function childEnv(home, extra = {}) {
  return { PATH: process.env.PATH ?? "/usr/bin:/bin", HOME: home, ...extra };
}

// Runs the program with `lines` written to its input, closes the input and
// collects the exit status, standard output (parsed) and standard error.
export function runRaw(home, lines, { env = {} } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(program, [], { env: childEnv(home, env), stdio: ["pipe", "pipe", "pipe"] });
    let stdout = "";
    let stderr = "";
    child.stdout.setEncoding("utf8").on("data", (chunk) => (stdout += chunk));
    child.stderr.setEncoding("utf8").on("data", (chunk) => (stderr += chunk));
    child.on("error", reject);
    child.on("close", (code) => resolve({ code, stdout, stderr, messages: parseLines(stdout) }));
    for (const line of lines) child.stdin.write(line + "\n");
    child.stdin.end();
  });
}

export function parseLines(text) {
  return text
    .split("\n")
    .filter((line) => line.length > 0)
    .map((line) => JSON.parse(line));
}

export function initialize(id, protocolVersion, clientInfo = { name: "raw-driver", version: "1.0" }) {
  return JSON.stringify({
    jsonrpc: "2.0",
    id,
    method: "initialize",
    params: { protocolVersion, capabilities: {}, clientInfo },
  });
}

export function request(id, method, params) {
  const message = { jsonrpc: "2.0", id, method };
  if (params !== undefined) message.params = params;
  return JSON.stringify(message);
}

// The official MCP client on a sidecar started with exactly `env`;
// `stderr()` returns what the sidecar has written there so far.
export async function sdkClientWithEnv(t, env, name) {
  const { Client } = await import("@modelcontextprotocol/sdk/client/index.js");
  const { StdioClientTransport } = await import("@modelcontextprotocol/sdk/client/stdio.js");
  const transport = new StdioClientTransport({ command: program, args: [], env, stderr: "pipe" });
  let stderr = "";
  transport.stderr.on("data", (chunk) => (stderr += chunk));
  const client = new Client({ name, version: "1.0.0" });
  await client.connect(transport);
  t.after(() => client.close());
  return { client, stderr: () => stderr };
}

// The same with `home` and `extra` in the environment.
export function sdkClient(t, home, name, extra = {}) {
  return sdkClientWithEnv(t, childEnv(home, extra), name);
}
