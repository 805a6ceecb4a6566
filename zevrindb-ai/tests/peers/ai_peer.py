#!/usr/bin/env python3
"""A scripted AI service over HTTP/1.1, written from the vendors' published
wire formats (Chat Completions, Responses, Messages, model lists and
text/event-stream), independently of the client under test. The tests'
scripts carry the replies of each vendor: Anthropic's /v1/messages JSON and
its event:/data: stream events, Azure's deployment, Responses and Messages
paths, and Vertex AI's per-project OpenAI-compatible path.

Usage: ai_peer.py --script JSON [--tls-dir DIR]

With --tls-dir the peer serves TLS with a certificate for 127.0.0.1 issued by
a test CA it makes, and writes that CA to DIR/ca.pem.

The script is a list of exchanges served in order, one per request. Each:
  expect:  {"method", "path", "query", "headers": {name: value|null}, "body"}
           checked against the request; a mismatch answers 599 and prints
           "MISMATCH <what>".
  status, headers (list of [name, value]), body (text) or body_hex (bytes)
  stall_ms:     sleep before the status line (a peer that does not answer)
  chunks / chunks_hex: the body in these pieces, sent chunked
  chunk_delay_ms: sleep between pieces
  body_stall_ms: sleep after the headers, before the body
  cut: close the connection after the pieces without ending the body
  drop: close the connection without answering
Every request is printed as "REQ <json>" (method, path, query, headers with
lower-case names, body) before it is answered.
"""
import argparse
import json
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

LOCK = threading.Lock()
STATE = {"next": 0}
SCRIPT = []


def emit(line):
    with LOCK:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle_any(self):
        length = int(self.headers.get("content-length") or 0)
        body = self.rfile.read(length) if length else b""
        parts = urlsplit(self.path)
        seen = {
            "method": self.command,
            "path": parts.path,
            "query": parts.query,
            "headers": {k.lower(): v for k, v in self.headers.items()},
            "body": body.decode("utf-8", "replace"),
        }
        emit("REQ " + json.dumps(seen))
        with LOCK:
            index = STATE["next"]
            STATE["next"] += 1
        if index >= len(SCRIPT):
            return self.plain(599, "no exchange scripted")
        step = SCRIPT[index]
        problem = self.check(step.get("expect", {}), seen, body)
        if problem:
            emit("MISMATCH " + problem)
            return self.plain(599, problem)
        time.sleep(step.get("stall_ms", 0) / 1000)
        if step.get("drop"):
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        self.reply(step)

    def check(self, expect, seen, body):
        for key in ("method", "path", "query"):
            if key in expect and expect[key] != seen[key]:
                return f"{key}: expected {expect[key]!r}, got {seen[key]!r}"
        for name, value in expect.get("headers", {}).items():
            got = seen["headers"].get(name.lower())
            if got != value:
                return f"header {name}: expected {value!r}, got {got!r}"
        if "body" in expect and expect["body"].encode() != body:
            return f"body: expected {expect['body']!r}, got {body!r}"
        return None

    def plain(self, status, text):
        data = text.encode()
        self.send_response(status)
        self.send_header("content-type", "text/plain")
        self.send_header("content-length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def reply(self, step):
        status = step.get("status", 200)
        self.send_response(status)
        headers = step.get("headers", [])
        for name, value in headers:
            self.send_header(name, value)
        if "chunks" in step or "chunks_hex" in step:
            pieces = [c.encode() for c in step.get("chunks", [])] or [bytes.fromhex(c) for c in step["chunks_hex"]]
            self.send_header("transfer-encoding", "chunked")
            self.end_headers()
            self.wfile.flush()
            time.sleep(step.get("body_stall_ms", 0) / 1000)
            for piece in pieces:
                if piece:
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                    self.wfile.flush()
                time.sleep(step.get("chunk_delay_ms", 0) / 1000)
            if step.get("cut"):
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
                return
            self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
            return
        data = bytes.fromhex(step["body_hex"]) if "body_hex" in step else step.get("body", "").encode()
        if not any(n.lower() == "content-type" for n, _ in headers):
            self.send_header("content-type", "application/json")
        self.send_header("content-length", str(len(data)))
        self.end_headers()
        self.wfile.flush()
        time.sleep(step.get("body_stall_ms", 0) / 1000)
        self.wfile.write(data)
        self.wfile.flush()

    do_GET = handle_any
    do_POST = handle_any


def make_certificates(folder):
    import datetime
    import ipaddress
    import os
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import NameOID

    now = datetime.datetime.now(datetime.timezone.utc)
    name = lambda cn: x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)])
    ca_key = ec.generate_private_key(ec.SECP256R1())
    ca = (x509.CertificateBuilder().subject_name(name("AI peer test CA")).issuer_name(name("AI peer test CA"))
          .public_key(ca_key.public_key()).serial_number(x509.random_serial_number())
          .not_valid_before(now - datetime.timedelta(days=1)).not_valid_after(now + datetime.timedelta(days=1))
          .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
          .add_extension(x509.KeyUsage(False, False, False, False, False, True, True, False, False), critical=True)
          .sign(ca_key, hashes.SHA256()))
    key = ec.generate_private_key(ec.SECP256R1())
    cert = (x509.CertificateBuilder().subject_name(name("127.0.0.1")).issuer_name(ca.subject)
            .public_key(key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=1)).not_valid_after(now + datetime.timedelta(days=1))
            .add_extension(x509.SubjectAlternativeName([x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]), critical=False)
            .sign(ca_key, hashes.SHA256()))
    pem = serialization.Encoding.PEM
    with open(os.path.join(folder, "ca.pem"), "wb") as f:
        f.write(ca.public_bytes(pem))
    cert_path = os.path.join(folder, "server.pem")
    key_path = os.path.join(folder, "server.key")
    with open(cert_path, "wb") as f:
        f.write(cert.public_bytes(pem))
    with open(key_path, "wb") as f:
        f.write(key.private_bytes(pem, serialization.PrivateFormat.PKCS8, serialization.NoEncryption()))
    return cert_path, key_path


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True)
    parser.add_argument("--tls-dir")
    args = parser.parse_args()
    SCRIPT.extend(json.loads(args.script))
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if args.tls_dir:
        cert, key = make_certificates(args.tls_dir)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    emit(f"PORT {server.server_address[1]}")
    server.serve_forever()


if __name__ == "__main__":
    main()
