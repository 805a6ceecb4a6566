"""The client's TTC calls after the logon, decoded on the server side.

A request is a run of messages in one or more DATA packets: close-cursor
piggybacks (message 17, function 105) and then one function call (message 3):
94 execute, 78 re-execute and fetch, 4 re-execute, 5 fetch, 14 commit,
15 rollback, 9 logoff.
The execute layout follows the execute request of the protocol description;
every field is read, so a request with a byte too many or too few is refused.
"""

import struct
from decimal import Decimal

import tns
import ttc

FUNCTION, PIGGYBACK = 3, 17
EXECUTE, REEXECUTE_FETCH, REEXECUTE, FETCH, LOGOFF, CLOSE_CURSORS = 94, 78, 4, 5, 9, 105
COMMIT, ROLLBACK = 14, 15
ROW_DATA = 7

OPT_PARSE, OPT_BIND, OPT_DEFINE, OPT_EXECUTE, OPT_FETCH = 0x01, 0x08, 0x10, 0x20, 0x40
OPT_COMMIT, OPT_PLSQL_BIND, OPT_NOT_PLSQL, OPT_DESCRIBE, OPT_BATCH_ERRORS = 0x100, 0x400, 0x8000, 0x20000, 0x80000


class Short(tns.PeerError):
    """The request continues in a later packet."""


class R(ttc.Reader):
    """A request reader whose shortage means "read the next packet"."""

    def u8(self):
        if self.pos >= len(self.data):
            raise Short("request ends early")
        return super().u8()

    def take(self, n):
        if self.pos + n > len(self.data):
            raise Short("request ends early")
        return super().take(n)

    def ub(self, max_width=8):
        n = self.u8()
        if n > max_width:
            raise tns.Rejected("call_layout", f"integer of {n} bytes where at most {max_width} fit")
        return int.from_bytes(self.take(n), "big") if n else 0

    def expect(self, value, what, width=4):
        got = self.ub(width)
        if got != value:
            raise tns.Rejected("call_layout", f"{what}: expected {value}, got {got}")

    def expect_u8(self, value, what):
        got = self.u8()
        if got != value:
            raise tns.Rejected("call_layout", f"{what}: expected byte {value}, got {got}")


# ------------------------------------------------------------------ values

def decode_number(b):
    if b == b"\x80":
        return "0"
    if b[0] & 0x80:
        exponent = b[0] - 0xC1
        digits = [x - 1 for x in b[1:]]
        sign = 1
    else:
        exponent = 0x3E - b[0]
        body = b[1:-1] if b[-1] == 0x66 else b[1:]
        digits = [101 - x for x in body]
        sign = -1
    value = Decimal(0)
    for i, d in enumerate(digits):
        value += Decimal(d) * (Decimal(100) ** (exponent - i))
    text = format(value * sign, "f")
    if "." in text:
        text = text.rstrip("0").rstrip(".")
    return text


def decode_date(b):
    year = (b[0] - 100) * 100 + (b[1] - 100)
    out = f"{year:04d}-{b[2]:02d}-{b[3]:02d} {b[4] - 1:02d}:{b[5] - 1:02d}:{b[6] - 1:02d}"
    if len(b) >= 11:
        out += f".{int.from_bytes(b[7:11], 'big'):09d}"
    return out


def decode_double(b):
    raw = int.from_bytes(b, "big")
    raw = raw ^ (1 << 63) if raw & (1 << 63) else raw ^ 0xFFFFFFFFFFFFFFFF
    return struct.unpack(">d", raw.to_bytes(8, "big"))[0]


def read_bind_value(r, desc):
    t = desc["type"]
    if t in (112, 113, 114):
        n = r.ub(4)
        return {"locator": r.chunk().hex()} if n else None
    if t in (119, 127):
        n = r.ub(4)
        if n != 40:
            raise tns.Rejected("bind_layout", f"value locator of {n} bytes")
        locator = r.chunk()
        image = r.chunk()
        if len(locator) != 40 or struct.unpack(">Q", locator[10:18])[0] != len(image):
            raise tns.Rejected("bind_layout", "value locator does not describe its image")
        return {"image": image.hex()}
    if t == 102:
        present = r.ub(4)
        return {"cursor": r.ub(4) if present else 0}
    if t == 109:
        descriptor_len = r.ub(4)
        if descriptor_len == 0:
            r.expect(0, "empty collection")
            r.expect(0, "empty collection")
            r.expect(0, "empty collection", 2)
            r.expect(0, "empty collection")
            r.expect(1, "empty collection")
            return {"collection": None}
        descriptor = r.chunk()
        for _ in range(3):
            r.expect(0, "collection fields")
        image_len = r.ub(4)
        r.expect(1, "collection marker")
        image = r.chunk()
        if len(image) != image_len or len(descriptor) != descriptor_len:
            raise tns.Rejected("bind_layout", "collection lengths do not match")
        return {"descriptor": descriptor.hex(), "image": image.hex()}
    data = r.chunk()
    if data is None or len(data) == 0:
        return None
    if t == 1:
        return data.decode("utf-8")
    if t == 2:
        return {"number": decode_number(data)}
    if t == 101:
        if len(data) != 8:
            raise tns.Rejected("bind_layout", f"BINARY_DOUBLE of {len(data)} bytes")
        return {"double": decode_double(data)}
    if t in (12, 180):
        return {"date": decode_date(data)}
    if t == 252:
        return {"boolean": data[-1] == 1, "hex": data.hex()}
    return {"hex": data.hex()}


# ------------------------------------------------------------------ calls

def read_bind_description(r, fv):
    d = {"type": r.u8(), "flags": r.u8(), "precision": r.u8(), "scale": r.u8(), "size": r.ub(4)}
    r.expect(0, "bind buffer")
    d["continuation"] = r.ub(8)
    if d["type"] == 109:
        oid_len = r.ub(4)
        if oid_len:
            d["oid"] = r.chunk().hex()
            r.expect(0, "object version")
        else:
            r.expect(0, "object version")
    else:
        r.expect(0, "bind field")
        r.expect(0, "bind field", 2)
    d["charset"] = r.ub(2)
    d["csfrm"] = r.u8()
    r.expect(0, "lob prefetch")
    if fv >= 8:
        r.expect(0, "oaccolid")
    return d


def read_define(r, fv):
    d = {"type": r.u8(), "flags": r.u8(), "precision": r.u8(), "scale": r.u8(), "size": r.ub(4)}
    r.expect(0, "define buffer")
    d["continuation"] = r.ub(8)
    r.expect(0, "define field")
    r.expect(0, "define field", 2)
    d["charset"] = r.ub(2)
    d["csfrm"] = r.u8()
    d["lob_prefetch"] = r.ub(4)
    if fv >= 8:
        r.expect(0, "oaccolid")
    return d


def read_rows(r, descs, count):
    rows = []
    for _ in range(count):
        r.expect_u8(ROW_DATA, "row data")
        rows.append([read_bind_value(r, d) for d in descs])
    return rows


def read_execute(r, fv, call):
    options = call["options"] = r.ub(4)
    call["cursor"] = r.ub(4)
    has_sql = r.u8()
    sql_len = r.ub(4)
    r.expect_u8(1, "al8i4 pointer")
    r.expect(13, "al8i4 length")
    r.expect_u8(0, "step 7")
    r.expect_u8(0, "step 7")
    r.expect(0, "step 7")
    call["rows_field"] = r.ub(4)
    r.expect(0x7FFFFFFF, "long length")
    binds_present = r.u8()
    call["bind_count"] = r.ub(4)
    for _ in range(5):
        r.expect_u8(0, "step 11")
    defines_present = r.u8()
    call["define_count"] = r.ub(4)
    for v, kind in ((0, "ub4"), (0, "u8"), (1, "u8"), (0, "u8"), (0, "ub4"), (0, "u8"), (0, "ub4"), (0, "ub4")):
        r.expect(v, "step 13") if kind == "ub4" else r.expect_u8(v, "step 13")
    call["dml_row_counts"] = r.u8() == 1
    r.ub(4)
    r.u8()
    if fv >= 8:
        for kind in ("u8", "ub4", "u8", "ub4", "u8"):
            r.expect(0, "version 8 fields") if kind == "ub4" else r.expect_u8(0, "version 8 fields")
    if fv >= 9:
        r.expect_u8(0, "version 9 fields")
        r.expect(0, "version 9 fields")
    if has_sql:
        sql = r.chunk()
        if len(sql) != sql_len:
            raise tns.Rejected("call_layout", f"SQL of {len(sql)} bytes announced as {sql_len}")
        call["sql"] = sql.decode("utf-8")
        r.expect(1, "after the SQL")
    else:
        if sql_len != 0:
            raise tns.Rejected("call_layout", "SQL length without SQL")
        call["sql"] = None
        r.expect(0, "no SQL")
    call["al8i4"] = [r.ub(4) for _ in range(12)]
    call["exec_flags"] = call["al8i4"][8]
    if binds_present != (1 if call["bind_count"] else 0) or defines_present != (1 if call["define_count"] else 0):
        raise tns.Rejected("call_layout", "presence bytes disagree with the counts")
    call["binds"], call["values"], call["defines"] = [], [], []
    if options & OPT_DEFINE:
        call["defines"] = [read_define(r, fv) for _ in range(call["define_count"])]
    elif call["bind_count"]:
        call["binds"] = [read_bind_description(r, fv) for _ in range(call["bind_count"])]
        is_query = call["al8i4"][6] == 1
        call["values"] = read_rows(r, call["binds"], 1 if is_query else call["rows_field"])


def read_function(r, fv, cursor_binds):
    call = {"message": FUNCTION, "function": r.u8(), "seq": r.u8()}
    if fv >= 18:
        r.expect(0, "token number", 8)
    f = call["function"]
    if f == EXECUTE:
        read_execute(r, fv, call)
    elif f in (REEXECUTE_FETCH, REEXECUTE):
        call["cursor"] = r.ub(4)
        call["rows_field"] = r.ub(4)
        call["fetch_flag"] = r.ub(4)
        call["commit"] = r.ub(4)
        descs = cursor_binds(call["cursor"])
        rows = 1 if f == REEXECUTE_FETCH else call["rows_field"]
        call["values"] = read_rows(r, descs, rows) if descs else []
    elif f == FETCH:
        call["cursor"] = r.ub(4)
        call["rows_field"] = r.ub(4)
    elif f in (LOGOFF, COMMIT, ROLLBACK):
        pass
    else:
        raise tns.Rejected("function_code", f"unknown function code {f}")
    return call


def read_piggyback(r, fv):
    call = {"message": PIGGYBACK, "function": r.u8(), "seq": r.u8()}
    if fv >= 18:
        r.expect(0, "token number", 8)
    if call["function"] != CLOSE_CURSORS:
        raise tns.Rejected("function_code", f"unknown piggyback function {call['function']}")
    r.expect_u8(1, "cursor list pointer")
    count = r.ub(4)
    call["cursors"] = [r.ub(4) for _ in range(count)]
    return call


def parse_request(data, fv, cursor_binds):
    """The messages of one request; raises Short while it is incomplete."""
    r = R(data)
    calls = []
    while True:
        message = r.u8()
        if message == PIGGYBACK:
            calls.append(read_piggyback(r, fv))
            continue
        if message != FUNCTION:
            raise tns.Rejected("message_type", f"message type {message} in a request")
        calls.append(read_function(r, fv, cursor_binds))
        if r.pos != len(data):
            raise tns.Rejected("call_layout", f"{len(data) - r.pos} bytes after the call")
        return calls
