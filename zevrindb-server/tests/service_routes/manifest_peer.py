#!/usr/bin/python3
"""An https release-manifest host on 127.0.0.1 for the version check.

Usage: manifest_peer.py <mode> <ca-file>. Writes its self-signed certificate
to <ca-file>, prints "PORT <n>", then answers GET requests:
  ok      -> 200 {"latest": "2.0.0", "notes": "x"}
  number  -> 200 {"latest": 3}
  slow    -> waits 8 seconds before answering
  status  -> 503 {"latest": "2.0.0"}
  redirect-> 302 to another https path that would answer ok
"""
import datetime
import http.server
import ipaddress
import os
import ssl
import sys
import tempfile
import time

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

mode, ca_file = sys.argv[1], sys.argv[2]

key = ec.generate_private_key(ec.SECP256R1())
name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "127.0.0.1")])
now = datetime.datetime.now(datetime.timezone.utc)
cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(key.public_key())
        .serial_number(x509.random_serial_number())
        .not_valid_before(now - datetime.timedelta(minutes=5)).not_valid_after(now + datetime.timedelta(days=1))
        .add_extension(x509.SubjectAlternativeName([x509.IPAddress(ipaddress.ip_address("127.0.0.1"))]), False)
        .add_extension(x509.BasicConstraints(ca=True, path_length=None), True)
        .sign(key, hashes.SHA256()))
cert_pem = cert.public_bytes(serialization.Encoding.PEM)
with open(ca_file, "wb") as out:
    out.write(cert_pem)
key_file = tempfile.NamedTemporaryFile(suffix=".pem", delete=False)
key_file.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                 serialization.NoEncryption()))
key_file.write(cert_pem)
key_file.close()


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, status, body, headers=()):
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        for header in headers:
            self.send_header(*header)
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        if self.path == "/moved.json":
            return self.answer(200, '{"latest": "9.9.9"}')
        if self.path != "/releases/zevrindb/versions.json":
            return self.answer(404, "{}")
        if mode == "ok":
            return self.answer(200, '{"latest": "2.0.0", "notes": "x"}')
        if mode == "number":
            return self.answer(200, '{"latest": 3}')
        if mode == "slow":
            time.sleep(8)
            return self.answer(200, '{"latest": "2.0.0"}')
        if mode == "status":
            return self.answer(503, '{"latest": "2.0.0"}')
        if mode == "redirect":
            return self.answer(302, "{}", [("Location", "/moved.json")])


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(key_file.name)
os.unlink(key_file.name)  # loaded; a key file left behind would pile up in the temp folder
server.socket = context.wrap_socket(server.socket, server_side=True)
print(f"PORT {server.server_address[1]}", flush=True)
server.serve_forever()
