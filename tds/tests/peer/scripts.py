"""Scripted result sets of the TDS peer, keyed by normalised SQL text."""

import datetime
import decimal

import tds_wire as w

D = decimal.Decimal


def _done_more(rpc, count=None):
    status = w.DONE_MORE | (w.DONE_COUNT if count is not None else 0)
    return w.done(status, count or 0, w.TOK_DONEINPROC if rpc else w.TOK_DONE)


def _done_last(rpc, count=None, status=0):
    """The end of the last statement: final DONE in a batch, DONEINPROC inside a procedure call."""
    status |= w.DONE_COUNT if count is not None else 0
    if rpc:
        return w.done(status | w.DONE_MORE, count or 0, w.TOK_DONEINPROC)
    return w.done(status, count or 0)


def numbers(n, with_done=True, rpc=False):
    cols = [w.col_intn("n", 4)]
    body = w.colmetadata(cols) + b"".join(w.row(cols, [i]) for i in range(1, n + 1))
    return body + (_done_last(rpc, n) if with_done else b"")


# (column, value in row 1); row 2 holds nulls wherever the type allows them.
def type_columns():
    tz2 = datetime.timezone(datetime.timedelta(hours=2))
    return [
        (w.col_null("c_null"), None),
        (w.col_fixed("c_bit", "bit"), 1),
        (w.col_bitn("c_bitn"), 0),
        (w.col_fixed("c_tinyint", "tinyint"), 255),
        (w.col_fixed("c_smallint", "smallint"), -32768),
        (w.col_fixed("c_int", "int"), 2147483647),
        (w.col_fixed("c_bigint", "bigint"), -9223372036854775808),
        (w.col_intn("c_intn1", 1), 5),
        (w.col_intn("c_intn2", 2), 5),
        (w.col_intn("c_intn4", 4), 5),
        (w.col_intn("c_intn8", 8), 5),
        (w.col_fixed("c_real", "real"), 0.1),
        (w.col_fixed("c_float", "float"), 1.5e300),
        (w.col_fltn("c_fltn4", 4), 0.5),
        (w.col_fltn("c_fltn8", 8), -2.25),
        (w.col_money("c_money"), D("922337203685477.5807")),
        (w.col_money4("c_smallmoney"), D("-0.0001")),
        (w.col_moneyn("c_moneyn8", 8), D("-12.3400")),
        (w.col_moneyn("c_moneyn4", 4), D("214748.3647")),
        (w.col_decimal("c_decimal38", 38, 0), D(10) ** 30),
        (w.col_decimal("c_numeric", 5, 3, code=0x6C), D("1.500")),
        (w.col_decimal("c_decimal_neg", 10, 2), D("-12.50")),
        (w.col_smalldatetime("c_smalldatetime"), datetime.datetime(2024, 1, 2, 3, 4)),
        (w.col_datetime("c_datetime"), datetime.datetime(2024, 1, 2, 3, 4, 5, 123000)),
        (w.col_datetimn("c_datetimn4", 4), datetime.datetime(1999, 12, 31, 23, 59)),
        (w.col_datetimn("c_datetimn8", 8), datetime.datetime(1900, 1, 1)),
        (w.col_datetime2("c_datetime2", 7), (datetime.datetime(2024, 1, 2, 3, 4, 5, 123456), 700)),
        (w.col_date("c_date"), datetime.date(2024, 2, 29)),
        (w.col_time("c_time", 3), (datetime.time(13, 45, 0, 500000), 0)),
        (w.col_datetimeoffset("c_dto", 0), datetime.datetime(2024, 1, 2, 3, 4, 5, tzinfo=tz2)),
        (w.col_guid("c_guid"), "6F9619FF-8B86-D011-B42D-00C04FC964FF"),
        (w.col_varbinary("c_varbinary", 10), b"\x00\xff"),
        (w.col_binary("c_binary", 4), b"\xde\xad\xbe\xef"),
        (w.col_image("c_image"), b"\x01\x02"),
        (w.col_varchar("c_varchar", 20), "café"),
        (w.col_char("c_char", 5), "ab   "),
        (w.col_nvarchar("c_nvarchar", 40), "Zürich 東京"),
        (w.col_nchar("c_nchar", 6), "xyz"),
        (w.col_text("c_text"), "legacy text"),
        (w.col_ntext("c_ntext"), "ntext ü"),
        (w.col_xml("c_xml"), "<a>1</a>"),
        (w.col_udt("c_udt"), b"\x58\x40"),
        (w.col_variant("c_variant"), "variant text"),
        (w.col_nvarchar("c_nvarcharmax", 0xFFFF), "ü" * 2500 + "end"),
        (w.col_varbinary("c_varbinarymax", 0xFFFF), bytes(range(256)) * 20),
        (w.col_varchar("c_varcharmax", 0xFFFF, w.COLLATION_UTF8, "utf-8"), "UTF-8 collation: Grüße"),
    ]


def all_types(rpc=False):
    spec = type_columns()
    cols = [c for c, _ in spec]
    first = [v for _, v in spec]
    second = [v if c.null is None else None for c, v in spec]
    return (w.colmetadata(cols) + w.row(cols, first) + w.nbcrow(cols, second) + _done_last(rpc, 2))


def big_columns():
    return [w.col_fixed("id", "int"), w.col_intn("qty", 8), w.col_nvarchar("name", 100), w.col_varchar("code", 20),
            w.col_fltn("ratio", 8), w.col_decimal("amount", 18, 4), w.col_datetime2("created", 7),
            w.col_bitn("active"), w.col_moneyn("price", 8), w.col_nvarchar("note", 200)]


def big_result(rows, rpc=False):
    cols = big_columns()
    parts = [w.colmetadata(cols)]
    base = datetime.datetime(2024, 1, 1)
    for i in range(rows):
        values = [i, i * 7, f"name {i}", f"C{i % 1000:04d}", i / 3.0, D(i) / 16, (base + datetime.timedelta(seconds=i), 0),
                  i % 2, D(i % 10000) / 100, None if i % 5 == 0 else f"note number {i}"]
        parts.append(w.nbcrow(cols, values))
    parts.append(_done_last(rpc, rows))
    return b"".join(parts)


def two_sets(rpc):
    a = [w.col_intn("a", 4)]
    b = [w.col_intn("b", 4)]
    return (w.colmetadata(a) + w.row(a, [1]) + _done_more(rpc, 1)
            + w.colmetadata(b) + w.row(b, [2]) + _done_last(rpc, 1))


def numbers_then_pair(rpc):
    # Ten rows of one column, then another statement's row of two text columns.
    pair = [w.col_nvarchar("b", 20), w.col_nvarchar("c", 20)]
    return (numbers(10, with_done=False) + _done_more(rpc, 10)
            + w.colmetadata(pair) + w.row(pair, ["x", "y"]) + _done_last(rpc, 1))


def rows_then_update(rpc):
    a = [w.col_intn("a", 4)]
    return w.colmetadata(a) + w.row(a, [1]) + _done_more(rpc, 1) + _done_last(rpc, 4)


def counts(rpc):
    return _done_more(rpc, 2) + _done_more(rpc, 3) + _done_more(rpc, None) + _done_last(rpc, 4)


def empty(rpc):
    cols = [w.col_intn("x", 4), w.col_nvarchar("y", 20)]
    return w.colmetadata(cols) + _done_last(rpc, 0)


def error16(rpc):
    return (w.error(547, 16, "The INSERT statement conflicted with the CHECK constraint.", state=0,
                    proc="p_insert", line=7)
            + _done_last(rpc, None, w.DONE_ERROR))


def select_one(rpc):
    cols = [w.col_intn("", 4)]
    return w.colmetadata(cols) + w.row(cols, [1]) + _done_last(rpc, 1)


def with_info(rpc):
    cols = [w.col_intn("v", 4)]
    return (w.info(50000, "just so you know", klass=10) + w.colmetadata(cols) + w.row(cols, [42])
            + _done_last(rpc, 1))


def texts(rpc):
    # Texts that shrink, grow, turn null and back from one row to the next, in
    # both row tokens: a reader reusing one row's buffers must show each as sent.
    cols = [w.col_intn("n", 4), w.col_nvarchar("t", 200), w.col_varchar("v", 40), w.col_nchar("c", 8)]
    rows = [(w.row, [1, "a longer text than the next one, ü", "café au lait", "abcd"]),
            (w.row, [2, "ab", "x", "ef  "]),
            (w.row, [3, None, None, None]),
            (w.nbcrow, [None, None, None, None]),
            (w.nbcrow, [4, "東京 \U0001F600", "naïve", "東京  "]),
            (w.nbcrow, [5, "", "", "    "])]
    return w.colmetadata(cols) + b"".join(token(cols, values) for token, values in rows) + _done_last(rpc, len(rows))


RESPONSES = {
    "select texts": texts,
    "select 1": select_one,
    "select * from all_types": all_types,
    "select 1 as a; select 2 as b": two_sets,
    "update counts": counts,
    "select n from numbers; select 'x' as b, 'y' as c": numbers_then_pair,
    "select 1 as a; update t set a = 1": rows_then_update,
    "select * from empty": empty,
    "select error16": error16,
    "select n from numbers": lambda rpc: numbers(10, rpc=rpc),
    "select info": with_info,
    "set nocount on": lambda rpc: _done_last(rpc),
}

FUZZ_QUERIES = ["select 1", "select * from all_types", "select 1 as a; select 2 as b", "update counts",
                "select error16", "select info"]


def response_for(key, rpc=False):
    make = RESPONSES.get(key)
    return None if make is None else make(rpc)
