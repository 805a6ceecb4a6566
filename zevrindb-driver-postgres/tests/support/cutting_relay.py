#!/usr/bin/python3
"""A TCP relay in front of a PostgreSQL server that loses a connection on cue.

Usage: cutting_relay.py TARGET_HOST TARGET_PORT MARKER [PASSED]

Listens on 127.0.0.1 (a free port, printed as "PORT <n>"), and relays every
accepted connection to the target unchanged. The first time client bytes
containing MARKER have been forwarded to the server, it closes both sides of
that connection at once and prints "CUT": the server has the whole message,
the client never sees an answer. Later connections are relayed untouched. With PASSED, only the first PASSED
connections are relayed; every later one is closed as soon as it comes in.
"""

import socket
import sys
import threading

target_host, target_port, marker = sys.argv[1], int(sys.argv[2]), sys.argv[3].encode()
passed = int(sys.argv[4]) if len(sys.argv) > 4 else None
cut_lock = threading.Lock()
cut_done = False


def close_quietly(sock):
    try:
        sock.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    sock.close()


def pump(source, sink, watch, pair, cutting):
    global cut_done
    tail = b""
    try:
        while True:
            chunk = source.recv(65536)
            if not chunk:
                break
            cut_now = False
            if watch:
                seen = tail + chunk
                tail = seen[-len(marker):]
                with cut_lock:
                    cut_now = not cut_done and marker in seen
                    if cut_now:
                        cut_done = True
                        # Nothing the server answers from now on reaches the client.
                        cutting.set()
            elif cutting.is_set():
                break
            sink.sendall(chunk)
            if cut_now:
                for sock in pair:
                    close_quietly(sock)
                print("CUT", flush=True)
                return
    except OSError:
        pass
    for sock in pair:
        close_quietly(sock)


def serve(client):
    try:
        server = socket.create_connection((target_host, target_port))
    except OSError:
        client.close()
        return
    pair = (client, server)
    cutting = threading.Event()
    threading.Thread(target=pump, args=(client, server, True, pair, cutting), daemon=True).start()
    threading.Thread(target=pump, args=(server, client, False, pair, cutting), daemon=True).start()


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    print("PORT %d" % listener.getsockname()[1], flush=True)
    accepted = 0
    while True:
        client, _ = listener.accept()
        accepted += 1
        if passed is not None and accepted > passed:
            close_quietly(client)
            print("REFUSED", flush=True)
            continue
        serve(client)


main()
