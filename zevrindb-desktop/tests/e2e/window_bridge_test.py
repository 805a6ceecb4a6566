"""The window bridge beyond the two native commands, on a virtual X server:
files reached only through a dialog pick of this run, the open and save
dialogs driven by keyboard, pop-out windows with their page-confirmed close,
window focus, and no bridge for a frame from another local port."""
import http.server
import json
import os
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from program import Program, TempHome  # noqa: E402

NOT_PICKED = "file not chosen in a dialog during this run"
POPOUT = "zevrindb-popout-c1"


def find_windows(name):
    for _ in range(5):
        # A window that goes while xdotool walks the tree makes it fail (X error): look again.
        done = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{name}$"], capture_output=True,
                              text=True)
        if not done.stderr:
            break
        time.sleep(0.1)
    return [int(w) for w in done.stdout.split()]


def wait_window(name, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = find_windows(name)
        if found:
            return found[0]
        time.sleep(0.1)
    raise AssertionError(f"no window {name!r} within {timeout}s")


def wait_gone(name, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if not find_windows(name):
            return True
        time.sleep(0.1)
    return False


def geometry(window):
    out = subprocess.run(["xdotool", "getwindowgeometry", str(window)], capture_output=True, text=True,
                         check=True).stdout
    return out.split("Geometry: ")[1].split()[0]


def focused_window():
    return int(subprocess.run(["xdotool", "getwindowfocus"], capture_output=True, text=True, check=True).stdout)


def wait_page(program, window="main", timeout=10.0):
    """Until the window shows the served page (not the blank one before it) fully loaded."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if program.eval("return location.protocol === 'http:' && document.readyState === 'complete'", window=window):
            return
        time.sleep(0.1)
    raise AssertionError(f"window {window} did not load its page within {timeout}s")


def keys(*sequence):
    subprocess.run(["xdotool", "key", "--clearmodifiers", *sequence], check=True)


def answer_dialog(title, typed=None, extra_returns=0, answer="Return"):
    """Answers the file dialog titled `title`: the typed path (or the proposal) with Return, or `answer`.

    Paths are typed from "~/": one through /tmp, crowded by the other tests'
    folders, makes the chooser's completion swallow the keys that follow.

    A dialog still loading its folder, or losing the focus to a window that
    maps meanwhile, may miss the keys: then it is answered again."""
    for _ in range(3):
        subprocess.run(["xdotool", "windowfocus", "--sync", str(wait_window(title))], check=True)
        if typed is not None:
            keys("ctrl+l" if title.startswith("Open") else "ctrl+a")  # the location entry, or the name field
            # Keys that reach the chooser before its location entry has mapped go to its
            # type-ahead, which opens the entry afresh and drops what came meanwhile.
            time.sleep(0.5)
            subprocess.run(["xdotool", "type", "--delay", "20", typed], check=True)
        time.sleep(0.3)  # let the chooser's completion settle before accepting
        keys(answer)
        for _ in range(extra_returns):
            time.sleep(0.5)
            keys("Return")
        if wait_gone(title, 3):
            return
    raise AssertionError(f"dialog {title!r} did not take the answer")


class Probe(http.server.BaseHTTPRequestHandler):
    """A page on another local port that looks for the bridge from inside a frame."""
    PAGE = b"""<!doctype html><script>
      let replied = false;
      addEventListener('zevrindb:reply', () => { replied = true; });
      dispatchEvent(new CustomEvent('zevrindb:invoke',
        {detail: JSON.stringify({id: 1, command: 'mint_ui_approval_token', args: {}})}));
      setTimeout(() => parent.postMessage(JSON.stringify(
        {marked: document.documentElement.dataset.zevrindbBridge ?? null, replied,
         handler: !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zevrindb)}),
        '*'), 1500);
    </script>"""

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(self.PAGE)))
        self.end_headers()
        self.wfile.write(self.PAGE)

    def log_message(self, *args):
        pass


class WindowBridgeTest(unittest.TestCase):
    def test_window_bridge(self):
        with TempHome() as home:
            first = os.path.join(home, "first.sql")
            beside = os.path.join(home, "beside.sql")
            stored = os.path.join(home, "restored", "stored.sql")
            os.makedirs(os.path.dirname(stored))
            for path, text in ((first, "select 1;\n"), (beside, "keep me"), (stored, "old")):
                with open(path, "w") as f:
                    f.write(text)

            p = Program(home, display=True, env={"ZEVRINDB_TEST_CONTROL": "stdin"}, stdin=True)
            self.addCleanup(p.stop)
            p.wait_log("ZevrinDB desktop server ready port=")
            main = wait_window("ZevrinDB")
            wait_page(p)
            origin = p.eval("return location.origin")

            with self.subTest("files before any pick"):
                self.assertEqual(p.invoke("read_text_file", {"path": first})["error"], NOT_PICKED)
                reply = p.invoke("write_text_file", {"path": beside, "contents": "gone"})
                self.assertEqual(reply["error"], NOT_PICKED)

            with self.subTest("open dialog picks a file for reading and writing"):
                p.start_invoke("opened", "open_file_dialog", {"title": "Open SQL File",
                                                              "filters": [{"name": "SQL", "extensions": ["sql"]}]})
                answer_dialog("Open SQL File", typed="~/first.sql")
                reply = p.finish_invoke("opened")
                self.assertEqual(reply.get("value"), first, reply)
                self.assertEqual(p.invoke("read_text_file", {"path": first})["value"], "select 1;\n")
                self.assertTrue(p.invoke("write_text_file", {"path": first, "contents": "select 2;\n"})["ok"])
                with open(first) as f:
                    self.assertEqual(f.read(), "select 2;\n")
                # The file beside it was not picked.
                self.assertEqual(p.invoke("write_text_file", {"path": beside, "contents": "gone"})["error"],
                                 NOT_PICKED)

            with self.subTest("cancelled dialog"):
                p.start_invoke("cancelled", "open_file_dialog")
                answer_dialog("Open File", answer="Escape")
                reply = p.finish_invoke("cancelled")
                self.assertEqual((reply["ok"], reply["value"]), (True, None))

            with self.subTest("a restored path is asked again, proposed on that path"):
                self.assertEqual(p.invoke("write_text_file", {"path": stored, "contents": "new"})["error"], NOT_PICKED)
                p.start_invoke("restored", "save_file_dialog", {"defaultPath": stored})
                answer_dialog("Save File", extra_returns=1)  # the proposal as it is, then "Replace"
                reply = p.finish_invoke("restored")
                self.assertEqual(reply.get("value"), stored, reply)
                self.assertTrue(p.invoke("write_text_file", {"path": stored, "contents": "new"})["ok"])
                with open(stored) as f:
                    self.assertEqual(f.read(), "new")

            with self.subTest("save dialog with a typed name"):
                fresh = os.path.join(home, "fresh.sql")
                p.start_invoke("saved", "save_file_dialog", {"defaultPath": "query.sql"})
                answer_dialog("Save File", typed="~/fresh.sql")
                reply = p.finish_invoke("saved")
                self.assertEqual(reply.get("value"), fresh, reply)
                self.assertTrue(p.invoke("write_text_file", {"path": fresh, "contents": "select 3;"})["ok"])
                with open(fresh) as f:
                    self.assertEqual(f.read(), "select 3;")
            with open(beside) as f:
                self.assertEqual(f.read(), "keep me")

            with self.subTest("pop-out window"):
                args = {"id": "c1", "path": "/explorer?popout=c1&pschema=public", "title": "db1 \u2014 ZevrinDB"}
                self.assertEqual(p.invoke("open_popout_window", args)["value"], "created")
                popout = wait_window("db1 \u2014 ZevrinDB")
                self.assertEqual(geometry(popout), "1280x860")
                self.assertEqual(p.invoke("open_popout_window", args)["value"], "focused")
                self.assertEqual(len(find_windows("db1 \u2014 ZevrinDB")), 1)
                wait_page(p, POPOUT)
                # The address the window opened; the front-end may route on from there.
                self.assertEqual(p.eval("return performance.getEntriesByType('navigation')[0].name", window=POPOUT),
                                 origin + "/explorer?popout=c1&pschema=public")
                self.assertEqual(p.eval("return document.documentElement.dataset.zevrindbBridge ?? null",
                                        window=POPOUT), "window")
                # One web context: the main page's cookies (its session) reach the pop-out.
                p.eval("document.cookie = 'zevrindb_shared_check=yes; path=/'")
                deadline = time.monotonic() + 5
                while time.monotonic() < deadline and "zevrindb_shared_check=yes" not in p.eval(
                        "return document.cookie", window=POPOUT):
                    time.sleep(0.1)
                self.assertIn("zevrindb_shared_check=yes", p.eval("return document.cookie", window=POPOUT))

                for bad in ({"id": "../main", "path": "/explorer"}, {"id": "c2", "path": "//evil.example/"},
                            {"id": "c2", "path": "http://evil.example/"}, {"id": "c2"}):
                    reply = p.invoke("open_popout_window", bad)
                    self.assertFalse(reply["ok"], bad)
                self.assertEqual(find_windows("ZevrinDB"), [main])

            with self.subTest("focus and its question follow the calling window"):
                self.assertTrue(p.invoke("focus_window")["ok"])
                deadline = time.monotonic() + 5
                while time.monotonic() < deadline and focused_window() != main:
                    time.sleep(0.1)
                self.assertEqual(focused_window(), main)
                deadline = time.monotonic() + 5
                while time.monotonic() < deadline and not p.invoke("is_window_focused")["value"]:
                    time.sleep(0.1)
                self.assertTrue(p.invoke("is_window_focused")["value"])
                self.assertFalse(p.invoke("is_window_focused", window=POPOUT)["value"])

            with self.subTest("closing a pop-out is confirmed by its page"):
                p.eval("window.__asked = 0; addEventListener('zevrindb-window-close-requested',"
                       " (e) => { e.preventDefault(); window.__asked += 1; }); return null", window=POPOUT)
                p.request_close(POPOUT)
                deadline = time.monotonic() + 5
                while time.monotonic() < deadline and p.eval("return window.__asked", window=POPOUT) == 0:
                    time.sleep(0.1)
                self.assertEqual(p.eval("return window.__asked", window=POPOUT), 1)
                time.sleep(0.5)
                self.assertEqual(find_windows("db1 \u2014 ZevrinDB"), [popout])
                # The user confirmed in the page; the window may go before this script's answer is back.
                p.eval_closing("setTimeout(() => dispatchEvent(new CustomEvent('zevrindb:invoke', {detail: JSON.stringify("
                               "{id: 1, command: 'close_window', args: {}})})), 0); return null", POPOUT)
                self.assertTrue(wait_gone("db1 \u2014 ZevrinDB", 5))
                self.assertEqual(find_windows("ZevrinDB"), [main])

            with self.subTest("a page without a listener closes at once"):
                self.assertEqual(p.invoke("open_popout_window", args)["value"], "created")
                wait_page(p, POPOUT)
                p.request_close(POPOUT)
                self.assertTrue(wait_gone("db1 \u2014 ZevrinDB", 5))

            with self.subTest("a stuck page does not keep its window"):
                self.assertEqual(p.invoke("open_popout_window", args)["value"], "created")
                wait_page(p, POPOUT)
                p.eval("addEventListener('zevrindb-window-close-requested', (e) => e.preventDefault());"
                       " setTimeout(() => { const end = Date.now() + 15000; while (Date.now() < end) {} }, 100);"
                       " return null", window=POPOUT)
                time.sleep(0.5)
                # The user keeps clicking the close button.
                deadline = time.monotonic() + 10
                while time.monotonic() < deadline:
                    try:
                        p.request_close(POPOUT)
                    except AssertionError as gone:
                        self.assertIn("no window", str(gone))
                        break
                    time.sleep(0.5)
                self.assertTrue(wait_gone("db1 \u2014 ZevrinDB", 2))
                self.assertEqual(find_windows("ZevrinDB"), [main])

            with self.subTest("a frame from another local port gets no bridge"):
                server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Probe)
                threading.Thread(target=server.serve_forever, daemon=True).start()
                self.addCleanup(server.shutdown)
                # The served page's frame policy may stop the frame before it runs: no report then.
                seen = p.eval("""
                  return await new Promise((resolve) => {
                    addEventListener('message', (e) => resolve(JSON.parse(e.data)), {once: true});
                    setTimeout(() => resolve(null), 4000);
                    const frame = document.createElement('iframe');
                    frame.src = 'http://127.0.0.1:%d/probe';
                    document.body.appendChild(frame);
                  });""" % server.server_address[1])
                self.assertIn(seen, (None, {"marked": None, "replied": False, "handler": False}))

            # The bridge still answers the main page.
            self.assertTrue(p.invoke("mint_ui_approval_token")["ok"])


if __name__ == "__main__":
    unittest.main()
