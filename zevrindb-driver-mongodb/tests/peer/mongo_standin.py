#!/usr/bin/python3
"""A MongoDB stand-in for the driver's tests.

Speaks the MongoDB wire protocol through mockupdb (OP_QUERY and OP_MSG with
document sequences) and answers from an in-memory store. Written from the
published MongoDB command and SCRAM (RFC 5802/7677) documents, not from the
C++ client it tests. It is not a database: it proves what a client sends and
how it reads the answers.

With --user, access control is on, as with `mongod --auth`: the users live in
"admin", sign in with SCRAM-SHA-1 or SCRAM-SHA-256 (--mechanism keeps only
the credentials of the mechanisms named, as for users created with
`mechanisms: [...]`), and a connection that has not signed in may run only
what a server allows before sign-in. Without users it runs open, as a server
started without --auth.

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
import copy
import datetime
import functools
import hashlib
import hmac
import json
import os
import re
import socket
import ssl
import sys
import threading
import weakref
from collections import OrderedDict

import bson
from bson import json_util
from bson.decimal128 import Decimal128
from bson.int64 import Int64
from bson.max_key import MaxKey
from bson.min_key import MinKey
from bson.objectid import ObjectId
from bson.timestamp import Timestamp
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


# ---- values in BSON order, matching, sorting, projection ----------------------------

class StandinError(Exception):
    """A command refused with a server's code, code name and message."""

    def __init__(self, code, code_name, message):
        super().__init__(message)
        self.code = code
        self.code_name = code_name

    def reply(self):
        return OrderedDict([("ok", 0), ("errmsg", str(self)), ("code", self.code), ("codeName", self.code_name)]
                           + getattr(self, "extra", []))


MISSING = object()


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


def is_number(value):
    return isinstance(value, (int, float, Int64, Decimal128)) and not isinstance(value, bool)


def type_rank(value):
    """The server's comparison order of BSON types."""
    if value is MISSING or value is None:
        return 1
    if isinstance(value, MinKey):
        return 0
    if isinstance(value, MaxKey):
        return 12
    if is_number(value):
        return 2
    if isinstance(value, str):
        return 3
    if isinstance(value, dict):
        return 4
    if isinstance(value, list):
        return 5
    if isinstance(value, (bytes, bson.Binary)):
        return 6
    if isinstance(value, ObjectId):
        return 7
    if isinstance(value, bool):
        return 8
    if isinstance(value, datetime.datetime):
        return 9
    if isinstance(value, Timestamp):
        return 10
    return 11


def order(a, b):
    """-1, 0 or 1 as a server orders the two values (MISSING as null)."""
    ra, rb = type_rank(a), type_rank(b)
    if ra != rb:
        return -1 if ra < rb else 1
    if ra in (0, 1, 12):
        return 0
    if ra == 2:
        a = a.to_decimal() if isinstance(a, Decimal128) else a
        b = b.to_decimal() if isinstance(b, Decimal128) else b
        a, b = (float(a), float(b)) if isinstance(a, float) or isinstance(b, float) else (a, b)
    elif ra == 4:
        ia, ib = list(a.items()), list(b.items())
        for (ka, va), (kb, vb) in zip(ia, ib):
            c = order(va, vb) or ((ka > kb) - (ka < kb))
            if c:
                return c
        return (len(ia) > len(ib)) - (len(ia) < len(ib))
    elif ra == 5:
        for va, vb in zip(a, b):
            c = order(va, vb)
            if c:
                return c
        return (len(a) > len(b)) - (len(a) < len(b))
    elif ra == 6:
        a, b = bytes(a), bytes(b)
    elif ra == 7:
        a, b = a.binary, b.binary
    elif ra == 10:
        a, b = (a.time, a.inc), (b.time, b.inc)
    elif ra == 11:
        a, b = str(a), str(b)
    return (a > b) - (a < b)


def same(a, b):
    return order(a, b) == 0


def value_matches(present, value, cond):
    if isinstance(cond, dict) and cond and all(k.startswith("$") for k in cond):
        for op, arg in cond.items():
            if op == "$eq":
                ok = present and same(value, arg)
            elif op == "$ne":
                ok = not (present and same(value, arg))
            elif op in ("$gt", "$gte", "$lt", "$lte"):
                # Comparisons hold only within one type class, as on a server.
                c = order(value, arg) if present and type_rank(value) == type_rank(arg) else None
                ok = c is not None and {"$gt": c > 0, "$gte": c >= 0, "$lt": c < 0, "$lte": c <= 0}[op]
            elif op == "$exists":
                ok = present == bool(arg)
            elif op == "$in":
                ok = present and any(same(value, a) for a in arg)
            elif op == "$nin":
                ok = not (present and any(same(value, a) for a in arg))
            elif op == "$not":
                ok = not value_matches(present, value, arg)
            elif op == "$regex":
                ok = present and isinstance(value, str) and re.search(arg, value) is not None
            else:
                raise StandinError(2, "BadValue", "unknown operator: " + op)
            if not ok:
                return False
        return True
    if isinstance(value, list) and not isinstance(cond, list) and any(same(v, cond) for v in value):
        return True
    return present and same(value, cond) if cond is not None else (not present or value is None)


def matches(doc, flt):
    for key, cond in (flt or {}).items():
        if key == "$and":
            if not all(matches(doc, f) for f in cond):
                return False
            continue
        if key == "$or":
            if not any(matches(doc, f) for f in cond):
                return False
            continue
        present, value = lookup(doc, key)
        if not value_matches(present, value, cond):
            return False
    return True


def sort_docs(docs, spec):
    for key, direction in reversed(list((spec or {}).items())):
        docs.sort(key=functools.cmp_to_key(
            lambda x, y: order(lookup(x, key)[1] if lookup(x, key)[0] else MISSING,
                               lookup(y, key)[1] if lookup(y, key)[0] else MISSING)),
            reverse=direction < 0)
    return docs


def set_path(doc, path, value):
    parts = path.split(".")
    for part in parts[:-1]:
        doc = doc.setdefault(part, OrderedDict())
    doc[parts[-1]] = value


def unset_path(doc, path):
    parts = path.split(".")
    for part in parts[:-1]:
        doc = doc.get(part) if isinstance(doc, dict) else None
    if isinstance(doc, dict):
        doc.pop(parts[-1], None)


def evaluate(doc, expression):
    """An aggregation expression: a "$field" path, {$literal: v}, or a constant."""
    if isinstance(expression, str) and expression.startswith("$"):
        present, value = lookup(doc, expression[1:])
        return value if present else MISSING
    if isinstance(expression, dict) and len(expression) == 1 and "$literal" in expression:
        return expression["$literal"]
    if isinstance(expression, dict):
        out = OrderedDict()
        for k, v in expression.items():
            if k.startswith("$"):
                raise StandinError(168, "InvalidPipelineOperator", "Unrecognized expression '%s'" % k)
            value = evaluate(doc, v)
            if value is not MISSING:
                out[k] = value
        return out
    return expression


def project(doc, spec):
    """find's projection and the $project stage: inclusion, exclusion and computed fields."""
    if not spec:
        return doc
    flags = {k: v for k, v in spec.items() if k != "_id" and (isinstance(v, bool) or is_number(v))}
    computed = {k: v for k, v in spec.items() if k not in flags and k != "_id"}
    including = any(bool(v) for v in flags.values()) or bool(computed)
    excluding = any(not bool(v) for v in flags.values())
    if not flags and not computed:
        including = bool(spec["_id"]) if isinstance(spec["_id"], bool) or is_number(spec["_id"]) else True
    if including and excluding:
        field = next(k for k, v in flags.items() if not bool(v))
        raise StandinError(31254, "Location31254",
                           "Invalid $project :: caused by :: Cannot do exclusion on field %s in inclusion projection"
                           % field)
    if not including:
        out = copy.deepcopy(doc)
        for k in [k for k, v in spec.items() if not bool(v) and (isinstance(v, bool) or is_number(v))]:
            unset_path(out, k)
        return out
    out = OrderedDict()
    id_spec = spec.get("_id", 1)
    if "_id" in doc and (isinstance(id_spec, bool) or is_number(id_spec)) and id_spec:
        out["_id"] = doc["_id"]
    elif "_id" in spec and not (isinstance(id_spec, bool) or is_number(id_spec)):
        computed = OrderedDict([("_id", id_spec)] + list(computed.items()))
    for k, v in spec.items():
        if k in flags and v:
            present, value = lookup(doc, k)
            if present:
                set_path(out, k, value)
        elif k in computed:
            value = evaluate(doc, computed[k])
            if value is not MISSING:
                set_path(out, k, value)
    return out


# ---- aggregation -------------------------------------------------------------------

def add_numbers(total, value):
    if isinstance(total, float) or isinstance(value, float):
        return float(total) + float(value)
    result = int(total) + int(value)
    if -2 ** 31 <= result < 2 ** 31 and not isinstance(total, Int64) and not isinstance(value, Int64):
        return result
    return Int64(result)


class Accumulator:
    def __init__(self, op, expression):
        if op not in ("$sum", "$avg", "$min", "$max"):
            raise StandinError(15952, "Location15952", "unknown group operator '%s'" % op)
        self.op, self.expression = op, expression
        self.total, self.count, self.best = 0, 0, MISSING

    def add(self, doc):
        value = evaluate(doc, self.expression)
        if self.op in ("$sum", "$avg"):
            # Values that are not numbers are left out of sums and averages.
            if is_number(value) and not isinstance(value, Decimal128):
                self.total = add_numbers(self.total, value)
                self.count += 1
        elif value is not MISSING and value is not None:
            if self.best is MISSING or (order(value, self.best) < 0) == (self.op == "$min") and not same(value, self.best):
                self.best = value

    def result(self):
        if self.op == "$sum":
            return self.total
        if self.op == "$avg":
            return float(self.total) / self.count if self.count else None
        return None if self.best is MISSING else self.best


def group(docs, spec):
    if "_id" not in spec:
        raise StandinError(15955, "Location15955", "a group specification must include an _id")
    fields = []
    for name, acc in spec.items():
        if name == "_id":
            continue
        if not isinstance(acc, dict) or len(acc) != 1:
            raise StandinError(40234, "Location40234",
                               "The field '%s' must be an accumulator object" % name)
        (op, expression), = acc.items()
        fields.append((name, op, expression))
    groups = []
    for doc in docs:
        key = evaluate(doc, spec["_id"])
        key = None if key is MISSING else key
        for entry in groups:
            if same(entry[0], key):
                break
        else:
            entry = (key, [Accumulator(op, expression) for _, op, expression in fields])
            groups.append(entry)
        for acc in entry[1]:
            acc.add(doc)
    if not groups and not docs:
        # Still refuses unknown operators on an empty input.
        for _, op, expression in fields:
            Accumulator(op, expression)
    return [OrderedDict([("_id", key)] + [(name, acc.result()) for (name, _, _), acc in zip(fields, accs)])
            for key, accs in groups]


def unwind(docs, spec):
    if isinstance(spec, str):
        spec = {"path": spec}
    path = spec.get("path")
    if not isinstance(path, str) or not path.startswith("$"):
        raise StandinError(28818, "Location28818",
                           "path option to $unwind stage should be prefixed with a '$': %s" % path)
    path = path[1:]
    index_field = spec.get("includeArrayIndex")
    keep_empty = bool(spec.get("preserveNullAndEmptyArrays", False))
    out = []
    for doc in docs:
        present, value = lookup(doc, path)
        if isinstance(value, list) and value:
            for i, item in enumerate(value):
                copy_doc = copy.deepcopy(doc)
                set_path(copy_doc, path, item)
                if index_field:
                    set_path(copy_doc, index_field, Int64(i))
                out.append(copy_doc)
        elif present and value is not None and not isinstance(value, list):
            copy_doc = copy.deepcopy(doc)
            if index_field:
                set_path(copy_doc, index_field, None)
            out.append(copy_doc)
        elif keep_empty:
            copy_doc = copy.deepcopy(doc)
            if isinstance(value, list):
                unset_path(copy_doc, path)
            if index_field:
                set_path(copy_doc, index_field, None)
            out.append(copy_doc)
    return out


def count_stage(docs, name):
    if not isinstance(name, str) or not name:
        raise StandinError(40156, "Location40156", "the count field must be a non-empty string")
    if name.startswith("$"):
        raise StandinError(40158, "Location40158", "the count field cannot be a $-prefixed path")
    if "." in name:
        raise StandinError(40160, "Location40160", "the count field cannot contain '.'")
    return [OrderedDict([(name, len(docs))])] if docs else []


def whole_number(value, stage):
    if isinstance(value, float) and value.is_integer():
        value = int(value)
    if not is_number(value) or isinstance(value, (float, Decimal128)):
        if stage == "$limit":
            raise StandinError(15957, "Location15957", "the limit must be specified as a number")
        raise StandinError(15972, "Location15972", "Argument to $skip must be a number")
    return int(value)


# ---- SCRAM-SHA-1 and SCRAM-SHA-256 -----------------------------------------------------

def scram_fields(text):
    return dict(part.split("=", 1) for part in text.split(",") if "=" in part)


# name: (digest, salt length, iterations), the lengths and counts a server uses by default
MECHANISMS = {
    "SCRAM-SHA-1": ("sha1", 16, 10000),
    "SCRAM-SHA-256": ("sha256", 28, 15000),
}


class Scram:
    """One sign-in conversation of one connection, in the server's role."""

    def __init__(self, users, mechanism, payload):
        self.users = users
        self.digest, salt_length, self.iterations = MECHANISMS[mechanism]
        text = bytes(payload).decode("utf-8", "replace")
        header, _, bare = text.partition(",")
        _, _, bare = bare.partition(",")
        if header not in ("n", "y") or not bare.startswith("n="):
            raise AuthError()
        fields = scram_fields(bare)
        self.user = fields.get("n", "").replace("=2C", ",").replace("=3D", "=")
        self.bare = bare
        self.salt = hashlib.new(self.digest, ("salt:%s:%s" % (mechanism, self.user)).encode()).digest()[:salt_length]
        self.nonce = fields.get("r", "") + base64.b64encode(os.urandom(18)).decode()
        self.first = "r=%s,s=%s,i=%d" % (self.nonce, base64.b64encode(self.salt).decode(), self.iterations)
        self.mechanism = mechanism
        self.proved = False

    def _hmac(self, key, text):
        return hmac.new(key, text, self.digest).digest()

    def finish(self, payload):
        """The server's final message, or AuthError."""
        if self.user not in self.users:
            raise AuthError()
        text = bytes(payload).decode("utf-8", "replace")
        without_proof, sep, proof = text.rpartition(",p=")
        if not sep or scram_fields(without_proof).get("r") != self.nonce:
            raise AuthError()
        password = self.users[self.user]
        if self.mechanism == "SCRAM-SHA-1":
            # MongoDB's SCRAM-SHA-1 salts the legacy digest of the password, not the password.
            password = hashlib.md5(("%s:mongo:%s" % (self.user, password)).encode()).hexdigest()
        salted = hashlib.pbkdf2_hmac(self.digest, password.encode(), self.salt, self.iterations)
        client_key = self._hmac(salted, b"Client Key")
        stored_key = hashlib.new(self.digest, client_key).digest()
        auth_message = ",".join([self.bare, self.first, without_proof]).encode()
        signature = self._hmac(stored_key, auth_message)
        try:
            given = base64.b64decode(proof, validate=True)
        except ValueError:
            raise AuthError()
        recovered = bytes(a ^ b for a, b in zip(given, signature))
        if len(given) != len(signature) or hashlib.new(self.digest, recovered).digest() != stored_key:
            raise AuthError()
        self.proved = True
        server_key = self._hmac(salted, b"Server Key")
        return "v=" + base64.b64encode(self._hmac(server_key, auth_message)).decode()


class AuthError(Exception):
    pass


# ---- writes: updates, unique keys, write errors ----------------------------------------

def key_text(value):
    """A value in the notation of a server's duplicate-key messages."""
    if isinstance(value, dict):
        return "{ %s }" % ", ".join("%s: %s" % (k, key_text(v)) for k, v in value.items()) if value else "{}"
    if isinstance(value, list):
        return "[ %s ]" % ", ".join(key_text(v) for v in value) if value else "[]"
    if value is None:
        return "null"
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, str):
        return json.dumps(value, ensure_ascii=False)
    if isinstance(value, ObjectId):
        return "ObjectId('%s')" % value
    if isinstance(value, datetime.datetime):
        when = value if value.tzinfo else value.replace(tzinfo=datetime.timezone.utc)
        return "new Date(%d)" % round(when.timestamp() * 1000)
    return str(value)


def index_key(index, doc):
    key = OrderedDict()
    for field in index["key"]:
        present, value = lookup(doc, field)
        key[field] = value if present else None
    return key


def duplicate_key(ns, index, key):
    error = StandinError(11000, "DuplicateKey", "E11000 duplicate key error collection: %s index: %s dup key: %s"
                         % (ns, index["name"], key_text(key)))
    error.extra = [("keyPattern", OrderedDict(index["key"])), ("keyValue", key)]
    return error


def unique_conflict(coll, ns, doc, skip=None):
    """The duplicate-key error `doc` would raise in the collection (leaving out position `skip`), or None."""
    for index in coll["indexes"]:
        if index.get("name") != "_id_" and not index.get("unique"):
            continue
        key = index_key(index, doc)
        for position, other in enumerate(coll["docs"]):
            if position != skip and same(index_key(index, other), key):
                return duplicate_key(ns, index, key)
    return None


def write_error(position, error):
    return OrderedDict([("index", position), ("code", error.code)] + getattr(error, "extra", [])
                       + [("errmsg", str(error))])


def write_reply(counts, errors):
    reply = OrderedDict(counts)
    if errors:
        reply["writeErrors"] = errors
    return reply


def immutable_id():
    return StandinError(66, "ImmutableField",
                        "Performing an update on the path '_id' would modify the immutable field '_id'")


def apply_update(doc, change):
    """The document after one update statement's change, as a new document."""
    out = copy.deepcopy(doc)
    if not isinstance(change, dict):
        raise StandinError(9, "FailedToParse", "Update argument must be either an object or an array")
    if change and all(k.startswith("$") for k in change):
        for op, fields in change.items():
            if op not in ("$set", "$unset", "$inc"):
                raise StandinError(9, "FailedToParse", "Unknown modifier: %s. Expected a valid update modifier or "
                                                       "pipeline-style update specified as an array" % op)
            for path, value in fields.items():
                if path == "_id" and (op != "$set" or not same(value, doc.get("_id"))):
                    raise immutable_id()
                present, current = lookup(out, path)
                if op == "$set":
                    set_path(out, path, value)
                elif op == "$unset":
                    unset_path(out, path)
                else:
                    if not is_number(value) or (present and not is_number(current)):
                        raise StandinError(14, "TypeMismatch", "Cannot apply $inc to a value of non-numeric type")
                    set_path(out, path, add_numbers(current if present else 0, value))
        return out
    if "_id" in change and not same(change["_id"], doc.get("_id")):
        raise immutable_id()
    return OrderedDict([("_id", doc.get("_id"))] + [(k, v) for k, v in change.items() if k != "_id"])


# ---- the server ----------------------------------------------------------------------

# The names a server gives the codes that tests script (others are reported
# as a server reports its location codes).
CODE_NAMES = {
    1: "InternalError", 2: "BadValue", 6: "HostUnreachable", 7: "HostNotFound", 11: "UserNotFound",
    13: "Unauthorized", 18: "AuthenticationFailed", 26: "NamespaceNotFound", 43: "CursorNotFound",
    48: "NamespaceExists", 50: "MaxTimeMSExpired", 59: "CommandNotFound", 89: "NetworkTimeout",
    91: "ShutdownInProgress", 189: "PrimarySteppedDown", 262: "ExceededTimeLimit", 9001: "SocketException",
    10107: "NotWritablePrimary", 11000: "DuplicateKey", 11600: "InterruptedAtShutdown", 11601: "Interrupted",
    13435: "NotPrimaryNoSecondaryOk",
}

# Commands a server with access control answers before sign-in.
OPEN_COMMANDS = ("hello", "ismaster", "ping", "buildinfo", "saslstart", "saslcontinue", "endsessions")


class Connection:
    """What a server keeps per client connection: its sign-in state."""

    def __init__(self):
        self.user = None
        self.conversations = {}
        self.next_conversation = 0


class Standin:
    def __init__(self, users, mechanisms=tuple(MECHANISMS)):
        self.store = Store()
        self.users = users
        self.mechanisms = list(mechanisms)
        self.connections = weakref.WeakKeyDictionary()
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
            connection = self.connections.setdefault(request._client, Connection())
        if self.users and connection.user is None and name.lower() not in OPEN_COMMANDS:
            return request.replies(StandinError(13, "Unauthorized", "command %s requires authentication" % name).reply())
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
            code = failure["code"]
            return request.replies(StandinError(code, CODE_NAMES.get(code, "Location%d" % code), failure["errmsg"]).reply())
        try:
            reply = self.dispatch(name, db, doc, connection)
        except StandinError as error:
            reply = error.reply()
        return request.replies(reply)

    def dispatch(self, name, db, doc, connection):
        lower = name.lower()
        st = self.store
        if lower in ("hello", "ismaster"):
            reply = OrderedDict([
                ("helloOk", True), ("ismaster", True), ("isWritablePrimary", True),
                ("maxBsonObjectSize", 16777216), ("maxMessageSizeBytes", 48000000),
                ("maxWriteBatchSize", 100000), ("localTime", datetime.datetime.now(datetime.timezone.utc)),
                ("logicalSessionTimeoutMinutes", 30), ("connectionId", 1),
                ("minWireVersion", 0), ("maxWireVersion", 13), ("readOnly", False)])
            source, _, user = str(doc.get("saslSupportedMechs") or "").partition(".")
            if source == "admin" and user in self.users:
                reply["saslSupportedMechs"] = list(self.mechanisms)
            return reply
        if lower == "saslstart":
            return self.sasl_start(db, doc, connection)
        if lower == "saslcontinue":
            return self.sasl_continue(doc, connection)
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
        return StandinError(18, "AuthenticationFailed", "Authentication failed.")

    def sasl_start(self, db, doc, connection):
        mechanism = doc.get("mechanism")
        if mechanism not in MECHANISMS:
            raise StandinError(2, "BadValue", "Received authentication for mechanism %s which is unknown or not "
                                              "enabled" % mechanism)
        if mechanism not in self.mechanisms:
            raise StandinError(334, "MechanismUnavailable", "Unable to use %s based authentication for user without "
                                                            "any %s credentials registered" % (mechanism, mechanism))
        try:
            conversation = Scram(self.users if db == "admin" else {}, mechanism, doc.get("payload", b""))
        except AuthError:
            raise self.auth_failed()
        skip_empty = bool((doc.get("options") or {}).get("skipEmptyExchange"))
        with self.lock:
            connection.next_conversation += 1
            cid = connection.next_conversation
            connection.conversations[cid] = (conversation, skip_empty)
        return OrderedDict([("conversationId", cid), ("done", False),
                            ("payload", bson.Binary(conversation.first.encode()))])

    def sasl_continue(self, doc, connection):
        cid = doc.get("conversationId")
        with self.lock:
            conversation, skip_empty = connection.conversations.get(cid, (None, False))
        if conversation is None:
            raise StandinError(17, "ProtocolError", "No SASL session state found")
        payload = bytes(doc.get("payload", b""))
        if conversation.proved:
            if payload:
                raise self.auth_failed()
            return self.signed_in(connection, cid, conversation, b"")
        try:
            final = conversation.finish(payload).encode()
        except AuthError:
            with self.lock:
                connection.conversations.pop(cid, None)
            raise self.auth_failed()
        if skip_empty:
            return self.signed_in(connection, cid, conversation, final)
        return OrderedDict([("conversationId", cid), ("done", False), ("payload", bson.Binary(final))])

    def signed_in(self, connection, cid, conversation, payload):
        with self.lock:
            connection.conversations.pop(cid, None)
            connection.user = conversation.user
        return OrderedDict([("conversationId", cid), ("done", True), ("payload", bson.Binary(payload))])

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
                raise StandinError(26, "NamespaceNotFound", "ns does not exist: " + ns)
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
                raise StandinError(43, "CursorNotFound", "cursor id %d not found" % cursor_id)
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
            docs = self.pipeline(db, coll_name, docs, doc.get("pipeline", []))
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
                if present and matches(d, doc.get("query")) and not any(same(v, seen) for seen in values):
                    values.append(v)
            return {"values": values}
        if lower == "insert":
            coll = st.collection(db, coll_name)
            n, errors = 0, []
            for i, d in enumerate(doc.get("documents", [])):
                if "_id" not in d:
                    d = OrderedDict([("_id", ObjectId())] + list(d.items()))
                conflict = unique_conflict(coll, ns, d)
                if conflict:
                    errors.append(write_error(i, conflict))
                    if doc.get("ordered", True):
                        break
                    continue
                coll["docs"].append(d)
                n += 1
            return write_reply([("n", n)], errors)
        if lower == "update":
            coll = st.collection(db, coll_name)
            n = modified = 0
            errors = []
            for i, u in enumerate(doc.get("updates", [])):
                try:
                    for position, d in enumerate(coll["docs"]):
                        if not matches(d, u.get("q")):
                            continue
                        n += 1
                        changed = apply_update(d, u.get("u", {}))
                        conflict = unique_conflict(coll, ns, changed, skip=position)
                        if conflict:
                            raise conflict
                        if not same(changed, d):
                            coll["docs"][position] = changed
                            modified += 1
                        if not u.get("multi"):
                            break
                except StandinError as error:
                    errors.append(write_error(i, error))
                    if doc.get("ordered", True):
                        break
            return write_reply([("n", n), ("nModified", modified)], errors)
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
                raise StandinError(26, "NamespaceNotFound", "ns not found")
            return {"ns": ns}
        if lower == "dropdatabase":
            st.dbs.pop(db, None)
            return {"dropped": db}
        if lower == "createindexes":
            coll = st.collection(db, coll_name)
            before = len(coll["indexes"])
            for spec in doc.get("indexes", []):
                index = OrderedDict([("v", 2)] + list(spec.items()))
                if index.get("unique"):
                    # A unique index is refused while the documents already hold one key twice.
                    seen = []
                    for d in coll["docs"]:
                        key = index_key(index, d)
                        if any(same(key, k) for k in seen):
                            raise duplicate_key(ns, index, key)
                        seen.append(key)
                coll["indexes"].append(index)
            return OrderedDict([("createdCollectionAutomatically", False), ("numIndexesBefore", before),
                                ("numIndexesAfter", len(coll["indexes"]))])
        if lower == "dropindexes":
            coll = st.collection(db, coll_name)
            target = doc.get("index")
            coll["indexes"] = [i for i in coll["indexes"]
                               if i["name"] == "_id_" or (target != "*" and i["name"] != target)]
            return {"nIndexesWas": len(coll["indexes"])}
        raise StandinError(59, "CommandNotFound", "no such command: '%s'" % next(iter(doc), ""))

    def pipeline(self, db, coll_name, docs, stages):
        for stage in stages:
            if not isinstance(stage, dict) or len(stage) != 1:
                raise StandinError(40323, "Location40323",
                                   "A pipeline stage specification object must contain exactly one field.")
            (op, arg), = stage.items()
            if op == "$match":
                docs = [d for d in docs if matches(d, arg)]
            elif op == "$skip":
                skip = whole_number(arg, "$skip")
                if skip < 0:
                    raise StandinError(15956, "Location15956", "Argument to $skip cannot be negative")
                docs = docs[skip:]
            elif op == "$limit":
                limit = whole_number(arg, "$limit")
                if limit <= 0:
                    raise StandinError(15958, "Location15958", "the limit must be positive")
                docs = docs[:limit]
            elif op == "$sort":
                if not isinstance(arg, dict) or not arg:
                    raise StandinError(15976, "Location15976", "$sort stage must have at least one sort key")
                docs = sort_docs(list(docs), arg)
            elif op == "$project":
                if not isinstance(arg, dict) or not arg:
                    raise StandinError(51272, "Location51272", "projection specification must have at least one field")
                docs = [project(d, arg) for d in docs]
            elif op == "$group":
                docs = group(docs, arg)
            elif op == "$count":
                docs = count_stage(docs, arg)
            elif op == "$unwind":
                docs = unwind(docs, arg)
            elif op == "$currentOp":
                if db != "admin" or coll_name != 1:
                    raise StandinError(73, "InvalidNamespace",
                                       "$currentOp must be run against the 'admin' database with {aggregate: 1}")
                with self.lock:
                    docs = [OrderedDict(op) for op in self.operations]
            else:
                raise StandinError(40324, "Location40324", "Unrecognized pipeline stage name: '%s'" % op)
        return docs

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
    parser.add_argument("--mechanism", action="append", choices=list(MECHANISMS),
                        help="the SCRAM mechanisms the users have credentials for, repeatable (default: both)")
    parser.add_argument("--tls-dir", help="makes a CA and a server certificate there and opens a TLS front")
    args = parser.parse_args()
    users = dict(u.split(":", 1) for u in args.user)
    standin = Standin(users, args.mechanism or tuple(MECHANISMS))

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
