"""The program with its window, on a virtual X server and a private session
bus: start-up, screenshot, page events from menu actions and shortcuts, the
page bridge, notifications, second launch, exit."""
import json
import os
import re
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from program import Program, TempHome, endpoint_path, http, log_path  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
EVENTS = ["zevrindb-open-about", "zevrindb-open-settings", "zevrindb-open-reset", "zevrindb-zoom-in",
          "zevrindb-zoom-out"]


def screenshot(path):
    import gi
    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk
    root = Gdk.get_default_root_window()
    pixbuf = Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height())
    pixbuf.savev(path, "png", [], [])
    return pixbuf


def dark_share(pixbuf):
    """(#121212 samples, all samples, distinct colours) over every seventh pixel."""
    pixels = pixbuf.get_pixels()
    step = pixbuf.get_n_channels()
    colours = {}
    for i in range(0, len(pixels) - step, step * 7):
        key = bytes(pixels[i:i + 3])
        colours[key] = colours.get(key, 0) + 1
    top = sorted(colours.items(), key=lambda item: -item[1])[:3]
    return colours.get(bytes([18, 18, 18]), 0), sum(colours.values()), [tuple(k) for k, _ in top] + [len(colours)]


def app_bus_name():
    names = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                            "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.ListNames"],
                           capture_output=True, text=True, check=True).stdout
    found = re.findall(r"'(com\.zevrin\.zevrindb\.d[0-9a-f]+)'", names)
    assert len(found) == 1, names
    return found[0]


def activate(bus_name, action):
    subprocess.run(["gdbus", "call", "--session", "--dest", bus_name, "--object-path",
                    "/" + bus_name.replace(".", "/"), "--method", "org.gtk.Actions.Activate", action, "[]", "{}"],
                   check=True, capture_output=True)


def wait_for_window(name, timeout=15.0):
    """The id of the visible window titled `name`; a loaded machine maps it late."""
    deadline = time.monotonic() + timeout
    while True:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name],
                               capture_output=True, text=True).stdout.split()
        if found:
            return found[0]
        if time.monotonic() > deadline:
            raise AssertionError(f"no visible window {name!r} within {timeout}s")
        time.sleep(0.2)


def first_line(path, timeout):
    """The first whole line written to `path`: the file exists before its line does."""
    deadline = time.monotonic() + timeout
    while True:
        if os.path.exists(path):
            with open(path) as f:
                line = f.readline()
            if line.endswith("\n"):
                return line
        if time.monotonic() > deadline:
            raise AssertionError(f"nothing written to {path} within {timeout}s")
        time.sleep(0.05)


class WindowTest(unittest.TestCase):
    def test_window_program(self):
        with TempHome() as home:
            stub_bin = os.path.join(home, "bin")
            os.makedirs(stub_bin)
            opened = os.path.join(home, "opened")
            with open(os.path.join(stub_bin, "xdg-open"), "w") as f:
                f.write(f'#!/bin/sh\necho "$@" >> "{opened}"\n')
            os.chmod(os.path.join(stub_bin, "xdg-open"), 0o755)
            record = os.path.join(home, "notifications")
            daemon = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "notification_daemon.py"), record],
                                      stdout=subprocess.PIPE, text=True, start_new_session=True)
            self.addCleanup(lambda: (os.killpg(daemon.pid, signal.SIGKILL), daemon.wait(), daemon.stdout.close()))
            self.assertEqual(daemon.stdout.readline().strip(), "READY")

            env = {"PATH": stub_bin + ":" + os.environ["PATH"], "ZEVRINDB_TEST_CONTROL": "stdin"}
            p = Program(home, display=True, env=env, stdin=True)
            self.addCleanup(p.stop)
            started = time.monotonic()
            p.wait_log("ZevrinDB desktop server ready port=")
            port = int(re.search(r"server ready port=(\d+)", p.log()).group(1))
            p.wait_log("MCP discovery file written")
            self.assertEqual(http("GET", f"http://127.0.0.1:{port}/")[0], 200)
            path = endpoint_path(home)
            with open(path) as f:
                text = f.read()
            self.assertEqual(list(json.loads(text)), ["v", "port", "pid", "instance_id", "app_version", "keychain"])
            self.assertFalse(text.endswith("\n"))
            self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)

            # The 2-second fallback shows the window; at 3 s the page is drawn on #121212.
            time.sleep(max(0.0, 3.0 - (time.monotonic() - started)))
            artefacts = os.environ.get("ZEVRINDB_ARTEFACT_DIR", tempfile.gettempdir())
            # The window's own #121212 shows around the page; the page paints its own colours.
            deadline = time.monotonic() + 10  # a loaded machine maps and paints late; keep the last picture
            while True:
                dark, _, distinct = dark_share(screenshot(os.path.join(artefacts, "zevrindb-window.png")))
                if dark > 1000 or time.monotonic() > deadline:
                    break
                time.sleep(0.5)
            self.assertGreater(dark, 1000, f"no #121212 in the window; most frequent colours {distinct}")
            self.assertGreater(distinct[-1], 10, "blank window")

            # The served front-end, not an error page.
            self.assertEqual(p.eval("return location.href"), f"http://127.0.0.1:{port}/")
            self.assertGreater(p.eval("return document.querySelectorAll('script[src]').length"), 0)
            self.assertEqual(p.eval("return document.documentElement.dataset.zevrindbBridge ?? null"), "window")
            p.eval("window.__seen = []; for (const name of %s) addEventListener(name, () => __seen.push(name));"
                   % json.dumps(EVENTS))

            bus_name = app_bus_name()
            for action in ("about", "help_about", "show_logs"):
                activate(bus_name, action)
            window_id = wait_for_window("^ZevrinDB$")
            subprocess.run(["xdotool", "windowfocus", "--sync", window_id], check=True)
            for keys in ("ctrl+comma", "ctrl+equal", "ctrl+minus"):
                subprocess.run(["xdotool", "key", "--clearmodifiers", keys], check=True)
            deadline = time.monotonic() + 15
            while time.monotonic() < deadline and len(p.eval("return __seen")) < 5:
                time.sleep(0.1)
            self.assertEqual(sorted(p.eval("return __seen")),
                             sorted(["zevrindb-open-about", "zevrindb-open-about", "zevrindb-open-settings",
                                     "zevrindb-zoom-in", "zevrindb-zoom-out"]))
            with open(opened) as f:
                self.assertEqual(f.read().strip(), log_path(home))

            tokens = [p.invoke("mint_ui_approval_token") for _ in range(2)]
            self.assertTrue(all(t["ok"] for t in tokens), tokens)
            self.assertNotEqual(tokens[0]["value"], tokens[1]["value"])
            for token in tokens:
                status, body = http("GET", f"http://127.0.0.1:{port}/api/session",
                                    {"x-zevrindb-ui-approval": token["value"]})
                self.assertNotEqual(status, 403, body)

            name = "<b>x\n" + "\u00e9" * 56  # 61 code points
            reply = p.invoke("mcp_notify_pairing_request", {"clientName": name})
            self.assertTrue(reply["ok"], reply)
            shown = json.loads(first_line(record, 15))
            self.assertEqual(shown["summary"], "ZevrinDB \u2014 approve MCP client?")
            self.assertIn("Client name: &lt;b&gt;x " + "\u00e9" * 55 + " (unverified).", shown["body"])
            self.assertNotIn("\n", shown["body"])

            # A second launch on this bus hands over to the running window.
            second = Program(home, display=True, env=env)
            self.addCleanup(second.stop)
            self.assertEqual(second.wait_exit(20), 0)
            p.wait_log("Second-instance launch detected; focusing existing window")

            os.kill(p.proc.pid, signal.SIGTERM)
            self.assertEqual(p.wait_exit(20), 0)
            self.assertEqual(p.log().count("Window closed \u2014 shutting down server..."), 1)
            self.assertFalse(os.path.exists(path))


if __name__ == "__main__":
    unittest.main()
