#!/usr/bin/python3
"""A stand-in for the Microsoft identity platform's token endpoint.

Serves POST /<tenant>/oauth2/v2.0/token on 127.0.0.1 and answers the
resource-owner password grant the way the real endpoint does (RFC 6749
section 5). The answer is chosen by the user name, so one stub serves every
case of a test:

  ok...         200 {"access_token": <token>, "token_type": "Bearer", "expires_in": 3599}
  noexpiry...   200 without expires_in
  notoken...    200 {"token_type": "Bearer"}            (no access_token)
  denied...     400 {"error": "invalid_grant", "error_description": <the password>}
  codeonly...   400 {"error": "invalid_client"}
  notjson...    400 with an HTML page
  anything else 401 {"error": "invalid_request"}

The token handed out is the password with "token-for-" in front, so a test
can tell which request produced it. Each request is printed as one line
"REQUEST <json>" with the path, the content type and the form fields in the
order received; a request whose fields are not exactly client_id,
grant_type, username, password, scope (in that order) gets 400
"unexpected_form".
"""

import json
import sys
import urllib.parse
from http.server import BaseHTTPRequestHandler, HTTPServer

EXPECTED_FIELDS = ["client_id", "grant_type", "username", "password", "scope"]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, content_type="application/json"):
        data = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        raw = self.rfile.read(length).decode("ascii")
        pairs = urllib.parse.parse_qsl(raw, keep_blank_values=True, strict_parsing=False)
        record = {
            "path": self.path,
            "content_type": self.headers.get("Content-Type", ""),
            "fields": [name for name, _ in pairs],
            "values": {name: value for name, value in pairs if name != "password"},
        }
        print("REQUEST " + json.dumps(record), flush=True)
        if [name for name, _ in pairs] != EXPECTED_FIELDS or not self.path.endswith("/oauth2/v2.0/token"):
            self.answer(400, json.dumps({"error": "unexpected_form"}))
            return
        form = dict(pairs)
        user, password = form["username"], form["password"]
        if user.startswith("ok"):
            self.answer(200, json.dumps({"access_token": "token-for-" + password,
                                         "token_type": "Bearer", "expires_in": 3599}))
        elif user.startswith("noexpiry"):
            self.answer(200, json.dumps({"access_token": "token-for-" + password, "token_type": "Bearer"}))
        elif user.startswith("notoken"):
            self.answer(200, json.dumps({"token_type": "Bearer"}))
        elif user.startswith("denied"):
            self.answer(400, json.dumps({"error": "invalid_grant", "error_description": password}))
        elif user.startswith("codeonly"):
            self.answer(400, json.dumps({"error": "invalid_client"}))
        elif user.startswith("notjson"):
            self.answer(400, "<html><body>Bad Request</body></html>", "text/html")
        else:
            self.answer(401, json.dumps({"error": "invalid_request"}))


def main():
    server = HTTPServer(("127.0.0.1", 0), Handler)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
