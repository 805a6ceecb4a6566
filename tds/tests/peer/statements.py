"""Answers of the TDS peer to the statements a database driver sends.

Statements are matched on their text (blanks collapsed, lower case). What a
real server would do is done here in miniature: a top-level TOP (n) after the
first SELECT stops the answer after n rows, OFFSET/FETCH pages a fixture
table, COUNT_BIG counts it, the INFORMATION_SCHEMA column statement lists a
small catalogue, USE and BEGIN TRAN/COMMIT/ROLLBACK send their ENVCHANGEs.
Anything unknown is left to the caller, which answers with a syntax error.
"""

import asyncio
import decimal
import re
import struct

import catalogue
import scripts
import tds_wire as w

D = decimal.Decimal

# (schema, table) -> columns as (name, catalogue type, nullable, default, primary key, wire column), and rows.
def _people():
    cols = [("id", "int", False, None, True, w.col_intn("id", 4)),
            ("name", "nvarchar", True, None, False, w.col_nvarchar("name", 100)),
            ("qty", "int", True, "((0))", False, w.col_intn("qty", 4)),
            ("active", "bit", True, None, False, w.col_bitn("active")),
            ("data", "varbinary", True, None, False, w.col_varbinary("data", 16)),
            ("price", "money", True, None, False, w.col_moneyn("price", 8))]
    rows = [[1, "Ann", 42, 1, b"\xa1\xb2", D("12.3400")],
            [2, "Bob", 7, 0, None, D("5.0000")],
            [3, "Zoë", None, None, None, None]]
    return cols, rows


def _empty_table():
    cols = [("a", "int", False, None, True, w.col_intn("a", 4)),
            ("b", "nvarchar", True, "(N'x')", False, w.col_nvarchar("b", 40))]
    return cols, []


def _bracketed():
    cols = [("x", "int", True, None, False, w.col_intn("x", 4))]
    return cols, [[1]]


def _orders(n=120):
    cols = [("id", "int", False, None, True, w.col_intn("id", 4)),
            ("amount", "decimal", True, None, False, w.col_decimal("amount", 10, 2))]
    return cols, [[i, D(i) / 4] for i in range(1, n + 1)]


TABLES = {
    ("dbo", "people"): _people,
    ("dbo", "empty_table"): _empty_table,
    ("dbo", "a]b"): _bracketed,
    ("sales", "orders"): _orders,
}

COLUMNS_STATEMENT = catalogue.COLUMNS_SQL.lower()

_NAME = r"\[((?:[^\]]|\]\])*)\]"
_PAGE = re.compile(r"^select \* from " + _NAME + r"\." + _NAME
                   + r" (?:where .* )?order by .* offset (\d+) rows fetch next (\d+) rows only$")
_COUNT = re.compile(r"^select count_big\(\*\) as cnt from " + _NAME + r"\." + _NAME + r"(?: where .*)?$")
_TOP = re.compile(r"^select ((?:distinct |all )?)top \((\d+)\) (.*)$")
_ERROR = re.compile(r"^select error (\d+) (\d+)$")
_DELAY = re.compile(r"^waitfor delay '(\d\d):(\d\d):(\d\d)'$")
_USE = re.compile(r"^use \[?([^\]]+)\]?$")


def _unquote(name):
    return name.replace("]]", "]")


def _done_last(rpc, count=None):
    return scripts._done_last(rpc, count)


def rowset(cols, rows, rpc, limit=None):
    kept = rows if limit is None else rows[:limit]
    return w.colmetadata(cols) + b"".join(w.nbcrow(cols, r) for r in kept) + _done_last(rpc, len(kept))


def _rowsets():
    """Statements answered with one result set, which a TOP (n) can cut short."""
    def table(key):
        cols, rows = TABLES[key]()
        return [c[5] for c in cols], rows

    def all_types():
        spec = scripts.type_columns()
        cols = [c for c, _ in spec]
        return cols, [[v for _, v in spec], [v if c.null is None else None for c, v in spec]]

    def numbers():
        return [w.col_intn("n", 4)], [[i] for i in range(1, 11)]

    return {
        "select * from all_types": all_types,
        "select n from numbers": numbers,
        "select * from people": lambda: table(("dbo", "people")),
        "exec sp_who": lambda: ([w.col_intn("spid", 2), w.col_nvarchar("status", 60)], [[51, "runnable"]]),
        "sp_helpdb": lambda: ([w.col_nvarchar("name", 256)], [["master"], ["sales"]]),
        "explain select 1": lambda: ([w.col_nvarchar("plan", 200)], [["Constant Scan"]]),
        "select 2 as b": lambda: ([w.col_intn("b", 4)], [[2]]),
        "select cast(-922337203685477.5808 as money) as m": lambda: (
            [w.col_moneyn("m", 8)], [[D("-922337203685477.5808")]]),
        "select * from exact_edges": lambda: (
            [w.col_money("m"), w.col_moneyn("mn", 8), w.col_decimal("d38", 38, 0), w.col_decimal("d30", 38, 30)],
            [[D("-922337203685477.5808"), D("0.0001"), D(10) ** 30, D("1.5")],
             [D("5.0000"), D("12.3400"), -(D(10) ** 37), D("-0.000000000000000000000000000001")]]),
    }


ROWSETS = _rowsets()


def _count_only(count):
    return lambda rpc: _done_last(rpc, count)


# Statements answered without rows, or with a fixed body.
def _set_then_rows(rpc):
    cols = [w.col_intn("n", 4)]
    return (w.done(w.DONE_MORE) + w.colmetadata(cols) + b"".join(w.row(cols, [i]) for i in (1, 2, 3))
            + _done_last(rpc, 3))


def _cte_delete(rpc):
    return _done_last(rpc, 2)


def _first_empty(rpc):
    a = [w.col_intn("a", 4)]
    b = [w.col_intn("b", 4)]
    return (w.colmetadata(a) + scripts._done_more(rpc, 0) + w.colmetadata(b) + w.row(b, [1]) + _done_last(rpc, 1))


FIXED = {
    "update t set a = 1": _count_only(4),
    "set nocount on; select * from t": _set_then_rows,
    "create view v as select 1 as x": lambda rpc: _done_last(rpc),
    "with c as (select 1 as x) delete from t": _cte_delete,
    "insert into t values (1)": _count_only(1),
    "delete from t where id = 1": _count_only(1),
    "select * from first_empty": _first_empty,
    "update counts": scripts.counts,
}


def strip_leading_comments(sql):
    """The text after leading blanks and comments, as a server's parser skips them."""
    while True:
        sql = sql.lstrip(" \t\r\n\f")
        if sql.startswith("--"):
            end = sql.find("\n")
            sql = "" if end < 0 else sql[end + 1:]
        elif sql.startswith("/*"):
            end = sql.find("*/")
            sql = "" if end < 0 else sql[end + 2:]
        else:
            return sql


def normalise(sql):
    return " ".join(strip_leading_comments(sql).split()).rstrip(";").lower()


def _envchange_bytes(kind, new, old):
    body = struct.pack("<B", kind) + w.b_varbyte(new) + w.b_varbyte(old)
    return struct.pack("<BH", w.TOK_ENVCHANGE, len(body)) + body


def _error(number, klass, text, rpc):
    return (w.error(number, klass, text, state=1)
            + w.done(w.DONE_ERROR | (w.DONE_MORE if rpc else 0), token=w.TOK_DONEINPROC if rpc else w.TOK_DONE))


async def answer(conn, sql, params, rpc, end):
    """Sends the answer to a known statement; False when the text is not known here."""
    key = normalise(sql)
    tail = end if rpc else b""

    async def send(body):
        await conn.send(body + tail)
        return True

    if key == COLUMNS_STATEMENT:
        table = TABLES.get((params[0], params[1])) if len(params) >= 2 else None
        cols = [w.col_nvarchar("cname", 256), w.col_nvarchar("ctype", 256), w.col_varchar("nullable", 3),
                w.col_nvarchar("cdefault", 8000), w.col_fixed("is_pk", "int")]
        rows = [] if table is None else [[c[0], c[1], "YES" if c[2] else "NO", c[3], 1 if c[4] else 0]
                                         for c in table()[0]]
        return await send(rowset(cols, rows, rpc))
    limit = None
    m = _TOP.match(key)
    if m and m.group(3).split(" ", 1)[0] != "top":
        key, limit = "select " + m.group(1) + m.group(3), int(m.group(2))
    if key == "select @@spid":
        cols = [w.col_intn("spid", 2)]
        return await send(rowset(cols, [[conn.number]], rpc, limit))
    if key == "select * from two_minutes":
        await asyncio.sleep(120)
        key = "select n from numbers"
    if key in ROWSETS:
        cols, rows = ROWSETS[key]()
        return await send(rowset(cols, rows, rpc, limit))
    if limit is not None:
        return False
    if key in FIXED:
        return await send(FIXED[key](rpc))
    m = _PAGE.match(key)
    if m:
        make = TABLES.get((_unquote(m.group(1)), _unquote(m.group(2))))
        if make is None:
            return await send(_error(208, 16, f"Invalid object name '{m.group(1)}.{m.group(2)}'.", rpc))
        offset, fetch = int(m.group(3)), int(m.group(4))
        if fetch == 0:
            return await send(_error(10744, 15, "The number of rows provided for a FETCH clause must be greater "
                                                "then zero.", rpc))
        cols, rows = make()
        return await send(rowset([c[5] for c in cols], rows[offset:offset + fetch], rpc))
    m = _COUNT.match(key)
    if m:
        make = TABLES.get((_unquote(m.group(1)), _unquote(m.group(2))))
        if make is None:
            return await send(_error(208, 16, f"Invalid object name '{m.group(1)}.{m.group(2)}'.", rpc))
        cols = [w.col_intn("cnt", 8)]
        return await send(w.colmetadata(cols) + w.nbcrow(cols, [len(make()[1])]) + _done_last(rpc, 1))
    m = _USE.match(key)
    if m:
        old, conn.database = conn.database, m.group(1)
        return await send(w.envchange_str(1, conn.database, old)
                          + w.info(5701, f"Changed database context to '{conn.database}'.") + _done_last(rpc))
    if key in ("begin tran", "begin transaction"):
        conn.transaction = struct.pack("<Q", 0x1000 + conn.number)
        return await send(_envchange_bytes(8, conn.transaction, b"") + _done_last(rpc))
    if key in ("commit", "commit tran", "commit transaction", "rollback", "rollback tran", "rollback transaction"):
        old, conn.transaction = conn.transaction or bytes(8), None
        return await send(_envchange_bytes(9 if key.startswith("commit") else 10, b"", old) + _done_last(rpc))
    if key == "select db_name() as db":
        cols = [w.col_nvarchar("db", 256)]
        return await send(w.colmetadata(cols) + w.nbcrow(cols, [conn.database]) + _done_last(rpc, 1))
    m = _ERROR.match(key)
    if m:
        number, klass = int(m.group(1)), int(m.group(2))
        await send(_error(number, klass, f"Scripted error {number} of class {klass}.", rpc))
        if klass >= 20:
            conn.writer.transport.abort()
            raise ConnectionError("a fatal error ends the connection, as scripted")
        return True
    m = _DELAY.match(key)
    if m:
        await asyncio.sleep(int(m.group(1)) * 3600 + int(m.group(2)) * 60 + int(m.group(3)))
        return await send(_done_last(rpc))
    if key.startswith("insert into reset_after_read"):
        # The statement was read (and would have run); the answer never comes.
        conn.writer.transport.abort()
        raise ConnectionError("reset after reading the request, as scripted")
    return False
