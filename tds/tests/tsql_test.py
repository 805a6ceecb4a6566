"""FreeTDS tsql against the scripted TDS peer.

tsql is a client nobody here wrote: what it accepts from the peer, a real
server's client accepts, so the peer's answers hold the tds client's tests to
the protocol. Each case starts the peer with the flags it needs, writes a
freetds.conf for it and runs tsql under a deadline.
"""

import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PEER = os.path.join(HERE, "peer", "tds_peer.py")
DEADLINE = 60


class Peer:
    """The peer in its own process; its output lines arrive on a queue."""

    def __init__(self, *flags):
        self.process = subprocess.Popen([sys.executable, PEER, *flags], stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True)
        self.lines = queue.Queue()
        self.pump = threading.Thread(target=self._pump, daemon=True)
        self.pump.start()
        self.port = int(self.wait_for("PORT ").split()[1])
        self.wait_for("CONTROL_PORT ")
        self.ca = None if "not-sup" in flags else self.wait_for("CA ").split(None, 1)[1]

    def _pump(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def wait_for(self, prefix):
        end = time.monotonic() + DEADLINE
        while True:
            line = self.lines.get(timeout=max(0.0, end - time.monotonic()))
            if line is None:
                raise AssertionError(f"the peer ended before printing {prefix!r}")
            if line.startswith(prefix):
                return line

    def close(self):
        self.process.kill()
        self.process.wait()
        self.pump.join(DEADLINE)
        self.process.stdout.close()


class TsqlCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tsql-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.peers = {}

    def tearDown(self):
        for peer in self.peers.values():
            peer.close()

    def peer(self, *flags):
        if flags not in self.peers:
            self.peers[flags] = Peer("--cert-host", "127.0.0.1", *flags) if "--cert-host" not in flags \
                else Peer(*flags)
        return self.peers[flags]

    def tsql(self, peer, sql, user="sa", password="Secret#1", encryption="require", version="7.4", ca=None):
        """Runs tsql once; its exit status, output and error output. `ca` names the
        authority tsql trusts, the peer's own by default."""
        conf = os.path.join(self.dir, "freetds.conf")
        with open(conf, "w") as f:
            f.write(f"[peer]\nhost = 127.0.0.1\nport = {peer.port}\ntds version = {version}\n"
                    f"encryption = {encryption}\ncheck certificate hostname = yes\n")
            if ca or peer.ca:
                f.write(f"ca file = {ca or peer.ca}\n")
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.dir, "FREETDSCONF": conf,
               "LANG": "C.UTF-8"}
        done = subprocess.run(["tsql", "-S", "peer", "-U", user, "-P", password, "-o", "q"],
                              input=sql + "\ngo\nexit\n", capture_output=True, text=True, env=env, timeout=DEADLINE)
        return done.returncode, done.stdout, done.stderr


class Encryption(TsqlCase):
    def test_each_encryption_mode_signs_in_as_negotiated(self):
        # (tsql setting, how the peer saw the session): "off" offers no TLS, "request"
        # leaves it to the server (which encrypts the login only), "require" wants it all.
        for setting, session in [("off", "none"), ("request", "login-only"), ("require", "full")]:
            with self.subTest(setting=setting):
                peer = self.peer()
                status, out, err = self.tsql(peer, "select 1 as a; select 2 as b", encryption=setting)
                self.assertEqual(status, 0, err)
                self.assertEqual(out.split(), ["a", "1", "b", "2"])
                login = peer.wait_for("LOGIN ")
                self.assertIn(f"encrypted={'no' if session == 'none' else 'yes'} ok=yes", login)
                self.assertRegex(peer.wait_for("SESSION "), rf"tds=0x74000004 encryption={session}$")

    def test_certificate_checks_refuse_what_they_should(self):
        stranger = self.peer("--cert-host", "127.0.0.2")  # its own CA, which no other peer shares
        cases = [
            ("peer's CA, its own name", (), None, True),
            ("another host's certificate", ("--cert-host", "db.elsewhere.test"), None, False),
            ("an authority that did not sign it", (), stranger.ca, False),
        ]
        for name, flags, ca, signs_in in cases:
            with self.subTest(name):
                status, out, err = self.tsql(self.peer(*flags), "select 1", ca=ca)
                if signs_in:
                    self.assertEqual((status, out.split()), (0, ["1"]), err)
                else:
                    self.assertNotEqual(status, 0, out)
                    self.assertIn("connection failed", err)

    def test_a_server_that_insists_on_encryption_refuses_a_plain_client(self):
        status, _, err = self.tsql(self.peer("--encryption", "req"), "select 1", encryption="off")
        self.assertNotEqual(status, 0)
        self.assertIn("connection failed", err)


class SignIn(TsqlCase):
    def test_sql_and_ntlmv2_sign_in(self):
        cases = [("sa", "Secret#1", "method=sql user=sa", True), ("sa", "wrong", "method=sql user=sa", False),
                 ("CORP\\alice", "Wonder#2", "method=ntlm user=CORP\\alice", True),
                 ("CORP\\alice", "Secret#1", "method=ntlm user=CORP\\alice", False)]
        peer = self.peer()
        for user, password, seen, ok in cases:
            with self.subTest(user=user, password=password):
                status, out, err = self.tsql(peer, "select db_name() as db", user=user, password=password)
                self.assertIn(f"LOGIN {seen} database=master encrypted=yes ok={'yes' if ok else 'no'}",
                              peer.wait_for("LOGIN "))
                if ok:
                    self.assertEqual((status, out.split()), (0, ["db", "master"]), err)
                else:
                    self.assertNotEqual(status, 0)
                    self.assertIn(f"Login failed for user '{user}'.", err)


class Versions(TsqlCase):
    def test_each_tds_version_is_answered_in_its_own(self):
        # What tsql names in LOGIN7 for each setting and what the peer acknowledged.
        peer = self.peer()
        for version, wire in [("7.1", "0x71000001"), ("7.2", "0x72090002"), ("7.3", "0x730b0003"),
                              ("7.4", "0x74000004")]:
            for setting in ("request", "require"):
                with self.subTest(version=version, encryption=setting):
                    status, out, err = self.tsql(peer, "select * from people", version=version, encryption=setting)
                    self.assertEqual(status, 0, err)
                    self.assertEqual(out.splitlines()[-3:], ["1\tAnn\t42\t1\ta1b2\t12.3400", "2\tBob\t7\t0\tNULL\t5.0000",
                                                             "3\tZoë\tNULL\tNULL\tNULL\tNULL"])
                    peer.wait_for("LOGIN ")
                    self.assertIn(f"tds={wire} ", peer.wait_for("SESSION "))


class Results(TsqlCase):
    def test_column_types_read_as_a_server_sends_them(self):
        status, out, err = self.tsql(self.peer(), "select * from all_types")
        self.assertEqual(status, 0, err)
        header, first, second = out.splitlines()[:3]
        names = header.split("\t")
        self.assertEqual(len(names), 46)
        # tsql prints a CLR value as nothing, not even its separator: read the
        # columns before it from the left and those after it from the right.
        udt = names.index("c_udt")
        fields = first.split("\t")
        values = dict(zip(names[:udt], fields[:udt])) | dict(zip(names[udt + 1:], fields[udt - len(names) + 1:]))
        expected = {"c_bit": "1", "c_tinyint": "255", "c_smallint": "-32768", "c_bigint": "-9223372036854775808",
                    "c_intn8": "5", "c_fltn8": "-2.25", "c_money": "922337203685477.5807", "c_smallmoney": "-0.0001",
                    "c_decimal38": "1" + "0" * 30, "c_numeric": "1.500", "c_decimal_neg": "-12.50",
                    "c_date": "Feb 29 2024 12:00AM", "c_smalldatetime": "Jan  2 2024 03:04AM",
                    "c_guid": "6F9619FF-8B86-D011-B42D-00C04FC964FF", "c_binary": "deadbeef", "c_varchar": "café",
                    "c_nvarchar": "Zürich 東京", "c_ntext": "ntext ü", "c_xml": "<a>1</a>",
                    "c_varcharmax": "UTF-8 collation: Grüße"}
        self.assertEqual({k: values.get(k) for k in expected}, expected)
        self.assertEqual(values["c_nvarcharmax"], "ü" * 2500 + "end")
        self.assertEqual(values["c_varbinarymax"], bytes(range(256)).hex() * 20)
        # The second row holds NULL wherever a column can.
        nulls = dict(zip(names, second.split("\t")))
        self.assertEqual([nulls[n] for n in ("c_bitn", "c_intn4", "c_dto", "c_nvarchar", "c_varbinarymax")],
                         ["NULL"] * 5)
        self.assertEqual(nulls["c_int"], "2147483647")

    def test_several_result_sets_with_messages_and_errors(self):
        status, out, err = self.tsql(self.peer(), "select info\ngo\nselect 1 as a; select 2 as b\ngo\nselect error16")
        self.assertEqual(status, 0, err)
        self.assertEqual(out.split(), ["v", "42", "a", "1", "b", "2"])
        self.assertIn('Msg 50000 (severity 10, state 1) from PEER Line 1:\n\t"just so you know"', err)
        self.assertIn("Msg 547 (severity 16, state 0) from PEER, Procedure p_insert Line 7:\n"
                      '\t"The INSERT statement conflicted with the CHECK constraint."', err)


if __name__ == "__main__":
    unittest.main()
