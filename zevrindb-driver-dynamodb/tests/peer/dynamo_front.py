#!/usr/bin/python3
"""A DynamoDB front for the driver's tests, in front of moto_server.

It checks every request's Signature Version 4 with botocore's signer and the
secret given, independently of the client under test, and answers a mismatch
as the service does (InvalidSignatureException). It pages SELECT statements by
their Limit with a NextToken of its own over moto's all-at-once answer, turns
moto's HTML error pages into a JSON ValidationException, plays scripted
replies, records every request and passes the rest to moto.

Usage: dynamo_front.py --secret S (--upstream URL | --private-moto)
Prints "PORT <n>" once it listens. Control (unsigned, loopback only):
  POST /__script   {"page_size": n, "replies": [{"op": "ExecuteStatement", "kind": ...}]}
                   kinds: "empty_page", "throttle", "error400", "error500", "cut",
                   "pass_then_cut", "describe_failure", "no_table", "json" (with "body");
                   "after": n lets n matching requests pass first
  GET  /__requests the recorded requests: [{"op", "body", "signature_ok", "security_token"}]
  POST /__reset    forgets requests, scripts and pages
"""
import argparse
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import threading
import time
import urllib.request
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from botocore.auth import SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

AUTH = re.compile(r"AWS4-HMAC-SHA256 Credential=([^/]+)/(\d{8})/([^/]+)/([^/]+)/aws4_request,\s*"
                  r"SignedHeaders=([^,]+),\s*Signature=([0-9a-f]{64})$")

lock = threading.Lock()
state = {"requests": [], "replies": [], "page_size": None, "pages": {}}


def error(kind, message, status=400):
    return status, {"__type": "com.amazonaws.dynamodb.v20120810#" + kind, "message": message}


def signature_ok(method, path, headers, body, secret):
    lowered = {k.lower(): v for k, v in headers.items()}
    match = AUTH.match(lowered.get("authorization", ""))
    if not match and os.environ.get("DYNAMO_FRONT_DEBUG"):
        print("unreadable authorization: %r" % headers, file=sys.stderr, flush=True)
    if not match:
        return False
    key_id, _, region, service, signed, signature = match.groups()
    names = signed.split(";")
    if any(n not in lowered for n in names):
        return False
    request = AWSRequest(method=method, url="http://%s%s" % (lowered["host"], path), data=body,
                         headers={n: lowered[n] for n in names})
    request.context["timestamp"] = lowered.get("x-amz-date", "")
    signer = SigV4Auth(Credentials(key_id, secret, lowered.get("x-amz-security-token")), service, region)
    canonical = signer.canonical_request(request)
    expected = signer.signature(signer.string_to_sign(request, canonical), request)
    if expected != signature and os.environ.get("DYNAMO_FRONT_DEBUG"):
        print("canonical request:\n" + canonical + "\nheaders: %r" % headers, file=sys.stderr, flush=True)
    return expected == signature


def take_reply(op):
    with lock:
        for i, reply in enumerate(state["replies"]):
            if reply.get("op") == op:
                # "after": let that many matching requests pass first.
                if reply.get("after", 0) > 0:
                    reply["after"] -= 1
                    return None
                return state["replies"].pop(i)
    return None


class Front(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_json(self, status, payload):
        data = json.dumps(payload).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/x-amz-json-1.0")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def read_body(self):
        return self.rfile.read(int(self.headers.get("Content-Length", "0")))

    def do_GET(self):
        self.read_body()
        if self.path == "/__requests":
            with lock:
                return self.send_json(200, state["requests"])
        self.send_json(404, {})

    def do_POST(self):
        body = self.read_body()
        if self.path == "/__script":
            script = json.loads(body)
            with lock:
                state["replies"].extend(script.get("replies", []))
                if "page_size" in script:
                    state["page_size"] = script["page_size"]
            return self.send_json(200, {})
        if self.path == "/__reset":
            with lock:
                state.update(requests=[], replies=[], page_size=None, pages={})
            return self.send_json(200, {})

        op = self.headers.get("X-Amz-Target", "").split(".")[-1]
        ok = signature_ok("POST", self.path, dict(self.headers.items()), body, self.server.secret)
        try:
            parsed = json.loads(body)
        except ValueError:
            parsed = None
        with lock:
            state["requests"].append({"op": op, "body": parsed, "signature_ok": ok,
                                      "security_token": self.headers.get("X-Amz-Security-Token")})
        if not ok:
            return self.send_json(*error("InvalidSignatureException",
                                         "The request signature we calculated does not match the signature you "
                                         "provided."))
        reply = take_reply(op)
        if reply is not None:
            kind = reply["kind"]
            if kind == "cut":
                self.close_connection = True
                return
            if kind == "pass_then_cut":
                self.forward(op, body)
                self.close_connection = True
                return
            if kind == "throttle":
                return self.send_json(*error("ProvisionedThroughputExceededException",
                                             "The level of configured provisioned throughput for the table was "
                                             "exceeded."))
            if kind == "error400":
                return self.send_json(*error("ValidationException", "scripted refusal"))
            if kind == "error500":
                return self.send_json(500, {"__type": "com.amazon.coral.service#InternalFailure"})
            if kind == "empty_page":
                token = self.remember(parsed, None)
                return self.send_json(200, {"Items": [], "NextToken": token})
            if kind == "describe_failure":
                return self.send_json(*error("ResourceNotFoundException", "Requested resource not found"))
            if kind == "no_table":
                return self.send_json(200, {})
            if kind == "json":
                return self.send_json(200, reply["body"])
        if op == "ExecuteStatement" and parsed is not None and self.is_select(parsed):
            return self.page(parsed)
        status, payload = self.forward(op, body)
        self.send_json(status, payload)

    @staticmethod
    def is_select(request):
        return request.get("Statement", "").lstrip()[:6].upper() == "SELECT" or "NextToken" in request

    def remember(self, request, items):
        token = uuid.uuid4().hex
        with lock:
            state["pages"][token] = {"statement": request.get("Statement"), "items": items}
        return token

    def page(self, request):
        limit = request.get("Limit")
        if limit is not None and limit < 1:
            return self.send_json(*error("ValidationException",
                                         "1 validation error detected: Value at 'limit' failed to satisfy "
                                         "constraint: Member must have value greater than or equal to 1"))
        token = request.get("NextToken")
        if token is not None:
            with lock:
                saved = state["pages"].pop(token, None)
            if saved is None or saved["statement"] != request.get("Statement"):
                return self.send_json(*error("ValidationException", "Given NextToken is not valid"))
            items = saved["items"]
        else:
            items = None
        if items is None:
            forwarded = {k: v for k, v in request.items() if k not in ("Limit", "NextToken")}
            status, payload = self.forward("ExecuteStatement", json.dumps(forwarded).encode())
            if status != 200:
                return self.send_json(status, payload)
            items = payload.get("Items", [])
        size = limit if limit is not None else len(items)
        with lock:
            if state["page_size"]:
                size = min(size, state["page_size"])
        answer = {"Items": items[:size]}
        if len(items) > size:
            answer["NextToken"] = self.remember(request, items[size:])
        self.send_json(200, answer)

    def forward(self, op, body):
        request = urllib.request.Request(self.server.upstream + "/", data=body, method="POST", headers={
            "Content-Type": "application/x-amz-json-1.0",
            "X-Amz-Target": "DynamoDB_20120810." + op,
            "Authorization": self.headers.get("Authorization", ""),
            "X-Amz-Date": self.headers.get("X-Amz-Date", ""),
        })
        # moto answers an unhandled exception with an HTML page: a statement its
        # PartiQL parser cannot read, or a race inside moto itself, whose
        # statements read every table of the region without a lock while other
        # tests create and fill tables. Only a race can pass when tried again.
        for attempt in range(4):
            if attempt:
                time.sleep(0.05 * attempt)
            try:
                with urllib.request.urlopen(request, timeout=60) as answer:
                    return answer.status, json.loads(answer.read() or b"{}")
            except urllib.error.HTTPError as failure:
                data = failure.read()
                try:
                    return failure.code, json.loads(data)
                except ValueError:
                    pass
        return error("ValidationException", "Statement wasn't well formed, can't be processed")


def private_moto():
    moto = shutil.which("moto_server")
    if moto is None:
        raise SystemExit("moto_server is not installed")
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    server = subprocess.Popen([moto, "-H", "127.0.0.1", "-p", str(port)], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    url = "http://127.0.0.1:%d" % port
    for _ in range(600):
        try:
            urllib.request.urlopen(url + "/moto-api/", timeout=1).read()
            return url
        except Exception:
            time.sleep(0.1)
    server.kill()
    raise SystemExit("moto_server did not start")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--secret", required=True)
    parser.add_argument("--upstream")
    parser.add_argument("--private-moto", action="store_true")
    args = parser.parse_args()
    upstream = private_moto() if args.private_moto else args.upstream.rstrip("/")
    server = ThreadingHTTPServer(("127.0.0.1", 0), Front)
    server.daemon_threads = True
    server.secret = args.secret
    server.upstream = upstream
    print("PORT %d" % server.server_address[1], flush=True)
    if args.private_moto:
        print("UPSTREAM %s" % upstream, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
