#!/usr/bin/python3
"""Loopback S3 stand-in that records what it is sent and plays the answers
the real test server cannot: errors, odd listings, failures and silence.

Modes:
  record      keeps objects in memory (PUT, GET, HEAD, DELETE, ListObjectsV2)
  forbidden   403 for everything, with an S3 XML error body (none on HEAD)
  bare404     404 with an empty body for everything
  truncated   a listing page marked truncated that carries no continuation token
  flaky       the first request answers 503 SlowDown, later ones as in record
  silent      reads the request and never answers
  short-body  GET answers 200 with a Content-Length longer than the body sent

Prints "PORT <n>", then one line per request:
  REQ <method> <raw path> ct=<content-type> sse=<encryption> hash_ok=<0|1> scope=<credential scope>
"""
import hashlib
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, unquote, urlsplit
from xml.sax.saxutils import escape

MODE = sys.argv[1]
objects = {}
state = {"requests": 0}


def credential_scope(authorization):
    for part in authorization.replace(",", " ").split():
        if part.startswith("Credential="):
            return part[len("Credential="):]
    return "-"


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *unused):
        pass

    def answer(self, status, body=b"", content_type="application/xml", extra=None):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in (extra or {}).items():
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def error(self, status, code, message):
        body = ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>%s</Code><Message>%s</Message>"
                "<RequestId>1</RequestId></Error>" % (code, message)).encode()
        self.answer(status, body if self.command != "HEAD" else b"")

    def handle_any(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length else b""
        hash_ok = int(hashlib.sha256(body).hexdigest() == self.headers.get("x-amz-content-sha256", ""))
        print("REQ %s %s ct=%s sse=%s hash_ok=%d scope=%s" % (
            self.command, self.path, self.headers.get("Content-Type", "-"),
            self.headers.get("x-amz-server-side-encryption", "-"), hash_ok,
            credential_scope(self.headers.get("Authorization", ""))), flush=True)
        state["requests"] += 1

        if MODE == "silent":
            time.sleep(120)
            return
        if MODE == "forbidden":
            return self.error(403, "AccessDenied", "Access Denied")
        if MODE == "bare404":
            return self.answer(404)
        if MODE == "flaky" and state["requests"] == 1:
            return self.error(503, "SlowDown", "Please reduce your request rate.")

        url = urlsplit(self.path)
        # Path-style: /bucket/key...
        parts = url.path.split("/", 2)
        key = unquote(parts[2]) if len(parts) > 2 else None
        if key is None:
            return self.listing(parse_qs(url.query, keep_blank_values=True))
        if MODE == "short-body" and self.command == "GET":
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            self.close_connection = True
            return
        if self.command == "PUT":
            objects[key] = body
            return self.answer(200, b"", extra={"ETag": '"%s"' % hashlib.md5(body).hexdigest()})
        if self.command == "DELETE":
            objects.pop(key, None)
            return self.answer(204)
        if key not in objects:
            return self.error(404, "NoSuchKey", "The specified key does not exist.")
        return self.answer(200, objects[key], "application/json")

    def listing(self, query):
        prefix = query.get("prefix", [""])[0]
        keys = sorted(k for k in objects if k.startswith(prefix))
        truncated = MODE == "truncated"
        contents = "".join("<Contents><Key>%s</Key><Size>1</Size></Contents>" % escape(k) for k in keys)
        body = ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Name>b</Name>"
                "<Prefix>%s</Prefix><KeyCount>%d</KeyCount><MaxKeys>1000</MaxKeys><IsTruncated>%s</IsTruncated>"
                "%s</ListBucketResult>" % (escape(prefix), len(keys), "true" if truncated else "false", contents))
        self.answer(200, body.encode())

    do_GET = do_PUT = do_HEAD = do_DELETE = handle_any


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print("PORT %d" % server.server_address[1], flush=True)
server.serve_forever()
