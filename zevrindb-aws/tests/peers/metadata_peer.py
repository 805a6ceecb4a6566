#!/usr/bin/python3
"""Loopback stand-in for the two local credential services.

imds:      EC2 instance metadata, IMDSv2 only: PUT /latest/api/token with the
           TTL header gives a session token; the role list and the role's
           credentials need that token in x-aws-ec2-metadata-token.
container: the container credentials endpoint: GET <path> with the expected
           Authorization header gives the credentials.

Prints "PORT <n>" first, then one line per request: "REQ <method> <path>".
"""
import argparse
import datetime
import json
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

TOKEN = "imds-session-token-1"
ROLE = "zevrindb-test-role"

parser = argparse.ArgumentParser()
parser.add_argument("mode", choices=["imds", "container"])
parser.add_argument("--auth", default="", help="Authorization value the container endpoint expects")
parser.add_argument("--path", default="/v2/credentials/abc", help="container credentials path")
parser.add_argument("--expires-in", type=int, default=6 * 3600)
parser.add_argument("--no-role", action="store_true")
args = parser.parse_args()
served = {"count": 0}


def credentials():
    served["count"] += 1
    expiry = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(seconds=args.expires_in)
    return {
        "Code": "Success",
        "Type": "AWS-HMAC",
        "AccessKeyId": "ASIA%s%d" % (args.mode.upper(), served["count"]),
        "SecretAccessKey": "secret-from-%s" % args.mode,
        "Token": "token-from-%s" % args.mode,
        "Expiration": expiry.strftime("%Y-%m-%dT%H:%M:%SZ"),
        "LastUpdated": "2024-01-01T00:00:00Z",
    }


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *unused):
        pass

    def answer(self, status, body=b"", content_type="text/plain"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def record(self):
        print("REQ %s %s" % (self.command, self.path), flush=True)

    def do_PUT(self):
        self.record()
        if args.mode != "imds" or self.path != "/latest/api/token":
            return self.answer(404)
        if not self.headers.get("x-aws-ec2-metadata-token-ttl-seconds"):
            return self.answer(400)
        self.answer(200, TOKEN.encode())

    def do_GET(self):
        self.record()
        if args.mode == "container":
            if self.path != args.path:
                return self.answer(404)
            if self.headers.get("Authorization", "") != args.auth:
                return self.answer(403, b'{"message":"bad token"}', "application/json")
            return self.answer(200, json.dumps(credentials()).encode(), "application/json")
        if self.headers.get("x-aws-ec2-metadata-token") != TOKEN:
            return self.answer(401)
        prefix = "/latest/meta-data/iam/security-credentials/"
        if self.path == prefix:
            if args.no_role:
                return self.answer(404)
            return self.answer(200, (ROLE + "\n").encode())
        if self.path == prefix + ROLE:
            return self.answer(200, json.dumps(credentials()).encode(), "application/json")
        self.answer(404)


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print("PORT %d" % server.server_address[1], flush=True)
try:
    server.serve_forever()
except KeyboardInterrupt:
    sys.exit(0)
