"""TDS 7.x encoding for the scripted peer: packets, PRELOGIN, tokens, types.

Written from the MS-TDS document; all integers are little-endian unless the
document says otherwise (packet header length, PRELOGIN offsets).
"""

import contextvars
import datetime
import decimal
import struct
import uuid

# Packet types
PKT_SQL_BATCH = 0x01
PKT_RPC = 0x03
PKT_REPLY = 0x04
PKT_ATTENTION = 0x06
PKT_LOGIN7 = 0x10
PKT_SSPI = 0x11
PKT_PRELOGIN = 0x12

STATUS_EOM = 0x01

# PRELOGIN options
PL_VERSION = 0x00
PL_ENCRYPTION = 0x01
PL_INSTOPT = 0x02
PL_THREADID = 0x03
PL_MARS = 0x04
PL_TRACEID = 0x05
PL_FEDAUTHREQUIRED = 0x06
PL_NONCEOPT = 0x07

ENCRYPT_OFF = 0x00
ENCRYPT_ON = 0x01
ENCRYPT_NOT_SUP = 0x02
ENCRYPT_REQ = 0x03

# Tokens
TOK_COLMETADATA = 0x81
TOK_ERROR = 0xAA
TOK_INFO = 0xAB
TOK_LOGINACK = 0xAD
TOK_FEATUREEXTACK = 0xAE
TOK_ENVCHANGE = 0xE3
TOK_ROW = 0xD1
TOK_NBCROW = 0xD2
TOK_SSPI = 0xED
TOK_RETURNSTATUS = 0x79
TOK_DONE = 0xFD
TOK_DONEPROC = 0xFE
TOK_DONEINPROC = 0xFF

DONE_FINAL = 0x00
DONE_MORE = 0x01
DONE_ERROR = 0x02
DONE_COUNT = 0x10

# TDS versions as a LOGIN7 names them (little-endian on the wire) and as the
# server's LOGINACK answers them (big-endian). 7.3 came in two revisions.
TDS71 = 0x71000001
TDS72 = 0x72090002
TDS73A = 0x730A0003
TDS73B = 0x730B0003
TDS74 = 0x74000004
# A SQL Server 2000 client before SP1 still names 7.1 in the old form.
TDS71_OLD = 0x07010000
LOGIN_VERSIONS = {TDS71: TDS71, TDS71_OLD: TDS71, TDS72: TDS72, TDS73A: TDS73A, TDS73B: TDS73B, TDS74: TDS74}

# The version signed in on the connection being answered: each connection is
# served by its own task, so the encoders below read it from the context.
tds_version = contextvars.ContextVar("tds_version", default=TDS74)


def at_least(version: int) -> bool:
    return tds_version.get() >= version


# Latin1_General_CI_AS: LCID 0x0409, case/accent/width/kana-insensitive flags, sort id 0.
COLLATION_1252 = bytes([0x09, 0x04, 0xD0, 0x00, 0x00])
# Latin1_General_100_CI_AS_SC_UTF8: the UTF-8 flag is bit 26 of the first four bytes.
COLLATION_UTF8 = bytes([0x09, 0x04, 0xD0, 0x04, 0x00])


def packets(ptype: int, payload: bytes, packet_size: int = 4096, spid: int = 0x33, eom: bool = True) -> bytes:
    """Splits one message into packets; the last one carries EOM unless told not to."""
    out = bytearray()
    room = packet_size - 8
    chunks = [payload[i:i + room] for i in range(0, len(payload), room)] or [b""]
    for n, chunk in enumerate(chunks):
        last = n == len(chunks) - 1
        status = STATUS_EOM if (last and eom) else 0
        out += struct.pack(">BBHHBB", ptype, status, len(chunk) + 8, spid, (n + 1) % 256, 0)
        out += chunk
    return bytes(out)


def build_prelogin(options: list[tuple[int, bytes]]) -> bytes:
    header_len = 5 * len(options) + 1
    head = bytearray()
    body = bytearray()
    for token, data in options:
        head += struct.pack(">BHH", token, header_len + len(body), len(data))
        body += data
    return bytes(head) + b"\xff" + bytes(body)


def parse_prelogin(payload: bytes) -> dict[int, bytes]:
    opts = {}
    pos = 0
    while True:
        if pos >= len(payload):
            raise ValueError("PRELOGIN without terminator")
        token = payload[pos]
        if token == 0xFF:
            break
        off, length = struct.unpack_from(">HH", payload, pos + 1)
        if off + length > len(payload):
            raise ValueError("PRELOGIN option out of range")
        opts[token] = payload[off:off + length]
        pos += 5
    return opts


# ---------------------------------------------------------------- strings

def us_varchar(s: str) -> bytes:
    b = s.encode("utf-16-le")
    return struct.pack("<H", len(b) // 2) + b


def b_varchar(s: str) -> bytes:
    b = s.encode("utf-16-le")
    return struct.pack("<B", len(b) // 2) + b


def b_varbyte(b: bytes) -> bytes:
    return struct.pack("<B", len(b)) + b


# ---------------------------------------------------------------- tokens

def done(status: int = DONE_FINAL, count: int = 0, token: int = TOK_DONE, cur_cmd: int = 0xC1) -> bytes:
    # The row count grew from 32 to 64 bits in TDS 7.2.
    return struct.pack("<BHHQ" if at_least(TDS72) else "<BHHI", token, status, cur_cmd, count)


def _message_token(token: int, number: int, state: int, klass: int, text: str, server: str, proc: str,
                   line: int) -> bytes:
    body = (struct.pack("<iBB", number, state, klass) + us_varchar(text) + b_varchar(server) + b_varchar(proc)
            + struct.pack("<i", line))
    return struct.pack("<BH", token, len(body)) + body


def error(number: int, klass: int, text: str, state: int = 1, server: str = "PEER", proc: str = "",
          line: int = 1) -> bytes:
    return _message_token(TOK_ERROR, number, state, klass, text, server, proc, line)


def info(number: int, text: str, klass: int = 0, server: str = "PEER") -> bytes:
    return _message_token(TOK_INFO, number, 1, klass, text, server, "", 1)


def loginack(prog: str = "Microsoft SQL Server", version: bytes = bytes([16, 0, 0x0F, 0xA0])) -> bytes:
    body = struct.pack("<B", 1) + struct.pack(">I", tds_version.get()) + b_varchar(prog) + version
    return struct.pack("<BH", TOK_LOGINACK, len(body)) + body


def envchange_str(kind: int, new: str, old: str) -> bytes:
    body = struct.pack("<B", kind) + b_varchar(new) + b_varchar(old)
    return struct.pack("<BH", TOK_ENVCHANGE, len(body)) + body


def envchange_collation(new: bytes) -> bytes:
    body = struct.pack("<B", 7) + b_varbyte(new) + b_varbyte(b"")
    return struct.pack("<BH", TOK_ENVCHANGE, len(body)) + body


def envchange_routing(host: str, port: int) -> bytes:
    value = struct.pack("<BH", 0, port) + us_varchar(host)
    body = struct.pack("<B", 20) + struct.pack("<H", len(value)) + value + struct.pack("<H", 0)
    return struct.pack("<BH", TOK_ENVCHANGE, len(body)) + body


def featureextack_fedauth() -> bytes:
    return struct.pack("<BBI", TOK_FEATUREEXTACK, 0x02, 0) + b"\xff"


def sspi(data: bytes) -> bytes:
    return struct.pack("<BH", TOK_SSPI, len(data)) + data


def returnstatus(value: int) -> bytes:
    return struct.pack("<Bi", TOK_RETURNSTATUS, value)


# ---------------------------------------------------------------- types

class Col:
    """One result column: its TYPE_INFO bytes and a value encoder."""

    def __init__(self, name, type_info: bytes, encode, nullable=True, table_name: bool = False):
        self.name = name
        self.type_info = type_info
        self.encode = encode          # value -> bytes of the value including its length prefix
        self.null = None              # bytes of a null in a plain ROW, None for fixed types
        self.nullable = nullable
        self.table_name = table_name  # text, ntext and image carry a table name in their metadata

    def meta(self) -> bytes:
        flags = 0x0001 if self.nullable else 0x0000
        # TDS 7.2 widened UserType to 32 bits and split the table name into parts.
        out = struct.pack("<IH" if at_least(TDS72) else "<HH", 0, flags) + self.type_info
        if self.table_name:
            out += (struct.pack("<B", 1) if at_least(TDS72) else b"") + us_varchar("dbo.t")
        return out + b_varchar(self.name)


def colmetadata(cols: list[Col]) -> bytes:
    return struct.pack("<BH", TOK_COLMETADATA, len(cols)) + b"".join(c.meta() for c in cols)


def row(cols: list[Col], values: list) -> bytes:
    out = bytearray([TOK_ROW])
    for c, v in zip(cols, values):
        if v is None:
            if c.null is None:
                raise ValueError(f"column {c.name} cannot hold a null in a ROW")
            out += c.null
        else:
            out += c.encode(v)
    return bytes(out)


def nbcrow(cols: list[Col], values: list) -> bytes:
    if not at_least(TDS73A):
        return row(cols, values)  # NBCROW is a TDS 7.3 token
    bitmap = bytearray((len(cols) + 7) // 8)
    data = bytearray()
    for i, (c, v) in enumerate(zip(cols, values)):
        if v is None:
            bitmap[i // 8] |= 1 << (i % 8)
        else:
            data += c.encode(v)
    return bytes([TOK_NBCROW]) + bytes(bitmap) + bytes(data)


def _fixed(name, code, fmt):
    c = Col(name, bytes([code]), lambda v: struct.pack(fmt, v), nullable=False)
    return c


def _bytelen(name, code, length, fmt_or_enc):
    enc = (lambda v: struct.pack("<B", length) + struct.pack(fmt_or_enc, v)) if isinstance(fmt_or_enc, str) \
        else (lambda v: b_varbyte(fmt_or_enc(v)))
    c = Col(name, bytes([code, length]), enc)
    c.null = b"\x00"
    return c


def col_null(name):
    c = Col(name, bytes([0x1F]), lambda v: b"")
    c.null = b""
    return c


FIXED_TYPES = {"bit": (0x32, "<B"), "tinyint": (0x30, "<B"), "smallint": (0x34, "<h"), "int": (0x38, "<i"),
               "bigint": (0x7F, "<q"), "real": (0x3B, "<f"), "float": (0x3E, "<d")}


def col_fixed(name, kind):
    code, fmt = FIXED_TYPES[kind]
    return _fixed(name, code, fmt)


def col_bitn(name):
    return _bytelen(name, 0x68, 1, "<B")


def col_intn(name, length):
    fmt = {1: "<B", 2: "<h", 4: "<i", 8: "<q"}[length]
    return _bytelen(name, 0x26, length, fmt)


def col_fltn(name, length):
    return _bytelen(name, 0x6D, length, {4: "<f", 8: "<d"}[length])


def money8(v: decimal.Decimal) -> bytes:
    scaled = int(v.scaleb(4).to_integral_exact())
    return struct.pack("<iI", scaled >> 32, scaled & 0xFFFFFFFF)


def money4(v: decimal.Decimal) -> bytes:
    return struct.pack("<i", int(v.scaleb(4).to_integral_exact()))


def col_money(name):
    return Col(name, bytes([0x3C]), money8, nullable=False)


def col_money4(name):
    return Col(name, bytes([0x7A]), money4, nullable=False)


def col_moneyn(name, length):
    return _bytelen(name, 0x6E, length, money8 if length == 8 else money4)


def decimal_bytes(v: decimal.Decimal, scale: int) -> bytes:
    unscaled = int(v.scaleb(scale).to_integral_exact())
    sign = 1 if unscaled >= 0 else 0
    mag = abs(unscaled)
    size = 4 if mag < 2 ** 32 else 8 if mag < 2 ** 64 else 12 if mag < 2 ** 96 else 16
    return struct.pack("<B", sign) + mag.to_bytes(size, "little")


def col_decimal(name, precision, scale, code=0x6A):
    max_len = 5 if precision <= 9 else 9 if precision <= 19 else 13 if precision <= 28 else 17
    c = Col(name, bytes([code, max_len, precision, scale]), lambda v: b_varbyte(decimal_bytes(v, scale)))
    c.null = b"\x00"
    return c


EPOCH_1900 = datetime.datetime(1900, 1, 1)
EPOCH_0001 = datetime.date(1, 1, 1)


def datetime8(v: datetime.datetime) -> bytes:
    days = (v.date() - EPOCH_1900.date()).days
    ms_of_day = (v - datetime.datetime.combine(v.date(), datetime.time())).total_seconds() * 1000
    ticks = round(ms_of_day * 300 / 1000)
    return struct.pack("<iI", days, ticks)


def datetime4(v: datetime.datetime) -> bytes:
    days = (v.date() - EPOCH_1900.date()).days
    return struct.pack("<HH", days, v.hour * 60 + v.minute)


def col_datetime(name):
    return Col(name, bytes([0x3D]), datetime8, nullable=False)


def col_smalldatetime(name):
    return Col(name, bytes([0x3A]), datetime4, nullable=False)


def col_datetimn(name, length):
    return _bytelen(name, 0x6F, length, datetime8 if length == 8 else datetime4)


def _time_len(scale):
    return 3 if scale <= 2 else 4 if scale <= 4 else 5


def time_bytes(hms_units: int, scale: int) -> bytes:
    return hms_units.to_bytes(_time_len(scale), "little")


def _units(t: datetime.time, scale: int, extra_ns: int = 0) -> int:
    ns = ((t.hour * 60 + t.minute) * 60 + t.second) * 10 ** 9 + t.microsecond * 1000 + extra_ns
    return ns // 10 ** (9 - scale)


def date_bytes(d: datetime.date) -> bytes:
    return (d - EPOCH_0001).days.to_bytes(3, "little")


def col_date(name):
    c = Col(name, bytes([0x28]), lambda d: b_varbyte(date_bytes(d)))
    c.null = b"\x00"
    return c


def col_time(name, scale):
    c = Col(name, bytes([0x29, scale]), lambda v: b_varbyte(time_bytes(_units(v[0], scale, v[1]), scale)))
    c.null = b"\x00"
    return c


def col_datetime2(name, scale):
    # value: (datetime, extra nanoseconds below the microsecond)
    c = Col(name, bytes([0x2A, scale]),
            lambda v: b_varbyte(time_bytes(_units(v[0].time(), scale, v[1]), scale) + date_bytes(v[0].date())))
    c.null = b"\x00"
    return c


def col_datetimeoffset(name, scale):
    # value: aware datetime; the wire carries UTC plus the offset in minutes
    def enc(v):
        offset = int(v.utcoffset().total_seconds() // 60)
        utc = (v - v.utcoffset()).replace(tzinfo=None)
        return b_varbyte(time_bytes(_units(utc.time(), scale), scale) + date_bytes(utc.date())
                         + struct.pack("<h", offset))
    c = Col(name, bytes([0x2B, scale]), enc)
    c.null = b"\x00"
    return c


def col_guid(name):
    c = Col(name, bytes([0x24, 16]), lambda v: b_varbyte(uuid.UUID(v).bytes_le))
    c.null = b"\x00"
    return c


def _ushort_col(name, code, max_len, encoder, collation=None):
    info = bytes([code]) + struct.pack("<H", max_len) + (collation or b"")
    if max_len == 0xFFFF:
        c = Col(name, info, lambda v: plp(encoder(v)))
        c.null = b"\xff" * 8
    else:
        c = Col(name, info, lambda v: struct.pack("<H", len(encoder(v))) + encoder(v))
        c.null = b"\xff\xff"
    return c


def plp(data: bytes, chunk: int = 1000) -> bytes:
    out = bytearray(struct.pack("<Q", len(data)))
    for i in range(0, len(data), chunk):
        part = data[i:i + chunk]
        out += struct.pack("<I", len(part)) + part
    return bytes(out + struct.pack("<I", 0))


def col_varbinary(name, max_len):
    return _ushort_col(name, 0xA5, max_len, lambda v: v)


def col_binary(name, max_len):
    return _ushort_col(name, 0xAD, max_len, lambda v: v)


def col_varchar(name, max_len, collation=COLLATION_1252, codec="cp1252"):
    return _ushort_col(name, 0xA7, max_len, lambda v: v.encode(codec), collation)


def col_char(name, max_len, collation=COLLATION_1252):
    return _ushort_col(name, 0xAF, max_len, lambda v: v.encode("cp1252"), collation)


def col_nvarchar(name, max_len_bytes):
    return _ushort_col(name, 0xE7, max_len_bytes, lambda v: v.encode("utf-16-le"), COLLATION_1252)


def col_nchar(name, max_len_bytes):
    return _ushort_col(name, 0xEF, max_len_bytes, lambda v: v.encode("utf-16-le"), COLLATION_1252)


def _textptr(data: bytes) -> bytes:
    return b_varbyte(b"\x01" * 16) + b"\x00" * 8 + struct.pack("<I", len(data)) + data


def _long_col(name, code, encoder, collation=None):
    info = bytes([code]) + struct.pack("<I", 0x7FFFFFFF) + (collation or b"")
    c = Col(name, info, lambda v: _textptr(encoder(v)), table_name=True)
    c.null = b"\x00"
    return c


def col_text(name):
    return _long_col(name, 0x23, lambda v: v.encode("cp1252"), COLLATION_1252)


def col_ntext(name):
    return _long_col(name, 0x63, lambda v: v.encode("utf-16-le"), COLLATION_1252)


def col_image(name):
    return _long_col(name, 0x22, lambda v: v)


def col_xml(name):
    c = Col(name, bytes([0xF1, 0x00]), lambda v: plp(v.encode("utf-16-le")))
    c.null = b"\xff" * 8
    return c


def col_udt(name):
    info = (bytes([0xF0]) + struct.pack("<H", 0xFFFF) + b_varchar("master") + b_varchar("sys")
            + b_varchar("hierarchyid") + us_varchar("Microsoft.SqlServer.Types.SqlHierarchyId"))
    c = Col(name, info, lambda v: plp(v))
    c.null = b"\xff" * 8
    return c


def variant_nvarchar(v: str) -> bytes:
    data = v.encode("utf-16-le")
    inner = bytes([0xE7, 7]) + COLLATION_1252 + struct.pack("<H", 8000) + data
    return struct.pack("<I", len(inner)) + inner


def variant_int(v: int) -> bytes:
    inner = bytes([0x38, 0]) + struct.pack("<i", v)
    return struct.pack("<I", len(inner)) + inner


def col_variant(name, encoder=variant_nvarchar):
    c = Col(name, bytes([0x62]) + struct.pack("<I", 8016), encoder)
    c.null = b"\x00\x00\x00\x00"
    return c
