"""The session steps after ACCEPT, server side: out-of-band check, protocol and
DATA TYPES negotiation, and the O5LOGON logon.

The "session" step of a scenario takes:
  protocol: {field_version, request_boundaries, runtime_bit_10, max_string_32k,
             element_count, short_block, variant ("no_zero", "short", "marker")}
  datatypes: "data" (default) or "marker"
  password: the password the peer expects; verifier: 6949, 45394, 18453 or any number
  server_key_len, vgen_count_text, sder_count_text: to send odd logon values
  phase1: "ok" or "error"
  phase2: "auto" (a proof when the password matches, else an error), "ok",
          "no_response", "forged", "error", "marker"
Events: "oob", "protocol_request", "datatypes", "auth1", "auth2".
"""

import struct

import answers
import o5logon
import tns

DRIVER_NAME = b"tidewire : 0.1.0"
PLATFORM = b"x86_64/Linux 2.4.xx"
FUNCTION, ERROR, PARAMETER = 3, 4, 8


class Reader:
    def __init__(self, data, pos=0):
        self.data = data
        self.pos = pos

    def u8(self):
        if self.pos >= len(self.data):
            raise tns.PeerError("request ends early")
        v = self.data[self.pos]
        self.pos += 1
        return v

    def take(self, n):
        if self.pos + n > len(self.data):
            raise tns.PeerError("request ends early")
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def ub(self):
        """A variable-length integer: a length byte and that many big-endian bytes."""
        n = self.u8()
        return int.from_bytes(self.take(n), "big") if n else 0

    def chunk(self):
        n = self.u8()
        if n == 0xFF:
            return None
        if n == 0xFE:
            out = b""
            while True:
                size = self.ub()
                if size == 0:
                    return out
                out += self.take(size)
        return self.take(n)


def ub(value):
    if value == 0:
        return b"\x00"
    width = 1 if value < 0x100 else 2 if value < 0x10000 else 4
    return bytes([width]) + value.to_bytes(width, "big")


def auth_string(text):
    data = text.encode() if isinstance(text, str) else text
    if not data:
        return b"\x00"
    return ub(len(data)) + bytes([len(data)]) + data


def parameter_message(pairs):
    """Logon answer: message type 8, a pair count and each pair with its
    flags, then the end-of-call status."""
    out = bytes([PARAMETER]) + ub(len(pairs))
    for key, value, flags in pairs:
        out += auth_string(key) + auth_string(value) + ub(flags)
    return out + answers.status()


def error_message(text="ORA-01017: invalid username/password; logon denied"):
    return answers.error_block(1017, text + "\n")


def caps_block(data):
    return bytes([len(data)]) + data


def protocol_response(p):
    compile_caps = bytearray(53)
    compile_caps[7] = p.get("field_version", 24)
    if p.get("request_boundaries"):
        compile_caps[40] = 0x40
    runtime_caps = bytearray(11)
    runtime_caps[6] = (0x04 if p.get("max_string_32k") else 0) | (0x10 if p.get("runtime_bit_10", True) else 0)
    if "runtime_len" in p:
        runtime_caps = runtime_caps[:p["runtime_len"]]
    count = p.get("element_count", 0)
    ncharset = p.get("ncharset", 2000)
    block = bytearray(7)
    block[5], block[6] = 2, 1  # the national character set sits at 6 + 2 + 1 + 3
    block += bytes(2) + bytes(3) + struct.pack(">H", ncharset)
    if p.get("short_block"):
        block = block[:-1]
    # The server's platform text; clients keep at most 48 bytes of it.
    body = bytes([1, p.get("server_version", 6), 0]) + PLATFORM
    if p.get("variant") == "no_zero":
        return body
    body += b"\x00" + struct.pack("<H", p.get("charset", 873)) + bytes([1]) + struct.pack("<H", count)
    body += bytes(range(1, 5 * count + 1))
    body += struct.pack(">H", len(block)) + bytes(block) + caps_block(bytes(compile_caps)) + caps_block(bytes(runtime_caps))
    if p.get("variant") == "short":
        return body[:4]
    return body


DATA_TYPES = [
    1, 2, 8, 12, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 10, 11, 40, 41, 117, 120, 290, 291, 292, 293, 294, 298,
    299, 300, 301, 302, 303, 304, 305, 306, 307, 308, 309, 310, 311, 312, 313, 315, 316, 317, 318, 319, 320, 321,
    322, 323, 327, 328, 329, 331, 333, 334, 335, 336, 337, 338, 339, 340, 341, 342, 343, 344, 345, 346, 348, 349,
    354, 355, 359, 363, 380, 381, 382, 383, 384, 385, 386, 387, 388, 389, 390, 391, 393, 394, 395, 396, 397, 398,
    399, 400, 401, 404, 405, 406, 407, 413, 414, 415, 416, 417, 418, 419, 420, 421, 422, 423, 424, 425, 426, 427,
    429, 430, 431, 432, 433, 449, 450, 454, 455, 456, 457, 458, 459, 460, 461, 462, 463, 466, 467, 468, 469, 470,
    471, 472, 473, 474, 475, 476, 477, 478, 479, 480, 481, 482, 483, 484, 485, 486, 490, 491, 492, 493, 494, 495,
    496, 498, 499, 500, 501, 502, 509, 510, 513, 514, 516, 517, 518, 519, 520, 521, 522, 523, 524, 525, 526, 527,
    528, 529, 530, 531, 532, 533, 534, 535, 536, 537, 538, 539, 540, 541, 542, 543, 560, 565, 572, 573, 574, 575,
    576, 578, 563, 564, 579, 580, 581, 582, 583, 584, 585, 3, 4, 5, 6, 7, 9, 15, 39, 68, 91, 94, 95, 96, 97, 100,
    101, 102, 104, 106, 108, 109, 110, 111, 112, 113, 114, 115, 116, 119, 198, 146, 152, 153, 154, 155, 156, 172,
    178, 179, 180, 181, 182, 183, 184, 185, 186, 187, 188, 189, 190, 195, 196, 197, 208, 231, 232, 233, 241, 252,
    590, 591, 592, 613, 614, 615, 616, 611, 612, 593, 594, 595, 596, 597, 598, 599, 600, 601, 602, 603, 604, 605,
    622, 623, 624, 625, 626, 627, 628, 629, 630, 631, 632, 637, 638, 636, 639, 663, 640, 652, 646, 647, 127, 660,
    661, 665,
]
CONVERSIONS = {
    2: (2, 10), 12: (12, 10), 27: (27, 10), 3: (2, 10), 4: (2, 10), 5: (1, 1), 6: (2, 10), 7: (2, 10), 9: (1, 1),
    15: (1, 1), 68: (2, 10), 91: (2, 10), 94: (1, 1), 95: (23, 1), 97: (96, 1), 104: (11, 1), 108: (109, 1),
    110: (111, 1), 116: (102, 1), 152: (2, 10), 153: (2, 10), 154: (2, 10), 155: (1, 1), 156: (12, 10),
    172: (2, 10), 184: (12, 10), 195: (112, 1), 196: (113, 1), 197: (114, 1), 232: (231, 1), 241: (109, 1),
}
CLIENT_COMPILE_CAPS = {0: 0x06, 4: 0xEA, 5: 0x18, 7: 0x18, 8: 0x01, 9: 0x01, 15: 0x29, 16: 0x90, 17: 0x03,
                       18: 0x07, 19: 0x03, 21: 0x01, 23: 0xCF, 26: 0x04, 27: 0x01, 31: 0x10, 34: 0x0C, 35: 0x20,
                       37: 0xB8, 39: 0x08, 40: 0x44, 42: 0x05, 44: 0x3E, 52: 0x03}


def check_data_types(packet, field_version):
    """Problems found in a DATA TYPES request; an empty list when it is sound."""
    problems = []
    r = Reader(packet, 8)
    if r.take(2) != b"\x00\x00":
        problems.append("data flags")
    if r.u8() != 2:
        problems.append("message type")
    if r.take(4) != struct.pack("<HH", 873, 873):
        problems.append("character sets")
    if r.u8() != 3:
        problems.append("encoding flags")
    compile_caps = r.chunk()
    expected = bytearray(53)
    for i, v in CLIENT_COMPILE_CAPS.items():
        expected[i] = v
    expected[7] = field_version
    if compile_caps != bytes(expected):
        problems.append(f"compile capabilities {compile_caps.hex() if compile_caps else None}")
    if r.chunk() != bytes([2, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0]):
        problems.append("runtime capabilities")
    for t in DATA_TYPES:
        conversion, representation = CONVERSIONS.get(t, (t, 1))
        row = struct.unpack(">HHHH", r.take(8))
        if row != (t, conversion, representation, 0):
            problems.append(f"row for type {t}: {row}")
    if r.take(2) != b"\x00\x00":
        problems.append("terminator")
    if r.pos != len(packet):
        problems.append(f"{len(packet) - r.pos} bytes after the terminator")
    return problems


def requested_types(packet):
    """The (type, conversion, representation) rows of a DATA TYPES request,
    read by their layout whatever the client: a row with conversion 0 has no
    representation; type 0 ends the list."""
    r = Reader(packet, 10)
    if r.u8() != 2:
        raise tns.Rejected("data_types_request", "DATA TYPES request of another message type")
    r.take(5)                                      # character sets and encoding flags
    r.chunk()
    r.chunk()
    rows = []
    while True:
        t = int.from_bytes(r.take(2), "big")
        if t == 0:
            break
        conversion = int.from_bytes(r.take(2), "big")
        representation = None
        if conversion != 0:
            representation = int.from_bytes(r.take(2), "big")
            if r.take(2) != b"\x00\x00":
                raise tns.Rejected("data_types_request", f"row for type {t} does not end in 0")
        rows.append((t, conversion, representation))
    if r.pos != len(packet):
        raise tns.Rejected("data_types_request", f"{len(packet) - r.pos} bytes after the list")
    return rows


def data_types_answer(packet):
    """The server's list: each requested type it accepts, with the client's
    conversion, ended by type 0."""
    out = bytes([2])
    for t, conversion, representation in requested_types(packet):
        out += struct.pack(">HH", t, conversion)
        if conversion != 0:
            out += struct.pack(">HH", representation, 0)
    return out + b"\x00\x00"


def check_data_flags(packet):
    # 0, or the end-of-request flag a client may set on its last packet.
    flags = struct.unpack_from(">H", packet, 8)[0] if len(packet) >= 10 else None
    if flags not in (0, 0x0800):
        raise tns.Rejected("data_flags", f"data flags {flags} in a request")


def check_protocol_request(ptype, packet):
    """Message type 1, the protocol versions the client takes, a 0 and the
    client's name up to its ending 0, which ends the packet."""
    if ptype != tns.DATA:
        raise tns.Rejected("packet_type", f"packet type {ptype} where the protocol request comes")
    check_data_flags(packet)
    body = packet[10:]
    if len(body) < 4 or body[0] != 1 or not 1 <= body[1] <= 6 or body[2] != 0:
        raise tns.Rejected("protocol_request", f"fields {body[:3].hex()}")
    if body.find(b"\x00", 3) != len(body) - 1:
        raise tns.Rejected("protocol_request", "the client name does not end the packet with a 0")


LOGON_KEYS = {
    118: ("AUTH_TERMINAL", "AUTH_PROGRAM_NM", "AUTH_MACHINE", "AUTH_PID", "AUTH_SID"),
    115: ("AUTH_SESSKEY",),
}


def read_logon(packet, field_version, function, sequence):
    """One logon phase, its function code and sequence number checked, with
    the keys a server needs for that phase."""
    check_data_flags(packet)
    info = parse_logon(packet, field_version)
    if info["message_type"] != 3 or info["function"] != function:
        raise tns.Rejected("logon_function", f"message {info['message_type']} function {info['function']}, "
                           f"expected function {function}")
    if info["sequence"] != sequence:
        raise tns.Rejected("sequence_number", f"logon sequence {info['sequence']}, expected {sequence}")
    if not info["user_present"] or not info["user"]:
        raise tns.Rejected("logon_parameters", "no user name")
    proxy = "AUTH_PROXY_INJECT" in info["pairs"]
    missing = [k for k in LOGON_KEYS[function] if k not in info["pairs"]]
    if function == 115 and not proxy and not {"AUTH_PASSWORD", "AUTH_PBKDF2_SPEEDY_KEY"} & info["pairs"].keys():
        missing.append("AUTH_PASSWORD")
    if missing and not proxy:
        raise tns.Rejected("logon_parameters", f"missing {', '.join(missing)}")
    return info


def parse_logon(packet, field_version):
    r = Reader(packet, 8)
    info = {"data_flags": r.take(2).hex(), "message_type": r.u8(), "function": r.u8(), "sequence": r.u8()}
    info["has_ub8"] = field_version >= 18
    if info["has_ub8"]:
        info["ub8"] = r.ub()
    info["user_present"] = r.u8()
    info["user_length"] = r.ub()
    info["mode"] = r.ub()
    info["one_a"] = r.u8()
    info["count"] = r.ub()
    info["one_b"], info["one_c"] = r.u8(), r.u8()
    info["user"] = r.chunk().decode() if info["user_present"] else ""
    pairs, order, flags = {}, [], {}
    for _ in range(info["count"]):
        key_len = r.ub()
        key = r.chunk().decode()
        if len(key) != key_len:
            raise tns.Rejected("logon_layout", f"key {key} announced {key_len} bytes")
        value_len = r.ub()
        value = r.chunk().decode() if value_len else ""
        if len(value.encode()) != value_len:
            raise tns.Rejected("logon_layout", f"value of {key} announced {value_len} bytes")
        pairs[key] = value
        flags[key] = r.ub()
        order.append(key)
    if r.pos != len(packet):
        raise tns.Rejected("logon_layout", f"{len(packet) - r.pos} bytes after the logon pairs")
    info.update(pairs=pairs, order=order, flags=flags)
    return info


def run_session(sess, s):
    w = sess.wire
    if sess.state.get("oob"):
        byte = w.read_exact(1)
        ptype, _f, marker = w.read_packet()
        if byte != b"!" or ptype != tns.MARKER or marker[8:] != bytes([1, 0, 2]):
            raise tns.Rejected("out_of_band", f"byte {byte.hex()} and packet {marker.hex()} for the check")
        sess.emit("oob", byte=byte[0], marker_type=ptype, hex=marker.hex())
        w.send_marker(2)

    ptype, _f, packet = w.read_packet()
    check_protocol_request(ptype, packet)
    sess.emit("protocol_request", type=ptype, hex=packet.hex(),
              ok=packet[8:13] == bytes([0, 0, 1, 6, 0]) + b"" and packet[13:] == DRIVER_NAME + b"\x00")
    p = s.get("protocol", {})
    if p.get("variant") == "marker":
        w.send_marker(1)
        return None
    w.send_data(protocol_response(p))
    field_version = min(24, p.get("field_version", 24))
    sess.state["field_version"] = field_version

    ptype, _f, packet = w.read_packet()
    if ptype != tns.DATA:
        raise tns.Rejected("packet_type", f"packet type {ptype} where the DATA TYPES request comes")
    check_data_flags(packet)
    problems = check_data_types(packet, field_version)
    sess.emit("datatypes", length=len(packet), problems=problems)
    if s.get("datatypes") == "marker":
        w.send_marker(1)
        return None
    w.send_data(data_types_answer(packet))

    verifier = s.get("verifier", o5logon.VERIFIER_12C)
    known = verifier in o5logon.VERIFIER_11G or verifier == o5logon.VERIFIER_12C
    exchange = o5logon.Exchange(verifier if known else o5logon.VERIFIER_12C, s.get("password", "tiger"),
                                s.get("server_key_len"))
    ptype, _f, packet = w.read_packet()
    first = read_logon(packet, field_version, 118, 1)
    sess.state["user"] = first["user"]
    sess.emit("auth1", **first)
    if s.get("phase1") == "error":
        w.send_data(error_message())
        return None
    pairs = [("AUTH_SESSKEY", exchange.encrypted_server_part(), 0),
             ("AUTH_VFR_DATA", exchange.salt.hex().upper(), verifier),
             ("AUTH_GLOBALLY_UNIQUE_DBID", "7A2C5B9F1E3D4A6B8C0D2E4F6A8B0C1D", 0)]
    if exchange.is_12c:
        pairs += [("AUTH_PBKDF2_CSK_SALT", exchange.csk_salt.hex().upper(), 0),
                  ("AUTH_PBKDF2_VGEN_COUNT", s.get("vgen_count_text", str(exchange.vgen_count)), 0),
                  ("AUTH_PBKDF2_SDER_COUNT", s.get("sder_count_text", str(exchange.sder_count)), 0)]
    w.send_data(parameter_message(pairs))

    ptype, _f, packet = w.read_packet()
    second = read_logon(packet, field_version, 115, 2)
    if second["user"] != first["user"]:
        raise tns.Rejected("logon_user", f"{second['user']} after {first['user']}")
    got = second["pairs"]
    proxy = "AUTH_PROXY_INJECT" in got
    password = None
    speedy_ok = None
    if "AUTH_SESSKEY" in got:
        exchange.take_client_part(got["AUTH_SESSKEY"])
        if "AUTH_PASSWORD" in got:
            password = exchange.password_from(got["AUTH_PASSWORD"])
        if "AUTH_PBKDF2_SPEEDY_KEY" in got:
            speedy_ok = exchange.speedy_key_matches(got["AUTH_PBKDF2_SPEEDY_KEY"])
    password_ok = password is not None and password == exchange.password
    sess.emit("auth2", proxy=proxy, password=password.decode("utf-8", "replace") if password is not None else None,
              password_ok=password_ok, speedy_ok=speedy_ok, **second)

    answer = s.get("phase2", "auto")
    if answer == "auto":
        answer = "ok" if password_ok or proxy else "error"
    if answer == "error":
        w.send_data(error_message())
    elif answer == "marker":
        w.send_marker(1)
    else:
        session_pairs = [("AUTH_VERSION_NO", "385875968", 0), ("AUTH_SESSION_ID", "271", 0),
                         ("AUTH_SERIAL_NUM", "40113", 0)]
        if answer in ("ok", "forged") and not proxy:
            session_pairs.insert(0, ("AUTH_SVR_RESPONSE", exchange.server_response(answer == "forged"), 0))
        w.send_data(parameter_message(session_pairs))
    return None
