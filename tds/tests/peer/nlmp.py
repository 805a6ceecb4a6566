"""Server side of NTLMv2 for the scripted TDS peer.

MD4 is carried here because Debian's OpenSSL 3 only offers it through the
legacy provider, which hashlib does not load.
"""

import hmac
import os
import struct

SIGNATURE = b"NTLMSSP\x00"

NEGOTIATE_UNICODE = 0x00000001
REQUEST_TARGET = 0x00000004
NEGOTIATE_NTLM = 0x00000200
NEGOTIATE_ALWAYS_SIGN = 0x00008000
TARGET_TYPE_DOMAIN = 0x00010000
NEGOTIATE_EXTENDED_SESSIONSECURITY = 0x00080000
NEGOTIATE_TARGET_INFO = 0x00800000
NEGOTIATE_128 = 0x20000000
NEGOTIATE_56 = 0x80000000


def _rol(x, n):
    x &= 0xFFFFFFFF
    return ((x << n) | (x >> (32 - n))) & 0xFFFFFFFF


def md4(data: bytes) -> bytes:
    """RFC 1320."""
    msg = bytearray(data)
    bit_len = (len(data) * 8) & 0xFFFFFFFFFFFFFFFF
    msg.append(0x80)
    while len(msg) % 64 != 56:
        msg.append(0)
    msg += struct.pack("<Q", bit_len)
    a, b, c, d = 0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476

    def f(x, y, z):
        return (x & y) | (~x & z)

    def g(x, y, z):
        return (x & y) | (x & z) | (y & z)

    def h(x, y, z):
        return x ^ y ^ z

    for off in range(0, len(msg), 64):
        x = struct.unpack("<16I", bytes(msg[off:off + 64]))
        aa, bb, cc, dd = a, b, c, d
        rounds = [
            (f, 0, range(16), [3, 7, 11, 19]),
            (g, 0x5A827999, [0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15], [3, 5, 9, 13]),
            (h, 0x6ED9EBA1, [0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15], [3, 9, 11, 15]),
        ]
        for fn, k, order, shifts in rounds:
            for i, idx in enumerate(order):
                s = shifts[i % 4]
                v = x[idx] + k
                if i % 4 == 0:
                    a = _rol(a + fn(b, c, d) + v, s)
                elif i % 4 == 1:
                    d = _rol(d + fn(a, b, c) + v, s)
                elif i % 4 == 2:
                    c = _rol(c + fn(d, a, b) + v, s)
                else:
                    b = _rol(b + fn(c, d, a) + v, s)
        a = (a + aa) & 0xFFFFFFFF
        b = (b + bb) & 0xFFFFFFFF
        c = (c + cc) & 0xFFFFFFFF
        d = (d + dd) & 0xFFFFFFFF
    return struct.pack("<4I", a, b, c, d)


def ntowf_v2(password: str, user: str, domain: str) -> bytes:
    key = md4(password.encode("utf-16-le"))
    return hmac.new(key, (user.upper() + domain).encode("utf-16-le"), "md5").digest()


def _av_pair(av_id: int, value: bytes) -> bytes:
    return struct.pack("<HH", av_id, len(value)) + value


def parse_negotiate(data: bytes) -> int:
    if len(data) < 16 or data[:8] != SIGNATURE or struct.unpack_from("<I", data, 8)[0] != 1:
        raise ValueError("not an NTLM NEGOTIATE message")
    return struct.unpack_from("<I", data, 12)[0]


def build_challenge(server_challenge: bytes, target: str = "CORP", timestamp: int | None = None) -> bytes:
    target_name = target.encode("utf-16-le")
    info = _av_pair(2, target.encode("utf-16-le")) + _av_pair(1, b"P\x00E\x00E\x00R\x00")
    if timestamp is not None:
        info += _av_pair(7, struct.pack("<Q", timestamp))
    info += _av_pair(0, b"")
    flags = (NEGOTIATE_UNICODE | REQUEST_TARGET | NEGOTIATE_NTLM | NEGOTIATE_ALWAYS_SIGN | TARGET_TYPE_DOMAIN
             | NEGOTIATE_EXTENDED_SESSIONSECURITY | NEGOTIATE_TARGET_INFO | NEGOTIATE_128 | NEGOTIATE_56)
    header_len = 48
    msg = bytearray()
    msg += SIGNATURE + struct.pack("<I", 2)
    msg += struct.pack("<HHI", len(target_name), len(target_name), header_len)
    msg += struct.pack("<I", flags)
    msg += server_challenge + b"\x00" * 8
    msg += struct.pack("<HHI", len(info), len(info), header_len + len(target_name))
    msg += target_name + info
    return bytes(msg), info


def _field(data: bytes, off: int) -> bytes:
    length, _max, offset = struct.unpack_from("<HHI", data, off)
    if offset + length > len(data):
        raise ValueError("NTLM field out of range")
    return data[offset:offset + length]


def parse_authenticate(data: bytes) -> dict:
    if len(data) < 64 or data[:8] != SIGNATURE or struct.unpack_from("<I", data, 8)[0] != 3:
        raise ValueError("not an NTLM AUTHENTICATE message")
    return {
        "lm": _field(data, 12),
        "nt": _field(data, 20),
        "domain": _field(data, 28).decode("utf-16-le"),
        "user": _field(data, 36).decode("utf-16-le"),
        "workstation": _field(data, 44).decode("utf-16-le"),
        "flags": struct.unpack_from("<I", data, 60)[0],
    }


def verify_v2(auth: dict, password: str, server_challenge: bytes, target_info: bytes) -> bool:
    nt = auth["nt"]
    if len(nt) < 16 + 28:
        return False
    proof, blob = nt[:16], nt[16:]
    if blob[0:2] != b"\x01\x01":
        return False
    # The blob must carry the target information this server handed out.
    if target_info not in blob:
        return False
    key = ntowf_v2(password, auth["user"], auth["domain"])
    expected = hmac.new(key, server_challenge + blob, "md5").digest()
    return hmac.compare_digest(proof, expected)


def new_challenge() -> bytes:
    return os.urandom(8)
