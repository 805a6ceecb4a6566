#!/usr/bin/env python3
"""A DNS server for the isolated test run: every name that /etc/hosts does not
hold is answered "no such name" at once, as a real resolver answers for a name
that does not exist, instead of the lookup failing for want of a network.

Usage: nxdomain_dns.py ADDRESS READY_FILE   (serves UDP and TCP on port 53 until
killed; READY_FILE is created once both are bound)
"""
import socket
import struct
import sys
import threading

NXDOMAIN = 3


def answer(query: bytes) -> bytes | None:
    if len(query) < 12:
        return None
    ident, flags, qdcount = struct.unpack("!HHH", query[:6])
    if flags & 0x8000:  # a response, not a query
        return None
    opcode = (flags >> 11) & 0xF
    rd = flags & 0x0100
    # QR, the query's opcode and RD, RA; RCODE "name error" (or "not implemented").
    rcode = NXDOMAIN if opcode == 0 else 4
    out_flags = 0x8000 | (opcode << 11) | rd | 0x0080 | rcode
    # Echo the question section; no answers, authority or additional records.
    end = 12
    for _ in range(qdcount if opcode == 0 else 0):
        while end < len(query) and query[end] != 0:
            if query[end] & 0xC0:
                return None
            end += query[end] + 1
        end += 1 + 4
    if end > len(query):
        return None
    qd = qdcount if opcode == 0 else 0
    return struct.pack("!HHHHHH", ident, out_flags, qd, 0, 0, 0) + query[12:end]


def serve_udp(sock: socket.socket) -> None:
    while True:
        data, peer = sock.recvfrom(4096)
        reply = answer(data)
        if reply:
            sock.sendto(reply, peer)


def serve_tcp_client(conn: socket.socket) -> None:
    with conn:
        while True:
            head = conn.recv(2)
            if len(head) < 2:
                return
            (length,) = struct.unpack("!H", head)
            data = b""
            while len(data) < length:
                chunk = conn.recv(length - len(data))
                if not chunk:
                    return
                data += chunk
            reply = answer(data)
            if not reply:
                return
            conn.sendall(struct.pack("!H", len(reply)) + reply)


def serve_tcp(sock: socket.socket) -> None:
    while True:
        conn, _ = sock.accept()
        threading.Thread(target=serve_tcp_client, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    where, ready = sys.argv[1], sys.argv[2]
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind((where, 53))
    tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    tcp.bind((where, 53))
    tcp.listen(16)
    open(ready, "w").close()
    threading.Thread(target=serve_tcp, args=(tcp,), daemon=True).start()
    serve_udp(udp)
