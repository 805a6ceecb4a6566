"""Oracle Net (TNS) framing and the connect-phase packets, server side."""

import re
import ssl
import struct

CONNECT, ACCEPT, ACK, REFUSE, REDIRECT, DATA, NULL, ABORT, RESEND, MARKER, ATTENTION, CONTROL = (
    1, 2, 3, 4, 5, 6, 7, 9, 11, 12, 13, 14)

MAX_INLINE_DESCRIPTOR = 230
# What a client may send: CONNECT and its continuation, DATA, MARKER.
CLIENT_PACKET_TYPES = {CONNECT, DATA, MARKER}


class PeerError(Exception):
    pass


class ClientClosed(PeerError):
    pass


class Rejected(PeerError):
    """What the client sent is refused as a strict server refuses it; the
    reason names the field."""

    def __init__(self, reason, detail):
        super().__init__(f"{reason}: {detail}")
        self.reason = reason
        self.detail = detail


class Wire:
    """One client connection: raw bytes over TCP or TLS, and TNS packets on top.

    Packets use 2-byte lengths until this side sends an ACCEPT naming version
    315 or higher, 4-byte lengths from then on, in both directions.
    """

    def __init__(self, sock):
        self.sock = sock
        self.buf = bytearray()
        self.tls = None
        self.tls_in = None
        self.tls_out = None
        self.large = False
        self.close_notify = False
        self.sdu = None          # the negotiated session data unit, once ACCEPT is sent

    # ---------------------------------------------------------------- TLS

    def start_tls(self, ctx):
        self.tls_in, self.tls_out = ssl.MemoryBIO(), ssl.MemoryBIO()
        obj = ctx.wrap_bio(self.tls_in, self.tls_out, server_side=True)
        while True:
            try:
                obj.do_handshake()
                done = True
            except ssl.SSLWantReadError:
                done = False
            out = self.tls_out.read()
            if out:
                self.sock.sendall(out)
            if done:
                break
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ClientClosed("client closed during the TLS handshake")
            self.tls_in.write(chunk)
        self.tls = obj
        self._drain_tls()

    def _drain_tls(self):
        while True:
            try:
                chunk = self.tls.read(65536)
            except ssl.SSLWantReadError:
                return
            except ssl.SSLZeroReturnError:
                chunk = b""
            if not chunk:
                # The socket's own end is never fed in, so an empty read is the client's close_notify.
                self.close_notify = True
                raise ClientClosed("client sent close_notify")
            self.buf += chunk

    # ---------------------------------------------------------------- bytes

    def _fill(self):
        data = self.sock.recv(65536)
        if not data:
            raise ClientClosed("client closed the connection")
        if self.tls is None:
            self.buf += data
        else:
            self.tls_in.write(data)
            self._drain_tls()

    def read_exact(self, n):
        while len(self.buf) < n:
            self._fill()
        out = bytes(self.buf[:n])
        del self.buf[:n]
        return out

    def write(self, data):
        if self.tls is not None:
            self.tls.write(data)
            data = self.tls_out.read()
        self.sock.sendall(data)

    def bytes_after_close_notify(self):
        """Counts the raw bytes that follow the client's close_notify up to its end of stream."""
        extra = self.tls_in.pending if self.tls_in is not None else 0
        while True:
            data = self.sock.recv(65536)
            if not data:
                return extra
            extra += len(data)

    def orderly_close(self):
        if self.tls is not None:
            try:
                self.tls.unwrap()
            except (ssl.SSLWantReadError, ssl.SSLError):
                pass
            out = self.tls_out.read()
            if out:
                self.sock.sendall(out)

    # ---------------------------------------------------------------- packets

    def read_packet(self):
        """(type, flags, whole packet bytes)."""
        header = self.read_exact(8)
        if self.large:
            length = struct.unpack(">I", header[0:4])[0]
        else:
            length = struct.unpack(">H", header[0:2])[0]
        ptype = header[4]
        if length < 8:
            raise Rejected("packet_length", f"a header announcing {length} bytes")
        if ptype not in CLIENT_PACKET_TYPES:
            raise Rejected("packet_type", f"packet type {ptype} from a client")
        if self.sdu is not None and length > self.sdu:
            raise Rejected("packet_length", f"a packet of {length} bytes beyond the session data unit of {self.sdu}")
        body = self.read_exact(length - 8)
        return ptype, header[5], header + body

    def header(self, ptype, length, flags=0):
        if self.large:
            return struct.pack(">IBBH", length, ptype, flags, 0)
        return struct.pack(">HHBBH", length, 0, ptype, flags, 0)

    def send_packet(self, ptype, payload=b"", flags=0):
        self.write(self.header(ptype, 8 + len(payload), flags) + payload)

    def send_data(self, payload, data_flags=0):
        self.send_packet(DATA, struct.pack(">H", data_flags) + payload)

    def send_marker(self, kind):
        self.send_packet(MARKER, bytes([1, 0, kind]))


def _field(pattern, text):
    m = re.search(pattern, text)
    return m.group(1) if m else None


def parse_connect(packet, wire):
    """The fields of a CONNECT packet read at their fixed offsets; reads the
    continuation DATA packet when the descriptor did not fit."""
    if len(packet) < 74:
        raise Rejected("connect_fixed_part", f"CONNECT packet of {len(packet)} bytes is shorter than its fixed part")
    u16 = lambda off: struct.unpack_from(">H", packet, off)[0]
    u32 = lambda off: struct.unpack_from(">I", packet, off)[0]
    info = {
        "length": u16(0), "version": u16(8), "lowest_version": u16(10), "service_options": u16(12),
        "sdu16": u16(14), "tdu16": u16(16), "characteristics": u16(18), "turnaround": u16(20),
        "value_one": u16(22), "cd_length": u16(24), "cd_offset": u16(26), "max_receivable": u32(28),
        "flags0": packet[32], "flags1": packet[33], "zeros_ok": packet[34:58] == bytes(24),
        "sdu32": u32(58), "tdu32": u32(62), "connect_flags_1": u32(66), "connect_flags_2": u32(70),
        "hex": packet.hex(),
    }
    if not 300 <= info["lowest_version"] <= info["version"] or info["version"] < 315:
        raise Rejected("connect_version", f"versions {info['lowest_version']} to {info['version']}")
    if info["value_one"] != 1:
        raise Rejected("byte_order", f"the value one reads {info['value_one']}")
    for name in ("sdu32", "tdu32"):
        if not 255 <= info[name] <= 2097152:
            raise Rejected("connect_sizes", f"{name} {info[name]}")
    n, off = info["cd_length"], info["cd_offset"]
    if off != 74 or n == 0:
        raise Rejected("connect_data", f"{n} bytes of connect data at offset {off}")
    if n <= MAX_INLINE_DESCRIPTOR:
        if len(packet) != off + n:
            raise Rejected("connect_data", f"CONNECT of {len(packet)} bytes does not end with its {n}-byte descriptor")
        descriptor = packet[off:off + n]
        info["continuation"] = None
    else:
        if len(packet) != 74:
            raise Rejected("connect_data", f"a {n}-byte descriptor must follow the 74-byte CONNECT, got {len(packet)} bytes")
        ptype, _flags, cont = wire.read_packet()
        if ptype != DATA or cont[8:10] != b"\x00\x00" or len(cont) != 10 + n:
            raise Rejected("continuation", f"type {ptype}, {len(cont)} bytes for a {n}-byte descriptor")
        descriptor = cont[10:]
        info["continuation"] = cont.hex()
    text = descriptor.decode("utf-8", "replace")
    check_descriptor(text)
    info["descriptor"] = text
    info["protocol"] = _field(r"\(PROTOCOL=([^)]*)\)", text)
    info["service_name"] = _field(r"\(SERVICE_NAME=([^)]*)\)", text)
    info["sid"] = _field(r"\(SID=([^)]*)\)", text)
    info["cid"] = _field(r"(\(CID=\(PROGRAM=[^)]*\)\(HOST=[^)]*\)\(USER=[^)]*\)\))", text)
    info["cid_user"] = _field(r"\(CID=\(PROGRAM=[^)]*\)\(HOST=[^)]*\)\(USER=([^)]*)\)\)", text)
    return info


# ACCEPT flag0 bits and flags2 bits as a listener sets them.
NSI_DISABLE_NA = 0x04
NSI_NA_REQUIRED = 0x10
ACCEPT_CHECK_OOB = 0x00000001
OOB_OPTION = 0x0400


def check_descriptor(text):
    """A listener parses the descriptor: balanced parentheses, a DESCRIPTION
    with CONNECT_DATA naming a service or an instance."""
    depth = 0
    for c in text:
        depth += {"(": 1, ")": -1}.get(c, 0)
        if depth < 0:
            break
    if depth != 0 or not text.startswith("(DESCRIPTION="):
        raise Rejected("connect_descriptor", f"unbalanced or without DESCRIPTION: {text[:80]}")
    if "(CONNECT_DATA=" not in text or not re.search(r"\((SERVICE_NAME|SID)=[^)]+\)", text):
        raise Rejected("connect_descriptor", f"no service name or SID: {text[:80]}")


def accept_payload(version=319, options=0x0401, flags=NSI_DISABLE_NA, sdu=8192, tdu=65535, payload_len=None,
                   flags2=None):
    """ACCEPT: the fixed fields, the 32-bit SDU and TDU from version 315, and
    from 318 the compression byte and the second flags word, whose check-OOB
    bit asks the client for the out-of-band check."""
    if flags2 is None:
        flags2 = ACCEPT_CHECK_OOB if options & OOB_OPTION else 0
    body = struct.pack(">HHHHH", version, options, min(sdu, 0xFFFF), min(tdu, 0xFFFF), 0x0100)
    body += struct.pack(">HH", 0, 0)                 # accept data length and offset
    body += bytes([flags, flags]) + bytes(8)
    body += struct.pack(">I", sdu)
    if version >= 315:
        body += struct.pack(">I", tdu)
    if version >= 318:
        body += b"\x00" + struct.pack(">I", flags2)   # no compression
    if payload_len is not None:
        body = body[:payload_len] + bytes(max(payload_len - len(body), 0))
    return body


def refuse_payload(payload_len=None):
    text = b"(DESCRIPTION=(ERR=12514)(VSNNUM=0)(ERROR_STACK=(ERROR=(CODE=12514)(EMFI=4))))"
    body = bytes([0x22, 0x00]) + struct.pack(">H", len(text)) + text
    return body[:payload_len] if payload_len is not None else body


def redirect_payload():
    text = b"(ADDRESS=(PROTOCOL=TCP)(HOST=elsewhere.example)(PORT=1522))"
    return struct.pack(">H", len(text)) + text
