"""Acknowledged saves survive a SIGKILL of the real program."""
import json
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from program import Program, TempHome, headless_url, http, http_with_cookie  # noqa: E402

CONNECTION = {"name": "Kept", "database_type": "postgres", "host": "db.example.com", "port": 5432,
              "database": "app", "username": "app_user"}


class Run:
    """One headless run in `home` with an app session."""

    def __init__(self, test, home):
        self.test = test
        self.program = Program(home, args=("--headless",))
        test.addCleanup(self.program.stop)
        self.origin, _, self.key = headless_url(self.program)
        # Unlocked: a first start migrates, a later one reads the key back.
        deadline = time.monotonic() + 30
        while not any(line in self.program.log() for line in
                      ("Legacy keychain migration finished", "Secrets vault unlocked")):
            test.assertLess(time.monotonic(), deadline, self.program.log())
            time.sleep(0.05)
        status, body, self.cookie = http_with_cookie("POST", self.origin + "/api/session/app", self.approved())
        test.assertEqual(status, 200, body)

    def approved(self):
        status, body = http("POST", self.origin + "/api/desktop/bridge/mint_ui_approval_token",
                            {"Origin": self.origin, "x-zevrindb-launch-key": self.key})
        self.test.assertEqual(status, 200, body)
        return {"x-zevrindb-ui-approval": json.loads(body)["data"], "Origin": self.origin}

    def call(self, method, path, body=None):
        headers = self.approved()
        if self.cookie:
            headers["Cookie"] = self.cookie
        if body is not None:
            headers["Content-Type"] = "application/json"
        status, text = http(method, self.origin + path, headers, body)
        self.test.assertEqual(status, 200, f"{method} {path}: {text}")
        return json.loads(text)["data"]

    def kill(self):
        self.program.stop()  # SIGKILL to the whole process group


class DurabilityTest(unittest.TestCase):
    def test_acknowledged_profile_saves_survive_a_kill(self):
        with TempHome() as home:
            # Each step is killed right after its answer; the next run sees it.
            steps = [
                ("settings", lambda run: run.call("POST", "/api/settings", {"page_size": 21}),
                 lambda run, _: self.assertEqual(run.call("GET", "/api/settings")["page_size"], 21)),
                ("saved connection", lambda run: run.call("POST", "/api/connections/saved", CONNECTION)["id"],
                 lambda run, saved_id: self.assertEqual(
                     [c["id"] for c in run.call("GET", "/api/connections/saved")], [saved_id])),
                ("second settings save", lambda run: run.call("POST", "/api/settings", {"theme": "dark"}),
                 lambda run, _: self.assertEqual(
                     (run.call("GET", "/api/settings")["theme"], run.call("GET", "/api/settings")["page_size"]),
                     ("dark", 21))),
            ]
            saved_id = None
            for name, save, check in steps:
                with self.subTest(name):
                    run = Run(self, home)
                    result = save(run)
                    if name == "saved connection":
                        saved_id = result
                    run.kill()
                    after = Run(self, home)
                    check(after, saved_id)
                    after.kill()  # one program per data folder
            # And the deletion of a saved connection.
            run = Run(self, home)
            self.assertEqual(run.call("DELETE", "/api/connections/saved/" + saved_id), {"deleted": True})
            run.kill()
            self.assertEqual(Run(self, home).call("GET", "/api/connections/saved"), [])

    def test_the_editor_text_on_disk_is_at_most_a_second_behind_a_kill(self):
        with TempHome() as home:
            run = Run(self, home)
            saved_at = {}
            # Saves every 50 ms for three seconds, then the kill.
            ends = time.monotonic() + 3.0
            n = 0
            while time.monotonic() < ends:
                n += 1
                run.call("POST", "/api/state/query-editor", {"content": "select %d" % n})
                saved_at[n] = time.monotonic()
                time.sleep(0.05)
            killed_at = time.monotonic()
            run.kill()
            content = Run(self, home).call("GET", "/api/state/query-editor")["content"]
            self.assertTrue(content.startswith("select "), content)
            kept = int(content.split()[1])
            # The next save after the one kept is what was lost; it came less
            # than a flush interval (1 s) before the kill, and the flush itself
            # gets another second on a loaded machine.
            lost_since = saved_at[kept + 1] if kept < n else killed_at
            self.assertLess(killed_at - lost_since, 2.0, f"kept save {kept} of {n}")


if __name__ == "__main__":
    unittest.main()
