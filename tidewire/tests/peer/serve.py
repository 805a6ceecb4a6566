"""The server after the logon: calls answered from a script, with cursors,
an open-cursor limit, transactions and packet-level controls.

The "serve" step of a scenario takes:
  open_cursor_limit   cursors a session may hold (ORA-01000 beyond it), default 300
  close_on            close the socket on any statement containing this text (e.g. "V$")
  answers             a list of answers, the first match wins:
    sql, match        the statement text: "exact" (default), "prefix", "contains" or "regex"
    binds             only when the statement's bind values are exactly these
    kind              "query", "dml" or "other"; by default from the first word
    columns, rows     describe information and rows (values as answers.encode_value takes them)
    compress          omit values equal to the previous row's, behind bit vectors
    describe_prefix   "none", "bytes" or "chunked": what precedes the describe body
    define            answer to a define request: "rows" (all rows from the start) or "empty"
    row_count, effect DML: rows changed and a label the transaction events name
    end_marker        DML: end the answer with message 29
    extras            messages before the rows or the closing block (answers.extra)
    error             {"code", "message", "via": "data" or "break", "breaks": extra break
                       markers after the client's reset, "short_markers": markers of 10 bytes,
                       "close": "before_reset" or "after_reset"}
    packets           {"size": data bytes per packet} or {"cuts": [offsets]}; "blank": 10-byte packets
    empty             a header-only first packet
    truncated         a 9-byte continuation packet after the first
    flood             that many packets of piggybacks and no closing block
    huge_header       a header that announces 4 GiB
    close             "request" (no answer) or "mid_response"
    delay             seconds to wait before answering the execute
Events: "request" (packets, lengths), "call" (every decoded field), "close_cursors",
"commit", "rollback", "logoff", "reset".
"""

import re
import time

import answers as A
import calls as C
import tns
import ttc

DEFAULT_BANNER = "Oracle Database 23ai Free Release 23.0.0.0.0 - Develop, Learn, and Run for Free"
NOT_FOUND = 1403


def first_word(sql):
    """The statement's first keyword as the server's parser finds it: after
    white space, comments and opening parentheses."""
    i = 0
    while i < len(sql):
        if sql[i].isspace() or sql[i] == "(":
            i += 1
        elif sql.startswith("--", i):
            end = sql.find("\n", i)
            i = len(sql) if end < 0 else end + 1
        elif sql.startswith("/*", i):
            end = sql.find("*/", i + 2)
            i = len(sql) if end < 0 else end + 2
        else:
            break
    m = re.match(r"[A-Za-z]+", sql[i:])
    return m.group(0).upper() if m else ""


def kind_of(sql):
    w = first_word(sql)
    if w in ("SELECT", "WITH"):
        return "query"
    if w in ("INSERT", "UPDATE", "DELETE", "MERGE"):
        return "dml"
    return "other"


def varchar(name, size=128):
    return {"name": name, "type": 1, "size": size, "csfrm": 1}


def default_answers(user):
    return [
        {"sql": "SELECT SYS_CONTEXT('USERENV', 'SESSION_USER') FROM DUAL",
         "columns": [varchar("SYS_CONTEXT('USERENV','SESSION_USER')")], "rows": [[user]]},
        {"sql": "SELECT DBTIMEZONE FROM DUAL", "columns": [varchar("DBTIMEZONE", 6)], "rows": [["+00:00"]]},
        {"sql": "SELECT 1 FROM DUAL", "columns": [{"name": "1", "type": 2, "size": 22}], "rows": [["1"]]},
        {"sql": "SELECT banner FROM v$version WHERE ROWNUM <= 1", "columns": [varchar("BANNER", 80)],
         "rows": [[DEFAULT_BANNER]]},
        {"sql": "ALTER SESSION SET CURRENT_SCHEMA", "match": "prefix", "kind": "other"},
        {"sql": "GET_DDL", "match": "contains",
         "columns": [{"name": "DDL", "type": 112, "size": 4000, "csfrm": 1}],
         "rows": [[{"locator": "0102030405060708", "size": 120, "chunk": 8132}]]},
        {"sql": "COMMIT", "kind": "commit"},
        {"sql": "ROLLBACK", "kind": "rollback"},
    ]


def matches(answer, sql):
    pattern = answer["sql"]
    how = answer.get("match", "exact")
    if how == "exact":
        return sql == pattern
    if how == "prefix":
        return sql.startswith(pattern)
    if how == "contains":
        return pattern in sql
    return re.search(pattern, sql) is not None


class Cursor:
    def __init__(self, cid, sql, answer):
        self.id = cid
        self.sql = sql
        self.answer = answer
        self.position = 0
        self.binds = []
        self.defines = []
        self.last_row = None


class Closed(Exception):
    """The peer closed the socket as scripted."""


class Server:
    def __init__(self, sess, cfg):
        self.sess = sess
        self.w = sess.wire
        self.fv = sess.state.get("field_version", 24)
        self.answers = cfg.get("answers", []) + default_answers(sess.state.get("user", "SCOTT"))
        self.limit = cfg.get("open_cursor_limit", 300)
        self.close_on = cfg.get("close_on")
        self.cursors = {}
        self.seq = 2
        self.pending = []
        self.sdu = 8192

    # ------------------------------------------------------------ sending

    def send_packets(self, payload, answer):
        """Sends one response, split as the answer asks."""
        w = self.w
        if answer.get("huge_header"):
            w.write(w.header(tns.DATA, 0xFFFFFF00))
            return
        if answer.get("empty"):
            w.write(w.header(tns.DATA, 8))
            return
        controls = answer.get("packets", {})
        if "cuts" in controls:
            edges = [0] + [c for c in controls["cuts"] if 0 < c < len(payload)] + [len(payload)]
            pieces = [payload[a:b] for a, b in zip(edges, edges[1:])]
        else:
            size = controls.get("size", self.sdu - 10)
            pieces = [payload[i:i + size] for i in range(0, len(payload), size)] or [b""]
        if answer.get("truncated"):
            w.send_data(pieces[0])
            w.write(w.header(tns.DATA, 9) + b"\x00")
            return
        for i, piece in enumerate(pieces):
            w.send_data(piece)
            if i == 0:
                for _ in range(controls.get("blank", 0)):
                    w.send_data(b"")
            if answer.get("close") == "mid_response" and i == len(pieces) // 2:
                raise Closed()

    def send_error(self, answer, cursor, is_query):
        err = answer["error"]
        code, message = err["code"], err.get("message", "")
        if err.get("via", "data") == "data":
            self.send_packets(A.error_block(code, message, cursor, batch=err.get("batch", False)), answer)
            return
        w = self.w
        w.send_marker(1)
        if err.get("close") == "before_reset":
            raise Closed()
        while True:
            ptype, _f, packet = w.read_packet()
            if ptype == tns.MARKER and packet[-1] == 2:
                break
        self.sess.emit("reset", from_client=packet.hex())
        for _ in range(err.get("breaks", 0)):
            w.send_marker(1)
        for _ in range(err.get("short_markers", 0)):
            w.send_packet(tns.MARKER, b"\x01\x00")
        w.send_marker(2)
        if err.get("close") == "after_reset":
            raise Closed()
        w.send_data(A.error_block(code, message, cursor, with_row_count=not is_query))

    # ------------------------------------------------------------ rows

    def rows_message(self, cursor, asked, reset):
        answer = cursor.answer
        if reset:
            cursor.position = 0
            cursor.last_row = None
        rows = answer.get("rows", [])
        columns = answer.get("columns", [])
        batch = rows[cursor.position:cursor.position + asked]
        out = b""
        for values in batch:
            present = None
            if answer.get("compress") and cursor.last_row is not None:
                present = [v != p for v, p in zip(values, cursor.last_row)]
                if all(present):
                    present = None
                else:
                    out += A.bit_vector(present)
            out += A.row(columns, values, self.fv, present)
            cursor.last_row = values
        cursor.position += len(batch)
        end = len(batch) < asked
        code = NOT_FOUND if end else 0
        return out, code

    def query_answer(self, cursor, call, describe, fetch, asked, reset=True):
        answer = cursor.answer
        body = b""
        if answer.get("flood"):
            return self.flood(cursor, answer)
        if describe:
            body += A.describe(answer.get("columns", []), self.fv, answer.get("describe_prefix", "none"))
        for name in answer.get("extras", []):
            body += A.extra(name)
        code = 0
        if fetch:
            body += A.row_header(len(answer.get("columns", [])))
            rows, code = self.rows_message(cursor, asked, reset)
            body += rows
        elif reset:
            cursor.position = 0
            cursor.last_row = None
        body += A.error_block(code, "ORA-01403: no data found" if code else None, cursor.id, cursor.position)
        self.send_packets(body, answer)

    def flood(self, cursor, answer):
        body = A.describe(answer.get("columns", []), self.fv)
        self.w.send_data(body)
        for _ in range(answer["flood"]):
            self.w.send_data(A.piggyback(1))

    # ------------------------------------------------------------ calls

    def next_seq(self):
        self.seq = self.seq + 1 if 1 <= self.seq <= 254 else 1
        return self.seq

    def answer_for(self, sql, values):
        for a in self.answers:
            if matches(a, sql) and ("binds" not in a or (values and values[0] == a["binds"])):
                return a
        kind = kind_of(sql)
        return {"sql": sql, "kind": kind, "error": {"code": 942, "message": "ORA-00942: table or view does not exist"}}

    def rekey(self, cursor, values):
        """A reused cursor with new binds may be keyed to another answer."""
        if values and any("binds" in a for a in self.answers):
            cursor.answer = self.answer_for(cursor.sql, values)
        return cursor.answer

    def open_cursor(self, sql, answer):
        if len(self.cursors) >= self.limit:
            return None
        cid = 1
        while cid in self.cursors:
            cid += 1
        cursor = Cursor(cid, sql, answer)
        self.cursors[cid] = cursor
        return cursor

    def commit(self):
        self.sess.emit("commit", effects=self.pending)
        self.pending = []

    def rollback(self):
        self.sess.emit("rollback", effects=self.pending)
        self.pending = []

    def read_request(self):
        w = self.w
        ptype, _f, packet = w.read_packet()
        lengths = [len(packet)]
        if ptype != tns.DATA:
            raise tns.Rejected("packet_type", f"packet type {ptype} instead of a request")
        ttc.check_data_flags(packet)
        data = packet[10:]
        while True:
            try:
                calls = C.parse_request(data, self.fv, lambda cid: self.cursors[cid].binds if cid in self.cursors else [])
                break
            except C.Short:
                ptype, _f, packet = w.read_packet()
                if ptype != tns.DATA:
                    raise tns.Rejected("packet_type", f"continuation of type {ptype}")
                ttc.check_data_flags(packet)
                lengths.append(len(packet))
                data += packet[10:]
        self.sess.emit("request", packets=len(lengths), lengths=lengths, large=w.large)
        return calls, data

    def run(self):
        try:
            while True:
                calls, data = self.read_request()
                for call in calls:
                    expected = self.next_seq()
                    call["seq_ok"] = call["seq"] == expected
                    if not call["seq_ok"]:
                        raise tns.Rejected("sequence_number", f"function {call['function']} with sequence "
                                           f"{call['seq']}, expected {expected}")
                    if call["message"] == C.PIGGYBACK:
                        unknown = [c for c in call["cursors"] if c not in self.cursors]
                        for c in call["cursors"]:
                            self.cursors.pop(c, None)
                        self.sess.emit("close_cursors", ids=call["cursors"], unknown=unknown,
                                       open=sorted(self.cursors), seq_ok=call["seq_ok"])
                main = calls[-1]
                main["hex"] = data.hex()
                if self.handle(main) == "logoff":
                    return None
        except Closed:
            self.sess.emit("closed_by_peer")
            self.drop()
            return "stop"
        except tns.ClientClosed:
            self.drop()
            raise

    def drop(self):
        if self.pending:
            self.rollback()
        try:
            self.w.sock.close()
        except OSError:
            pass

    def handle(self, call):
        f = call["function"]
        if f == C.LOGOFF:
            self.sess.emit("call", **call)
            if self.pending:
                self.commit()
            self.sess.emit("logoff", seq_ok=call["seq_ok"])
            self.send_packets(A.error_block(0), {})
            return "logoff"
        if f == C.EXECUTE:
            return self.execute(call)
        if f in (C.COMMIT, C.ROLLBACK):
            self.sess.emit("call", **call)
            if f == C.COMMIT:
                self.commit()
            else:
                self.rollback()
            self.send_packets(A.error_block(0), {})
            return None
        cursor = self.cursors.get(call["cursor"])
        call["sql"] = cursor.sql if cursor else None
        call["open_cursors"] = sorted(self.cursors)
        self.sess.emit("call", **call)
        if cursor is None:
            self.send_packets(A.error_block(1001, "ORA-01001: invalid cursor", call["cursor"]), {})
            return None
        answer = self.rekey(cursor, call.get("values"))
        if "error" in answer:
            self.send_error(answer, cursor.id, kind_of(cursor.sql) == "query")
        elif f == C.FETCH:
            self.query_answer(cursor, call, False, True, call["rows_field"], reset=False)
        elif f == C.REEXECUTE_FETCH:
            self.query_answer(cursor, call, False, True, call["rows_field"])
        else:
            self.change(answer, cursor, call["commit"] == 1)
        return None

    def execute(self, call):
        options = call["options"]
        sql = call["sql"]
        cursor = self.cursors.get(call["cursor"]) if call["cursor"] else None
        if options & C.OPT_PARSE:
            if cursor is None and call["cursor"]:
                call["open_cursors"] = sorted(self.cursors)
                self.sess.emit("call", **call)
                self.send_packets(A.error_block(1001, "ORA-01001: invalid cursor", call["cursor"]), {})
                return None
            answer = self.answer_for(sql, call.get("values"))
            if cursor is None:
                cursor = self.open_cursor(sql, answer)
            else:
                cursor.sql, cursor.answer = sql, answer
        elif cursor is not None:
            sql = call["sql"] = cursor.sql
            answer = self.rekey(cursor, call.get("values"))
        call["open_cursors"] = sorted(self.cursors)
        self.sess.emit("call", **call)
        if self.close_on and sql and self.close_on.upper() in sql.upper():
            raise Closed()
        if options & C.OPT_PARSE and cursor is None:
            self.send_packets(A.error_block(1000, "ORA-01000: maximum open cursors exceeded", 0), {})
            return None
        if cursor is None:
            self.send_packets(A.error_block(1001, "ORA-01001: invalid cursor", call["cursor"]), {})
            return None
        if call["binds"]:
            cursor.binds = call["binds"]
        if answer.get("close") == "request":
            raise Closed()
        kind = answer.get("kind") or kind_of(sql)
        if "error" in answer:
            self.send_error(answer, cursor.id, kind == "query")
            return None
        if options & C.OPT_DEFINE:
            cursor.defines = call["defines"]
            self.sess.emit("define", cursor=cursor.id, defines=call["defines"])
            rows = answer.get("define", "rows") == "rows"
            self.query_answer(cursor, call, False, rows, call["rows_field"])
            return None
        time.sleep(answer.get("delay", 0))
        if kind == "query":
            fetch = bool(options & C.OPT_FETCH)
            self.query_answer(cursor, call, bool(options & C.OPT_PARSE), fetch, call["rows_field"])
        elif kind == "commit":
            self.commit()
            self.send_packets(A.error_block(0, None, cursor.id), answer)
        elif kind == "rollback":
            self.rollback()
            self.send_packets(A.error_block(0, None, cursor.id), answer)
        else:
            self.change(answer, cursor, bool(options & C.OPT_COMMIT))
        return None

    def change(self, answer, cursor, commit):
        body = b""
        for name in answer.get("extras", []):
            body += A.extra(name)
        count = answer.get("row_count", 0)
        if "effect" in answer:
            self.pending.append(answer["effect"])
        if commit:
            self.commit()
        body += A.error_block(0, None, cursor.id, count)
        if answer.get("end_marker"):
            body += bytes([A.END_OF_REQUEST]) + b"\x04\xff\xff"
        self.send_packets(body, answer)


def run(sess, cfg):
    return Server(sess, cfg).run()
