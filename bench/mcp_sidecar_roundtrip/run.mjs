// Round trip of a 50-row query through the official MCP client, the sidecar
// and the desktop program, against a direct POST /api/mcp/query with a token
// of the same paired client (benchmark, not a test). Needs a debug or release
// build and the PostgreSQL test server; run from the repository root:
//   set -a; source <test server env>; set +a
//   ZEVRINDB_MCP_PROGRAM=build/debug/bin/zevrindb-mcp ZEVRINDB_DESKTOP_PROGRAM=build/debug/bin/zevrindb \
//     node bench/mcp_sidecar_roundtrip/run.mjs
// Prints the median and 95th percentile of each path and their ratio; with
// --json, Google Benchmark-shaped JSON on stdout instead (for scripts/bench).
import { createPrivateKey, createPublicKey, sign } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const e2e = join(dirname(fileURLToPath(import.meta.url)), "../../zevrindb-mcp/tests/e2e");
const require = createRequire(join(e2e, "package.json"));
const { Client } = await import(require.resolve("@modelcontextprotocol/sdk/client/index.js"));
const { StdioClientTransport } = await import(require.resolve("@modelcontextprotocol/sdk/client/stdio.js"));
const { pairByApproval, startDesktop } = await import(join(e2e, "desktop.mjs"));
const { childEnv, program } = await import(join(e2e, "program.mjs"));

const ROUNDS = 300;
const BLOCKS = 3;
const WARMUP = 30;
const asJson = process.argv.includes("--json");
const SQL = "SELECT n, md5(n::text) AS digest, now() AS at FROM generate_series(1, 50) AS n";
const NAME = "Bench Agent";

function stats(samples) {
  const sorted = [...samples].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { median: at(0.5), p95: at(0.95) };
}

// Times each of `paths` (name -> call), in alternating blocks of ROUNDS / BLOCKS calls.
async function measure(paths) {
  const samples = Object.fromEntries(Object.keys(paths).map((name) => [name, []]));
  for (const once of Object.values(paths)) for (let i = 0; i < WARMUP; i++) await once();
  for (let block = 0; block < BLOCKS; block++) {
    for (const [name, once] of Object.entries(paths)) {
      for (let i = 0; i < ROUNDS / BLOCKS; i++) {
        const start = process.hrtime.bigint();
        await once();
        samples[name].push(Number(process.hrtime.bigint() - start) / 1e6);
      }
    }
  }
  return Object.fromEntries(Object.entries(samples).map(([name, list]) => [name, stats(list)]));
}

// A token for the same client: its key, read from the sidecar's file keychain,
// answers the desktop's challenge.
async function sameClientToken(home, origin) {
  const document = JSON.parse(readFileSync(join(home, ".local/share/ZevrinDB/mcp/keychain/keychain.json"), "utf8"));
  const item = document.items.find((i) => i.account === `pairing-key-p256:${NAME.toLowerCase()}`);
  const pkcs8 = Buffer.from(Buffer.from(item.data, "base64").toString("utf8"), "base64");
  const key = createPrivateKey({ key: pkcs8, format: "der", type: "pkcs8" });
  const pubkey = createPublicKey(key).export({ format: "der", type: "spki" }).toString("base64");
  const post = async (path, body) => {
    const answer = await fetch(`${origin}${path}`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body),
    });
    return answer.json();
  };
  const started = await post("/api/mcp/pair", { client_name: NAME, client_version: "1.0.0", pubkey });
  if (started.status !== "challenge") throw new Error(`expected a challenge: ${JSON.stringify(started)}`);
  const signature = sign("sha256", Buffer.from(started.challenge, "base64"), { key, dsaEncoding: "ieee-p1363" });
  return (await post("/api/mcp/pair/verify", { pubkey, signature: signature.toString("base64") })).token;
}

const home = mkdtempSync(join(tmpdir(), "zevrindb-mcp-bench-"));
// The tool routes' rate limit would cut the run short.
const desktop = await startDesktop(home, { ZEVRINDB_MCP_RATE_LIMIT_MAX: "1000000" });
try {
  const connectionId = await desktop.savePostgres("bench");
  await desktop.call("POST", "/api/mcp/settings", { enabled: true, connection_allowlist: [connectionId] });
  const transport = new StdioClientTransport({
    command: program,
    args: [],
    env: childEnv(home, { ZEVRINDB_KEYCHAIN: "file", ZEVRINDB_LOG: "warn" }),
    stderr: "pipe",
  });
  let stderr = "";
  transport.stderr.on("data", (chunk) => (stderr += chunk));
  const client = new Client({ name: NAME, version: "1.0.0" });
  await client.connect(transport);
  const side = { client, stderr: () => stderr };
  await pairByApproval(desktop, side, () => client.callTool({ name: "list_connections" }, undefined, { timeout: 180_000 }));
  await client.callTool({ name: "connect", arguments: { connection_id: connectionId } });

  const query = async () => {
    const result = await client.callTool({ name: "query", arguments: { sql: SQL, max_rows: 50 } });
    if (result.isError) throw new Error(result.content[0].text);
  };
  // The sidecar's path first: pairing the same client again for a direct
  // token moves the engine session to that token, so the paths cannot alternate.
  const { through } = await measure({ through: query });
  const token = await sameClientToken(home, desktop.origin);
  const directQuery = async () => {
    const answer = await fetch(`${desktop.origin}/api/mcp/query`, {
      method: "POST",
      headers: { "Content-Type": "application/json", Authorization: `Bearer ${token}` },
      body: JSON.stringify({ sql: SQL, max_rows: 50 }),
    });
    if (!answer.ok) throw new Error(`direct query answered ${answer.status}: ${await answer.text()}`);
    await answer.arrayBuffer();
  };
  const { direct } = await measure({ direct: directQuery });
  await client.close();

  if (asJson) {
    const entry = (name, s) => ({ run_name: name, aggregate_name: "median", real_time: s.median, p95: s.p95, time_unit: "ms" });
    console.log(JSON.stringify({ benchmarks: [entry("SdkSidecarDesktop", through), entry("DirectMcpQuery", direct)] }));
  } else {
    const fmt = (ms) => `${ms.toFixed(2)} ms`;
    console.log(`50-row query, ${ROUNDS} rounds after ${WARMUP} warm-up`);
    console.log(`  SDK -> sidecar -> desktop: median ${fmt(through.median)}, p95 ${fmt(through.p95)}`);
    console.log(`  direct POST /api/mcp/query: median ${fmt(direct.median)}, p95 ${fmt(direct.p95)}`);
    console.log(`  ratio: median ${(through.median / direct.median).toFixed(2)}x, p95 ${(through.p95 / direct.p95).toFixed(2)}x`);
  }
} finally {
  await desktop.stop();
  rmSync(home, { recursive: true, force: true });
}
