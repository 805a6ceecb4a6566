"""The program without a window: address, discovery file, bridge route, exits."""
import json
import os
import re
import signal
import stat
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from program import (Program, TempHome, app_session, approval, data_path, endpoint_path, headless_url,  # noqa: E402
                     http, http_with_cookie, log_path)

SHUTDOWN_LINE = "Shutting down server..."
# Any 32-byte key in base64: server mode with URL sign-in.
SERVER_MODE_KEY = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="
SIGNAL_LINE = "Received SIGTERM/SIGINT \u2014 shutting down"


class TestServer:
    """The PostgreSQL or MariaDB server scripts/test started, through its own command-line client."""

    def __init__(self, kind):
        self.kind = kind
        prefix = "ZEVRINDB_TEST_PG_" if kind == "postgres" else "ZEVRINDB_TEST_MYSQL_"
        self.host, self.port, self.user, self.password, self.database = (
            os.environ[prefix + name] for name in ("HOST", "PORT", "USER", "PASSWORD", "DB"))

    def connect_body(self):
        return {"type": self.kind, "host": self.host, "port": int(self.port), "username": self.user,
                "password": self.password, "database": self.database}

    def numbers(self, count):
        if self.kind == "postgres":
            return "generate_series(1, %d) AS n" % count
        return "(SELECT seq AS n FROM seq_1_to_%d) AS s" % count

    def pause_condition(self):
        return "pg_sleep(0.01) IS NOT NULL" if self.kind == "postgres" else "SLEEP(0.01) = 0"

    def scalar(self, sql):
        if self.kind == "postgres":
            command = ["psql", "-h", self.host, "-p", self.port, "-U", self.user, "-d", self.database, "-At", "-c", sql]
            env = {**os.environ, "PGPASSWORD": self.password}
        else:
            command = ["mariadb", "--protocol=TCP", "-h", self.host, "-P", self.port, "-u", self.user,
                       "-p" + self.password, "-N", "-B", self.database, "-e", sql]
            env = os.environ
        return subprocess.run(command, env=env, check=True, capture_output=True, text=True).stdout.strip()

    run = scalar

    def wait_running(self, prefix, count="1", timeout=20.0):
        if self.kind == "postgres":
            sql = ("SELECT COUNT(*) FROM pg_stat_activity WHERE state = 'active' AND query LIKE '%s%%'" % prefix)
        else:
            sql = "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE '%s%%'" % prefix
        deadline = time.monotonic() + timeout
        while self.scalar(sql) != count:
            if time.monotonic() > deadline:
                raise AssertionError("%s statements starting %r never became %s" % (self.kind, prefix, count))
            time.sleep(0.05)


class HeadlessRunTest(unittest.TestCase):
    def run_program(self, home, args=("--headless",), env=None, program=None):
        p = Program(home, args=args, env=env, program=program)
        self.addCleanup(p.stop)
        return p

    def wait_repeated_address(self, p, address):
        # Start-up over, the program prints the address again.
        deadline = time.monotonic() + 20
        while p.log().count(address) < 2:
            self.assertLess(time.monotonic(), deadline, p.log())
            time.sleep(0.05)

    def test_address_discovery_file_and_signal_exits(self):
        for sig, args in ((signal.SIGTERM, ("--headless",)), (signal.SIGINT, ())):  # no DISPLAY: headless too
            with self.subTest(signal=sig.name), TempHome() as home:
                p = self.run_program(home, args=args)
                origin, port, key = headless_url(p)
                p.wait_log("ZevrinDB desktop server ready port=%d" % port)
                # Start-up over, the address is the terminal's last line again.
                address = "%s/#launch=%s" % (origin, key)
                self.wait_repeated_address(p, address)
                self.assertEqual(p.log().splitlines()[-1], address)
                status, _ = http("GET", origin + "/")
                self.assertEqual(status, 200)

                path = endpoint_path(home)
                with open(path) as f:
                    text = f.read()
                record = json.loads(text)
                self.assertEqual(list(record), ["v", "port", "pid", "instance_id", "app_version", "keychain"])
                self.assertEqual((record["v"], record["port"], record["pid"]), (1, port, p.proc.pid))
                self.assertEqual(text, json.dumps(record, indent=2))  # two-space layout, no final break
                self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
                self.assertEqual(stat.S_IMODE(os.stat(os.path.dirname(path)).st_mode), 0o700)

                started = time.monotonic()
                os.kill(p.proc.pid, sig)
                self.assertEqual(p.wait_exit(5), 0)
                self.assertLess(time.monotonic() - started, 3.5)
                self.assertEqual(p.log().count(SIGNAL_LINE), 1)
                self.assertEqual(p.log().count(SHUTDOWN_LINE), 1)
                self.assertNotIn("Window closed", p.log())
                self.assertFalse(os.path.exists(path))

    def test_runs_without_a_window_map_no_window_toolkit(self):
        # The window object, GTK, GDK and the web view load only for a window:
        # not with --headless even where a display is named, not without a
        # display, not in server mode.
        toolkit = re.compile(r"lib(gtk|gdk|webkit|javascriptcore|notify)|libzevrindb-window")
        cases = (("--headless beside a display", ("--headless",), {"DISPLAY": ":0"}),
                 ("no display", (), {}),
                 ("server mode", ("--server-mode",), {"ZEVRINDB_URL_LOGIN_KEY": SERVER_MODE_KEY}))
        for name, args, env in cases:
            with self.subTest(name), TempHome() as home:
                p = self.run_program(home, args=args, env=env)
                self.assertTrue(p.read_line().startswith("http://127.0.0.1:"))  # start-up is over
                with open("/proc/%d/maps" % p.proc.pid) as f:
                    mapped = sorted({line.split()[-1] for line in f if "/" in line})
                self.assertTrue(any("libglib" in path for path in mapped), mapped)
                self.assertEqual([path for path in mapped if toolkit.search(os.path.basename(path))], [])

    def test_bridge_route_wants_key_and_own_origin(self):
        with TempHome() as home:
            p = self.run_program(home)
            origin, port, key = headless_url(p)
            url = origin + "/api/desktop/bridge/mint_ui_approval_token"
            cases = [
                ("key and origin", {"Origin": origin, "x-zevrindb-launch-key": key}, 200),
                ("no key", {"Origin": origin}, 401),
                ("wrong key", {"Origin": origin, "x-zevrindb-launch-key": key[:-1] + ("A" if key[-1] != "A" else "B")}, 401),
                ("foreign origin", {"Origin": "http://127.0.0.1:%d" % (port + 1), "x-zevrindb-launch-key": key}, 403),
                ("no origin", {"x-zevrindb-launch-key": key}, 401),
            ]
            tokens = []
            for name, headers, expected in cases:
                with self.subTest(name):
                    status, body = http("POST", url, headers)
                    self.assertEqual(status, expected, body)
                    if status == 200:
                        tokens.append(json.loads(body)["data"])
            status, body = http("POST", url, {"Origin": origin, "x-zevrindb-launch-key": key})
            tokens.append(json.loads(body)["data"])
            self.assertEqual(len(set(tokens)), 2)
            # The token opens the approval gate of the window-only paths.
            status, body = http("GET", origin + "/api/session")
            self.assertEqual(status, 403, body)
            status, body = http("GET", origin + "/api/session", {"x-zevrindb-ui-approval": tokens[0]})
            self.assertNotEqual(status, 403, body)
            # Only the address lines carry the key, not the log lines or the log file.
            self.wait_repeated_address(p, "%s/#launch=%s" % (origin, key))
            self.assertEqual([line for line in p.log().splitlines() if key in line], ["%s/#launch=%s" % (origin, key)] * 2)
            for name in os.listdir(log_path(home)):
                with open(os.path.join(log_path(home), name)) as f:
                    self.assertNotIn(key, f.read())

            # Without a notification service the command still succeeds and warns.
            status, body = http("POST", origin + "/api/desktop/bridge/mcp_notify_pairing_request",
                                {"Origin": origin, "x-zevrindb-launch-key": key}, {"clientName": "agent"})
            self.assertEqual(status, 200, body)
            p.wait_log("MCP pairing notification failed")

    def test_factory_reset_then_quit(self):
        with TempHome() as home:
            p = self.run_program(home)
            origin, _, key = headless_url(p)
            p.wait_log("Legacy keychain migration finished")
            data = data_path(home)
            # The marker is written (and synced) after that line: a reset before
            # it lands would leave the marker of a later write behind.
            deadline = time.monotonic() + 20
            while not os.path.exists(os.path.join(data, ".migration-complete-v2")) and time.monotonic() < deadline:
                time.sleep(0.05)
            for kept in ("notes.txt", os.path.join("keychain-backup", "keep.txt")):
                os.makedirs(os.path.dirname(os.path.join(data, kept)), exist_ok=True)
                with open(os.path.join(data, kept), "w") as f:
                    f.write("mine")
            with open(os.path.join(data, "mcp-activity.jsonl"), "w") as f:
                f.write("{}\n")
            os.makedirs(os.path.join(data, "oracle-proxy-tls"))
            with open(os.path.join(data, "oracle-proxy-tls", "proxy-cert.pem"), "w") as f:
                f.write("pem")
            for entry in (".migration-complete-v2", os.path.join("keychain", "keychain.json")):
                self.assertTrue(os.path.exists(os.path.join(data, entry)), entry)

            def approved():
                status, body = http("POST", origin + "/api/desktop/bridge/mint_ui_approval_token",
                                    {"Origin": origin, "x-zevrindb-launch-key": key})
                self.assertEqual(status, 200, body)
                return {"x-zevrindb-ui-approval": json.loads(body)["data"]}

            status, body = http("POST", origin + "/api/reset/factory", approved())
            self.assertEqual(status, 200, body)
            report = json.loads(body)["data"]
            self.assertEqual(report["errors"], [], report)
            self.assertTrue(report["master_key_deleted"], report)
            self.assertGreaterEqual(report["legacy_keychain_entries_deleted"], 1, report)
            # The running program's own address and discovery files stay until it exits.
            self.assertEqual(sorted(e for e in os.listdir(data) if e not in ("mcp", "launch-url")),
                             ["keychain-backup", "notes.txt"])

            status, body = http("POST", origin + "/api/quit", approved())
            self.assertEqual((status, json.loads(body)), (200, {"data": {"quitting": True}}))
            self.assertEqual(p.wait_exit(10), 0)
            self.assertEqual(p.log().count(SHUTDOWN_LINE), 1)
            self.assertFalse(os.path.exists(endpoint_path(home)))
            self.assertFalse(os.path.exists(os.path.join(data, "launch-url")))

    def test_quit_with_a_flush_that_hangs(self):
        peer = subprocess.Popen([sys.executable, os.path.join(os.path.dirname(__file__), "stalling_s3.py")],
                                stdout=subprocess.PIPE, start_new_session=True)
        self.addCleanup(lambda: (os.killpg(peer.pid, signal.SIGKILL), peer.wait(), peer.stdout.close()))
        s3_port = int(peer.stdout.readline().decode().split()[1])
        with TempHome() as home:
            p = self.run_program(home, env={
                "ZEVRINDB_STORAGE": "s3", "ZEVRINDB_S3_BUCKET": "zevrindb-settings",
                "AWS_ENDPOINT_URL": "http://127.0.0.1:%d" % s3_port, "AWS_ACCESS_KEY_ID": "testing",
                "AWS_SECRET_ACCESS_KEY": "testing", "AWS_DEFAULT_REGION": "us-east-1"})
            origin, _, key = headless_url(p)
            p.wait_log("Legacy keychain migration finished")  # unlocked by now

            def approved(more=None):
                status, body = http("POST", origin + "/api/desktop/bridge/mint_ui_approval_token",
                                    {"Origin": origin, "x-zevrindb-launch-key": key})
                self.assertEqual(status, 200, body)
                return {"x-zevrindb-ui-approval": json.loads(body)["data"], **(more or {})}

            status, body, cookie = http_with_cookie("POST", origin + "/api/session/app", approved())
            self.assertEqual(status, 200, body)
            # A workspace document waits for the flush (a profile save would be written before its answer).
            status, body = http("POST", origin + "/api/state/query-editor", approved({"Cookie": cookie}),
                                {"content": "select 1"})
            self.assertEqual(status, 200, body)

            status, body = http("POST", origin + "/api/quit", approved())
            self.assertEqual(status, 200, body)
            started = time.monotonic()
            self.assertEqual(p.wait_exit(10), 0)
            self.assertLess(time.monotonic() - started, 5)
            self.assertIn("Server shutdown exceeded", p.log())
            self.assertFalse(os.path.exists(endpoint_path(home)))

    def test_sigterm_during_a_slow_update_cancels_it_on_the_server(self):
        for kind in ("postgres", "mysql"):
            with self.subTest(kind=kind), TempHome() as home:
                db = TestServer(kind)
                table = "slow_update_%d" % os.getpid()
                db.run("DROP TABLE IF EXISTS %s" % table)
                db.run("CREATE TABLE %s (id int PRIMARY KEY, v int)" % table)
                db.run("INSERT INTO %s SELECT n, 0 FROM %s" % (table, db.numbers(1500)))
                self.addCleanup(db.run, "DROP TABLE IF EXISTS %s" % table)

                p = self.run_program(home)
                origin, _, key = headless_url(p)
                p.wait_log("Legacy keychain migration finished")

                def approved(more=None):
                    status, body = http("POST", origin + "/api/desktop/bridge/mint_ui_approval_token",
                                        {"Origin": origin, "x-zevrindb-launch-key": key})
                    self.assertEqual(status, 200, body)
                    return {"x-zevrindb-ui-approval": json.loads(body)["data"], "Content-Type": "application/json",
                            **(more or {})}

                status, body, cookie = http_with_cookie("POST", origin + "/api/connect", approved(), db.connect_body())
                self.assertEqual(status, 200, body)
                # About 15 s of work, one row every 10 ms.
                update = "UPDATE %s SET v = v + 1 WHERE %s" % (table, db.pause_condition())
                status, body = http("POST", origin + "/api/query", approved({"Cookie": cookie}), {"sql": update})
                self.assertEqual(status, 409, body)
                confirmation = {"sql": update, "confirm": True,
                                "confirmation_token": json.loads(body)["error"]["confirmation_token"]}
                headers = approved({"Cookie": cookie})
                runner = threading.Thread(target=lambda: self._quietly(
                    lambda: http("POST", origin + "/api/query/confirm", headers, confirmation)))
                runner.start()
                self.addCleanup(runner.join)
                db.wait_running("UPDATE " + table)

                os.kill(p.proc.pid, signal.SIGTERM)
                self.assertEqual(p.wait_exit(10), 0)
                log = p.log()
                self.assertIn("Cancelling running statement on exit", log)
                self.assertIn(update, log)
                self.assertNotIn("Server shutdown exceeded", log)
                db.wait_running("UPDATE " + table, count="0")
                self.assertEqual(db.scalar("SELECT SUM(v) FROM %s" % table), "0")

    @staticmethod
    def _quietly(call):
        try:
            call()
        except OSError:
            pass  # the program went away under the request

    def test_second_process_on_same_data_directory_exits_and_first_keeps_running(self):
        with TempHome() as home, TempHome() as other_home:
            first = self.run_program(home)
            origin, _, _ = headless_url(first)
            second = self.run_program(home)
            self.assertEqual(second.wait_exit(20), 0)
            self.assertIn("ZevrinDB is already running. Its address is in %s\n" % os.path.join(data_path(home), "launch-url"),
                          second.log())
            self.assertEqual(http("GET", origin + "/")[0], 200)
            self.assertTrue(os.path.exists(endpoint_path(home)))
            # Another data directory runs beside it.
            beside = self.run_program(other_home, env={"ZEVRINDB_DATA_DIR": os.path.join(other_home, "data")})
            beside_origin, _, _ = headless_url(beside)
            self.assertEqual(http("GET", beside_origin + "/")[0], 200)

    def test_mcp_switch(self):
        cases = [
            ("YES with a blank", {"ZEVRINDB_DISABLE_MCP": "YES "}, ("--headless",), False),
            ("argument with a value", {}, ("--headless", "--disable-mcp=1"), True),
            ("exact argument", {}, ("--headless", "--disable-mcp"), False),
        ]
        for name, env, args, written in cases:
            with self.subTest(name), TempHome() as home:
                p = self.run_program(home, args=args, env=env)
                _, port, _ = headless_url(p)
                p.wait_log("ZevrinDB desktop server ready")
                self.assertEqual(os.path.exists(endpoint_path(home)), written)
                os.kill(p.proc.pid, signal.SIGTERM)
                self.assertEqual(p.wait_exit(5), 0)
                self.assertNotIn("MCP discovery file remove failed", p.log())

    def test_sidecar_beside_the_executable(self):
        with TempHome() as home:
            build = os.path.join(os.path.dirname(os.environ["ZEVRINDB_PROGRAM"]), "..", "sidecar-check")
            os.makedirs(build, exist_ok=True)
            program = os.path.join(build, "zevrindb")
            if os.path.exists(program):
                os.unlink(program)
            os.link(os.environ["ZEVRINDB_PROGRAM"], program)
            with open(os.path.join(build, "zevrindb-mcp"), "w") as f:
                f.write("#!/bin/sh\n")
            p = self.run_program(home, program=program)
            headless_url(p)
            p.wait_log("MCP sidecar binary found path=" + os.path.join(os.path.realpath(build), "zevrindb-mcp"))

    def test_log_folder_that_is_a_file_stops_start_up(self):
        with TempHome() as home:
            os.makedirs(os.path.dirname(log_path(home)))
            with open(log_path(home), "w") as f:
                f.write("not a folder")
            p = self.run_program(home)
            self.assertEqual(p.wait_exit(10), 101)
            self.assertIn("Failed to create log file appender", p.log())

    def test_log_filter_from_environment(self):
        cases = [
            ("unset", None, False),
            ("one target at debug", "zevrindb_desktop=debug,info", True),
            ("garbage", "%%% nonsense", False),
        ]
        for name, value, debug_shown in cases:
            with self.subTest(name), TempHome() as home:
                p = self.run_program(home, env={"ZEVRINDB_LOG": value} if value else {})
                headless_url(p)
                os.kill(p.proc.pid, signal.SIGTERM)
                self.assertEqual(p.wait_exit(5), 0)
                # Set-up logs the server configuration at debug on the desktop's target.
                self.assertEqual("DEBUG zevrindb_desktop:" in p.log(), debug_shown, p.log())
                files = os.listdir(log_path(home))
                self.assertEqual(len(files), 1)
                self.assertRegex(files[0], r"^zevrindb\.\d{4}-\d{2}-\d{2}\.log$")
                with open(os.path.join(log_path(home), files[0])) as f:
                    self.assertIn(" INFO ZevrinDB desktop server ready port=", f.read())


if __name__ == "__main__":
    unittest.main()
