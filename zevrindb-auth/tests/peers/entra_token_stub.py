#!/usr/bin/python3
"""A stand-in for the Microsoft identity platform (OAuth 2.0, OpenID Connect).

Serves on 127.0.0.1, printing "PORT <n>" first:

GET /<tenant>/oauth2/v2.0/authorize
  The authorization endpoint of the code flow with PKCE (RFC 6749 4.1,
  RFC 7636). It prints "AUTHORIZE <json>" with the path and the query pairs in
  the order received, then redirects (302) to redirect_uri with "code" and
  "state", or with "error", "error_description" and "state". A browser's
  navigation (Sec-Fetch-Mode: navigate) first gets an account picker page
  whose "continue" link (GET /continue/<n>) makes that redirect, so the user
  acts on the platform's page before it sends the browser back, as on the
  real one. What it does is
  the "issue" of the request: a test-only query parameter "issue", else the
  default set by POST /script/issue (plain-text body; "ok" at start).
    error       redirect with error=access_denied and a description
    anything    a new code "<issue>-<n>", remembered with its code_challenge
                and redirect_uri; the token endpoint answers it by its issue

POST /<tenant>/oauth2/v2.0/token
  Prints "REQUEST <json>" with the path, the content type, the form field
  names in order and the values (never the password).
  grant_type=authorization_code: the fields must be exactly client_id,
  grant_type, code, redirect_uri, code_verifier, scope (else 400
  "unexpected_form"); the code must have come from the authorize endpoint and
  not been redeemed, with the same redirect_uri, and the unpadded base64url
  SHA-256 of code_verifier must equal its code_challenge (else 400
  invalid_grant, as the real endpoint answers). Then, by the code's issue:
    ok          200 token JSON; the token is a JWT whose payload names
                preferred_username (USER_NAME) and carries the code
    noexpiry    200 without expires_in; the JWT names no user
    notoken     200 {"token_type": "Bearer"}               (no access_token)
    denied      400 invalid_grant with an AADSTS description
    longdenied  400 invalid_grant with a 500-character Cyrillic description
    codeonly    400 {"error": "invalid_client"}
    notjson     500 with an HTML page
    stall       nothing, until the client gives up
  grant_type=password: the resource-owner password grant, answered by the
  user name (fields exactly client_id, grant_type, username, password, scope):
    ok...       200 {"access_token": "token-for-<password>", "expires_in": 3599}
    noexpiry... 200 without expires_in
    notoken...  200 without access_token
    denied...   400 invalid_grant whose description is the password
    codeonly... 400 {"error": "invalid_client"}
    notjson...  400 with an HTML page
    else        401 {"error": "invalid_request"}
"""

import base64
import hashlib
import itertools
import json
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

USER_NAME = "ada.lovelace@contoso.example"
AUDIENCE = "https://database.windows.net/"
PASSWORD_FIELDS = ["client_id", "grant_type", "username", "password", "scope"]
CODE_FIELDS = ["client_id", "grant_type", "code", "redirect_uri", "code_verifier", "scope"]
DENIED = ("AADSTS50126: Error validating credentials due to invalid username or password. "
          "Trace ID: 0c5e2a4f-7a1b-4f4e-9d63-2b7c1e0f6a00")
DECLINED = "AADSTS65004: User declined to consent to access the app."

lock = threading.Lock()
default_issue = ["ok"]
codes = {}
pending_redirects = {}
counter = itertools.count(1)


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


def jwt(claims):
    header = b64url(json.dumps({"typ": "JWT", "alg": "RS256", "kid": "stand-in"}).encode())
    payload = b64url(json.dumps(claims).encode())
    return header + "." + payload + "." + b64url(b"not-a-signature")


def with_query(uri, pairs):
    return uri + ("&" if "?" in uri else "?") + urllib.parse.urlencode(pairs)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, content_type="application/json", headers=()):
        data = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def refuse(self, error, description):
        self.answer(400, json.dumps({"error": error, "error_description": description, "error_codes": [50000]}))

    def redirect(self, target):
        self.answer(302, "<html><body>Redirecting</body></html>", "text/html", [("Location", target)])

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path.startswith("/continue/"):
            with lock:
                target = pending_redirects.pop(url.path[len("/continue/"):], None)
            if target is None:
                self.answer(404, "<html><body>This sign-in page has expired.</body></html>", "text/html")
            else:
                self.redirect(target)
            return
        pairs = urllib.parse.parse_qsl(url.query, keep_blank_values=True)
        print("AUTHORIZE " + json.dumps({"path": url.path, "pairs": pairs}), flush=True)
        if not url.path.endswith("/oauth2/v2.0/authorize"):
            self.answer(404, "<html><body>Not found</body></html>", "text/html")
            return
        query = dict(pairs)
        redirect_uri = query.get("redirect_uri", "")
        needed = ["client_id", "redirect_uri", "state", "code_challenge"]
        if (query.get("response_type") != "code" or query.get("code_challenge_method") != "S256"
                or any(not query.get(name) for name in needed)):
            self.answer(400, "<html><body>AADSTS900144: The request body must contain the "
                             "required parameters.</body></html>", "text/html")
            return
        with lock:
            issue = query.get("issue", default_issue[0])
        if issue == "error":
            target = with_query(redirect_uri, [("error", "access_denied"), ("error_description", DECLINED),
                                               ("state", query["state"])])
        else:
            code = "%s-%d" % (issue, next(counter))
            with lock:
                codes[code] = {"challenge": query["code_challenge"], "redirect_uri": redirect_uri}
            target = with_query(redirect_uri, [("code", code), ("state", query["state"]),
                                               ("session_state", "5f1c7f3e-0000-4000-8000-000000000001")])
        if self.headers.get("Sec-Fetch-Mode") == "navigate":
            ticket = str(next(counter))
            with lock:
                pending_redirects[ticket] = target
            self.answer(200, "<!doctype html><html><head><title>Sign in to your account</title></head><body>"
                             "<h1>Pick an account</h1><a id=\"continue\" href=\"/continue/%s\">%s</a>"
                             "</body></html>" % (ticket, USER_NAME), "text/html; charset=utf-8")
            return
        self.redirect(target)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        raw = self.rfile.read(length)
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/script/issue":
            with lock:
                default_issue[0] = raw.decode("utf-8").strip()
            self.answer(204, "")
            return
        pairs = urllib.parse.parse_qsl(raw.decode("ascii"), keep_blank_values=True, strict_parsing=False)
        names = [name for name, _ in pairs]
        record = {
            "path": url.path,
            "content_type": self.headers.get("Content-Type", ""),
            "fields": names,
            "values": {name: value for name, value in pairs if name != "password"},
        }
        print("REQUEST " + json.dumps(record), flush=True)
        form = dict(pairs)
        if not url.path.endswith("/oauth2/v2.0/token"):
            self.answer(404, json.dumps({"error": "not_found"}))
        elif form.get("grant_type") == "authorization_code" and names == CODE_FIELDS:
            self.code_grant(form)
        elif form.get("grant_type") == "password" and names == PASSWORD_FIELDS:
            self.password_grant(form)
        else:
            self.answer(400, json.dumps({"error": "unexpected_form"}))

    def code_grant(self, form):
        code = form["code"]
        with lock:
            issued = codes.pop(code, None)
        if issued is None:
            self.refuse("invalid_grant", "AADSTS70000: The provided authorization code is invalid or was "
                                         "already redeemed.")
            return
        if issued["redirect_uri"] != form["redirect_uri"]:
            self.refuse("invalid_grant", "AADSTS50148: The redirect_uri differs from the one in the "
                                         "authorization request.")
            return
        if b64url(hashlib.sha256(form["code_verifier"].encode("ascii")).digest()) != issued["challenge"]:
            self.refuse("invalid_grant", "AADSTS501481: The Code_Verifier does not match the code_challenge "
                                         "supplied in the authorization request.")
            return
        issue = code.rsplit("-", 1)[0]
        now = int(time.time())
        if issue == "ok":
            token = jwt({"aud": AUDIENCE, "iat": now, "exp": now + 3599, "preferred_username": USER_NAME,
                         "upn": "other@contoso.example", "code": code})
            self.answer(200, json.dumps({"token_type": "Bearer", "scope": AUDIENCE + ".default",
                                         "expires_in": 3599, "ext_expires_in": 3599, "access_token": token}))
        elif issue == "noexpiry":
            token = jwt({"aud": AUDIENCE, "iat": now, "oid": "00000000-0000-0000-0000-00000000000a", "code": code})
            self.answer(200, json.dumps({"token_type": "Bearer", "access_token": token}))
        elif issue == "notoken":
            self.answer(200, json.dumps({"token_type": "Bearer", "expires_in": 3599}))
        elif issue == "denied":
            self.refuse("invalid_grant", DENIED)
        elif issue == "longdenied":
            self.refuse("invalid_grant", "\u0416" * 500)
        elif issue == "codeonly":
            self.answer(400, json.dumps({"error": "invalid_client"}))
        elif issue == "notjson":
            self.answer(500, "<html><body>Internal Server Error</body></html>", "text/html")
        elif issue == "stall":
            # Hold the exchange open without a byte of answer; the client's time limit ends it.
            time.sleep(120)
        else:
            self.refuse("invalid_request", "AADSTS90014: unknown issue " + issue)

    def password_grant(self, form):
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
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
