#!/usr/bin/python3
"""Scripted TDS server for the client tests: TDS 7.1 to 7.4, each answered in
the version the client signed in with.

Binds 127.0.0.1 on free ports and prints "PORT <n>" (the main endpoint), then
"ROUTE_PORT <n>" (the endpoint a routing answer points to), "CONTROL_PORT <n>"
and, when it encrypts, "CA <path>". Every finished sign-in prints one
"LOGIN ..." line with what the server saw, so tests can check encryption and
credentials from the outside, and a successful one then "SESSION id=<n>
tds=<version> encryption=none|login-only|full"; every connection prints
"OPENED id=<n>" when accepted and "CLOSED id=<n>" when it ends.

Encryption follows the PRELOGIN table of MS-TDS: a client that offers TLS but
does not ask for it (ENCRYPT_OFF) gets TLS for the first LOGIN7 packet only and
plain TDS from then on, the login response included.

The control port takes one command per line and answers one line:
  REFUSE_TOKEN   refuse the access token from now on
  REFUSE_PASSWORDS  refuse every SQL login and NTLM user from now on (a changed password)
  CLOSE_ALL      close every open connection ("OK closed=<n>")
  DROP_FROM <n>  close connection number n and every later one on accept
  COUNTS         "accepted=<n> open=<n> max_open=<n> logins=<n> refused=<n>"
  RESET_MAX      start the max_open count afresh from the open connections
  REQUESTS       the requests so far as one JSON array: per request the
                 connection "id", "kind" ("batch" or "rpc"), "sql", "decl"
                 (the sp_executesql declaration) and "params" (bound values)
  CLEAR_REQUESTS forget the requests so far
  CLOSED_IDS     "closed=<id>,<id>,..." the connections that have ended
  EDIT_COUNT <n> the row count reported for INSERT, UPDATE and DELETE on the catalogue's tables
  VERSION <json> the text SELECT @@version answers, as one JSON string
  ANSWER <json>  script one statement: {"sql": text, "columns": [name or [name,
                 "int"|"bigint"|"float"|"nvarchar"]], "rows": [[value]]} answers
                 rows (null for NULL), {"sql": text, "error": [number, class,
                 message]} an ERROR token, {"sql": text} a bare DONE; "count"
                 sets the DONE's row count; it wins over every built-in
                 answer, and a TOP (n) inserted into a scripted text keeps n rows

The catalogue statements and edits are answered from catalogue.py.

Behaviour is chosen by command-line flags (encryption answer, certificate
host name, misbehaving endpoints) and, per connection, by the database named
in the login and the SQL text of each request.
"""

import argparse
import asyncio
import datetime
import decimal
import os
import re
import ssl
import struct
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import json  # noqa: E402

import catalogue  # noqa: E402
import nlmp  # noqa: E402
import scripts  # noqa: E402
import statements  # noqa: E402
import tds_wire as w  # noqa: E402

SQL_LOGINS = {"sa": "Secret#1", "bench": "bench"}
NTLM_USERS = {("CORP", "alice"): "Wonder#2"}
ACCESS_TOKEN = "eyJ0eXAiOiJKV1QifQ.valid-token.sig"


class PeerError(Exception):
    pass


def make_certificates(host: str, directory: str):
    """A test CA and a server certificate for `host`, written as PEM files."""
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import NameOID
    import ipaddress

    now = datetime.datetime.now(datetime.timezone.utc)
    ca_key = ec.generate_private_key(ec.SECP256R1())
    # Each peer's CA has a name of its own, so tests can trust several peers through one bundle.
    ca_name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, f"tds peer test CA {os.getpid()}")])
    ca = (x509.CertificateBuilder().subject_name(ca_name).issuer_name(ca_name).public_key(ca_key.public_key())
          .serial_number(x509.random_serial_number()).not_valid_before(now - datetime.timedelta(days=1))
          .not_valid_after(now + datetime.timedelta(days=2))
          .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
          .add_extension(x509.KeyUsage(digital_signature=True, content_commitment=False, key_encipherment=False,
                                       data_encipherment=False, key_agreement=False, key_cert_sign=True,
                                       crl_sign=True, encipher_only=False, decipher_only=False), critical=True)
          .sign(ca_key, hashes.SHA256()))
    key = ec.generate_private_key(ec.SECP256R1())
    try:
        san = [x509.IPAddress(ipaddress.ip_address(host))]
    except ValueError:
        san = [x509.DNSName(host)]
    cert = (x509.CertificateBuilder().subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, host)]))
            .issuer_name(ca_name).public_key(key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=1)).not_valid_after(now + datetime.timedelta(days=2))
            .add_extension(x509.SubjectAlternativeName(san), critical=False)
            .sign(ca_key, hashes.SHA256()))
    paths = {name: os.path.join(directory, name) for name in ("ca.pem", "server.pem", "server.key")}
    with open(paths["ca.pem"], "wb") as f:
        f.write(ca.public_bytes(serialization.Encoding.PEM))
    with open(paths["server.pem"], "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    with open(paths["server.key"], "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))
    return paths


class Connection:
    def __init__(self, peer, reader, writer, routed, number):
        self.peer = peer
        self.number = number
        self.reader = reader
        self.writer = writer
        self.routed = routed
        self.buf = bytearray()   # session bytes, decrypted
        self.raw = bytearray()   # socket bytes not yet handed to TLS
        self.tls = None          # SSLObject once the session is encrypted
        self.tls_in = None
        self.tls_out = None
        self.packet_size = 4096
        self.version = w.TDS74
        self.login_encrypted = False
        self.database = ""
        self.transaction = None  # the descriptor of the open transaction
        self.nocount = False     # SET NOCOUNT ON ran as a batch: no counts from now on

    # ------------------------------------------------------------ transport

    async def _fill(self):
        """Adds bytes of the session to the buffer: raw, or one TLS record decrypted.

        Records are fed one at a time so that, when only the login travels
        encrypted, the plain bytes that follow it never reach the TLS layer."""
        if self.tls is None:
            if self.raw:
                self.buf += self.raw
                self.raw = bytearray()
                return
            self.buf += await self._read_socket()
            return
        while len(self.raw) < 5:
            self.raw += await self._read_socket()
        record_len = 5 + struct.unpack_from(">H", self.raw, 3)[0]
        while len(self.raw) < record_len:
            self.raw += await self._read_socket()
        self.tls_in.write(bytes(self.raw[:record_len]))
        del self.raw[:record_len]
        while True:
            try:
                chunk = self.tls.read(65536)
            except ssl.SSLWantReadError:
                break
            if not chunk:
                raise PeerError("client closed the TLS session")
            self.buf += chunk

    async def _read_socket(self):
        data = await self.reader.read(65536)
        if not data:
            raise PeerError("client closed the connection")
        return data

    async def _exact(self, n):
        while len(self.buf) < n:
            await self._fill()
        out = bytes(self.buf[:n])
        del self.buf[:n]
        return out

    async def read_packet(self):
        header = await self._exact(8)
        ptype, status, length = header[0], header[1], struct.unpack(">H", header[2:4])[0]
        if length < 8:
            raise PeerError("bad packet length")
        return ptype, status, await self._exact(length - 8)

    async def read_message(self, login_only_tls=False):
        ptype, status, payload = await self.read_packet()
        if login_only_tls:
            # Login-only encryption covers the first packet of LOGIN7: the rest
            # of the message, and everything after it, is plain TDS.
            self.tls = None
        data = bytearray(payload)
        if ptype == w.PKT_SQL_BATCH and "STALL".encode("utf-16-le") in payload[:200]:
            # Stop reading so that the client's write blocks once the socket buffers fill.
            await asyncio.sleep(3600)
        while not status & w.STATUS_EOM:
            t2, status, payload = await self.read_packet()
            if t2 != ptype:
                raise PeerError("packet type changed inside a message")
            data += payload
        return ptype, bytes(data)

    async def write_raw(self, data: bytes):
        if self.tls is not None:
            self.tls.write(data)
            data = self.tls_out.read()
        self.writer.write(data)
        await self.writer.drain()

    async def send(self, payload: bytes, ptype=w.PKT_REPLY, eom=True):
        await self.write_raw(w.packets(ptype, payload, self.packet_size, eom=eom))

    async def close(self):
        try:
            self.writer.close()
        except Exception:
            pass

    # ------------------------------------------------------------ TLS inside PRELOGIN

    async def tls_handshake(self):
        ctx = self.peer.ssl_context
        incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        obj = ctx.wrap_bio(incoming, outgoing, server_side=True)
        while True:
            ptype, status, payload = await self.read_packet()
            if ptype != w.PKT_PRELOGIN:
                raise PeerError(f"expected a PRELOGIN packet in the TLS handshake, got {ptype:#x}")
            incoming.write(payload)
            try:
                obj.do_handshake()
                done = True
            except ssl.SSLWantReadError:
                done = False
            out = outgoing.read()
            if out:
                self.writer.write(w.packets(w.PKT_PRELOGIN, out, 4096))
                await self.writer.drain()
            if done:
                break
        self.tls, self.tls_in, self.tls_out = obj, incoming, outgoing
        # Bytes already read past the handshake are TLS records of the session.
        self.raw, self.buf = self.buf + self.raw, bytearray()

    # ------------------------------------------------------------ session

    async def run(self):
        self.peer.opened(self)
        try:
            if self.peer.drop_from is not None and self.number >= self.peer.drop_from:
                return
            await self.serve()
        except (PeerError, ConnectionError, ssl.SSLError, asyncio.IncompleteReadError, ValueError,
                struct.error) as e:
            self.peer.log(f"ENDED id={self.number} {type(e).__name__}: {e}")
        finally:
            await self.close()
            self.peer.closed(self)

    async def serve(self):
        mode = self.peer.args.mode
        silent_after = self.peer.args.silent_after_logins
        if mode == "silent" or (silent_after is not None and self.peer.logins >= silent_after):
            await asyncio.sleep(3600)
            return
        ptype, data = await self.read_message()
        if ptype != w.PKT_PRELOGIN:
            raise PeerError("first message is not PRELOGIN")
        opts = w.parse_prelogin(data)
        client_enc = opts.get(w.PL_ENCRYPTION, b"\x02")[0]
        fedauth_asked = opts.get(w.PL_FEDAUTHREQUIRED, b"\x00")[0] == 1
        server_enc = self.answer_encryption(client_enc)
        reply = [(w.PL_VERSION, bytes([16, 0, 0x0F, 0xA0, 0, 0])), (w.PL_ENCRYPTION, bytes([server_enc])),
                 (w.PL_INSTOPT, b"\x00"), (w.PL_THREADID, b""), (w.PL_MARS, b"\x00")]
        if fedauth_asked:
            reply.append((w.PL_FEDAUTHREQUIRED, b"\x01"))
        await self.send(w.build_prelogin(reply))
        if mode == "garbage-after-prelogin":
            self.writer.write(b"\x17\x03\x03\x00\x10this is not TDS at all" * 4)
            await self.writer.drain()
            await asyncio.sleep(1)
            return
        if server_enc == w.ENCRYPT_NOT_SUP and client_enc in (w.ENCRYPT_ON, w.ENCRYPT_REQ):
            return  # the client gives up; nothing more to say
        if server_enc == w.ENCRYPT_REQ and client_enc == w.ENCRYPT_NOT_SUP:
            return
        if server_enc in (w.ENCRYPT_ON, w.ENCRYPT_REQ, w.ENCRYPT_OFF) and server_enc != w.ENCRYPT_NOT_SUP:
            await self.tls_handshake()
        encrypted_login = self.tls is not None
        await self.login(fedauth_asked, encrypted_login, login_only_tls=server_enc == w.ENCRYPT_OFF)
        while True:
            ptype, data = await self.read_message()
            await self.dispatch(ptype, data)

    def answer_encryption(self, client):
        forced = self.peer.args.encryption
        if forced == "not-sup":
            return w.ENCRYPT_NOT_SUP
        if forced == "req":
            return w.ENCRYPT_REQ
        # A server that can encrypt but does not insist, as MS-TDS tabulates it.
        if client == w.ENCRYPT_NOT_SUP:
            return w.ENCRYPT_NOT_SUP
        if client == w.ENCRYPT_OFF:
            return w.ENCRYPT_OFF
        return w.ENCRYPT_ON

    # ------------------------------------------------------------ LOGIN7

    async def login(self, fedauth_asked, encrypted, login_only_tls):
        ptype, data = await self.read_message(login_only_tls)
        if ptype != w.PKT_LOGIN7:
            raise PeerError(f"expected LOGIN7, got {ptype:#x}")
        login = parse_login7(data)
        version = w.LOGIN_VERSIONS.get(login["tds_version"])
        if version is None:
            raise PeerError(f"unsupported TDS version {login['tds_version']:#x}")
        # A server answers in the client's version when it is not newer than its own.
        w.tds_version.set(version)
        self.version = version
        self.packet_size = min(max(login["packet_size"], 512), 32767)
        method, who, ok = "sql", login["user"], False
        if login["sspi"]:
            method = "ntlm"
            nlmp.parse_negotiate(login["sspi"])
            challenge = nlmp.new_challenge()
            message, target_info = nlmp.build_challenge(challenge)
            await self.send(w.sspi(message))
            ptype, data = await self.read_message()
            if ptype != w.PKT_SSPI:
                raise PeerError("expected the NTLM AUTHENTICATE message")
            auth = nlmp.parse_authenticate(data)
            who = f"{auth['domain']}\\{auth['user']}"
            password = NTLM_USERS.get((auth["domain"], auth["user"]))
            ok = password is not None and nlmp.verify_v2(auth, password, challenge, target_info) \
                and not self.peer.refuse_passwords
        elif login["fedauth"] is not None:
            method = "token"
            echo, token = login["fedauth"]
            ok = token == ACCESS_TOKEN and echo == fedauth_asked and not self.peer.refuse_token
            who = "token"
        else:
            ok = SQL_LOGINS.get(login["user"]) == login["password"] and not self.peer.refuse_passwords
        database = login["database"] or "master"
        self.database = database
        self.peer.logins += 1
        if not ok:
            self.peer.refused += 1
        self.peer.log(f"LOGIN method={method} user={who} database={database} "
                      f"encrypted={'yes' if encrypted else 'no'} ok={'yes' if ok else 'no'} "
                      f"app={login['app'] or '-'}")
        if not ok:
            await self.send(w.error(18456, 14, f"Login failed for user '{who}'.", state=1)
                            + w.done(w.DONE_ERROR))
            await self.close()
            raise PeerError("login refused")
        scripted = login_script(database, self.routed)
        if scripted is None and self.peer.unavailable_left > 0:
            self.peer.unavailable_left -= 1
            scripted = w.error(40613, 17, f"Database '{database}' on server 'peer' is not currently available.") \
                + w.done(w.DONE_ERROR)
        if scripted is not None:
            await self.send(scripted)
            await self.close()
            raise PeerError("login refused by script")
        reply = (w.envchange_str(1, database, "master") + w.info(5701, f"Changed database context to '{database}'.")
                 + w.envchange_collation(w.COLLATION_1252)
                 + w.envchange_str(2, "us_english", "") + w.info(5703, "Changed language setting to us_english.")
                 + w.envchange_str(4, str(self.packet_size), "4096"))
        if login["fedauth"] is not None:
            reply += w.featureextack_fedauth()
        reply += w.loginack()
        if database == "routed" and not self.routed:
            reply += w.envchange_routing("127.0.0.1", self.peer.route_port)
        elif self.peer.args.route_to and not self.routed:
            host, port = self.peer.args.route_to.rsplit(":", 1)
            reply += w.envchange_routing(host, int(port))
        reply += w.done()
        await self.send(reply)
        session = "login-only" if login_only_tls else "full" if self.tls is not None else "none"
        self.peer.log(f"SESSION id={self.number} tds={version:#010x} encryption={session}")

    # ------------------------------------------------------------ requests

    async def dispatch(self, ptype, data):
        if ptype == w.PKT_SQL_BATCH:
            sql = strip_all_headers(data, self.version).decode("utf-16-le")
            self.peer.record(self.number, "batch", sql, "", [])
            await self.respond(sql, [], rpc=False)
        elif ptype == w.PKT_RPC:
            stmt, decl, params = parse_rpc(strip_all_headers(data, self.version))
            self.peer.record(self.number, "rpc", stmt, decl, params)
            await self.respond(stmt, params, rpc=True, decl=decl)
        elif ptype == w.PKT_ATTENTION:
            await self.send(w.done(0x20))
        else:
            raise PeerError(f"unexpected packet type {ptype:#x}")

    async def respond(self, sql, params, rpc, decl=""):
        key = " ".join(sql.split()).rstrip(";").lower()
        end = w.done(0, 0, w.TOK_DONEPROC) if rpc else w.done()
        if rpc:
            end = w.returnstatus(0) + end
        scripted, limit = self.peer.answers.get(key), None
        if scripted is None:
            # A TOP (n) the client added to a scripted query cuts its rows as a server would.
            m = _SCRIPTED_TOP.search(key)
            if m:
                scripted, limit = self.peer.answers.get(key[:m.start()] + key[m.end():]), int(m.group(1))
        if scripted is not None:
            await self.send(scripted_answer(scripted, rpc, limit) + (end if rpc else b""))
            return
        if key == "select @p1 as echo":
            cols = [w.col_nvarchar("stmt", 0xFFFF), w.col_nvarchar("params", 8000), w.col_nvarchar("p1", 0xFFFF)]
            values = [sql, decl, params[0] if params else None]
            await self.send(w.colmetadata(cols) + w.nbcrow(cols, values)
                            + w.done(w.DONE_MORE | w.DONE_COUNT, 1, w.TOK_DONEINPROC) + end)
            return
        if key in ("select abrupt", "select slow"):
            body = scripts.numbers(50, rpc=rpc) + (end if rpc else b"")
            await self.send(body[:len(body) // 2], eom=False)
            if key == "select abrupt":
                await self.close()
                raise PeerError("abrupt close as scripted")
            await asyncio.sleep(30)
            await self.send(body[len(body) // 2:])
            return
        if key == "select @@spid":
            cols = [w.col_intn("spid", 2)]
            await self.send(w.colmetadata(cols) + w.row(cols, [self.number])
                            + (w.done(w.DONE_MORE | w.DONE_COUNT, 1, w.TOK_DONEINPROC) + end if rpc
                               else w.done(w.DONE_COUNT, 1)))
            return
        if key == "select fatal":
            await self.send(w.error(9001, 21, "The log for database is not available.") + w.done(w.DONE_ERROR))
            await self.close()
            raise PeerError("fatal error as scripted")
        if key == "select nodone":
            await self.send(scripts.numbers(3, with_done=False))
            return
        if key.startswith("select big"):
            await self.write_raw(self.peer.big_response(self.packet_size, rpc))
            return
        if not rpc and key in ("set nocount on", "set nocount off"):
            self.nocount = key.endswith(" on")
            await self.send(w.done())
            return
        body = catalogue.answer(self.peer.catalogue, self, sql, decl, params, rpc,
                                lambda count: scripts._done_last(rpc, count),
                                lambda number, klass, text: statements._error(number, klass, text, rpc))
        if body is not None:
            await self.send(body + (end if rpc else b""))
            return
        body = scripts.response_for(key, rpc)
        if body is None and await statements.answer(self, sql, params, rpc, end):
            return
        if body is None:
            body = (w.error(102, 15, f"Incorrect syntax near '{sql[:20]}'.", state=1)
                    + w.done(w.DONE_ERROR | (w.DONE_MORE if rpc else 0),
                             token=w.TOK_DONEINPROC if rpc else w.TOK_DONE))
        await self.send(body + (end if rpc else b""))


_ANSWER_COLUMNS = {"int": lambda n: w.col_intn(n, 4), "bigint": lambda n: w.col_intn(n, 8),
                   "float": lambda n: w.col_fltn(n, 8), "nvarchar": lambda n: w.col_nvarchar(n, 8000)}


_SCRIPTED_TOP = re.compile(r" top \((\d+)\)")


def scripted_answer(answer, rpc, limit=None):
    """The reply to a statement scripted through ANSWER; `limit` keeps that many rows."""
    if "error" in answer:
        number, klass, text = answer["error"]
        return statements._error(number, klass, text, rpc)
    if "columns" not in answer:
        return scripts._done_last(rpc, answer.get("count"))
    cols = []
    for c in answer["columns"]:
        name, kind = (c, "nvarchar") if isinstance(c, str) else c
        cols.append(_ANSWER_COLUMNS[kind](name))
    kept = answer["rows"][:limit]
    rows = b"".join(w.nbcrow(cols, r) for r in kept)
    # Rows that a data change sent back (OUTPUT) are counted as the rows it changed.
    return w.colmetadata(cols) + rows + scripts._done_last(rpc, answer.get("count", len(kept)))


def login_script(database, routed):
    if database == "nodb":
        return (w.error(4060, 11, 'Cannot open database "nodb" requested by the login. The login failed.')
                + w.error(18456, 14, "Login failed for user 'sa'.") + w.done(w.DONE_ERROR))
    if database == "sleepy":
        return (w.error(40613, 17, "Database 'sleepy' on server 'peer' is not currently available.")
                + w.done(w.DONE_ERROR))
    if database == "blocked":
        return (w.error(40615, 14, "Cannot open server 'peer' requested by the login. Client is not allowed.")
                + w.done(w.DONE_ERROR))
    if database == "routed" and routed:
        return None
    return None


def strip_all_headers(data: bytes, version: int) -> bytes:
    if version < w.TDS72:
        return data  # ALL_HEADERS came with TDS 7.2
    if len(data) < 4:
        raise PeerError("request without ALL_HEADERS")
    total = struct.unpack_from("<I", data, 0)[0]
    if total < 4 or total > len(data):
        raise PeerError("bad ALL_HEADERS length")
    pos = 4
    seen_txn = False
    while pos < total:
        hlen, htype = struct.unpack_from("<IH", data, pos)
        if htype == 2:
            seen_txn = True
        pos += hlen
    if not seen_txn:
        raise PeerError("ALL_HEADERS lacks the transaction descriptor")
    return data[total:]


def _read_type_and_value(data: bytes, pos: int):
    t = data[pos]
    pos += 1
    if t != 0xE7:
        raise PeerError(f"parameter type {t:#x} is not NVARCHAR")
    max_len = struct.unpack_from("<H", data, pos)[0]
    pos += 2 + 5  # collation
    if max_len == 0xFFFF:
        total = struct.unpack_from("<Q", data, pos)[0]
        pos += 8
        if total == 0xFFFFFFFFFFFFFFFF:
            return None, pos
        out = bytearray()
        while True:
            n = struct.unpack_from("<I", data, pos)[0]
            pos += 4
            if n == 0:
                break
            out += data[pos:pos + n]
            pos += n
        return out.decode("utf-16-le"), pos
    n = struct.unpack_from("<H", data, pos)[0]
    pos += 2
    if n == 0xFFFF:
        return None, pos
    return data[pos:pos + n].decode("utf-16-le"), pos + n


def parse_rpc(data: bytes):
    pos = 0
    name_len = struct.unpack_from("<H", data, pos)[0]
    pos += 2
    if name_len != 0xFFFF:
        raise PeerError("RPC by name is not scripted")
    proc_id = struct.unpack_from("<H", data, pos)[0]
    pos += 2
    if proc_id != 10:
        raise PeerError(f"RPC procedure {proc_id} is not sp_executesql")
    pos += 2  # option flags
    values = []
    names = []
    while pos < len(data):
        n = data[pos]
        name = data[pos + 1:pos + 1 + 2 * n].decode("utf-16-le")
        pos += 1 + 2 * n + 1  # name and status flags
        value, pos = _read_type_and_value(data, pos)
        names.append(name)
        values.append(value)
    if len(values) < 2:
        raise PeerError("sp_executesql without statement and declaration")
    return values[0], values[1], values[2:]


def parse_login7(data: bytes) -> dict:
    if len(data) < 94:
        raise PeerError("LOGIN7 too short")
    length, version, packet_size = struct.unpack_from("<III", data, 0)
    if length != len(data):
        raise PeerError("LOGIN7 length does not match the message")
    flags2 = data[25]
    flags3 = data[27]

    def text(off):
        o, n = struct.unpack_from("<HH", data, off)
        return data[o:o + 2 * n].decode("utf-16-le")

    pw_off, pw_len = struct.unpack_from("<HH", data, 44)
    raw = data[pw_off:pw_off + 2 * pw_len]
    # Undo the obfuscation: XOR with 0xA5, then swap the nibbles back.
    plain = bytes((((b ^ 0xA5) & 0x0F) << 4) | (((b ^ 0xA5) & 0xF0) >> 4) for b in raw)
    sspi_off, sspi_len = struct.unpack_from("<HH", data, 78)
    fedauth = None
    if flags3 & 0x10:
        ext_off = struct.unpack_from("<H", data, 56)[0]
        feat = struct.unpack_from("<I", data, ext_off)[0]
        while data[feat] != 0xFF:
            fid = data[feat]
            flen = struct.unpack_from("<I", data, feat + 1)[0]
            fdata = data[feat + 5:feat + 5 + flen]
            if fid == 0x02:
                options = fdata[0]
                library = options >> 1
                if library != 0x01:
                    raise PeerError("FEDAUTH library is not the security token")
                tlen = struct.unpack_from("<I", fdata, 1)[0]
                token = fdata[5:5 + tlen].decode("utf-16-le")
                fedauth = (bool(options & 1), token)
            feat += 5 + flen
    return {
        "tds_version": version,
        "packet_size": packet_size,
        "host": text(36),
        "user": text(40),
        "password": plain.decode("utf-16-le"),
        "app": text(48),
        "server": text(52),
        "database": text(68),
        "sspi": data[sspi_off:sspi_off + sspi_len] if (flags2 & 0x80) else b"",
        "fedauth": fedauth,
    }


class Peer:
    def __init__(self, args):
        self.args = args
        self.ssl_context = None
        self.route_port = 0
        self._big = {}
        self.connections = {}
        self.accepted = 0
        self.max_open = 0
        self.logins = 0
        self.refused = 0
        self.refuse_token = False
        self.refuse_passwords = False
        self.drop_from = None
        self.unavailable_left = args.unavailable_logins
        self.requests = []
        self.answers = {}  # normalised statement text -> what ANSWER scripted
        self.closed_ids = []
        self.catalogue = catalogue.Catalogue()
        self.catalogue.other_tables = set(statements.TABLES)

    def record(self, number, kind, sql, decl, params):
        self.requests.append({"id": number, "kind": kind, "sql": sql, "decl": decl, "params": params})

    def accept(self, reader, writer, routed):
        self.accepted += 1
        return Connection(self, reader, writer, routed, self.accepted).run()

    def opened(self, conn):
        self.connections[conn.number] = conn
        self.max_open = max(self.max_open, len(self.connections))
        self.log(f"OPENED id={conn.number}")

    def closed(self, conn):
        if self.connections.pop(conn.number, None) is not None:
            self.closed_ids.append(conn.number)
            self.log(f"CLOSED id={conn.number}")

    async def control(self, reader, writer):
        try:
            while True:
                line = await reader.readline()
                if not line:
                    break
                words = line.decode().split()
                command = words[0].upper() if words else ""
                if command == "REFUSE_TOKEN":
                    self.refuse_token = True
                    answer = "OK"
                elif command == "REFUSE_PASSWORDS":
                    self.refuse_passwords = True
                    answer = "OK"
                elif command == "CLOSE_ALL":
                    victims = list(self.connections.values())
                    for conn in victims:
                        conn.writer.transport.abort()
                        self.closed(conn)
                    answer = f"OK closed={len(victims)}"
                elif command == "DROP_FROM" and len(words) == 2 and words[1].isdigit():
                    self.drop_from = int(words[1])
                    answer = "OK"
                elif command == "COUNTS":
                    answer = (f"accepted={self.accepted} open={len(self.connections)} max_open={self.max_open} "
                              f"logins={self.logins} refused={self.refused}")
                elif command == "REQUESTS":
                    answer = json.dumps(self.requests, ensure_ascii=True)
                elif command == "CLEAR_REQUESTS":
                    self.requests = []
                    answer = "OK"
                elif command == "EDIT_COUNT" and len(words) == 2 and words[1].isdigit():
                    self.catalogue.edit_count = int(words[1])
                    answer = "OK"
                elif command == "VERSION" and len(words) >= 2:
                    self.catalogue.version = json.loads(line.decode().split(None, 1)[1])
                    answer = "OK"
                elif command == "ANSWER" and len(words) >= 2:
                    answer_spec = json.loads(line.decode().split(None, 1)[1])
                    self.answers[" ".join(answer_spec["sql"].split()).rstrip(";").lower()] = answer_spec
                    answer = "OK"
                elif command == "CLOSED_IDS":
                    answer = "closed=" + ",".join(str(n) for n in self.closed_ids)
                elif command == "RESET_MAX":
                    self.max_open = len(self.connections)
                    answer = "OK"
                else:
                    answer = f"ERROR unknown command {line.decode().strip()!r}"
                writer.write((answer + "\n").encode())
                await writer.drain()
        except ConnectionError:
            pass
        finally:
            writer.close()

    def log(self, line):
        print(line, flush=True)

    def big_response(self, packet_size, rpc):
        key = (packet_size, rpc, w.tds_version.get())
        if key not in self._big:
            body = scripts.big_result(self.args.big_rows, rpc)
            end = w.returnstatus(0) + w.done(0, 0, w.TOK_DONEPROC) if rpc else b""
            self._big[key] = w.packets(w.PKT_REPLY, body + end, packet_size)
        return self._big[key]

    async def main(self):
        if self.args.encryption != "not-sup":
            directory = self.args.cert_dir or tempfile.mkdtemp(prefix="tds-peer-")
            paths = make_certificates(self.args.cert_host, directory)
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            # TDS 7.x wraps the handshake in PRELOGIN packets; like SQL Server, stay on TLS 1.2 there.
            ctx.minimum_version = ssl.TLSVersion.TLSv1_2
            ctx.maximum_version = ssl.TLSVersion.TLSv1_2
            ctx.load_cert_chain(paths["server.pem"], paths["server.key"])
            self.ssl_context = ctx
            self.ca_path = paths["ca.pem"]
        main_server = await asyncio.start_server(lambda r, wr: self.accept(r, wr, False), "127.0.0.1", 0)
        route_server = await asyncio.start_server(lambda r, wr: self.accept(r, wr, True), "127.0.0.1", 0)
        control_server = await asyncio.start_server(self.control, "127.0.0.1", 0)
        self.route_port = route_server.sockets[0].getsockname()[1]
        print(f"PORT {main_server.sockets[0].getsockname()[1]}", flush=True)
        print(f"ROUTE_PORT {self.route_port}", flush=True)
        print(f"CONTROL_PORT {control_server.sockets[0].getsockname()[1]}", flush=True)
        if self.ssl_context is not None:
            print(f"CA {self.ca_path}", flush=True)
        if self.args.big_rows:
            self.big_response(4096, False)
        async with main_server, route_server, control_server:
            await asyncio.gather(main_server.serve_forever(), route_server.serve_forever(),
                                 control_server.serve_forever())


def dump(directory):
    """Writes scripted server messages (as packets) for the client's fuzz test."""
    os.makedirs(directory, exist_ok=True)
    prelogin = w.build_prelogin([(w.PL_VERSION, bytes([16, 0, 0x0F, 0xA0, 0, 0])),
                                 (w.PL_ENCRYPTION, bytes([w.ENCRYPT_NOT_SUP])), (w.PL_INSTOPT, b"\x00"),
                                 (w.PL_THREADID, b""), (w.PL_MARS, b"\x00")])
    login = (w.envchange_str(1, "master", "master") + w.envchange_collation(w.COLLATION_1252)
             + w.envchange_str(4, "4096", "4096") + w.info(5701, "Changed database context to 'master'.")
             + w.loginack() + w.done())
    files = {"prelogin.bin": prelogin, "login.bin": login}
    for i, key in enumerate(scripts.FUZZ_QUERIES):
        files[f"query{i}.bin"] = scripts.response_for(key)
    files[f"query{len(scripts.FUZZ_QUERIES)}.bin"] = scripts.big_result(20)
    for name, payload in files.items():
        with open(os.path.join(directory, name), "wb") as f:
            f.write(w.packets(w.PKT_REPLY, payload, 4096))


def dump_seeds(directory):
    """Writes the fuzz targets' seed inputs: token streams of scripted answers
    (tds_response/) and each column type's TYPE_INFO with a value and a null
    (tds_type_info/)."""
    streams = {"login": (w.envchange_str(1, "master", "master") + w.envchange_collation(w.COLLATION_1252)
                         + w.envchange_str(4, "4096", "4096") + w.info(5701, "Changed database context to 'master'.")
                         + w.featureextack_fedauth() + w.loginack() + w.envchange_routing("127.0.0.1", 1434)
                         + w.done()),
               "big": scripts.big_result(20), "big_rpc": scripts.big_result(5, True) + w.returnstatus(0)
               + w.done(0, 0, w.TOK_DONEPROC), "numbers": scripts.numbers(3),
               "transaction": statements._envchange_bytes(8, b"\x01" * 8, b"") + w.done()}
    for key in scripts.FUZZ_QUERIES:
        streams[key.replace(" ", "_").replace("*", "star").replace(";", "")] = scripts.response_for(key)
    os.makedirs(os.path.join(directory, "tds_response"), exist_ok=True)
    for name, payload in streams.items():
        with open(os.path.join(directory, "tds_response", name), "wb") as f:
            f.write(payload)
    os.makedirs(os.path.join(directory, "tds_type_info"), exist_ok=True)
    for col, value in scripts.type_columns():
        meta = col.meta()
        info = meta[6:len(meta) - len(w.b_varchar(col.name))]
        values = b"" if value is None else col.encode(value)
        with open(os.path.join(directory, "tds_type_info", col.name), "wb") as f:
            f.write(info + values + (col.null or b""))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--encryption", choices=["auto", "not-sup", "req"], default="auto")
    ap.add_argument("--cert-host", default="localhost")
    ap.add_argument("--cert-dir")
    ap.add_argument("--mode", choices=["normal", "silent", "garbage-after-prelogin"], default="normal")
    ap.add_argument("--big-rows", type=int, default=0)
    # Azure SQL waking up: the first N sign-ins that would succeed are answered with error 40613.
    ap.add_argument("--unavailable-logins", type=int, default=0)
    # Once N sign-ins were answered, new connections get silence.
    ap.add_argument("--silent-after-logins", type=int)
    # Every sign-in on the main port is answered with a routing to HOST:PORT.
    ap.add_argument("--route-to")
    ap.add_argument("--dump")
    ap.add_argument("--dump-seeds")
    args = ap.parse_args()
    if args.dump_seeds:
        dump_seeds(args.dump_seeds)
        return
    if args.dump:
        dump(args.dump)
        print("PORT 0", flush=True)
        return
    asyncio.run(Peer(args).main())


if __name__ == "__main__":
    main()
