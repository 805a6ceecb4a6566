#!/usr/bin/env python3
"""A Google-style OAuth 2.0 token endpoint over HTTP/1.1, written from the
published JWT-bearer (RFC 7523) and refresh-token grants, independently of
the client under test.

Usage: oauth_peer.py --key-dir DIR --email EMAIL [--expires N]
                     [--client-id ID --client-secret S --refresh-token T]
                     [--metadata token|404|garbage|stall|bare]

It makes an RSA key per run and writes its private half, PKCS#8 PEM, to
DIR/key.pem. POST /token checks each assertion with the public half
(signature, alg, iss, scope, aud = this endpoint's URL, iat/exp) or the
refresh-token grant's three fields, and answers token JSON
{"access_token": "tok-N", "expires_in": N, "token_type": "Bearer"}, or 400
with {"error", "error_description"}. Each request is printed as
"TOKEN <n> <grant>" or "REFUSED <why>".

It also stands in for the Compute Engine metadata server: GET
/computeMetadata/v1/instance/service-accounts/default/token needs the header
"Metadata-Flavor: Google" (else 403, printed "REFUSED metadata-flavor") and,
as --metadata says, answers {"access_token": "meta-N", "expires_in": N,
"token_type": "Bearer"} with "Metadata-Flavor: Google" (token, printed
"METADATA <n>"), a 404, a body that is not JSON, nothing at all (stall), or
the token without the Metadata-Flavor reply header (bare).
"""
import argparse
import base64
import json
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa

SCOPE = "https://www.googleapis.com/auth/cloud-platform"
JWT_BEARER = "urn:ietf:params:oauth:grant-type:jwt-bearer"
METADATA_PATH = "/computeMetadata/v1/instance/service-accounts/default/token"
LOCK = threading.Lock()
STATE = {"count": 0}
ARGS = None
PUBLIC = None


def emit(line):
    with LOCK:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def unb64(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, flavor=False):
        data = body if isinstance(body, bytes) else json.dumps(body).encode()
        self.send_response(status)
        self.send_header("content-type", "application/json")
        self.send_header("content-length", str(len(data)))
        if flavor:
            self.send_header("Metadata-Flavor", "Google")
        self.end_headers()
        self.wfile.write(data)

    def refuse(self, why):
        emit("REFUSED " + why)
        self.answer(400, {"error": "invalid_grant", "error_description": why})

    def check_assertion(self, assertion):
        parts = assertion.split(".")
        if len(parts) != 3:
            return "assertion is not a JWT"
        header, claims = json.loads(unb64(parts[0])), json.loads(unb64(parts[1]))
        try:
            PUBLIC.verify(unb64(parts[2]), (parts[0] + "." + parts[1]).encode(), padding.PKCS1v15(), hashes.SHA256())
        except InvalidSignature:
            return "bad signature"
        now = time.time()
        audience = f"http://127.0.0.1:{self.server.server_address[1]}/token"
        if header.get("alg") != "RS256":
            return "alg"
        if claims.get("iss") != ARGS.email:
            return "iss"
        if claims.get("scope") != SCOPE:
            return "scope"
        if claims.get("aud") != audience:
            return "aud"
        iat, exp = claims.get("iat"), claims.get("exp")
        if not isinstance(iat, int) or not isinstance(exp, int) or abs(iat - now) > 300 or not (now < exp <= iat + 3600):
            return "iat/exp"
        return None

    def do_POST(self):
        length = int(self.headers.get("content-length") or 0)
        form = parse_qs(self.rfile.read(length).decode(), keep_blank_values=True)
        field = lambda name: form.get(name, [None])[0]
        if self.path != "/token" or self.headers.get("content-type") != "application/x-www-form-urlencoded":
            return self.refuse("not a token request")
        grant = field("grant_type")
        if grant == JWT_BEARER:
            problem = self.check_assertion(field("assertion") or "")
        elif grant == "refresh_token":
            expected = (ARGS.client_id, ARGS.client_secret, ARGS.refresh_token)
            got = (field("client_id"), field("client_secret"), field("refresh_token"))
            problem = None if ARGS.refresh_token and got == expected else "refresh grant"
        else:
            problem = "unsupported grant_type"
        if problem:
            return self.refuse(problem)
        with LOCK:
            STATE["count"] += 1
            count = STATE["count"]
        emit(f"TOKEN {count} {grant}")
        self.answer(200, {"access_token": f"tok-{count}", "expires_in": ARGS.expires, "token_type": "Bearer"})


    def do_GET(self):
        if self.path != METADATA_PATH:
            emit("REFUSED path")
            return self.answer(404, b"not found", flavor=True)
        if self.headers.get("Metadata-Flavor") != "Google":
            emit("REFUSED metadata-flavor")
            return self.answer(403, b"Missing required header: Metadata-Flavor", flavor=True)
        mode = ARGS.metadata
        if mode == "stall":
            emit("STALL")
            time.sleep(600)
            return None
        if mode == "404":
            return self.answer(404, b"not found", flavor=True)
        if mode == "garbage":
            return self.answer(200, b"<html>not a token</html>", flavor=True)
        with LOCK:
            STATE["count"] += 1
            count = STATE["count"]
        emit(f"METADATA {count}")
        body = {"access_token": f"meta-{count}", "expires_in": ARGS.expires, "token_type": "Bearer"}
        self.answer(200, body, flavor=mode != "bare")


def main():
    global ARGS, PUBLIC
    parser = argparse.ArgumentParser()
    parser.add_argument("--key-dir", required=True)
    parser.add_argument("--email", required=True)
    parser.add_argument("--expires", type=int, default=3599)
    parser.add_argument("--client-id")
    parser.add_argument("--client-secret")
    parser.add_argument("--refresh-token")
    parser.add_argument("--metadata", choices=["token", "404", "garbage", "stall", "bare"], default="token")
    ARGS = parser.parse_args()
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    PUBLIC = key.public_key()
    with open(os.path.join(ARGS.key_dir, "key.pem"), "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    emit(f"PORT {server.server_address[1]}")
    server.serve_forever()


if __name__ == "__main__":
    main()
