"""What a large interactive result costs the program's memory, and what it gives back."""
import base64
import json
import os
import socket
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from headless_test import TestServer  # noqa: E402
from program import Program, TempHome, approval, headless_url, http, http_with_cookie  # noqa: E402

MB = 1024 * 1024
# The byte budget of one interactive result.
RESULT_BUDGET = 64 * MB
# What the program may hold beside it: the frame being sent, the driver's buffers.
SLACK = 32 * MB


def status_kib(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no %s in /proc/%d/status" % (field, pid))


def unsent_bytes(pid, server_port, client_port):
    """The program's send queue on the connection to `client_port`: written, not yet taken by the client."""
    with open("/proc/%d/net/tcp" % pid) as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            local, remote = fields[1], fields[2]
            if int(local.split(":")[1], 16) == server_port and int(remote.split(":")[1], 16) == client_port:
                return int(fields[4].split(":")[0], 16)
    return 0


def masked_text_frame(text):
    payload = text.encode()
    assert len(payload) < 126
    mask = os.urandom(4)
    return bytes([0x81, 0x80 | len(payload)]) + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))


class ResultMemoryTest(unittest.TestCase):
    def test_socket_clients_that_read_nothing_hold_at_most_the_budget_and_give_it_back(self):
        with TempHome() as home:
            db = TestServer("postgres")
            p = Program(home, args=("--headless",))
            self.addCleanup(p.stop)
            origin, port, key = headless_url(p)
            p.wait_log("Legacy keychain migration finished")

            def approved(more=None):
                return {**approval(origin, key), "Content-Type": "application/json", **(more or {})}

            status, body, cookie = http_with_cookie("POST", origin + "/api/connect", approved(), db.connect_body())
            self.assertEqual(status, 200, body)
            status, body = http("POST", origin + "/api/query", approved({"Cookie": cookie}), {"sql": "SELECT 1"})
            self.assertEqual(status, 200, body)

            pid = p.proc.pid
            start = status_kib(pid, "VmRSS")
            # Each large result in a row must give its memory back: one that
            # leaves some behind shows as a higher level after the next.
            for run in ("first", "second", "third"):
                self.large_result_to_a_client_that_reads_nothing(run, pid, port, origin, cookie, approved, start)
            # The session goes on.
            status, body = http("POST", origin + "/api/query", approved({"Cookie": cookie}), {"sql": "SELECT 2"})
            self.assertEqual(status, 200, body)

    def large_result_to_a_client_that_reads_nothing(self, run, pid, port, origin, cookie, approved, start):
        # From here VmHWM is the peak resident size of this result alone.
        with open("/proc/%d/clear_refs" % pid, "w") as f:
            f.write("5")

        client = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 * 1024)
        client.connect(("127.0.0.1", port))
        handshake = ("GET /api/ws/query HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
                     "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: %s\r\n"
                     "Origin: %s\r\nCookie: %s\r\nx-zevrindb-ui-approval: %s\r\n\r\n") % (
            port, base64.b64encode(os.urandom(16)).decode(), origin, cookie,
            approved()["x-zevrindb-ui-approval"])
        client.sendall(handshake.encode())
        answer = b""
        while b"\r\n\r\n" not in answer:
            chunk = client.recv(1)
            self.assertTrue(chunk, answer)
            answer += chunk
        self.assertTrue(answer.startswith(b"HTTP/1.1 101"), answer)
        client.sendall(masked_text_frame(json.dumps(
            {"sql": "SELECT repeat('x', 1048576) FROM generate_series(1, 300)"})))

        # The statement has run and its rows are going out once more than
        # a client's window of them waits in the program's send queue.
        client_port = client.getsockname()[1]
        deadline = time.monotonic() + 60
        while unsent_bytes(pid, port, client_port) < 512 * 1024:
            self.assertLess(time.monotonic(), deadline, "the program never sent the rows")
            time.sleep(0.05)
        peak = status_kib(pid, "VmHWM")
        self.assertLessEqual(peak - start, RESULT_BUDGET + SLACK,
                             "%s result: started at %d MB, peaked at %d MB" % (run, start // MB, peak // MB))
        print("%s result: start %d MB, peak %d MB" % (run, start // MB, peak // MB), file=sys.stderr)

        # Dropped without reading: the program's next send fails.
        client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        client.close()
        deadline = time.monotonic() + 5
        while (now := status_kib(pid, "VmRSS")) - start > SLACK:
            self.assertLess(time.monotonic(), deadline,
                            "%s result: started at %d MB, still %d MB 5 s after the client went" % (
                                run, start // MB, now // MB))
            time.sleep(0.05)
        print("%s result: %d MB after the client went" % (run, now // MB), file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
