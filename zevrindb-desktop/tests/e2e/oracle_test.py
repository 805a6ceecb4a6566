"""Oracle client discovery: one re-launch with the search path, both libraries
loaded; unsafe folders and the downloads folder are never used."""
import os
import shutil
import signal
import sys
import json
import select
import subprocess
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from program import Program, TempHome, approval, headless_url, http, http_with_cookie  # noqa: E402

PEER = os.path.join(os.path.dirname(__file__), "..", "..", "..", "tidewire", "tests", "peer", "oracle_peer.py")


class ScriptedOracle:
    """The wire client's scripted Oracle peer in its own process."""

    def __init__(self, answers):
        steps = [{"op": "connect"}, {"op": "accept", "version": 319, "options": 0x0401}, {"op": "session"},
                 {"op": "serve", "answers": answers}]
        self.proc = subprocess.Popen(["/usr/bin/python3", PEER, "--scenario", json.dumps(steps)],
                                     stdout=subprocess.PIPE, start_new_session=True, bufsize=0)
        self.port = int(self.line("PORT ").split()[1])

    def line(self, prefix, timeout=20.0):
        deadline = time.monotonic() + timeout
        while True:
            ready, _, _ = select.select([self.proc.stdout], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                raise AssertionError(f"the peer wrote no {prefix!r} line within {timeout}s")
            text = self.proc.stdout.readline().decode()
            if text.startswith(prefix):
                return text

    def event(self, kind):
        while True:
            event = json.loads(self.line("EVENT ")[6:])
            if event["kind"] == kind:
                return event

    def call_starting(self, prefix):
        """The text of the next call whose SQL starts with `prefix`."""
        while True:
            sql = self.event("call").get("sql") or ""
            if sql.startswith(prefix):
                return sql

    def stop(self):
        os.killpg(self.proc.pid, signal.SIGKILL)
        self.proc.wait()
        self.proc.stdout.close()

RELAUNCH = "Re-launching with Oracle library search path set"
NOT_FOUND = "Oracle Instant Client not auto-discovered"


def make_client(folder):
    os.makedirs(folder)
    shutil.copy(os.environ["ZEVRINDB_FAKE_CLNTSH"], os.path.join(folder, "libclntsh.so"))
    shutil.copy(os.environ["ZEVRINDB_FAKE_CLNTSHCORE"], os.path.join(folder, "libclntshcore.so"))
    os.chmod(folder, 0o755)


class OracleDiscoveryTest(unittest.TestCase):
    def start(self, home, env):
        p = Program(home, args=("--headless",), env=env)
        self.addCleanup(p.stop)
        headless_url(p)
        return p

    def finish(self, p):
        os.kill(p.proc.pid, signal.SIGTERM)
        self.assertEqual(p.wait_exit(5), 0)
        return p.log()

    def test_client_folder_gives_one_relaunch_and_loads_both_libraries(self):
        with TempHome() as home:
            client = os.path.join(home, "client")
            make_client(client)
            p = self.start(home, {"ZEVRINDB_ORACLE_CLIENT_DIR": client, "LD_LIBRARY_PATH": "/opt/old"})
            with open(f"/proc/{p.proc.pid}/environ", "rb") as f:
                environ = dict(item.split(b"=", 1) for item in f.read().split(b"\0") if b"=" in item)
            # Put in front once per pass: the re-launched process adds it again.
            self.assertTrue(environ[b"LD_LIBRARY_PATH"].startswith(client.encode() + b":"), environ[b"LD_LIBRARY_PATH"])
            self.assertTrue(environ[b"LD_LIBRARY_PATH"].endswith(b":/opt/old"))
            with open(f"/proc/{p.proc.pid}/maps") as f:
                maps = f.read()
            self.assertIn(os.path.join(client, "libclntsh.so"), maps)
            self.assertIn(os.path.join(client, "libclntshcore.so"), maps)
            log = self.finish(p)
            self.assertEqual(log.count(RELAUNCH), 1)
            self.assertEqual(log.count("Discovered Oracle Instant Client"), 2)

    def test_unsafe_or_downloaded_clients_are_not_loaded(self):
        with TempHome() as home:
            writable = os.path.join(home, "writable")
            make_client(writable)
            os.chmod(writable, 0o775)
            downloads = os.path.join(home, "Downloads", "instantclient_23_1")
            make_client(downloads)
            cases = [
                ("group-writable folder", {"ZEVRINDB_ORACLE_CLIENT_DIR": writable}, "writable by group or others"),
                ("client in Downloads", {}, None),
            ]
            for name, env, refusal in cases:
                with self.subTest(name):
                    p = self.start(home, env)
                    with open(f"/proc/{p.proc.pid}/maps") as f:
                        self.assertNotIn("libclntsh", f.read())
                    log = self.finish(p)
                    self.assertNotIn(RELAUNCH, log)
                    self.assertEqual(log.count(NOT_FOUND), 1)
                    if refusal:
                        self.assertIn(refusal, log)

    def test_no_client_gives_one_line_and_no_relaunch(self):
        with TempHome() as home:
            p = self.start(home, {})
            log = self.finish(p)
            self.assertEqual(log.count(NOT_FOUND), 1)
            self.assertNotIn(RELAUNCH, log)

    def test_thick_mode_without_the_client_is_refused_over_http(self):
        with TempHome() as home:
            p = Program(home, args=("--headless",), env={})
            self.addCleanup(p.stop)
            origin, _, key = headless_url(p)
            p.wait_log("Legacy keychain migration finished")
            body = {"type": "oracle", "host": "127.0.0.1", "port": 1, "username": "scott", "password": "tiger",
                    "database": "FREEPDB1", "advanced_options": {"driver": "oracle", "driver_mode": "thick"}}
            status, answer = http("POST", origin + "/api/connect",
                                  {**approval(origin, key), "Content-Type": "application/json"}, body)
            self.assertEqual(status, 502, answer)
            self.assertIn("Oracle thick mode requires Oracle Instant Client, but it was not found on the loader path. "
                          "Install Oracle Instant Client or switch the Oracle driver mode to 'thin' or 'auto'.",
                          json.loads(answer)["error"]["message"])
            log = self.finish(p)
            self.assertNotIn("Oracle driver mode resolved", log)
            self.assertNotIn("tiger", log)

    def test_thin_connection_runs_queries_and_recovers_from_a_dropped_session(self):
        number = {"name": "EMPNO", "type": 2, "size": 22}
        name = {"name": "ENAME", "type": 1, "size": 30, "csfrm": 1}
        peer = ScriptedOracle([
            {"sql": "select * from emp", "match": "prefix", "columns": [number, name],
             "rows": [["7369", "SMITH"], ["7499", "ALLEN"]]},
            {"sql": "SELECT * FROM V$SESSION", "match": "prefix",
             "error": {"code": 1031, "message": "insufficient privileges", "via": "break", "close": "after_reset"}},
        ])
        self.addCleanup(peer.stop)
        with TempHome() as home:
            p = Program(home, args=("--headless",), env={})
            self.addCleanup(p.stop)
            origin, _, key = headless_url(p)
            p.wait_log("Legacy keychain migration finished")

            def headers(more=None):
                return {**approval(origin, key), "Content-Type": "application/json", **(more or {})}

            body = {"type": "oracle", "host": "127.0.0.1", "port": peer.port, "username": "scott",
                    "password": "tiger", "database": "FREEPDB1", "ssl_mode": "disable",
                    "advanced_options": {"driver": "oracle", "driver_mode": "thin"}}
            status, answer, cookie = http_with_cookie("POST", origin + "/api/connect", headers(), body)
            self.assertEqual(status, 200, answer)
            session = {"Cookie": cookie}

            status, answer = http("POST", origin + "/api/query", headers(session), {"sql": "select * from emp;"})
            self.assertEqual(status, 200, answer)
            self.assertEqual(peer.call_starting("select"), "select * from emp\nFETCH FIRST 1001 ROWS ONLY")
            result = json.loads(answer)["data"]
            self.assertEqual(result["type"], "rows", result)
            self.assertEqual(result["rows"], [[7369, "SMITH"], [7499, "ALLEN"]])

            status, answer = http("POST", origin + "/api/query", headers(session), {"sql": "SELECT * FROM V$SESSION"})
            self.assertIn("Insufficient privileges: Oracle closed the connection", answer)
            status, answer = http("POST", origin + "/api/query", headers(session), {"sql": "select * from emp"})
            self.assertEqual(status, 200, answer)
            self.assertEqual(json.loads(answer)["data"]["rows"][0], [7369, "SMITH"])
            self.assertEqual(peer.event("auth2")["conn"], 2)  # the dropped session was replaced
            log = self.finish(p)
            self.assertNotIn("tiger", log)


if __name__ == "__main__":
    unittest.main()
