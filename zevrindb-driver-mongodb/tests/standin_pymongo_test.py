"""The MongoDB stand-in as pymongo, a client written by others, finds it.

pymongo is a black box here: what it accepts and the errors it raises are
what a real server's client expects, so each check holds the stand-in's
answers (sign-in, refusals, duplicate keys, aggregation, cursors, TLS) to the
protocol rather than to the C++ driver that the other tests exercise.
"""
import json
import os
import select
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import pymongo
from pymongo.errors import BulkWriteError, DuplicateKeyError, OperationFailure, ServerSelectionTimeoutError

STANDIN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "peer", "mongo_standin.py")
USER, PASSWORD = "ann", "s3cret-pw"
# Generous for a loaded machine; only the refused-certificate check waits it out, and on a shorter limit.
SELECTION_MS = 20000


class StandIn:
    """A private stand-in with one user and a TLS front, and its control port."""

    def __init__(self, *arguments):
        self.tls_dir = tempfile.TemporaryDirectory()
        self.process = subprocess.Popen(
            [sys.executable, STANDIN, "--user", "%s:%s" % (USER, PASSWORD), "--tls-dir", self.tls_dir.name]
            + list(arguments), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        lines, pending = {}, b""
        deadline = time.monotonic() + 30
        while "CA" not in lines:
            ready, _, _ = select.select([self.process.stdout], [], [], max(deadline - time.monotonic(), 0))
            chunk = os.read(self.process.stdout.fileno(), 4096) if ready else b""
            if not chunk:
                self.close()
                raise RuntimeError("the stand-in was not ready within 30 s: %r" % lines)
            pending += chunk
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                key, _, value = line.decode().strip().partition(" ")
                lines[key] = value
        self.port, self.control_port, self.tls_port = int(lines["PORT"]), int(lines["CONTROL"]), int(lines["TLS"])
        self.ca = lines["CA"]

    def control(self, request):
        with socket.create_connection(("127.0.0.1", self.control_port), timeout=30) as conn:
            conn.sendall(json.dumps(request).encode() + b"\n")
            data = b""
            while not data.endswith(b"\n"):
                chunk = conn.recv(65536)
                if not chunk:
                    break
                data += chunk
        answer = json.loads(data)
        if "error" in answer:
            raise RuntimeError(answer["error"])
        return answer

    def requests(self, command):
        return [r for r in self.control({"op": "requests"})["requests"] if r["command"].lower() == command.lower()]

    def close(self):
        self.process.kill()
        self.process.wait()
        self.process.stdout.close()
        self.tls_dir.cleanup()


def setUpModule():
    global standin
    standin = StandIn()


def tearDownModule():
    standin.close()


def client(**options):
    options.setdefault("serverSelectionTimeoutMS", SELECTION_MS)
    return pymongo.MongoClient("127.0.0.1", options.pop("port", standin.port), **options)


def signed_in(**options):
    return client(username=USER, password=PASSWORD, authSource="admin", **options)


class SignIn(unittest.TestCase):
    def test_commands_before_sign_in_are_refused_as_a_server_refuses_them(self):
        anonymous = client()
        self.addCleanup(anonymous.close)
        # What a server answers before sign-in.
        self.assertEqual(anonymous.admin.command("ping")["ok"], 1.0)
        self.assertIn("version", anonymous.admin.command("buildInfo"))
        refused = [
            ("insert", lambda: anonymous.shop.items.insert_one({"_id": 1})),
            ("find", lambda: anonymous.shop.items.find_one()),
            ("listDatabases", lambda: anonymous.list_database_names()),
            ("aggregate", lambda: list(anonymous.shop.items.aggregate([{"$match": {}}]))),
            ("listCollections", lambda: anonymous.shop.list_collection_names()),
        ]
        for name, call in refused:
            with self.subTest(name):
                with self.assertRaises(OperationFailure) as caught:
                    call()
                self.assertEqual(caught.exception.code, 13)
                self.assertEqual(caught.exception.details["codeName"], "Unauthorized")
                self.assertEqual(caught.exception.details["errmsg"], "command %s requires authentication" % name)
        with signed_in() as writer:
            self.assertEqual(writer.shop.items.count_documents({"_id": 1}), 0, "a refused insert wrote nothing")

    def test_scram_sha_1_and_sha_256_sign_in_and_refuse_a_wrong_password(self):
        for mechanism in ("SCRAM-SHA-1", "SCRAM-SHA-256"):
            with self.subTest(mechanism):
                standin.control({"op": "clear"})
                with signed_in(authMechanism=mechanism) as good:
                    good.signin.things.insert_one({"by": mechanism})
                    self.assertEqual(good.signin.things.count_documents({"by": mechanism}), 1)
                starts = standin.requests("saslStart")
                self.assertTrue(starts)
                self.assertEqual({s["body"]["mechanism"] for s in starts}, {mechanism})
                self.assertEqual({s["db"] for s in starts}, {"admin"})
                for user, password in ((USER, "wrong"), ("nobody", PASSWORD)):
                    bad = client(username=user, password=password, authSource="admin", authMechanism=mechanism)
                    with self.assertRaises(OperationFailure) as caught:
                        bad.admin.command("ping")
                    bad.close()
                    self.assertEqual(caught.exception.code, 18)
                    self.assertEqual(caught.exception.details["errmsg"], "Authentication failed.")

    def test_without_a_named_mechanism_the_client_negotiates_scram_sha_256(self):
        standin.control({"op": "clear"})
        with signed_in() as negotiated:
            negotiated.admin.command("ping")
        self.assertEqual({s["body"]["mechanism"] for s in standin.requests("saslStart")}, {"SCRAM-SHA-256"})

    def test_a_user_with_sha_1_credentials_only_is_offered_sha_1_alone(self):
        older = StandIn("--mechanism", "SCRAM-SHA-1")
        self.addCleanup(older.close)
        with signed_in(port=older.port) as negotiated:
            negotiated.admin.command("ping")
            self.assertEqual(negotiated.admin.command("hello", saslSupportedMechs="admin." + USER)["saslSupportedMechs"],
                             ["SCRAM-SHA-1"])
        self.assertEqual({s["body"]["mechanism"] for s in older.requests("saslStart")}, {"SCRAM-SHA-1"})
        forced = signed_in(port=older.port, authMechanism="SCRAM-SHA-256")
        self.addCleanup(forced.close)
        with self.assertRaises(OperationFailure) as caught:
            forced.admin.command("ping")
        self.assertEqual(caught.exception.code, 334)
        self.assertEqual(caught.exception.details["codeName"], "MechanismUnavailable")

    def test_users_live_in_admin_only(self):
        elsewhere = client(username=USER, password=PASSWORD, authSource="shop")
        self.addCleanup(elsewhere.close)
        with self.assertRaises(OperationFailure) as caught:
            elsewhere.admin.command("ping")
        self.assertEqual(caught.exception.code, 18)


class DuplicateKeys(unittest.TestCase):
    def setUp(self):
        self.client = signed_in()
        self.addCleanup(self.client.close)
        self.client.drop_database("dups")
        self.coll = self.client.dups.people

    def test_a_second_id_is_refused_with_the_servers_write_error(self):
        self.coll.insert_one({"_id": 1, "name": "ann"})
        with self.assertRaises(DuplicateKeyError) as caught:
            self.coll.insert_one({"_id": 1, "name": "bob"})
        error = caught.exception
        self.assertEqual(error.code, 11000)
        self.assertEqual(error.details["errmsg"],
                         "E11000 duplicate key error collection: dups.people index: _id_ dup key: { _id: 1 }")
        self.assertEqual(error.details["keyPattern"], {"_id": 1})
        self.assertEqual(error.details["keyValue"], {"_id": 1})
        self.assertEqual(list(self.coll.find()), [{"_id": 1, "name": "ann"}])

    def test_batches_stop_at_the_duplicate_when_ordered_and_go_on_when_not(self):
        self.coll.insert_one({"_id": "b"})
        cases = [(True, ["a"], 1), (False, ["a", "c"], 2)]
        for ordered, inserted, n in cases:
            with self.subTest(ordered=ordered):
                self.coll.delete_many({"_id": {"$ne": "b"}})
                with self.assertRaises(BulkWriteError) as caught:
                    self.coll.insert_many([{"_id": "a"}, {"_id": "b"}, {"_id": "c"}], ordered=ordered)
                result = caught.exception.details
                self.assertEqual(result["nInserted"], n)
                self.assertEqual([(e["index"], e["code"]) for e in result["writeErrors"]], [(1, 11000)])
                self.assertEqual(result["writeErrors"][0]["errmsg"],
                                 'E11000 duplicate key error collection: dups.people index: _id_ dup key: { _id: "b" }')
                self.assertEqual(sorted(d["_id"] for d in self.coll.find()), sorted(inserted + ["b"]))

    def test_a_unique_index_refuses_inserts_updates_and_its_own_creation_over_duplicates(self):
        self.assertEqual(self.coll.create_index("email", unique=True), "email_1")
        self.coll.insert_many([{"_id": 1, "email": "a@x"}, {"_id": 2, "email": "b@x"}])
        message = 'E11000 duplicate key error collection: dups.people index: email_1 dup key: { email: "a@x" }'
        with self.assertRaises(DuplicateKeyError) as caught:
            self.coll.insert_one({"_id": 3, "email": "a@x"})
        self.assertEqual(caught.exception.details["errmsg"], message)
        self.assertEqual(caught.exception.details["keyValue"], {"email": "a@x"})
        with self.assertRaises(DuplicateKeyError) as caught:
            self.coll.update_one({"_id": 2}, {"$set": {"email": "a@x"}})
        self.assertEqual(caught.exception.details["errmsg"], message)
        self.assertEqual(self.coll.find_one({"_id": 2})["email"], "b@x", "the refused update changed nothing")
        # Two documents without the field both hold null under the index.
        self.coll.insert_one({"_id": 4})
        with self.assertRaises(DuplicateKeyError) as caught:
            self.coll.insert_one({"_id": 5})
        self.assertTrue(caught.exception.details["errmsg"].endswith("index: email_1 dup key: { email: null }"))

        other = self.client.dups.twice
        other.insert_many([{"_id": 1, "n": 7}, {"_id": 2, "n": 7}])
        with self.assertRaises(OperationFailure) as caught:
            other.create_index("n", unique=True)
        self.assertEqual(caught.exception.code, 11000)
        self.assertEqual([i["name"] for i in other.list_indexes()], ["_id_"])


class Aggregation(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.client = signed_in()
        cls.client.drop_database("agg")
        cls.coll = cls.client.agg.orders
        cls.coll.insert_many([
            {"_id": 1, "shop": "north", "qty": 2, "price": 10.0, "tags": ["a", "b"]},
            {"_id": 2, "shop": "south", "qty": 5, "price": 4.5, "tags": []},
            {"_id": 3, "shop": "north", "qty": 1, "price": 7.25, "tags": ["c"]},
            {"_id": 4, "shop": "east", "qty": 4, "price": "n/a"},
        ])

    @classmethod
    def tearDownClass(cls):
        cls.client.close()

    def test_each_stage_answers_as_a_server_does(self):
        cases = [
            ("$match", [{"$match": {"shop": "north"}}, {"$project": {"_id": 1}}], [{"_id": 1}, {"_id": 3}]),
            ("$group $sum/$avg/$min/$max",
             [{"$group": {"_id": "$shop", "n": {"$sum": 1}, "qty": {"$sum": "$qty"}, "avg": {"$avg": "$price"},
                          "low": {"$min": "$price"}, "high": {"$max": "$qty"}}}, {"$sort": {"_id": 1}}],
             [{"_id": "east", "n": 1, "qty": 4, "avg": None, "low": "n/a", "high": 4},
              {"_id": "north", "n": 2, "qty": 3, "avg": 8.625, "low": 7.25, "high": 2},
              {"_id": "south", "n": 1, "qty": 5, "avg": 4.5, "low": 4.5, "high": 5}]),
            ("$group over everything", [{"$group": {"_id": None, "avg": {"$avg": "$qty"}, "max": {"$max": "$tags"}}}],
             [{"_id": None, "avg": 3.0, "max": ["c"]}]),
            ("$count", [{"$match": {"qty": {"$gt": 1}}}, {"$count": "busy"}], [{"busy": 3}]),
            ("$count of nothing", [{"$match": {"qty": 99}}, {"$count": "busy"}], []),
            ("$unwind", [{"$unwind": "$tags"}, {"$project": {"tags": 1}}],
             [{"_id": 1, "tags": "a"}, {"_id": 1, "tags": "b"}, {"_id": 3, "tags": "c"}]),
            ("$unwind keeping empties",
             [{"$unwind": {"path": "$tags", "preserveNullAndEmptyArrays": True, "includeArrayIndex": "i"}},
              {"$project": {"tags": 1, "i": 1}}],
             [{"_id": 1, "tags": "a", "i": 0}, {"_id": 1, "tags": "b", "i": 1}, {"_id": 2, "i": None},
              {"_id": 3, "tags": "c", "i": 0}, {"_id": 4, "i": None}]),
            ("$sort", [{"$sort": {"shop": 1, "qty": -1}}, {"$project": {"_id": 1}}],
             [{"_id": 4}, {"_id": 1}, {"_id": 3}, {"_id": 2}]),
            ("$sort across types", [{"$sort": {"price": -1}}, {"$project": {"_id": 1}}],
             [{"_id": 4}, {"_id": 1}, {"_id": 3}, {"_id": 2}]),
            ("$skip and $limit", [{"$sort": {"_id": 1}}, {"$skip": 1}, {"$limit": 2}, {"$project": {"_id": 1}}],
             [{"_id": 2}, {"_id": 3}]),
            ("$project inclusion and computed",
             [{"$match": {"_id": 1}}, {"$project": {"_id": 0, "shop": 1, "amount": "$qty", "k": {"$literal": "$x"}}}],
             [{"shop": "north", "amount": 2, "k": "$x"}]),
            ("$project exclusion", [{"$match": {"_id": 2}}, {"$project": {"tags": 0, "price": 0}}],
             [{"_id": 2, "shop": "south", "qty": 5}]),
        ]
        for name, pipeline, expected in cases:
            with self.subTest(name):
                self.assertEqual(list(self.coll.aggregate(pipeline)), expected)

    def test_counting_documents_runs_through_the_pipeline(self):
        self.assertEqual(self.coll.count_documents({"shop": "north"}), 2)
        self.assertEqual(self.coll.count_documents({}, skip=1, limit=2), 2)
        self.assertEqual(self.coll.count_documents({"shop": "west"}), 0)

    def test_bad_pipelines_get_the_servers_codes(self):
        cases = [
            ([{"$frobnicate": {}}], 40324, "Unrecognized pipeline stage name: '$frobnicate'"),
            ([{"$group": {"_id": "$shop", "x": {"$mean": "$qty"}}}], 15952, "unknown group operator '$mean'"),
            ([{"$limit": 0}], 15958, "the limit must be positive"),
            ([{"$project": {"qty": 1, "price": 0}}], 31254,
             "Invalid $project :: caused by :: Cannot do exclusion on field price in inclusion projection"),
            ([{"$unwind": "tags"}], 28818, "path option to $unwind stage should be prefixed with a '$': tags"),
        ]
        for pipeline, code, message in cases:
            with self.subTest(pipeline=pipeline):
                with self.assertRaises(OperationFailure) as caught:
                    list(self.coll.aggregate(pipeline))
                self.assertEqual(caught.exception.code, code)
                self.assertEqual(caught.exception.details["errmsg"], message)


class Paths(unittest.TestCase):
    """CRUD, cursors across batches, indexes, collections and TLS."""

    def setUp(self):
        self.client = signed_in()
        self.addCleanup(self.client.close)
        self.client.drop_database("paths")
        self.db = self.client.paths

    def test_crud_and_a_cursor_across_batches(self):
        coll = self.db.rows
        self.assertEqual(len(coll.insert_many([{"_id": i, "even": i % 2 == 0} for i in range(250)]).inserted_ids), 250)
        standin.control({"op": "clear"})
        seen = [d["_id"] for d in coll.find({}, batch_size=40).sort("_id", -1)]
        self.assertEqual(seen, list(range(249, -1, -1)))
        self.assertGreaterEqual(len(standin.requests("getMore")), 6)
        self.assertEqual(coll.update_many({"even": True}, {"$set": {"tag": "e"}}).modified_count, 125)
        self.assertEqual(coll.update_many({"even": True}, {"$set": {"tag": "e"}}).modified_count, 0)
        self.assertEqual(coll.update_one({"_id": 1}, {"$inc": {"n": 2}}).matched_count, 1)
        self.assertEqual(coll.find_one({"_id": 1}, {"n": 1}), {"_id": 1, "n": 2})
        self.assertEqual(coll.replace_one({"_id": 3}, {"v": 1, "even": False}).modified_count, 1)
        self.assertEqual(coll.find_one({"_id": 3}), {"_id": 3, "v": 1, "even": False})
        self.assertEqual(coll.delete_many({"even": False}).deleted_count, 125)
        self.assertEqual(coll.count_documents({}), 125)
        self.assertEqual(sorted(coll.distinct("tag")), ["e"])
        with self.assertRaises(OperationFailure) as caught:
            coll.update_one({"_id": 2}, {"$set": {"_id": 9}})
        self.assertEqual(caught.exception.code, 66)

    def test_indexes_and_collections(self):
        self.db.a.insert_one({"x": 1})
        self.db.b.insert_one({"x": 1})
        self.assertEqual(sorted(self.db.list_collection_names()), ["a", "b"])
        self.db.a.create_index([("x", pymongo.DESCENDING)], name="by_x")
        self.assertEqual([(i["name"], dict(i["key"])) for i in self.db.a.list_indexes()],
                         [("_id_", {"_id": 1}), ("by_x", {"x": -1})])
        self.db.a.drop_index("by_x")
        self.assertEqual([i["name"] for i in self.db.a.list_indexes()], ["_id_"])
        self.db.b.drop()
        self.assertEqual(self.db.list_collection_names(), ["a"])
        self.assertIn("paths", self.client.list_database_names())

    def test_tls_with_the_stand_ins_ca_and_a_refusal_without_it(self):
        with signed_in(port=standin.tls_port, tls=True, tlsCAFile=standin.ca) as secure:
            secure.paths.t.insert_one({"_id": "tls"})
            self.assertEqual(secure.paths.t.find_one(), {"_id": "tls"})
        untrusted = signed_in(port=standin.tls_port, tls=True, serverSelectionTimeoutMS=3000)
        self.addCleanup(untrusted.close)
        with self.assertRaises(ServerSelectionTimeoutError) as caught:
            untrusted.admin.command("ping")
        self.assertIn("certificate verify failed", str(caught.exception))


if __name__ == "__main__":
    unittest.main()
