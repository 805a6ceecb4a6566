// The scripted stand-in for the desktop program's API (../peers/http_peer.py),
// placed where the sidecar finds it through the discovery file of `home`.
import { spawn } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const PEER = join(dirname(fileURLToPath(import.meta.url)), "..", "peers", "http_peer.py");

export async function startPeer(t) {
  const child = spawn("/usr/bin/python3", [PEER], { stdio: ["ignore", "pipe", "inherit"] });
  t.after(() => child.kill());
  const port = await new Promise((resolve, reject) => {
    child.on("error", reject);
    child.on("exit", (code) => reject(new Error(`the scripted peer exited with ${code}`)));
    createInterface({ input: child.stdout }).on("line", (line) => {
      const match = /^PORT (\d+)$/.exec(line);
      if (match) resolve(Number(match[1]));
    });
  });
  const base = `http://127.0.0.1:${port}`;
  const peer = {
    port,
    async script(path, status, body, extra = {}) {
      const answer = await fetch(`${base}/__script`, {
        method: "POST",
        body: JSON.stringify({ path, status, body: typeof body === "string" ? body : JSON.stringify(body), ...extra }),
      });
      if (!answer.ok) throw new Error(`the peer refused a script for ${path}`);
    },
    async requests() {
      return (await fetch(`${base}/__requests`)).json();
    },
  };
  return peer;
}

// Writes the discovery file of a desktop instance on `peer` and its health answer.
export async function announce(home, peer, instance = "inst-1") {
  const file = join(home, ".local", "share", "ZevrinDB", "mcp", "endpoint.json");
  mkdirSync(dirname(file), { recursive: true });
  writeFileSync(file, JSON.stringify({ v: 1, port: peer.port, pid: 1, instance_id: instance, app_version: "1.4.0" }));
  await peer.script("/api/health", 200, { status: "ok", instance_id: instance });
}

// Pairing by challenge: the peer takes any signature.
export async function acceptPairing(peer, token = "tok-1") {
  await peer.script("/api/mcp/pair", 200, { status: "challenge", challenge: Buffer.alloc(32, 7).toString("base64") });
  await peer.script("/api/mcp/pair/verify", 200, { token });
}
