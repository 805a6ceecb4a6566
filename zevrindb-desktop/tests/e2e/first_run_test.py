"""A first start on Linux: arguments, the address and launch-url, folders,
a shutdown into a closed pipe, and the lock screen without a Secret Service."""
import json
import os
import re
import signal
import sqlite3
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from program import (NO_SHARED_COUNTERS, PROGRAM, Program, TempHome, app_session, approval, data_path,  # noqa: E402
                     headless_url, http, log_path, wait_unlocked)

ADDRESS = re.compile(r"http://127\.0\.0\.1:\d+/#launch=[A-Za-z0-9_-]+")


def plain_env(home, **more):
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "ZEVRINDB_DATA_DIR", "XDG_DATA_HOME", "XDG_STATE_HOME")}
    env.update({"HOME": home, "ZEVRINDB_KEYCHAIN": "file", "ZEVRINDB_OWNER_PROMPT": "allow", **NO_SHARED_COUNTERS})
    env.update(more)
    return env


class ArgumentsTest(unittest.TestCase):
    def test_help_version_and_unknown_arguments(self):
        cases = [
            (["--help"], 0, "stdout", "Usage: zevrindb"),
            (["-h"], 0, "stdout", "Ctrl-C stops it"),
            # every environment setting is listed, the libraries' own too
            (["--help"], 0, "stdout", "\n  ZSM_SKIP_VERIFY "),
            (["--help"], 0, "stdout", "\n  AWS_ENDPOINT_URL_S3 "),
            (["--version"], 0, "stdout", "zevrindb 1.4.0"),
            (["--bogus"], 2, "stderr", "zevrindb: unknown argument '--bogus'\n\nUsage: zevrindb"),
            (["--headless", "extra"], 2, "stderr", "unknown argument 'extra'"),
        ]
        for args, status, stream, text in cases:
            with self.subTest(args=args), TempHome() as home:
                done = subprocess.run([PROGRAM, *args], env=plain_env(home), capture_output=True, timeout=20)
                self.assertEqual(done.returncode, status, done.stderr.decode())
                self.assertIn(text, getattr(done, stream).decode())
                # Nothing started: no data or log folder.
                self.assertEqual(os.listdir(home), [])


class AddressTest(unittest.TestCase):
    def run_program(self, home, env=None):
        p = Program(home, args=("--headless",), env=env)
        self.addCleanup(p.stop)
        return p

    def test_address_line_comes_first_and_launch_url_lives_while_the_program_runs(self):
        with TempHome() as home:
            # NO_COLOR empty asks for colours; a file on standard error still gets none.
            p = self.run_program(home, env={"NO_COLOR": ""})
            origin, _, key = headless_url(p)
            p.wait_log("ZevrinDB desktop server ready")
            first, _, rest = p.log().partition("\n")
            self.assertEqual(first, "%s/#launch=%s" % (origin, key))
            self.assertIn("Using default data directory path=" + data_path(home), rest)
            self.assertNotIn("\x1b[", p.log())

            url_file = os.path.join(data_path(home), "launch-url")
            self.assertEqual(stat.S_IMODE(os.stat(url_file).st_mode), 0o600)
            with open(url_file) as f:
                self.assertEqual(f.read(), first + "\n")

            second = self.run_program(home)
            self.assertEqual(second.wait_exit(20), 0)
            self.assertIn("ZevrinDB is already running. Its address is in " + url_file, second.log())
            self.assertTrue(os.path.exists(url_file))

            os.kill(p.proc.pid, signal.SIGINT)
            self.assertEqual(p.wait_exit(10), 0)
            self.assertFalse(os.path.exists(url_file))
            self.assertTrue(os.listdir(log_path(home)))

    def test_a_closed_pipe_loses_no_setting_at_exit(self):
        # `zevrindb --headless 2>&1 | head -1`: the reader leaves after the
        # address, every later write meets a closed pipe.
        with TempHome() as home:
            proc = subprocess.Popen([PROGRAM, "--headless"], env=plain_env(home), stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, start_new_session=True)
            self.addCleanup(lambda: proc.poll() is None and (os.killpg(proc.pid, signal.SIGKILL), proc.wait()))
            address = proc.stdout.readline().decode().strip()
            proc.stdout.close()
            self.assertRegex(address, ADDRESS)
            origin, key = address.split("/#launch=")
            wait_unlocked(origin, key)  # start-up's log lines meanwhile hit the closed pipe
            cookie = app_session(origin, key)
            status, body = http("POST", origin + "/api/settings", {**approval(origin, key), **cookie}, {"theme": "light"})
            self.assertEqual(status, 200, body)
            os.kill(proc.pid, signal.SIGINT)
            self.assertEqual(proc.wait(timeout=15), 0)

            again = Program(home, args=("--headless",))
            self.addCleanup(again.stop)
            origin, _, key = headless_url(again)
            wait_unlocked(origin, key)
            cookie = app_session(origin, key)
            status, body = http("GET", origin + "/api/settings", {**approval(origin, key), **cookie})
            self.assertEqual(status, 200, body)
            self.assertEqual(json.loads(body)["data"]["theme"], "light")


class FoldersTest(unittest.TestCase):
    def test_data_of_an_earlier_version_moves_once_and_its_connections_open(self):
        with TempHome() as home:
            legacy = os.path.join(home, "Library", "Application Support", "ZevrinDB")
            database = os.path.join(home, "shop.sqlite")
            with sqlite3.connect(database) as db:
                db.execute("CREATE TABLE items (id INTEGER PRIMARY KEY)")
            # An earlier version's layout, made by the program itself: its data
            # folder is XDG_DATA_HOME / ZevrinDB.
            old = Program(home, args=("--headless",), env={"XDG_DATA_HOME": os.path.dirname(legacy)})
            self.addCleanup(old.stop)
            origin, _, key = headless_url(old)
            old.wait_log("Legacy keychain migration finished")
            status, body = http("POST", origin + "/api/connections/saved", {**approval(origin, key), **app_session(origin, key)},
                                {"name": "Shop", "database_type": "sqlite", "host": database, "database": database})
            self.assertEqual(status, 200, body)
            os.kill(old.proc.pid, signal.SIGTERM)
            self.assertEqual(old.wait_exit(10), 0)
            self.assertTrue(os.path.isdir(legacy))

            for run in range(2):
                with self.subTest(run=run):
                    p = Program(home, args=("--headless",))
                    self.addCleanup(p.stop)
                    origin, _, key = headless_url(p)
                    wait_unlocked(origin, key)
                    moved = "Moved the data directory of an earlier version from=%s to=%s" % (legacy, data_path(home))
                    self.assertEqual(p.log().count(moved), 1 if run == 0 else 0, p.log())
                    self.assertFalse(os.path.exists(legacy))
                    session = {**approval(origin, key), **app_session(origin, key)}
                    status, body = http("GET", origin + "/api/connections/saved", session)
                    self.assertEqual(status, 200, body)
                    saved = [c for c in json.loads(body)["data"] if c["name"] == "Shop"]
                    self.assertEqual(len(saved), 1, body)
                    status, body = http("POST", origin + "/api/connections/saved/%s/connect" % saved[0]["id"],
                                        {**approval(origin, key), **session})
                    self.assertEqual(status, 200, body)
                    os.kill(p.proc.pid, signal.SIGTERM)
                    self.assertEqual(p.wait_exit(10), 0)


class LockScreenTest(unittest.TestCase):
    def test_without_a_secret_service_the_lock_answer_and_unlock_name_it(self):
        with TempHome() as home:
            # The default keychain, and no session bus to find a Secret Service on.
            p = Program(home, args=("--headless",), env={"ZEVRINDB_KEYCHAIN": "secret-service",
                                                         "ZEVRINDB_OWNER_PROMPT": "deny",
                                                         "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(home, "no-bus")})
            self.addCleanup(p.stop)
            origin, _, key = headless_url(p)
            p.wait_log("No Secret Service answered")
            status, body = http("GET", origin + "/api/lock", approval(origin, key))
            self.assertEqual(status, 200, body)
            lock = json.loads(body)["data"]
            self.assertEqual((lock["locked"], lock["keychain"]), (True, "secret-service"), lock)
            self.assertTrue(lock["keychain_missing"], lock)
            status, body = http("POST", origin + "/api/lock/unlock", approval(origin, key))
            self.assertEqual(status, 400, body)
            self.assertIn("No Secret Service is running", json.loads(body)["error"]["message"])
            self.assertNotIn("LAContext", p.log())


if __name__ == "__main__":
    unittest.main()
