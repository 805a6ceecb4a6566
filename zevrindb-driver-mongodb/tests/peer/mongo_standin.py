#!/usr/bin/python3
"""A MongoDB stand-in for the driver's tests.

Speaks the MongoDB wire protocol through mockupdb (OP_QUERY and OP_MSG with
document sequences) and answers from an in-memory store. Written from the
published MongoDB command and SCRAM (RFC 5802/7677) documents, not from the
C++ client it tests. It is not a database: it proves what a client sends and
how it reads the answers.

Prints "PORT <n>" first, then "CONTROL <n>" and, with --tls-dir, "TLS <n>"
and "CA <path>". The control port takes one JSON line per connection and
answers one JSON line:
  {"op": "requests"}                         every command received, in order
  {"op": "clear"}                            forgets the requests
  {"op": "fail", "command": c, "code": n, "errmsg": s}
  {"op": "fail", "command": c, "mode": "silence" | "hangup"}
  {"op": "heal"}                             removes every scripted failure
  {"op": "seed", "db": d, "collection": c, "documents": "<extended JSON array>"}
  {"op": "indexes", "db": d, "collection": c, "indexes": "<extended JSON array>"}  raw index specs
  {"op": "currentop", "operations": "<extended JSON array>"}  what $currentOp yields
  {"op": "reply", "command": c, "reply": "<extended JSON document>", "raw": bool}
                                             answers c so; raw sends the document without the "ok" that
                                             replies get by default
  {"op": "unreply"}                          forgets every scripted reply
"""

import argparse
import base64
import datetime
import hashlib
import hmac
import json
import os
import re
import socket
import ssl
import sys
import threading
from collections import OrderedDict

import bson
from bson import json_util
from bson.int64 import Int64
from bson.objectid import ObjectId
import mockupdb

SYSTEM_DATABASES = ("admin", "config", "local")
DEFAULT_BATCH = 101
ITERATIONS = 4096


class Store:
    def __init__(self):
        self.lock = threading.RLock()
        self.dbs = OrderedDict()
        self.cursors = {}
        self.next_cursor = 1000

    def collection(self, db, name, create=True):
        colls = self.dbs.setdefault(db, OrderedDict()) if create else self.dbs.get(db, {})
        if name not in colls:
            if not create:
                return None
            colls[name] = {"docs": [], "indexes": [OrderedDict([("v", 2), ("key", {"_id": 1}), ("name", "_id_")])]}
        return colls[name]

    def open_cursor(self, ns, docs, batch):
        first, rest = docs[:batch], docs[batch:]
        if not rest:
            return Int64(0), first
        self.next_cursor += 1
        self.cursors[self.next_cursor] = (ns, rest)
        return Int64(self.next_cursor), first


# ---- matching, sorting, projection -------------------------------------------------

def lookup(doc, path):
    cur = doc
    for part in path.split("."):
        if isinstance(cur, dict) and part in cur:
            cur = cur[part]
        elif isinstance(cur, list) and part.isdigit() and int(part) < len(cur):
            cur = cur[int(part)]
        else:
            return False, None
    return True, cur


def compare(a, b):
    try:
        if a < b:
            return -1
        if a > b:
            return 1
        return 0
    except TypeError:
        return None


def value_matches(present, value, cond):
    if isinstance(cond, dict) and cond and all(k.startswith("$") for k in cond):
        for op, arg in cond.items():
            if op == "$eq":
                ok = present and value == arg
            elif op == "$ne":
                ok = not (present and value == arg)
            elif op in ("$gt", "$gte", "$lt", "$lte"):
                c = compare(value, arg) if present else None
                ok = c is not None and {"$gt": c > 0, "$gte": c >= 0, "$lt": c < 0, "$lte": c <= 0}[op]
            elif op == "$exists":
                ok = present == bool(arg)
            elif op == "$in":
                ok = present and value in arg
            elif op == "$nin":
                ok = not (present and value in arg)
            elif op == "$not":
                ok = not value_matches(present, value, arg)
            elif op == "$regex":
                ok = present and isinstance(value, str) and re.search(arg, value) is not None
            else:
                raise ValueError("unknown operator: " + op)
            if not ok:
                return False
        return True
    return present and value == cond


def matches(doc, flt):
    for key, cond in (flt or {}).items():
        if key == "$and":
            if not all(matches(doc, f) for f in cond):
                return False
            continue
        present, value = lookup(doc, key)
        if not value_matches(present, value, cond):
            return False
    return True


def sort_docs(docs, spec):
    for key, direction in reversed(list((spec or {}).items())):
        docs.sort(key=lambda d: (lookup(d, key)[0], str(type(lookup(d, key)[1])), lookup(d, key)[1]),
                  reverse=direction < 0)
    return docs


def project(doc, spec):
    if not spec:
        return doc
    include = [k for k, v in spec.items() if v and k != "_id"]
    if include:
        out = OrderedDict()
        if spec.get("_id", 1) and "_id" in doc:
            out["_id"] = doc["_id"]
        for k in include:
            if k in doc:
                out[k] = doc[k]
        return out
    return OrderedDict((k, v) for k, v in doc.items() if spec.get(k, 1))


# ---- SCRAM-SHA-256 -------------------------------------------------------------------

def scram_fields(text):
    return dict(part.split("=", 1) for part in text.split(",") if "=" in part)


class Scram:
    def __init__(self, users):
        self.users = users
        self.conversations = {}
        self.lock = threading.Lock()

    def start(self, payload):
        text = bytes(payload).decode()
        bare = text.split(",", 2)[2]
        fields = scram_fields(bare)
        user = fields["n"].replace("=2C", ",").replace("=3D", "=")
        salt = hashlib.sha256(("salt:" + user).encode()).digest()[:28]
        nonce = fields["r"] + base64.b64encode(os.urandom(18)).decode()
        first = "r=%s,s=%s,i=%d" % (nonce, base64.b64encode(salt).decode(), ITERATIONS)
        with self.lock:
            cid = len(self.conversations) + 1
            self.conversations[cid] = {"user": user, "bare": bare, "first": first, "salt": salt, "nonce": nonce}
        return cid, first

    def finish(self, cid, payload):
        with self.lock:
            conv = self.conversations.get(cid)
        if conv is None or conv["user"] not in self.users:
            return None
        text = bytes(payload).decode()
        without_proof, proof = text.rsplit(",p=", 1)
        if scram_fields(without_proof).get("r") != conv["nonce"]:
            return None
        salted = hashlib.pbkdf2_hmac("sha256", self.users[conv["user"]].encode(), conv["salt"], ITERATIONS)
        client_key = hmac.new(salted, b"Client Key", hashlib.sha256).digest()
        stored_key = hashlib.sha256(client_key).digest()
        auth_message = ",".join([conv["bare"], conv["first"], without_proof]).encode()
        signature = hmac.new(stored_key, auth_message, hashlib.sha256).digest()
        given = base64.b64decode(proof)
        recovered = bytes(a ^ b for a, b in zip(given, signature))
        if len(given) != 32 or hashlib.sha256(recovered).digest() != stored_key:
            return None
        server_key = hmac.new(salted, b"Server Key", hashlib.sha256).digest()
        return "v=" + base64.b64encode(hmac.new(server_key, auth_message, hashlib.sha256).digest()).decode()


# ---- the server ----------------------------------------------------------------------

class Standin:
    def __init__(self, users):
        self.store = Store()
        self.scram = Scram(users)
        self.users = users
        self.requests = []
        self.failures = {}
        self.replies = {}
        # A running find on a collection and an idle command, as a server's
        # $currentOp shows them.
        self.operations = [
            OrderedDict([("type", "op"), ("opid", 1), ("active", True), ("op", "query"), ("ns", "zevrindb_test.users"),
                         ("client", "127.0.0.1:50000"), ("secs_running", Int64(3)),
                         ("command", OrderedDict([("find", "users"), ("filter", {"age": {"$gt": 30}})])),
                         ("effectiveUsers", [OrderedDict([("user", "zevrin"), ("db", "admin")])])]),
            OrderedDict([("type", "op"), ("opid", 2), ("active", False), ("op", "command"), ("ns", "zevrindb_test.$cmd"),
                         ("desc", "conn12"), ("command", {})])]
        self.lock = threading.Lock()

    def record(self, db, doc):
        entry = OrderedDict((k, v) for k, v in doc.items() if k not in ("$db", "lsid", "$clusterTime", "$readPreference"))
        if "saslStart" in entry or "saslContinue" in entry:
            entry.pop("payload", None)
        with self.lock:
            self.requests.append({"db": db, "command": next(iter(doc), ""), "body": entry})

    def handle(self, request):
        doc = request.doc
        name = request.command_name or ""
        db = request.namespace or "admin"
        if "." in db and not isinstance(request, mockupdb.OpMsg):
            db = db.split(".", 1)[0]
        self.record(db, doc)
        with self.lock:
            failure = self.failures.get(name.lower())
        with self.lock:
            scripted = self.replies.get(name.lower())
        if scripted is not None:
            document, raw = scripted
            if not raw:
                return request.replies(OrderedDict(document))
            # Past mockupdb's default "ok": the reply exactly as scripted.
            reply = mockupdb.OpMsgReply(OrderedDict(document)) if isinstance(request, mockupdb.OpMsg) \
                else mockupdb.OpReply(OrderedDict(document))
            mockupdb.Request._replies(request, reply)
            return True
        if failure:
            mode = failure.get("mode")
            if mode == "silence":
                return True
            if mode == "hangup":
                return request.hangup()
            return request.replies(OrderedDict([("ok", 0), ("errmsg", failure["errmsg"]),
                                                ("code", failure["code"]), ("codeName", "StandinFailure")]))
        try:
            reply = self.dispatch(name, db, doc)
        except ValueError as error:
            reply = OrderedDict([("ok", 0), ("errmsg", str(error)), ("code", 2), ("codeName", "BadValue")])
        return request.replies(reply)

    def dispatch(self, name, db, doc):
        lower = name.lower()
        st = self.store
        if lower in ("hello", "ismaster"):
            reply = OrderedDict([
                ("helloOk", True), ("ismaster", True), ("isWritablePrimary", True),
                ("maxBsonObjectSize", 16777216), ("maxMessageSizeBytes", 48000000),
                ("maxWriteBatchSize", 100000), ("localTime", datetime.datetime.now(datetime.timezone.utc)),
                ("logicalSessionTimeoutMinutes", 30), ("connectionId", 1),
                ("minWireVersion", 0), ("maxWireVersion", 13), ("readOnly", False)])
            mechs = doc.get("saslSupportedMechs")
            if mechs and mechs.split(".", 1)[1] in self.users:
                reply["saslSupportedMechs"] = ["SCRAM-SHA-256"]
            return reply
        if lower == "saslstart":
            if doc.get("mechanism") != "SCRAM-SHA-256":
                return self.auth_failed()
            cid, first = self.scram.start(doc["payload"])
            return OrderedDict([("conversationId", cid), ("done", False),
                                ("payload", bson.Binary(first.encode()))])
        if lower == "saslcontinue":
            payload = bytes(doc["payload"])
            if not payload:
                return OrderedDict([("conversationId", doc["conversationId"]), ("done", True),
                                    ("payload", bson.Binary(b""))])
            final = self.scram.finish(doc["conversationId"], payload)
            if final is None:
                return self.auth_failed()
            return OrderedDict([("conversationId", doc["conversationId"]), ("done", False),
                                ("payload", bson.Binary(final.encode()))])
        if lower == "ping" or lower == "endsessions":
            return {}
        if lower == "buildinfo":
            return OrderedDict([("version", "6.0.0-standin"), ("versionArray", [6, 0, 0, 0])])
        if lower == "serverstatus":
            return OrderedDict([
                ("version", "6.0.0-standin"), ("uptime", 3600.5),
                ("connections", OrderedDict([("current", 4), ("available", 96), ("active", 1)])),
                ("globalLock", OrderedDict([("currentQueue", OrderedDict([("total", 0)]))])),
                ("storageEngine", OrderedDict([("name", "wiredTiger")])),
                ("mem", OrderedDict([("resident", 120), ("virtual", 1500)])),
                ("opcounters", OrderedDict([("insert", Int64(10)), ("query", Int64(250)), ("update", Int64(3)),
                                            ("delete", Int64(1)), ("command", Int64(900))]))])
        if lower == "getparameter":
            return OrderedDict([("maxIncomingConnections", 100)])
        if lower == "killop":
            return OrderedDict([("info", "attempting to kill op")])
        with st.lock:
            return self.data_command(lower, db, doc)

    @staticmethod
    def auth_failed():
        return OrderedDict([("ok", 0), ("errmsg", "Authentication failed."), ("code", 18),
                            ("codeName", "AuthenticationFailed")])

    def data_command(self, lower, db, doc):
        st = self.store
        coll_name = doc.get(next(iter(doc)))
        ns = "%s.%s" % (db, coll_name)
        if lower == "listdatabases":
            names = sorted(set(SYSTEM_DATABASES) | set(st.dbs))
            return OrderedDict([("databases", [OrderedDict([("name", n), ("sizeOnDisk", 8192), ("empty", False)])
                                               for n in names]), ("totalSize", 8192 * len(names))])
        if lower == "listcollections":
            batch = [OrderedDict([("name", n), ("type", "collection"), ("options", {})])
                     for n in st.dbs.get(db, {})]
            return {"cursor": OrderedDict([("id", Int64(0)), ("ns", db + ".$cmd.listCollections"),
                                           ("firstBatch", batch)])}
        if lower == "listindexes":
            coll = st.collection(db, coll_name, create=False)
            if coll is None:
                return OrderedDict([("ok", 0), ("errmsg", "ns does not exist: " + ns), ("code", 26),
                                    ("codeName", "NamespaceNotFound")])
            cid, first = st.open_cursor(ns, list(coll["indexes"]), DEFAULT_BATCH)
            return {"cursor": OrderedDict([("id", cid), ("ns", ns), ("firstBatch", first)])}
        if lower == "find":
            coll = st.collection(db, coll_name, create=False)
            docs = [d for d in (coll["docs"] if coll else []) if matches(d, doc.get("filter"))]
            sort_docs(docs, doc.get("sort"))
            docs = docs[int(doc.get("skip", 0)):]
            limit = int(doc.get("limit", 0))
            if limit:
                docs = docs[:abs(limit)]
            docs = [project(d, doc.get("projection")) for d in docs]
            batch = int(doc.get("batchSize", DEFAULT_BATCH)) or DEFAULT_BATCH
            if doc.get("singleBatch"):
                batch = len(docs) or 1
            cid, first = st.open_cursor(ns, docs, batch)
            return {"cursor": OrderedDict([("firstBatch", first), ("id", cid), ("ns", ns)])}
        if lower == "getmore":
            cursor_id = int(doc["getMore"])
            entry = st.cursors.pop(cursor_id, None)
            if entry is None:
                return OrderedDict([("ok", 0), ("errmsg", "cursor id %d not found" % cursor_id), ("code", 43),
                                    ("codeName", "CursorNotFound")])
            cns, rest = entry
            batch = int(doc.get("batchSize", DEFAULT_BATCH)) or DEFAULT_BATCH
            part, rest = rest[:batch], rest[batch:]
            cid = Int64(0)
            if rest:
                st.cursors[cursor_id] = (cns, rest)
                cid = Int64(cursor_id)
            return {"cursor": OrderedDict([("nextBatch", part), ("id", cid), ("ns", cns)])}
        if lower == "killcursors":
            for c in doc.get("cursors", []):
                st.cursors.pop(int(c), None)
            return {"cursorsKilled": doc.get("cursors", [])}
        if lower == "aggregate":
            coll = st.collection(db, coll_name, create=False) if isinstance(coll_name, str) else None
            docs = list(coll["docs"]) if coll else []
            if doc.get("explain") is True:
                return OrderedDict([("explainVersion", "1"), ("queryPlanner", OrderedDict([
                    ("namespace", ns), ("winningPlan", OrderedDict([("stage", "COLLSCAN")]))]))])
            for stage in doc.get("pipeline", []):
                (op, arg), = stage.items()
                if op == "$match":
                    docs = [d for d in docs if matches(d, arg)]
                elif op == "$skip":
                    docs = docs[int(arg):]
                elif op == "$limit":
                    docs = docs[:int(arg)]
                elif op == "$sort":
                    sort_docs(docs, arg)
                elif op == "$project":
                    docs = [project(d, arg) for d in docs]
                elif op == "$currentOp":
                    if db != "admin" or coll_name != 1:
                        raise ValueError("$currentOp must be run against the 'admin' database with {aggregate: 1}")
                    with self.lock:
                        docs = [OrderedDict(op) for op in self.operations]
                elif op == "$group":
                    out = OrderedDict([("_id", arg.get("_id"))])
                    for field, acc in arg.items():
                        if field != "_id":
                            out[field] = len(docs) if acc == {"$sum": 1} else None
                    docs = [out] if docs else []
                else:
                    raise ValueError("unsupported pipeline stage: " + op)
            cid, first = st.open_cursor(ns, docs, int(doc.get("cursor", {}).get("batchSize", DEFAULT_BATCH)) or DEFAULT_BATCH)
            return {"cursor": OrderedDict([("firstBatch", first), ("id", cid), ("ns", ns)])}
        if lower == "count":
            coll = st.collection(db, coll_name, create=False)
            docs = [d for d in (coll["docs"] if coll else []) if matches(d, doc.get("query"))]
            return {"n": len(docs)}
        if lower == "distinct":
            coll = st.collection(db, coll_name, create=False)
            values = []
            for d in (coll["docs"] if coll else []):
                present, v = lookup(d, doc["key"])
                if present and matches(d, doc.get("query")) and v not in values:
                    values.append(v)
            return {"values": values}
        if lower == "insert":
            coll = st.collection(db, coll_name)
            for d in doc.get("documents", []):
                if "_id" not in d:
                    d = OrderedDict([("_id", ObjectId())] + list(d.items()))
                coll["docs"].append(d)
            return {"n": len(doc.get("documents", []))}
        if lower == "update":
            coll = st.collection(db, coll_name)
            n = modified = 0
            for u in doc.get("updates", []):
                for d in coll["docs"]:
                    if not matches(d, u.get("q")):
                        continue
                    n += 1
                    change = u.get("u", {})
                    if all(k.startswith("$") for k in change):
                        for k, v in change.get("$set", {}).items():
                            d[k] = v
                    else:
                        keep = d.get("_id")
                        d.clear()
                        d["_id"] = keep
                        d.update(change)
                    modified += 1
                    if not u.get("multi"):
                        break
            return OrderedDict([("n", n), ("nModified", modified)])
        if lower == "delete":
            coll = st.collection(db, coll_name)
            n = 0
            for spec in doc.get("deletes", []):
                keep = []
                for d in coll["docs"]:
                    if matches(d, spec.get("q")) and not (spec.get("limit") == 1 and n >= 1):
                        n += 1
                    else:
                        keep.append(d)
                coll["docs"] = keep
            return {"n": n}
        if lower == "drop":
            if st.dbs.get(db, {}).pop(coll_name, None) is None:
                return OrderedDict([("ok", 0), ("errmsg", "ns not found"), ("code", 26),
                                    ("codeName", "NamespaceNotFound")])
            return {"ns": ns}
        if lower == "dropdatabase":
            st.dbs.pop(db, None)
            return {"dropped": db}
        if lower == "createindexes":
            coll = st.collection(db, coll_name)
            for spec in doc.get("indexes", []):
                coll["indexes"].append(OrderedDict([("v", 2)] + list(spec.items())))
            return OrderedDict([("createdCollectionAutomatically", False), ("numIndexesBefore", 1),
                                ("numIndexesAfter", len(coll["indexes"]))])
        if lower == "dropindexes":
            coll = st.collection(db, coll_name)
            target = doc.get("index")
            coll["indexes"] = [i for i in coll["indexes"]
                               if i["name"] == "_id_" or (target != "*" and i["name"] != target)]
            return {"nIndexesWas": len(coll["indexes"])}
        return OrderedDict([("ok", 0), ("errmsg", "no such command: '%s'" % lower), ("code", 59),
                            ("codeName", "CommandNotFound")])

    def control(self, message):
        op = message.get("op")
        if op == "requests":
            with self.lock:
                return {"requests": json.loads(json_util.dumps(self.requests,
                                                               json_options=json_util.RELAXED_JSON_OPTIONS))}
        if op == "clear":
            with self.lock:
                self.requests = []
            return {"ok": True}
        if op == "fail":
            with self.lock:
                self.failures[message["command"].lower()] = message
            return {"ok": True}
        if op == "currentop":
            items = json_util.loads(message["operations"], json_options=json_util.CANONICAL_JSON_OPTIONS)
            with self.lock:
                self.operations = list(items)
            return {"ok": True}
        if op == "reply":
            document = json_util.loads(message["reply"], json_options=json_util.CANONICAL_JSON_OPTIONS)
            with self.lock:
                self.replies[message["command"].lower()] = (document, bool(message.get("raw")))
            return {"ok": True}
        if op == "unreply":
            with self.lock:
                self.replies = {}
            return {"ok": True}
        if op == "heal":
            with self.lock:
                self.failures = {}
            return {"ok": True}
        if op in ("seed", "indexes"):
            field, part = ("documents", "docs") if op == "seed" else ("indexes", "indexes")
            items = json_util.loads(message[field], json_options=json_util.CANONICAL_JSON_OPTIONS)
            with self.store.lock:
                coll = self.store.collection(message["db"], message["collection"])
                coll[part].extend(OrderedDict(i) for i in items)
            return {"ok": True}
        raise ValueError("unknown control op: %r" % op)


def serve_control(listener, standin):
    def one(conn):
        with conn:
            data = b""
            while not data.endswith(b"\n"):
                chunk = conn.recv(65536)
                if not chunk:
                    return
                data += chunk
            try:
                answer = standin.control(json.loads(data))
            except Exception as error:  # the test reads the reason
                answer = {"error": repr(error)}
            conn.sendall(json.dumps(answer).encode() + b"\n")

    while True:
        conn, _ = listener.accept()
        threading.Thread(target=one, args=(conn,), daemon=True).start()


def serve_tls(listener, context, plain_port):
    def pump(src, dst):
        try:
            while True:
                data = src.recv(65536)
                if not data:
                    break
                dst.sendall(data)
        except OSError:
            pass
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def one(raw):
        try:
            conn = context.wrap_socket(raw, server_side=True)
        except (ssl.SSLError, OSError):
            raw.close()
            return
        upstream = socket.create_connection(("127.0.0.1", plain_port))
        threading.Thread(target=pump, args=(conn, upstream), daemon=True).start()
        pump(upstream, conn)

    while True:
        raw, _ = listener.accept()
        threading.Thread(target=one, args=(raw,), daemon=True).start()


def listen():
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen(64)
    return s


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--user", action="append", default=[], help="name:password, repeatable")
    parser.add_argument("--tls-dir", help="makes a CA and a server certificate there and opens a TLS front")
    args = parser.parse_args()
    users = dict(u.split(":", 1) for u in args.user)
    standin = Standin(users)

    server = mockupdb.MockupDB(port=0, request_timeout=int(1e6))
    server._address = ("127.0.0.1", 0)
    server.autoresponds(standin.handle)
    port = server.run()
    print("PORT %d" % port, flush=True)

    control = listen()
    threading.Thread(target=serve_control, args=(control, standin), daemon=True).start()
    print("CONTROL %d" % control.getsockname()[1], flush=True)

    if args.tls_dir:
        # The SQL Server peer's test CA and server certificate serve here too.
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../tds/tests/peer"))
        from tds_peer import make_certificates
        paths = make_certificates("127.0.0.1", args.tls_dir)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(paths["server.pem"], paths["server.key"])
        front = listen()
        threading.Thread(target=serve_tls, args=(front, context, port), daemon=True).start()
        print("TLS %d" % front.getsockname()[1], flush=True)
        print("CA %s" % paths["ca.pem"], flush=True)

    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
