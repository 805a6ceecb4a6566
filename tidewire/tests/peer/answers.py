"""TTC answer messages and column values, server side, built from the layouts
of the protocol description: describe information, row headers, rows, bit
vectors, warnings, piggybacks, return parameters, status, the end-of-call
error block and the end-of-request mark."""

import struct
from decimal import Decimal

ERROR, ROW_HEADER, ROW_DATA, PARAMETER, STATUS = 4, 6, 7, 8, 9
WARNING, DESCRIBE, BIT_VECTOR, PIGGYBACK, END_OF_REQUEST = 15, 16, 21, 23, 29

TYPE_CODES = {
    "VARCHAR": 1, "NUMBER": 2, "BINARY_INTEGER": 3, "LONG": 8, "ROWID": 11, "DATE": 12, "RAW": 23,
    "LONG_RAW": 24, "CHAR": 96, "BINARY_FLOAT": 100, "BINARY_DOUBLE": 101, "CURSOR": 102, "OBJECT": 109,
    "CLOB": 112, "BLOB": 113, "BFILE": 114, "JSON": 119, "VECTOR": 127, "TIMESTAMP": 180,
    "TIMESTAMP_TZ": 181, "INTERVAL_YM": 182, "INTERVAL_DS": 183, "UROWID": 208, "TIMESTAMP_LTZ": 231,
    "BOOLEAN": 252,
}


def ub(value):
    """Variable-length integer: a length byte of 0, 1, 2, 4 or 8 and the big-endian value."""
    if value == 0:
        return b"\x00"
    width = 1 if value < 0x100 else 2 if value < 0x10000 else 4 if value < 0x100000000 else 8
    return bytes([width]) + value.to_bytes(width, "big")


def sb2(value):
    if value == 0:
        return b"\x00"
    if -128 <= value < 128:
        return bytes([1, value & 0xFF])
    return bytes([2]) + (value & 0xFFFF).to_bytes(2, "big")


def chunk(data, chunk_size=32767):
    """Length-prefixed bytes: FF for None, one length byte up to 252 bytes,
    else FE, chunks with ub4 lengths, and a zero length."""
    if data is None:
        return b"\xff"
    if len(data) <= 252:
        return bytes([len(data)]) + data
    out = b"\xfe"
    for i in range(0, len(data), chunk_size):
        part = data[i:i + chunk_size]
        out += ub(len(part)) + part
    return out + b"\x00"


def ub4_text(text):
    """A presence or length ub4 and then the length-prefixed text (or 0 alone)."""
    if text is None or text == "":
        return b"\x00"
    data = text.encode()
    return ub(len(data)) + chunk(data)


# ------------------------------------------------------------------ values

def encode_number(text):
    d = Decimal(str(text))
    if d == 0:
        return b"\x80"
    sign, digit_tuple, exponent = d.as_tuple()
    digits = "".join(map(str, digit_tuple))
    int_len = len(digits) + exponent
    if int_len % 2:
        digits = "0" + digits
        int_len += 1
    if len(digits) % 2:
        digits += "0"
    pairs = [int(digits[i:i + 2]) for i in range(0, len(digits), 2)]
    base_exp = int_len // 2 - 1
    while pairs and pairs[0] == 0:
        pairs.pop(0)
        base_exp -= 1
    while pairs and pairs[-1] == 0:
        pairs.pop()
    if not sign:
        return bytes([0xC1 + base_exp]) + bytes(p + 1 for p in pairs)
    out = bytes([0x3E - base_exp]) + bytes(101 - p for p in pairs)
    return out + (b"\x66" if len(pairs) < 20 else b"")


def date_bytes(text):
    """"YYYY-MM-DD HH:MI:SS" to the seven DATE bytes."""
    day, time = (text.split(" ") + ["00:00:00"])[:2]
    y, m, d = (int(x) for x in day.split("-"))
    hh, mi, ss = (int(x) for x in time.split(":"))
    return bytes([y // 100 + 100, y % 100 + 100, m, d, hh + 1, mi + 1, ss + 1])


def sortable_float(value, double):
    raw = int.from_bytes(struct.pack(">d" if double else ">f", value), "big")
    top = 1 << (63 if double else 31)
    mask = (1 << (64 if double else 32)) - 1
    raw = raw | top if not raw & top else raw ^ mask
    return raw.to_bytes(8 if double else 4, "big")


def lob_value(t, v):
    if v is None:
        return b"\x00"
    locator = bytes.fromhex(v.get("locator", "00"))
    out = ub(len(locator) or 1)
    if t != TYPE_CODES["BFILE"]:
        out += ub(v.get("size", 0)) + ub(v.get("chunk", 0))
    out += chunk(locator)
    if t in (TYPE_CODES["JSON"], TYPE_CODES["VECTOR"]):
        out += chunk(bytes.fromhex(v["image"]) if v.get("image") is not None else None)
    return out


def encode_value(col, v, fv):
    """One column value in its wire form; {"raw": hex} is sent as it is."""
    t = col["type"]
    if isinstance(v, dict) and "raw" in v:
        return bytes.fromhex(v["raw"])
    if t in (112, 113, 114, 119, 127):
        return lob_value(t, v)
    if t == TYPE_CODES["CURSOR"]:
        return b"\x01" + describe_body(v.get("columns", []), fv) + ub(v["cursor"])
    if t == TYPE_CODES["OBJECT"]:
        if v is None:
            return ub(0) + ub(0) + ub(0) + ub(0) + ub(0) + ub(0)
        image = bytes.fromhex(v["image"])
        toid = bytes(16)
        return ub(len(toid)) + toid + ub(2) + b"\x00\x01" + ub(3) + chunk(b"snp") + ub(1) + ub(len(image)) + ub(1) + chunk(image)
    if t in (TYPE_CODES["LONG"], TYPE_CODES["LONG_RAW"]):
        data = None if v is None else (v.encode() if isinstance(v, str) else bytes.fromhex(v["hex"]))
        return chunk(data) + ub(0) + ub(len(data) if data and len(data) < 0x10000 else 0)
    if v is None:
        return b"\x00"
    if t == TYPE_CODES["ROWID"]:
        rba, partition, block, slot = v
        body = ub(rba) + ub(partition) + b"\x00" + ub(block) + ub(slot)
        return bytes([len(body)]) + body
    if t == TYPE_CODES["NUMBER"]:
        data = encode_number(v)
    elif t == TYPE_CODES["DATE"]:
        data = date_bytes(v)
    elif t in (180, 181, 231):
        data = date_bytes(v["at"])
        if "nanos" in v or "tz" in v:
            data += struct.pack(">I", v.get("nanos", 0))
        if "tz" in v:
            data += bytes([v["tz"][0] + 20, v["tz"][1] + 60])
    elif t == TYPE_CODES["BINARY_DOUBLE"]:
        data = sortable_float(v, True)
    elif t == TYPE_CODES["BINARY_FLOAT"]:
        data = sortable_float(v, False)
    elif t == TYPE_CODES["BOOLEAN"]:
        data = bytes([1 if v else 0])
    elif t == TYPE_CODES["INTERVAL_DS"]:
        days, hours, minutes, seconds, nanos = v
        data = struct.pack(">I", days + 0x80000000) + bytes([hours + 60, minutes + 60, seconds + 60])
        data += struct.pack(">I", nanos + 0x80000000)
    elif t == TYPE_CODES["INTERVAL_YM"]:
        years, months = v
        data = struct.pack(">I", years + 0x80000000) + bytes([months + 60])
    elif isinstance(v, str):
        # National columns (character form 2) travel in AL16UTF16.
        data = v.encode("utf-16-be") if col.get("csfrm") == 2 else v.encode()
    else:
        data = bytes.fromhex(v["hex"])
    return chunk(data)


# ------------------------------------------------------------------ messages

def describe_body(columns, fv):
    out = ub(0x7FFF) + ub(len(columns))
    if not columns:
        return out
    out += b"\x01"
    for c in columns:
        name = c.get("name", "")
        out += bytes([c["type"], 0, c.get("precision", 0) & 0xFF, c.get("scale", 0) & 0xFF])
        out += ub(c.get("buffer_size", c.get("size", 0)))
        out += ub(0) + ub(0)
        out += chunk(bytes.fromhex(c["oid"]) if "oid" in c else b"")
        out += ub(0) + ub(0)
        out += bytes([c.get("csfrm", 1 if c["type"] in (1, 8, 96, 112) else 0)])
        out += ub(c.get("size", 0))
        if fv >= 8:
            out += ub(0)
        out += bytes([1 if c.get("nullable", True) else 0, 0])
        out += ub4_text(name) + ub4_text(c.get("schema")) + ub4_text(c.get("type_name"))
        out += ub(0) + ub(0)
        if fv >= 17:
            out += ub4_text(c.get("domain_schema")) + ub4_text(c.get("domain_name"))
        if fv >= 20:
            notes = c.get("annotations", [])
            out += ub(len(notes))
            if notes:
                out += b"\x01" + ub(len(notes)) + b"\x00"
                for key, value in notes:
                    out += ub4_text(key) + ub4_text(value) + ub(0)
                out += ub(0)
        if fv >= 24:
            out += ub(0) + b"\x00\x00"
    out += ub(3) + chunk(b"abc") + ub(0) * 4 + ub(2) + chunk(b"de")
    return out


def describe(columns, fv, prefix="none"):
    if prefix == "bytes":
        head = b"\x03\xaa\xbb\xcc"
    elif prefix == "chunked":
        head = b"\xfe" + ub(2) + b"\x01\x02" + ub(1) + b"\x03" + b"\x00"
    else:
        head = b"\x00"
    return bytes([DESCRIBE]) + head + describe_body(columns, fv)


def row_header(column_count=0):
    """Flags, request count, iteration, iteration count, buffer length, then
    the bit vector (ub4 byte count, then the bytes with their length byte)
    naming every column as sent, and no row id."""
    out = bytes([ROW_HEADER]) + b"\x01" + ub(1) + ub(0) + ub(1) + ub(0)
    if column_count:
        bits = bytearray((column_count + 7) // 8)
        for i in range(column_count):
            bits[i // 8] |= 1 << (i % 8)
        out += ub(len(bits)) + chunk(bytes(bits))
    else:
        out += ub(0)
    return out + ub(0)


def row(columns, values, fv, present=None):
    """One row; with `present` only the columns whose flag is set are sent."""
    out = bytes([ROW_DATA])
    for i, (c, v) in enumerate(zip(columns, values)):
        if present is None or present[i]:
            out += encode_value(c, v, fv)
    return out


def bit_vector(present):
    bits = bytearray((len(present) + 7) // 8)
    for i, p in enumerate(present):
        if p:
            bits[i // 8] |= 1 << (i % 8)
    return bytes([BIT_VECTOR]) + ub(len(present)) + bytes(bits)


def error_block(code=0, message=None, cursor=0, row_count=0, with_row_count=True, batch=False):
    out = bytes([ERROR]) + ub(0x12345)
    out += ub(1) + ub(2) + ub(code & 0xFFFF) + ub(4) + ub(5)
    out += ub(cursor) + sb2(-1)
    out += bytes(6)
    out += ub(7) + ub(8) + b"\x00" + ub(9) + ub(10) + ub(11) + b"\x00\x00" + ub(12) + ub(13)
    out += ub(2) + chunk(b"xy")                      # a byte string passed over
    if batch:
        # Batch errors (codes, offsets, messages) exist only for array DML run
        # with batch errors on; a client reports the call's error through them.
        out += ub(1) + b"\x00" + ub(5)
        out += ub(2) + b"\x00" + ub(6) + ub(7)
        out += ub(1) + b"\x00" + ub(8) + chunk(b"batch") + b"\x00\x00"
    else:
        out += ub(0) + ub(0) + ub(0)
    out += ub(code) + ub(row_count)
    if with_row_count:
        out += ub(0) + ub(0)
    if code != 0:
        out += chunk(message.encode() if message is not None else None)
    return out


def warning(number, text):
    data = text.encode()
    out = bytes([WARNING]) + ub(number) + ub(len(data)) + ub(0)
    if number and data:
        out += chunk(data)
    return out


def piggyback(opcode):
    body = {
        1: b"",
        2: ub(3) + chunk(b"abc"),
        3: b"",
        4: ub(1) + b"\x00" + ub(1) + b"\x00" + ub(1) + chunk(b"k") + ub(1) + chunk(b"v") + ub(0) + ub(0) * 3,
        5: ub(1) + b"\x00" + ub(1) + b"\x00" + ub(1) + chunk(b"k") + ub(1) + chunk(b"v") + ub(0) + ub(0),
        7: chunk(b"seven"),
        8: ub(1) + b"\x00" + ub(2) + ub(3) + b"\x00" + ub(3) + chunk(b"eig"),
        9: ub(1) + b"\x00",
        10: ub(1) + b"\x00" + ub(2) + ub(3) + ub(4),
    }.get(opcode, b"")
    return bytes([PIGGYBACK, opcode]) + body


def return_parameters():
    return bytes([PARAMETER]) + ub(2) + ub(1) + ub(2) + ub(3) + b"\x01\x02\x03" + ub(1) + chunk(b"k") + chunk(b"v") + ub(0) + ub(1) + b"\x09"


def status():
    return bytes([STATUS]) + ub(1) + ub(2)


def extra(kind):
    """A message the client reads and drops, named in a scenario."""
    if kind.startswith("warning"):
        return warning(28002, " the password will expire ")
    if kind.startswith("piggyback"):
        return piggyback(int(kind.split(":")[1]))
    if kind == "return":
        return return_parameters()
    if kind == "status":
        return status()
    if kind == "row_header":
        return row_header()
    if kind == "end":
        return bytes([END_OF_REQUEST])
    if kind.startswith("type:"):
        return bytes([int(kind.split(":")[1])])
    raise ValueError(f"unknown extra message {kind}")
