// The real desktop program, headless, with a temporary data directory, and
// the user's part played through its routes: UI-approval tokens minted with
// the launch key, an app session, saved connections, MCP settings, pairing
// approvals and revocations.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { once } from "node:events";
import { existsSync } from "node:fs";
import { createInterface } from "node:readline";

export const desktopProgram = process.env.ZEVRINDB_DESKTOP_PROGRAM;
if (!desktopProgram || !existsSync(desktopProgram)) {
  throw new Error(`zevrindb was not built: ZEVRINDB_DESKTOP_PROGRAM is "${desktopProgram ?? ""}"`);
}

export function postgres() {
  const names = ["HOST", "PORT", "USER", "PASSWORD", "DB"];
  const values = Object.fromEntries(names.map((n) => [n, process.env[`ZEVRINDB_TEST_PG_${n}`]]));
  const missing = names.filter((n) => !values[n]);
  assert.deepEqual(missing, [], "the PostgreSQL test server is not running: start it through scripts/test-servers.sh");
  return values;
}

// `extra` adds to the program's environment. Its data folder is the default
// one of `home`, unless `extra` names ZEVRINDB_DATA_DIR. No Secret Service
// runs, so it keeps its keys in the file store, as a headless user would.
export async function startDesktop(home, extra = {}) {
  const child = spawn(desktopProgram, ["--headless"], {
    env: {
      PATH: process.env.PATH ?? "/usr/bin:/bin",
      HOME: home,
      NO_COLOR: "1",
      ZEVRINDB_KEYCHAIN: "file",
      ZEVRINDB_OWNER_PROMPT: "allow",
      ...extra,
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let log = "";
  child.stderr.setEncoding("utf8").on("data", (chunk) => (log += chunk));
  const [line] = await Promise.race([
    once(createInterface({ input: child.stdout }), "line"),
    once(child, "exit").then(([code]) => {
      throw new Error(`zevrindb ended (status ${code}) before printing its address:\n${log}`);
    }),
  ]);
  const match = /^(http:\/\/127\.0\.0\.1:\d+)\/#launch=([A-Za-z0-9_-]+)$/.exec(line);
  assert.ok(match, `unexpected address line ${line}`);
  const desktop = new Desktop(child, match[1], match[2], () => log);
  await desktop.waitUnlocked();
  return desktop;
}

class Desktop {
  constructor(child, origin, key, log) {
    this.child = child;
    this.origin = origin;
    this.key = key;
    this.log = log;
    this.cookie = null;
  }

  async stop() {
    if (this.child.exitCode !== null || this.child.signalCode !== null) return;
    const exited = once(this.child, "exit");
    this.child.kill("SIGTERM");
    await exited;
  }

  async approval() {
    const answer = await fetch(`${this.origin}/api/desktop/bridge/mint_ui_approval_token`, {
      method: "POST",
      headers: { Origin: this.origin, "x-zevrindb-launch-key": this.key },
    });
    assert.equal(answer.status, 200, await answer.clone().text());
    return (await answer.json()).data;
  }

  async waitUnlocked() {
    const end = Date.now() + 30_000;
    for (;;) {
      const answer = await fetch(`${this.origin}/api/lock`, { headers: { "x-zevrindb-ui-approval": await this.approval() } });
      if (answer.status === 200 && (await answer.json()).data.locked === false) return;
      if (Date.now() > end) throw new Error(`the desktop program stayed locked:\n${this.log()}`);
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }

  // One request as the desktop's own page makes it: session cookie and a
  // fresh UI-approval token. Answers the `data` of a 2xx answer.
  async call(method, path, body) {
    if (!this.cookie) {
      const opened = await fetch(`${this.origin}/api/session/app`, {
        method: "POST",
        headers: { "x-zevrindb-ui-approval": await this.approval() },
      });
      assert.equal(opened.status, 200, await opened.clone().text());
      this.cookie = opened.headers.get("set-cookie").split(";")[0];
    }
    const headers = { Cookie: this.cookie, "x-zevrindb-ui-approval": await this.approval() };
    if (body !== undefined) headers["Content-Type"] = "application/json";
    const answer = await fetch(`${this.origin}${path}`, {
      method,
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await answer.text();
    assert.ok(answer.ok, `${method} ${path} answered ${answer.status}: ${text}`);
    return text ? JSON.parse(text).data : undefined;
  }

  async savePostgres(name) {
    const pg = postgres();
    const id = `mcp-e2e-${name.toLowerCase().replace(/[^a-z0-9]+/g, "-")}`;
    await this.call("POST", "/api/connections/saved", {
      id,
      name,
      database_type: "postgres",
      host: pg.HOST,
      port: Number(pg.PORT),
      database: pg.DB,
      username: pg.USER,
      password: pg.PASSWORD,
    });
    return id;
  }

  // Approves the one pending request whose key has `fingerprint`.
  async approve(fingerprint) {
    const pending = await this.call("GET", "/api/mcp/pair-requests");
    const list = Array.isArray(pending) ? pending : pending.requests;
    const request = list.find((r) => r.pubkey_fingerprint === fingerprint);
    assert.ok(request, `no pending request with fingerprint ${fingerprint}: ${JSON.stringify(pending)}`);
    await this.call("POST", `/api/mcp/pair/${encodeURIComponent(request.pairing_id ?? request.id)}/respond`, {
      approve: true,
    });
  }
}

export const FINGERPRINT = /ZevrinDB pairing fingerprint: ([0-9A-F]{4}(?:-[0-9A-F]{4}){3})\n/;

export async function waitFor(condition, what, seconds = 60) {
  const end = Date.now() + seconds * 1000;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > end) throw new Error(`gave up waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// The first tool call of a new client (`call`, on a sidecar whose standard
// error `side.stderr()` returns): the fingerprint appears, a ping is answered
// during the wait, and the user approves that fingerprint.
export async function pairByApproval(desktop, side, call) {
  const calling = call();
  const fingerprint = await waitFor(() => FINGERPRINT.exec(side.stderr())?.[1], "the pairing fingerprint");
  assert.match(side.stderr(), /\nCompare it with the fingerprint shown in the ZevrinDB approval dialog before approving\.\n/);
  assert.deepEqual(await side.client.ping(), {});
  await desktop.approve(fingerprint);
  return calling;
}
