#!/usr/bin/env python3
"""A loopback TCP relay in front of a MySQL server that cuts one link at a
marked statement, the way a network failure would.

It reads the client's MySQL packets (plain connections: no TLS, no
compression). The first command packet whose payload holds the marker, on
any connection, is handled by the mode:
  before  closes both sides of that link without forwarding the packet;
  after   forwards the packet, waits for the server's answer, and closes both
          sides without forwarding the answer.
Every other byte passes unchanged in both directions.

Usage: cut_relay.py <server-host> <server-port> <marker> <before|after>
Prints "PORT <n>" once listening, then "CUT" when it has cut a link.
"""

import socket
import sys
import threading

server_host, server_port, marker, mode = sys.argv[1], int(sys.argv[2]), sys.argv[3].encode(), sys.argv[4]
cut_done = threading.Event()
cut_lock = threading.Lock()


def close_quietly(sock):
    try:
        sock.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    sock.close()


class Link:
    def __init__(self, client):
        self.client = client
        self.server = socket.create_connection((server_host, server_port))
        self.swallow = threading.Event()
        self.closed = threading.Event()

    def close(self):
        if not self.closed.is_set():
            self.closed.set()
            close_quietly(self.client)
            close_quietly(self.server)

    def claim_cut(self, payload):
        with cut_lock:
            if cut_done.is_set() or marker not in payload:
                return False
            cut_done.set()
            return True

    def client_to_server(self):
        buffer = b""
        try:
            while not self.closed.is_set():
                data = self.client.recv(65536)
                if not data:
                    break
                buffer += data
                # Forward whole packets: a 4-byte header (3-byte little-endian length, sequence) and the payload.
                while len(buffer) >= 4:
                    length = int.from_bytes(buffer[:3], "little")
                    if len(buffer) < 4 + length:
                        break
                    packet, buffer = buffer[: 4 + length], buffer[4 + length :]
                    if self.claim_cut(packet[4:]):
                        if mode == "before":
                            self.close()
                            print("CUT", flush=True)
                            return
                        self.swallow.set()
                    self.server.sendall(packet)
        except OSError:
            pass
        self.close()

    def server_to_client(self):
        try:
            while not self.closed.is_set():
                data = self.server.recv(65536)
                if not data:
                    break
                if self.swallow.is_set():
                    # The statement reached the server and it answered: the answer is lost.
                    self.close()
                    print("CUT", flush=True)
                    return
                self.client.sendall(data)
        except OSError:
            pass
        self.close()


def serve(listener):
    while True:
        client, _ = listener.accept()
        try:
            link = Link(client)
        except OSError:
            close_quietly(client)
            continue
        threading.Thread(target=link.client_to_server, daemon=True).start()
        threading.Thread(target=link.server_to_client, daemon=True).start()


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    print(f"PORT {listener.getsockname()[1]}", flush=True)
    serve(listener)


if __name__ == "__main__":
    main()
