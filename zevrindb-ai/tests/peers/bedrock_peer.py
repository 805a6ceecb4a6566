#!/usr/bin/env python3
"""A scripted Amazon Bedrock endpoint over HTTP/1.1, written from AWS's
published wire formats independently of the client under test: the runtime's
/model/{id}/invoke, /converse and /converse-stream routes, the OpenAI-style
/openai/v1/... and /v1/... routes, and error replies with x-amzn-ErrorType.

Usage: bedrock_peer.py --script JSON [--keys JSON]

--keys maps access key ids to secret keys. Every request that carries a
Signature Version 4 authorization header is checked with botocore's SigV4Auth
over the raw path as received; the result is printed with the request.

The script is a list of exchanges served in order, one per request. Each:
  expect:  {"method", "path", "headers": {name: value|null}} checked against
           the request; a mismatch answers 599 and prints "MISMATCH <what>".
  status, headers (list of [name, value]), body (text)
  events:  ConverseStream frames, sent as application/vnd.amazon.eventstream:
           {"event": type, "payload": {...}} or {"exception": type, "payload": {...}};
           a frame with "bad_crc": true has its message checksum spoiled.
  split:   send the encoded stream in pieces of this many bytes
Every request is printed as "REQ <json>" (method, raw path, headers with
lower-case names, body, sig: "ok", "bad", "unknown-key" or "none") before it is
answered.
"""
import argparse
import binascii
import json
import re
import struct
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from botocore.auth import SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials
from botocore.eventstream import EventStreamBuffer

LOCK = threading.Lock()
STATE = {"next": 0}
SCRIPT = []
KEYS = {}
AUTH = re.compile(r"AWS4-HMAC-SHA256 Credential=([^/]+)/(\d{8})/([^/]+)/([^/]+)/aws4_request, "
                  r"SignedHeaders=([^,]+), Signature=([0-9a-f]{64})$")


def emit(line):
    with LOCK:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def encode_frame(headers, payload, bad_crc=False):
    encoded = b""
    for name, value in headers:
        raw_name, raw_value = name.encode(), value.encode()
        encoded += struct.pack(">B", len(raw_name)) + raw_name + b"\x07" + struct.pack(">H", len(raw_value)) + raw_value
    total = 12 + len(encoded) + len(payload) + 4
    prelude = struct.pack(">II", total, len(encoded))
    prelude += struct.pack(">I", binascii.crc32(prelude) & 0xFFFFFFFF)
    message = prelude + encoded + payload
    crc = binascii.crc32(message) & 0xFFFFFFFF
    if bad_crc:
        crc ^= 0x1
    return message + struct.pack(">I", crc)


def frame_for(item):
    payload = json.dumps(item.get("payload", {})).encode()
    if "exception" in item:
        headers = [(":exception-type", item["exception"]), (":content-type", "application/json"),
                   (":message-type", "exception")]
    else:
        headers = [(":event-type", item["event"]), (":content-type", "application/json"), (":message-type", "event")]
    return encode_frame(headers, payload, item.get("bad_crc", False))


def self_test():
    """The encoder must agree with botocore's decoder before anything is served."""
    items = [{"event": "messageStart", "payload": {"role": "assistant"}},
             {"event": "contentBlockDelta", "payload": {"contentBlockIndex": 0, "delta": {"text": "h\u00e9"}}},
             {"event": "metadata", "payload": {"usage": {"inputTokens": 3, "outputTokens": 4}}},
             {"exception": "throttlingException", "payload": {"message": "slow down"}}]
    buffer = EventStreamBuffer()
    buffer.add_data(b"".join(frame_for(item) for item in items))
    decoded = list(buffer)
    assert len(decoded) == len(items), decoded
    for item, message in zip(items, decoded):
        kind = item.get("event") or item.get("exception")
        assert kind in message.headers.values(), message.headers
        assert json.loads(message.payload) == item["payload"], message.payload


def signature_state(method, path, headers, body):
    auth = headers.get("authorization", "")
    if not auth.startswith("AWS4-HMAC-SHA256"):
        return "none", None
    match = AUTH.match(auth)
    if not match:
        return "bad", None
    key_id, _, region, service, signed, signature = match.groups()
    if key_id not in KEYS:
        return "unknown-key", key_id
    names = signed.split(";")
    if any(n not in headers for n in names):
        return "bad", key_id
    request = AWSRequest(method=method, url="http://%s%s" % (headers["host"], path), data=body,
                         headers={n: headers[n] for n in names})
    request.context["timestamp"] = headers.get("x-amz-date", "")
    signer = SigV4Auth(Credentials(key_id, KEYS[key_id], headers.get("x-amz-security-token")), service, region)
    canonical = signer.canonical_request(request)
    expected = signer.signature(signer.string_to_sign(request, canonical), request)
    if service != "bedrock":
        return "bad", key_id
    return ("ok" if expected == signature else "bad"), key_id


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        self.handle_any()

    def do_GET(self):
        self.handle_any()

    def handle_any(self):
        length = int(self.headers.get("content-length") or 0)
        body = self.rfile.read(length) if length else b""
        headers = {}
        for name, value in self.headers.items():
            headers[name.lower()] = value
        sig, key_id = signature_state(self.command, self.path, headers, body)
        seen = {"method": self.command, "path": self.path, "headers": headers,
                "body": body.decode("utf-8", "replace"), "sig": sig, "key": key_id}
        emit("REQ " + json.dumps(seen))
        with LOCK:
            index = STATE["next"]
            STATE["next"] += 1
        if index >= len(SCRIPT):
            return self.send_body(599, [], b"no exchange scripted")
        step = SCRIPT[index]
        problem = self.check(step.get("expect", {}), seen)
        if problem:
            emit("MISMATCH " + problem)
            return self.send_body(599, [], problem.encode())
        if "events" in step:
            return self.send_stream(step)
        self.send_body(step.get("status", 200), step.get("headers", []), step.get("body", "").encode())

    def check(self, expect, seen):
        for key in ("method", "path"):
            if key in expect and expect[key] != seen[key]:
                return f"{key}: expected {expect[key]!r}, got {seen[key]!r}"
        for name, value in expect.get("headers", {}).items():
            got = seen["headers"].get(name.lower())
            if got != value:
                return f"header {name}: expected {value!r}, got {got!r}"
        return None

    def send_body(self, status, headers, data):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if not any(n.lower() == "content-type" for n, _ in headers):
            self.send_header("content-type", "application/json")
        self.send_header("content-length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
        self.wfile.flush()

    def send_stream(self, step):
        data = b"".join(frame_for(item) for item in step["events"])
        size = step.get("split") or len(data) or 1
        self.send_response(step.get("status", 200))
        self.send_header("content-type", "application/vnd.amazon.eventstream")
        self.send_header("transfer-encoding", "chunked")
        self.end_headers()
        for at in range(0, len(data), size):
            piece = data[at:at + size]
            self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.flush()
        self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True)
    parser.add_argument("--keys", default="{}")
    args = parser.parse_args()
    SCRIPT.extend(json.loads(args.script))
    KEYS.update(json.loads(args.keys))
    self_test()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    emit(f"PORT {server.server_address[1]}")
    server.serve_forever()


if __name__ == "__main__":
    main()
