// A private session bus with gnome-keyring's Secret Service on it, its login
// collection created and unlocked with a fixed password: the sidecar's
// default key store without a desktop session.
import { spawn, spawnSync } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

export async function startKeyring(t) {
  const root = mkdtempSync(join(tmpdir(), "zevrindb-mcp-keyring-"));
  for (const sub of ["bus", "home", "data", "runtime"]) mkdirSync(join(root, sub));
  chmodSync(join(root, "runtime"), 0o700);
  writeFileSync(
    join(root, "bus.conf"),
    `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=${join(root, "bus")}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`,
  );
  const bus = spawn("dbus-daemon", ["--nofork", "--print-address=1", `--config-file=${join(root, "bus.conf")}`], {
    stdio: ["ignore", "pipe", "ignore"],
  });
  const address = await new Promise((resolve, reject) => {
    bus.on("error", reject);
    createInterface({ input: bus.stdout }).once("line", resolve);
  });
  const keyring = spawn("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"], {
    env: {
      PATH: process.env.PATH ?? "/usr/bin:/bin",
      DBUS_SESSION_BUS_ADDRESS: address,
      HOME: join(root, "home"),
      XDG_DATA_HOME: join(root, "data"),
      XDG_RUNTIME_DIR: join(root, "runtime"),
    },
    stdio: ["pipe", "ignore", "ignore"],
  });
  keyring.stdin.end("test-keyring-password");
  t.after(() => {
    keyring.kill();
    bus.kill();
    rmSync(root, { recursive: true, force: true });
  });
  const end = Date.now() + 20_000;
  for (;;) {
    const owned = spawnSync("dbus-send", [
      `--bus=${address}`, "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
      "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets",
    ], { encoding: "utf8" });
    if (/boolean true/.test(owned.stdout)) return address;
    if (Date.now() > end) throw new Error("gnome-keyring did not take org.freedesktop.secrets");
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}
