"""Runs the real zevrindb program in a temporary HOME and watches it.

Shared by the program-level tests: start it (headless or in a window),
read its address and log, poke it, stop it, and always kill its process
group at the end.
"""
import json
import os
import re
import select
import shutil
import signal
import sys
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

PROGRAM = os.environ.get("ZEVRINDB_PROGRAM", "")

# libmongoc sets up its statistics in /dev/shm/mongoc-<pid> as the program
# loads, before main, and warns on standard error, ahead of the address, when a
# killed earlier process of the same number left one there. Tests kill
# thousands of processes, so numbers come round: keep the statistics in memory.
NO_SHARED_COUNTERS = {"MONGOC_DISABLE_SHM": "1"}

# A page's bridge call, as the web client makes it: an invoke event out, the
# reply event with the same id back.
INVOKE = """
return await new Promise((resolve) => {
  const id = Math.random();
  addEventListener('zevrindb:reply', function on(e) {
    const reply = JSON.parse(e.detail);
    if (reply.id !== id) return;
    removeEventListener('zevrindb:reply', on);
    resolve(reply);
  });
  dispatchEvent(new CustomEvent('zevrindb:invoke', {detail: JSON.stringify({id, command: %s, args: %s})}));
});
"""


class Program:
    def __init__(self, home, args=(), env=None, display=False, program=None, stdin=False):
        self.home = home
        full_env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        if display:
            full_env["DISPLAY"] = os.environ["DISPLAY"]
        for key in ("ZEVRINDB_DATA_DIR", "ZEVRINDB_LOG", "ZEVRINDB_DISABLE_MCP", "ZEVRINDB_ORACLE_CLIENT_DIR",
                    "ZEVRINDB_OCI_BOOTSTRAPPED", "LD_LIBRARY_PATH", "XDG_DATA_HOME", "XDG_STATE_HOME"):
            full_env.pop(key, None)
        # The file keychain and a granting owner prompt: a Secret Service on the
        # test's bus would put up its own password prompt, which takes the
        # keyboard from the window under test.
        full_env.update({"HOME": home, "NO_COLOR": "1", "ZEVRINDB_TEST_NO_WEB_SANDBOX": "1",
                         "ZEVRINDB_KEYCHAIN": "file", "ZEVRINDB_OWNER_PROMPT": "allow", **NO_SHARED_COUNTERS})
        full_env.update(env or {})
        self.stderr_path = os.path.join(home, f"stderr.{time.monotonic_ns()}")
        self._stderr = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen([program or PROGRAM, *args], env=full_env, stdout=subprocess.PIPE,
                                     stderr=self._stderr, stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
                                     start_new_session=True)
        self._out = b""
        self._requests = 0

    # Standard output, line by line.
    def read_line(self, timeout=20.0, prefix=""):
        deadline = time.monotonic() + timeout
        while True:
            while b"\n" in self._out:
                line, self._out = self._out.split(b"\n", 1)
                text = line.decode()
                if text.startswith(prefix):
                    return text
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"no output line within {timeout}s; log:\n{self.log()}")
            ready, _, _ = select.select([self.proc.stdout], [], [], left)
            if ready:
                chunk = os.read(self.proc.stdout.fileno(), 65536)
                if not chunk:
                    raise AssertionError(f"program ended (status {self.proc.wait()}); log:\n{self.log()}")
                self._out += chunk

    def log(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode(errors="replace")

    def wait_log(self, text, timeout=20.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.log():
                return
            time.sleep(0.05)
        raise AssertionError(f"{text!r} not logged within {timeout}s; log:\n{self.log()}")

    def send(self, line):
        self.proc.stdin.write((line + "\n").encode())
        self.proc.stdin.flush()

    def eval(self, script, timeout=20.0, window="main"):
        """Runs `script` as an async function body in a window's page (test builds)."""
        return self._control(f"eval-in {window} " + script.replace("\n", " "), window, timeout)

    def eval_closing(self, script, window):
        """Runs a script that closes its own window: its answer may be lost with the page, so none is awaited."""
        self._requests += 1
        self.send(f"eval-in {window} " + script.replace("\n", " "))

    def request_close(self, window):
        """Asks the window to close, as its close button does (test builds)."""
        return self._control(f"close {window}", window, 20.0)

    def _control(self, line_out, window, timeout):
        self._requests += 1
        number = self._requests
        self.send(line_out)
        while True:
            line = self.read_line(timeout, prefix="control")
            tag, _, rest = line.partition(": ")
            if tag == f"control {number}":
                return json.loads(rest)
            if tag == f"control-error {number}":
                raise AssertionError(f"in window {window}: {rest}; log:\n{self.log()[-4000:]}")
            # A late answer to an earlier script that was given up on: say so, go on.
            print(f"(ignored late control answer: {line})", file=sys.stderr)

    def invoke(self, command, args=None, window="main", timeout=20.0):
        """A bridge command from the page: {"ok": True, "value": ...} or {"ok": False, "error": ...}."""
        return self.eval(INVOKE % (json.dumps(command), json.dumps(args or {})), timeout, window)

    def start_invoke(self, slot, command, args=None, window="main"):
        """Sends a bridge command that waits on the user (a dialog); `finish_invoke` collects its answer."""
        call = INVOKE % (json.dumps(command), json.dumps(args or {}))
        self.eval(f"window[{json.dumps(slot)}] = (async () => {{ {call} }})(); return null", window=window)

    def finish_invoke(self, slot, window="main", timeout=20.0):
        return self.eval(f"return await window[{json.dumps(slot)}]", timeout, window)

    def wait_exit(self, timeout):
        return self.proc.wait(timeout=timeout)

    def stop(self):
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.proc.wait()
        for stream in (self.proc.stdout, self.proc.stdin):
            if stream:
                stream.close()
        self._stderr.close()


def headless_url(program):
    url = program.read_line()
    match = re.fullmatch(r"(http://127\.0\.0\.1:(\d+))/#launch=([A-Za-z0-9_-]+)", url)
    assert match, f"unexpected address line {url!r}"
    return match.group(1), int(match.group(2)), match.group(3)


def http(method, url, headers=None, body=None):
    return http_with_cookie(method, url, headers, body)[:2]


def http_with_cookie(method, url, headers=None, body=None):
    """Like `http`, plus the name=value part of the Set-Cookie answer (or None)."""
    request = urllib.request.Request(url, method=method, headers=headers or {},
                                     data=json.dumps(body).encode() if body is not None else None)
    try:
        with urllib.request.urlopen(request, timeout=10) as response:
            cookie = response.headers.get("Set-Cookie")
            return response.status, response.read().decode(), cookie.split(";")[0] if cookie else None
    except urllib.error.HTTPError as error:
        return error.code, error.read().decode(), None


def data_path(home):
    """The default data folder of a run with this HOME."""
    return os.path.join(home, ".local", "share", "ZevrinDB")


def log_path(home):
    return os.path.join(home, ".local", "state", "ZevrinDB", "logs")


def endpoint_path(home):
    return os.path.join(data_path(home), "mcp", "endpoint.json")


def approval(origin, key):
    """Headers of a window-only call: a fresh UI-approval token from the bridge route."""
    status, body = http("POST", origin + "/api/desktop/bridge/mint_ui_approval_token",
                        {"Origin": origin, "x-zevrindb-launch-key": key})
    assert status == 200, body
    return {"x-zevrindb-ui-approval": json.loads(body)["data"]}


def wait_unlocked(origin, key, timeout=20.0):
    """Waits until start-up has unlocked the secrets (the owner prompt allows)."""
    deadline = time.monotonic() + timeout
    while True:
        status, body = http("GET", origin + "/api/lock", approval(origin, key))
        if status == 200 and json.loads(body)["data"]["locked"] is False:
            return
        if time.monotonic() > deadline:
            raise AssertionError(f"still locked after {timeout}s: {status} {body}")
        time.sleep(0.1)


def app_session(origin, key):
    """The Cookie header of a fresh app session."""
    status, body, cookie = http_with_cookie("POST", origin + "/api/session/app", approval(origin, key))
    assert status == 200, body
    return {"Cookie": cookie}


class TempHome:
    def __enter__(self):
        self.path = tempfile.mkdtemp(prefix="zevrindb-home-")
        return self.path

    def __exit__(self, *exc):
        shutil.rmtree(self.path, ignore_errors=True)
