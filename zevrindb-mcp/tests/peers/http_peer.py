#!/usr/bin/env python3
"""A scripted stand-in for the desktop program's HTTP API on loopback.

Prints "PORT <n>" once listening. POST /__script {"path", "status", "body",
"delay"} sets the answer for a path (body is sent as raw text); with "then":
[{"status", "body"}, ...] the first answer is followed by those, in order, the
last one repeating. GET
/__requests returns the requests seen since the last call, then forgets them.
Paths without a script get 404 and an empty body. With --silent the peer
accepts connections and never answers.
"""
import json
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

scripts = {}
seen = []
lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _answer(self, status, body):
        data = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def _handle(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
        if self.path == "/__script":
            script = json.loads(body)
            with lock:
                scripts[script["path"]] = script
            return self._answer(200, "{}")
        if self.path == "/__requests":
            with lock:
                out = list(seen)
                seen.clear()
            return self._answer(200, json.dumps(out))
        with lock:
            seen.append({"method": self.command, "target": self.path,
                         "headers": {k.lower(): v for k, v in self.headers.items()}, "body": body})
            script = scripts.get(self.path.split("?", 1)[0])
            answer = script
            if script is not None and script.get("then"):
                scripts[script["path"]] = dict(script, **script["then"][0], then=script["then"][1:])
        if script is None:
            return self._answer(404, "")
        if script.get("delay"):
            time.sleep(script["delay"])
        self._answer(answer["status"], answer.get("body", ""))

    do_GET = do_POST = do_DELETE = do_PUT = do_CONNECT = _handle


def main():
    if "--silent" in sys.argv:
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(64)
        print(f"PORT {listener.getsockname()[1]}", flush=True)
        while True:
            time.sleep(3600)
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(f"PORT {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
