#!/usr/bin/env python3
"""Accepts TCP connections on a loopback port and never answers, like a host
whose database hangs. Prints "PORT <n>"."""

import socket

listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.bind(("127.0.0.1", 0))
listener.listen(64)
print(f"PORT {listener.getsockname()[1]}", flush=True)
held = []
while True:
    connection, _ = listener.accept()
    held.append(connection)
