#!/usr/bin/python3
"""Scripted Oracle listener and server for the tidewire tests.

Binds 127.0.0.1 on a free port and prints "PORT <n>". Every accepted
connection runs the scenario given with --scenario (a JSON list of steps) and
reports what it saw as lines "EVENT <json>", each with a "kind" and the
connection's number "conn". The steps:

  {"op": "connect"}                      read CONNECT (and its continuation); event "connect"
  {"op": "accept", ...}                  ACCEPT: version, options, flags, sdu, tdu, payload_len, flags2
                                         (by default the out-of-band check is asked for when
                                         both sides offer out-of-band data)
  {"op": "resend"} / {"op": "redirect"}  RESEND / REDIRECT
  {"op": "refuse", "payload_len": n}     REFUSE, optionally cut to n payload bytes
  {"op": "packet", "type": t, "payload": hex}   any packet
  {"op": "data", "payload": hex} or {"op": "data", "size": n}   DATA (size: whole packet length)
  {"op": "marker", "kind": k}            MARKER of type k (1 break, 2 reset)
  {"op": "write", "hex": h}              raw bytes
  {"op": "recv"}                         read one packet; event "packet"
  {"op": "oob"}                          read the 0x21 byte and the reset marker; event "oob"
  {"op": "close"}                        close the connection (close_notify first under TLS)
  {"op": "sleep", "seconds": s}
  {"op": "session", ...}                 negotiation and logon (see ttc.py)
  {"op": "serve", ...}                   calls after the logon until LOGOFF (see serve.py)

A scenario may instead be {"connections": [steps, steps, ...]}: connection n
runs the n-th list, the last list serving every later connection, so a
reconnect can be answered differently from the first logon.

After the last step the peer reads until the client goes away and reports
event "closed" with whether a TLS close_notify came and how many bytes followed it.

What the client sends is checked as a strict server checks it; anything a
server would refuse ends the connection with event "rejected" (a "reason"
naming the field and a "detail"), then "error".
"""

import argparse
import json
import os
import queue
import socket
import ssl
import sys
import threading
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import tns  # noqa: E402

# Events go out through one writer thread, so a test that reads them late
# never blocks the connection that reports them.
_events = queue.Queue()


def _write_events():
    while True:
        line = _events.get()
        print(line, flush=True)


def emit(kind, conn, **fields):
    _events.put("EVENT " + json.dumps({"kind": kind, "conn": conn, **fields}))


def tls_context(args):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    if args.tls == "given":
        ctx.load_cert_chain(args.cert_file, args.key_file)
    else:
        name = {"server": "server", "wrong-name": "wrong", "self-signed": "self"}[args.tls]
        ctx.load_cert_chain(os.path.join(args.cert_dir, name + ".pem"), os.path.join(args.cert_dir, name + ".key"))
    if args.tls_version == "1.2":
        ctx.minimum_version = ctx.maximum_version = ssl.TLSVersion.TLSv1_2
    elif args.tls_version == "1.3":
        ctx.minimum_version = ctx.maximum_version = ssl.TLSVersion.TLSv1_3
    if args.require_client_cert:
        ctx.verify_mode = ssl.CERT_REQUIRED
        ctx.load_verify_locations(os.path.join(args.cert_dir, "ca.pem"))
    return ctx


class Session:
    def __init__(self, peer, sock, number):
        self.peer = peer
        self.wire = tns.Wire(sock)
        self.n = number
        self.state = {}

    def emit(self, kind, **fields):
        emit(kind, self.n, **fields)

    def run(self):
        try:
            if self.peer.tls_ctx is not None:
                self.wire.start_tls(self.peer.tls_ctx)
                cert = self.wire.tls.getpeercert()
                subject = dict(x[0] for x in cert["subject"]) if cert else None
                self.emit("tls", version=self.wire.tls.version(),
                          client_cn=subject.get("commonName") if subject else None)
            for step in self.peer.steps_for(self.n):
                if self.step(step) == "stop":
                    return
            self.wait_for_close()
        except tns.ClientClosed as e:
            self.emit("closed", reason=str(e), close_notify=self.wire.close_notify,
                      extra_bytes=self._extra_after_notify())
        except tns.Rejected as e:
            self.emit("rejected", reason=e.reason, detail=e.detail)
            self.emit("error", message=f"rejected: {e}")
        # Any other fault is the peer's own: it is reported, never passed off as a dropped connection.
        except Exception as e:  # noqa: BLE001
            self.emit("error", message=f"{type(e).__name__}: {e}")
            if not isinstance(e, OSError):
                traceback.print_exc(file=sys.stderr)
        finally:
            try:
                self.wire.sock.close()
            except OSError:
                pass

    def _extra_after_notify(self):
        if not self.wire.close_notify:
            return 0
        try:
            return self.wire.bytes_after_close_notify()
        except OSError:
            return -1

    def wait_for_close(self):
        while True:
            ptype, _flags, packet = self.wire.read_packet()
            self.emit("packet", type=ptype, hex=packet.hex())

    def step(self, s):
        op = s["op"]
        w = self.wire
        if op == "connect":
            ptype, _flags, packet = w.read_packet()
            if ptype != tns.CONNECT:
                raise tns.Rejected("packet_type", f"packet type {ptype} where CONNECT comes first")
            info = tns.parse_connect(packet, w)
            self.state["client_options"] = info["service_options"]
            self.state["client_sdu"] = info["sdu32"]
            self.emit("connect", **info)
        elif op == "accept":
            args = {k: s[k] for k in ("version", "options", "flags", "sdu", "tdu", "payload_len", "flags2") if k in s}
            version, options = args.get("version", 319), args.get("options", 0x0401)
            if "flags2" not in args:
                # The check is asked for only when both sides offered out-of-band data.
                both = options & self.state.get("client_options", 0) & tns.OOB_OPTION
                args["flags2"] = tns.ACCEPT_CHECK_OOB if both else 0
            w.send_packet(tns.ACCEPT, tns.accept_payload(**args))
            w.large = version >= 315
            client_sdu = self.state.get("client_sdu")
            if client_sdu:
                w.sdu = min(client_sdu, args.get("sdu", 8192))
            self.state["version"] = version
            self.state["oob"] = version >= 318 and bool(options & tns.OOB_OPTION) and bool(
                args["flags2"] & tns.ACCEPT_CHECK_OOB)
        elif op == "resend":
            w.send_packet(tns.RESEND)
        elif op == "redirect":
            w.send_packet(tns.REDIRECT, tns.redirect_payload())
        elif op == "refuse":
            w.send_packet(tns.REFUSE, tns.refuse_payload(s.get("payload_len")))
        elif op == "packet":
            w.send_packet(s["type"], bytes.fromhex(s.get("payload", "")))
        elif op == "data":
            if "size" in s:
                body = bytes((i * 7 + 3) & 0xFF for i in range(s["size"] - 10))
                w.send_data(body)
            else:
                w.send_data(bytes.fromhex(s.get("payload", "")))
        elif op == "marker":
            w.send_marker(s["kind"])
        elif op == "write":
            w.write(bytes.fromhex(s["hex"]))
        elif op == "recv":
            ptype, _flags, packet = w.read_packet()
            self.emit("packet", type=ptype, hex=packet.hex())
        elif op == "oob":
            byte = w.read_exact(1)
            ptype, _flags, packet = w.read_packet()
            self.emit("oob", byte=byte[0], marker_type=ptype, hex=packet.hex())
        elif op == "close":
            w.orderly_close()
            self.emit("closed_by_peer")
            return "stop"
        elif op == "sleep":
            time.sleep(s["seconds"])
        elif op == "session":
            import ttc  # noqa: E402
            return ttc.run_session(self, s)
        elif op == "serve":
            import serve  # noqa: E402
            return serve.run(self, s)
        else:
            raise tns.PeerError(f"unknown step {op}")
        return None


class Peer:
    def __init__(self, args):
        self.args = args
        text = args.scenario
        if text.startswith("@"):
            with open(text[1:], encoding="utf-8") as f:
                text = f.read()
        self.scenario = json.loads(text)
        self.tls_ctx = tls_context(args) if args.tls else None
        self.count = 0

    def steps_for(self, number):
        if isinstance(self.scenario, dict):
            lists = self.scenario["connections"]
            return lists[min(number, len(lists)) - 1]
        return self.scenario

    def serve(self):
        threading.Thread(target=_write_events, daemon=True).start()
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", 0))
        listener.listen(16)
        print(f"PORT {listener.getsockname()[1]}", flush=True)
        while True:
            sock, _ = listener.accept()
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self.count += 1
            emit("accepted", self.count)
            threading.Thread(target=Session(self, sock, self.count).run, daemon=True).start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scenario", default="[]", help="the scenario's JSON, or @file holding it")
    parser.add_argument("--cert-dir")
    parser.add_argument("--tls", choices=["server", "wrong-name", "self-signed", "given"])
    parser.add_argument("--cert-file", help="certificate served with --tls given")
    parser.add_argument("--key-file", help="its private key")
    parser.add_argument("--tls-version", choices=["1.2", "1.3", "any"], default="any")
    parser.add_argument("--require-client-cert", action="store_true")
    parser.add_argument("--wallet-password", default="Wallet#Pass1")
    parser.add_argument("--users", default="{}", help="JSON map of user name to password and verifier")
    args = parser.parse_args()
    if args.cert_dir:
        import certs  # noqa: E402
        certs.make_all(args.cert_dir, args.wallet_password)
    Peer(args).serve()


if __name__ == "__main__":
    main()
