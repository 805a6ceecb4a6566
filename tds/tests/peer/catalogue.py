"""A small SQL Server catalogue, described declaratively, and the peer's
answers to the catalogue, table-definition and row-editing statements a driver
sends about it.

Catalogue statements are matched byte for byte, and their bound names must be
declared as @P1..@Pn exactly; a statement that differs by one character, or
carries other parameters, gets the server error a real server would send for
an unknown text. The answers use the column types SQL Server gives these
views (sysname as nvarchar(128), char(2) object types, smallint lengths,
tinyint precisions, bits), so that drivers read them as they would read the
real ones. Some objects carry deliberately unreadable cells (NULL names,
sizes sent as text) to exercise the rules that skip such rows.

Edits (INSERT/UPDATE/DELETE on a known table) report the count set by the
control command EDIT_COUNT; a connection that ran SET NOCOUNT ON as a batch
reports no count unless the call itself switches it off first, as on a real
server. CREATE TABLE adds the table to the catalogue.
"""

import dataclasses
import re

import tds_wire as w


@dataclasses.dataclass
class Column:
    name: str
    type: str
    max_length: int | None = None   # bytes, as sys.columns keeps it (-1 for MAX)
    precision: int | None = 0
    scale: int | None = 0
    nullable: bool = True
    default: str | None = None      # as the server stores it, parentheses included


@dataclasses.dataclass
class ForeignKey:
    name: str
    columns: list
    ref_schema: str
    ref_table: str
    ref_columns: list
    on_delete: int = 0              # 0 NO ACTION, 1 CASCADE, 2 SET NULL, 3 SET DEFAULT
    on_update: int = 0


@dataclasses.dataclass
class Table:
    columns: list
    identity: tuple | None = None   # (column, seed, increment)
    primary_key: tuple | None = None  # (name or None, [columns])
    uniques: list = dataclasses.field(default_factory=list)   # (name, [columns])
    foreign_keys: list = dataclasses.field(default_factory=list)
    checks: list = dataclasses.field(default_factory=list)    # (name, definition)
    indexes: list = dataclasses.field(default_factory=list)   # further (name, unique, [columns])
    rows: int = 0                   # partition rows of the heap or clustered index
    pages: int = 0                  # total pages of its allocation units
    odd: bool = False               # answers carry unreadable cells


@dataclasses.dataclass
class Module:
    kind: str                       # "V " view, "P " procedure, "SN" synonym
    text: str | None                # None: kept hidden (WITH ENCRYPTION) or no module at all


def _int(name):
    return Column(name, "int", 4, 10, 0, nullable=False)


SCHEMAS = [  # (name, owner principal or None when the owner has no principal row)
    ("dbo", "dbo"), ("dbx", "dbo"), ("db_owner", "db_owner"), ("db_x", "dbo"), ("sales", "dbo"),
    ("guest", "guest"), ("sys", "sys"), ("INFORMATION_SCHEMA", "INFORMATION_SCHEMA"), ("lost", None),
]

# Catalogue reads about these tables fail as a lock time-out would.
LOCKED = {("dbo", "locked")}

DATABASES = ["tempdb", "master", "sales", "model", "msdb"]

VERSION = ("Microsoft SQL Server 2019 (RTM-CU22) (KB5027702) - 15.0.4322.2 (X64) \n"
           "\tJul 27 2023 21:55:56 \n\tCopyright (C) 2019 Microsoft Corporation\n")

ACTIVE_ORDERS = ("-- orders that carry a note\n\nCREATE VIEW dbo.active_orders AS\n"
                 "SELECT id, customer_id FROM dbo.orders WHERE note IS NOT NULL\n")


def _fixture():
    tables = {
        ("dbo", "customers"): Table(
            [_int("id"), Column("name", "nvarchar", 100, 0, 0)],
            primary_key=("PK_customers", ["id"]), rows=2, pages=1),
        ("dbo", "orders"): Table(
            [_int("id"), _int("customer_id"), Column("note", "nvarchar", 400, 0, 0),
             Column("created", "datetime2", 8, 27, 7, nullable=False, default="(sysdatetime())")],
            identity=("id", 1, 1), primary_key=("PK_orders", ["id"]),
            foreign_keys=[ForeignKey("FK_orders_customers", ["customer_id"], "dbo", "customers", ["id"], 1, 0)],
            rows=3, pages=2),
        ("dbo", "regions"): Table(
            [Column("country", "char", 2, 0, 0, nullable=False), _int("code"),
             Column("label", "nvarchar", -1, 0, 0)],
            primary_key=("PK_regions", ["country", "code"]), rows=0, pages=0),
        ("dbo", "shipments"): Table(
            [_int("id"), Column("weight", "decimal", 5, 10, 2), Column("at", "time", 4, 12, 3),
             Column("country", "char", 2, 0, 0, nullable=False), _int("region_code"),
             Column("order_id", "int", 4, 10, 0), Column("qty", "smallint", 2, 5, 0, default="((0))")],
            identity=("id", 1000, 5), primary_key=(None, ["id"]),
            uniques=[("UQ_shipments_pair", ["order_id", "country"])],
            foreign_keys=[
                ForeignKey("FK_ship_regions", ["country", "region_code"], "dbo", "regions", ["country", "code"], 0, 1),
                ForeignKey("FK_ship_orders", ["order_id"], "dbo", "orders", ["id"], 1, 2)],
            checks=[("CK_ship_weight", "([weight]>=(0))"), ("CK_ship_qty", "([qty]<(100))")],
            indexes=[("IX_ship_at", False, ["at"])], rows=5, pages=3),
        ("dbo", "pair"): Table(
            [_int("a"), _int("b"), Column("c", "nvarchar", 20, 0, 0)],
            primary_key=("PK_pair", ["b", "a"]), rows=1, pages=1),
        ("dbo", "checked"): Table([Column("x", "int", 4, 10, 0)], checks=[("CK_checked_x", "([x]>(0))")]),
        ("dbo", "a]b"): Table([Column("x", "int", 4, 10, 0)], rows=1, pages=1),
        ("dbo", "odd"): Table(
            [Column("v", "nvarchar", 40, 0, 0), Column("d", "decimal", 9, 18, 4)],
            foreign_keys=[ForeignKey("FK_odd", ["v"], "dbo", "customers", ["name"], 7, -1)], odd=True),
        ("sales", "accounts"): Table([_int("id")], primary_key=("PK_accounts", ["id"]), rows=4, pages=1),
        ("dbo", "invoices"): Table(
            [_int("id"), _int("account_id")], primary_key=("PK_invoices", ["id"]),
            foreign_keys=[ForeignKey("FK_invoices_accounts", ["account_id"], "sales", "accounts", ["id"])]),
        ("dbx", "things"): Table([Column("x", "int", 4, 10, 0)]),
        ("dbo", "locked"): Table([Column("x", "int", 4, 10, 0)]),
    }
    modules = {
        ("dbo", "active_orders"): Module("V ", ACTIVE_ORDERS),
        ("dbo", "secret_view"): Module("V ", None),
        ("dbo", "proc_orders"): Module("P ", "CREATE PROCEDURE dbo.proc_orders AS SELECT 1"),
        ("dbo", "syn_orders"): Module("SN", None),
    }
    return tables, modules


# ------------------------------------------------------------------ statements

SCHEMAS_SQL = ("SELECT s.name AS schema_name FROM sys.schemas s INNER JOIN sys.database_principals dp ON "
               "s.principal_id = dp.principal_id WHERE s.name NOT IN ('sys', 'INFORMATION_SCHEMA', 'guest') AND "
               "s.name NOT LIKE 'db[_]%' ORDER BY s.name")
TABLES_SQL = ("SELECT t.TABLE_NAME AS tname, t.TABLE_TYPE AS ttype, COALESCE(p.row_estimate, 0) AS row_estimate, "
              "COALESCE(p.size_bytes, 0) AS size_bytes FROM INFORMATION_SCHEMA.TABLES t LEFT JOIN ( SELECT "
              "SCHEMA_NAME(o.schema_id) AS sname, o.name AS tname, SUM(p.rows) AS row_estimate, "
              "SUM(a.total_pages) * 8192 AS size_bytes FROM sys.partitions p INNER JOIN sys.objects o ON "
              "p.object_id = o.object_id INNER JOIN sys.allocation_units a ON p.partition_id = a.container_id "
              "WHERE p.index_id IN (0, 1) GROUP BY o.schema_id, o.name ) p ON p.sname = t.TABLE_SCHEMA AND "
              "p.tname = t.TABLE_NAME WHERE t.TABLE_SCHEMA = @P1 ORDER BY t.TABLE_NAME")
DATABASES_SQL = "SELECT name FROM sys.databases ORDER BY name"
KIND_SQL = ("SELECT o.type AS obj_type FROM sys.objects o INNER JOIN sys.schemas s ON s.schema_id = o.schema_id "
            "WHERE s.name = @P1 AND o.name = @P2 AND o.type IN (@P3, @P4)")
DDL_COLUMNS_SQL = (
    "SELECT c.name AS col_name, ty.name AS type_name, c.max_length, c.precision AS num_precision, c.scale AS "
    "num_scale, c.is_nullable, c.is_identity, CAST(IDENT_SEED(QUOTENAME(s.name) + '.' + QUOTENAME(t.name)) AS "
    "BIGINT) AS ident_seed, CAST(IDENT_INCR(QUOTENAME(s.name) + '.' + QUOTENAME(t.name)) AS BIGINT) AS ident_incr, "
    "dc.definition AS default_def FROM sys.columns c INNER JOIN sys.tables t ON c.object_id = t.object_id INNER "
    "JOIN sys.schemas s ON t.schema_id = s.schema_id INNER JOIN sys.types ty ON c.user_type_id = ty.user_type_id "
    "LEFT JOIN sys.default_constraints dc ON dc.parent_object_id = c.object_id AND dc.parent_column_id = "
    "c.column_id WHERE s.name = @P1 AND t.name = @P2 ORDER BY c.column_id")
PK_SQL = ("SELECT kc.name AS pk_name, c.name AS col_name FROM sys.key_constraints kc INNER JOIN sys.index_columns "
          "ic ON ic.object_id = kc.parent_object_id AND ic.index_id = kc.unique_index_id INNER JOIN sys.columns c ON "
          "c.object_id = ic.object_id AND c.column_id = ic.column_id INNER JOIN sys.tables t ON t.object_id = "
          "kc.parent_object_id INNER JOIN sys.schemas s ON s.schema_id = t.schema_id WHERE kc.type = 'PK' AND "
          "s.name = @P1 AND t.name = @P2 ORDER BY ic.key_ordinal")
UQ_SQL = ("SELECT kc.name AS uq_name, c.name AS col_name, ic.key_ordinal FROM sys.key_constraints kc INNER JOIN "
          "sys.index_columns ic ON ic.object_id = kc.parent_object_id AND ic.index_id = kc.unique_index_id INNER "
          "JOIN sys.columns c ON c.object_id = ic.object_id AND c.column_id = ic.column_id INNER JOIN sys.tables t "
          "ON t.object_id = kc.parent_object_id INNER JOIN sys.schemas s ON s.schema_id = t.schema_id WHERE kc.type "
          "= 'UQ' AND s.name = @P1 AND t.name = @P2 ORDER BY kc.name, ic.key_ordinal")
DDL_FK_SQL = (
    "SELECT fk.name AS fk_name, fkc.constraint_column_id, COL_NAME(fkc.parent_object_id, fkc.parent_column_id) AS "
    "col_name, SCHEMA_NAME(ref_t.schema_id) AS ref_schema, OBJECT_NAME(fkc.referenced_object_id) AS ref_table, "
    "COL_NAME(fkc.referenced_object_id, fkc.referenced_column_id) AS ref_col, CAST(fk.delete_referential_action AS "
    "INT) AS on_delete_code, CAST(fk.update_referential_action AS INT) AS on_update_code FROM sys.foreign_keys fk "
    "INNER JOIN sys.foreign_key_columns fkc ON fk.object_id = fkc.constraint_object_id INNER JOIN sys.tables ref_t "
    "ON fkc.referenced_object_id = ref_t.object_id WHERE SCHEMA_NAME(fk.schema_id) = @P1 AND "
    "OBJECT_NAME(fk.parent_object_id) = @P2 ORDER BY fk.name, fkc.constraint_column_id")
CHECKS_SQL = ("SELECT cc.name AS chk_name, cc.definition AS chk_def FROM sys.check_constraints cc INNER JOIN "
              "sys.tables t ON t.object_id = cc.parent_object_id INNER JOIN sys.schemas s ON s.schema_id = "
              "t.schema_id WHERE s.name = @P1 AND t.name = @P2")
COLUMNS_SQL = (
    "SELECT c.COLUMN_NAME AS cname, c.DATA_TYPE AS ctype, c.IS_NULLABLE AS nullable, c.COLUMN_DEFAULT AS cdefault, "
    "CASE WHEN pk.COLUMN_NAME IS NOT NULL THEN 1 ELSE 0 END AS is_pk FROM INFORMATION_SCHEMA.COLUMNS c LEFT JOIN ( "
    "SELECT kcu.COLUMN_NAME FROM INFORMATION_SCHEMA.TABLE_CONSTRAINTS tc INNER JOIN "
    "INFORMATION_SCHEMA.KEY_COLUMN_USAGE kcu ON tc.CONSTRAINT_NAME = kcu.CONSTRAINT_NAME AND tc.TABLE_SCHEMA = "
    "kcu.TABLE_SCHEMA WHERE tc.CONSTRAINT_TYPE = 'PRIMARY KEY' AND tc.TABLE_SCHEMA = @P1 AND tc.TABLE_NAME = @P2 ) "
    "pk ON pk.COLUMN_NAME = c.COLUMN_NAME WHERE c.TABLE_SCHEMA = @P1 AND c.TABLE_NAME = @P2 ORDER BY "
    "c.ORDINAL_POSITION")
INDEXES_SQL = (
    "SELECT i.name AS index_name, i.is_unique, STRING_AGG(c.name, ',') WITHIN GROUP (ORDER BY ic.key_ordinal) AS "
    "cols FROM sys.indexes i INNER JOIN sys.index_columns ic ON i.object_id = ic.object_id AND i.index_id = "
    "ic.index_id INNER JOIN sys.columns c ON ic.object_id = c.object_id AND ic.column_id = c.column_id INNER JOIN "
    "sys.tables t ON i.object_id = t.object_id WHERE SCHEMA_NAME(t.schema_id) = @P1 AND t.name = @P2 AND i.name IS "
    "NOT NULL GROUP BY i.name, i.is_unique")
CONSTRAINTS_SQL = (
    "SELECT tc.CONSTRAINT_NAME AS cname, tc.CONSTRAINT_TYPE AS ctype, STRING_AGG(kcu.COLUMN_NAME, ',') WITHIN GROUP "
    "(ORDER BY kcu.ORDINAL_POSITION) AS cols FROM INFORMATION_SCHEMA.TABLE_CONSTRAINTS tc INNER JOIN "
    "INFORMATION_SCHEMA.KEY_COLUMN_USAGE kcu ON tc.CONSTRAINT_NAME = kcu.CONSTRAINT_NAME AND tc.TABLE_SCHEMA = "
    "kcu.TABLE_SCHEMA AND tc.TABLE_NAME = kcu.TABLE_NAME WHERE tc.TABLE_SCHEMA = @P1 AND tc.TABLE_NAME = @P2 GROUP "
    "BY tc.CONSTRAINT_NAME, tc.CONSTRAINT_TYPE")
FK_SQL = (
    "SELECT fk.name AS constraint_name, COL_NAME(fkc.parent_object_id, fkc.parent_column_id) AS column_name, "
    "OBJECT_NAME(fkc.referenced_object_id) AS referenced_table, COL_NAME(fkc.referenced_object_id, "
    "fkc.referenced_column_id) AS referenced_column, SCHEMA_NAME(ref_t.schema_id) AS referenced_schema, "
    "CAST(fk.delete_referential_action AS INT) AS on_delete_code, CAST(fk.update_referential_action AS INT) AS "
    "on_update_code FROM sys.foreign_keys fk INNER JOIN sys.foreign_key_columns fkc ON fk.object_id = "
    "fkc.constraint_object_id INNER JOIN sys.tables ref_t ON fkc.referenced_object_id = ref_t.object_id WHERE "
    "SCHEMA_NAME(fk.schema_id) = @P1 AND OBJECT_NAME(fk.parent_object_id) = @P2 ORDER BY fk.name, "
    "fkc.constraint_column_id")
VIEW_SQL = ("SELECT m.definition FROM sys.sql_modules m JOIN sys.objects o ON m.object_id = o.object_id WHERE "
            "SCHEMA_NAME(o.schema_id) = @P1 AND o.name = @P2")


def _sysname(name):
    return w.col_nvarchar(name, 256)


def _by_name(items):
    """Server order for names: the default collation ignores case."""
    return sorted(items, key=lambda name: (name.lower(), name))


class Catalogue:
    def __init__(self):
        self.tables, self.modules = _fixture()
        self.edit_count = 1
        self.other_tables = set()  # tables known elsewhere in the peer, which edits may name
        self.version = VERSION
        self.statements = {
            SCHEMAS_SQL: (0, self.schemas), TABLES_SQL: (1, self.list_tables), DATABASES_SQL: (0, self.databases),
            KIND_SQL: (4, self.kind), DDL_COLUMNS_SQL: (2, self.ddl_columns), PK_SQL: (2, self.primary_key),
            UQ_SQL: (2, self.uniques), DDL_FK_SQL: (2, self.ddl_foreign_keys), CHECKS_SQL: (2, self.checks),
            COLUMNS_SQL: (2, self.columns), INDEXES_SQL: (2, self.indexes), CONSTRAINTS_SQL: (2, self.constraints),
            FK_SQL: (2, self.foreign_keys), VIEW_SQL: (2, self.view_definition),
        }

    # Each answer is (columns, rows).

    def schemas(self):
        names = [n for n, owner in SCHEMAS if owner is not None and n not in ("sys", "INFORMATION_SCHEMA", "guest")
                 and not n.startswith("db_")]
        return [_sysname("schema_name")], [[n] for n in _by_name(names)]

    def list_tables(self, schema):
        objects = {name: ("BASE TABLE", t.rows, t.pages * 8192) for (s, name), t in self.tables.items() if s == schema}
        objects.update({name: ("VIEW", 0, 0) for (s, name), m in self.modules.items()
                        if s == schema and m.kind == "V "})
        cols = [_sysname("tname"), w.col_varchar("ttype", 10), w.col_intn("row_estimate", 8),
                w.col_intn("size_bytes", 8)]
        return cols, [[n, *objects[n]] for n in _by_name(objects)]

    def databases(self):
        return [_sysname("name")], [[n] for n in _by_name(DATABASES)]

    def kind(self, schema, name, kind_a, kind_b):
        kind = "U " if (schema, name) in self.tables else getattr(self.modules.get((schema, name)), "kind", None)
        wanted = {kind_a.ljust(2), kind_b.ljust(2)}
        return [w.col_char("obj_type", 2)], [[kind]] if kind in wanted else []

    def ddl_columns(self, schema, name):
        table = self.tables.get((schema, name))
        sizes = (w.col_nvarchar if table is not None and table.odd else None)
        cols = [_sysname("col_name"), _sysname("type_name"),
                sizes("max_length", 20) if sizes else w.col_intn("max_length", 2),
                sizes("num_precision", 20) if sizes else w.col_intn("num_precision", 1),
                sizes("num_scale", 20) if sizes else w.col_intn("num_scale", 1),
                w.col_bitn("is_nullable"), w.col_bitn("is_identity"), w.col_intn("ident_seed", 8),
                w.col_intn("ident_incr", 8), w.col_nvarchar("default_def", 0xFFFF)]
        if table is None:
            return cols, []
        seed, incr = (table.identity[1], table.identity[2]) if table.identity else (None, None)
        rows = []
        for c in table.columns:
            size = [c.max_length, c.precision, c.scale]
            rows.append([c.name, c.type, *([str(v) for v in size] if sizes else size), int(c.nullable),
                         int(table.identity is not None and table.identity[0] == c.name), seed, incr, c.default])
        if table.odd:
            rows.insert(1, [None, "int", *(["4", "10", "0"] if sizes else [4, 10, 0]), 1, 0, seed, incr, None])
        return cols, rows

    def primary_key(self, schema, name):
        table = self.tables.get((schema, name))
        cols = [_sysname("pk_name"), _sysname("col_name")]
        if table is None or table.primary_key is None:
            return cols, []
        pk_name, columns = table.primary_key
        return cols, [[pk_name, c] for c in columns]

    def uniques(self, schema, name):
        table = self.tables.get((schema, name))
        cols = [_sysname("uq_name"), _sysname("col_name"), w.col_intn("key_ordinal", 1)]
        rows = []
        for uq_name, columns in sorted(table.uniques if table else []):
            rows += [[uq_name, c, i + 1] for i, c in enumerate(columns)]
        return cols, rows

    def _fk_pairs(self, schema, name):
        table = self.tables.get((schema, name))
        for fk in sorted(table.foreign_keys if table else [], key=lambda f: f.name):
            for i, (col, ref) in enumerate(zip(fk.columns, fk.ref_columns)):
                yield fk, i + 1, col, ref

    def ddl_foreign_keys(self, schema, name):
        cols = [_sysname("fk_name"), w.col_intn("constraint_column_id", 4), _sysname("col_name"),
                _sysname("ref_schema"), _sysname("ref_table"), _sysname("ref_col"), w.col_intn("on_delete_code", 4),
                w.col_intn("on_update_code", 4)]
        rows = [[fk.name, i, col, fk.ref_schema, fk.ref_table, ref, fk.on_delete, fk.on_update]
                for fk, i, col, ref in self._fk_pairs(schema, name)]
        if self.tables.get((schema, name), Table([])).odd:
            rows.insert(0, [None, 1, "v", "dbo", "customers", "name", 1, 1])
        return cols, rows

    def checks(self, schema, name):
        table = self.tables.get((schema, name))
        return [_sysname("chk_name"), w.col_nvarchar("chk_def", 0xFFFF)], [list(c) for c in (table.checks if table
                                                                                            else [])]

    def columns(self, schema, name):
        table = self.tables.get((schema, name))
        cols = [_sysname("cname"), _sysname("ctype"), w.col_varchar("nullable", 3), w.col_nvarchar("cdefault", 8000),
                w.col_intn("is_pk", 4)]
        if table is None:
            return None
        pk = table.primary_key[1] if table.primary_key else []
        rows = [[c.name, c.type, "YES" if c.nullable else "NO", c.default, int(c.name in pk)] for c in table.columns]
        if table.odd:
            rows.insert(1, [None, "int", "YES", None, 0])
            rows.append(["w", "int", "yes", None, None])
        return cols, rows

    def indexes(self, schema, name):
        table = self.tables.get((schema, name))
        cols = [_sysname("index_name"), w.col_bitn("is_unique"), w.col_nvarchar("cols", 0xFFFF)]
        if table is None:
            return cols, []
        rows = []
        if table.primary_key is not None:
            rows.append([table.primary_key[0] or f"PK__{name}__1", 1, ",".join(table.primary_key[1])])
        rows += [[n, 1, ",".join(c)] for n, c in table.uniques]
        rows += [[n, int(u), ",".join(c)] for n, u, c in table.indexes]
        if table.odd:
            rows.append(["IX_odd", None, "v"])
        return cols, rows

    def constraints(self, schema, name):
        table = self.tables.get((schema, name))
        cols = [_sysname("cname"), w.col_varchar("ctype", 11), w.col_nvarchar("cols", 4000)]
        if table is None:
            return cols, []
        rows = []
        if table.primary_key is not None:
            rows.append([table.primary_key[0] or f"PK__{name}__1", "PRIMARY KEY", ",".join(table.primary_key[1])])
        rows += [[n, "UNIQUE", ",".join(c)] for n, c in table.uniques]
        rows += [[fk.name, "FOREIGN KEY", ",".join(fk.columns)] for fk in table.foreign_keys]
        return cols, rows

    def foreign_keys(self, schema, name):
        cols = [_sysname("constraint_name"), _sysname("column_name"), _sysname("referenced_table"),
                _sysname("referenced_column"), _sysname("referenced_schema"), w.col_intn("on_delete_code", 4),
                w.col_intn("on_update_code", 4)]
        rows = [[fk.name, col, fk.ref_table, ref, fk.ref_schema, fk.on_delete, fk.on_update]
                for fk, _, col, ref in self._fk_pairs(schema, name)]
        return cols, rows

    def view_definition(self, schema, name):
        module = self.modules.get((schema, name))
        cols = [w.col_nvarchar("definition", 0xFFFF)]
        if module is None or module.kind == "SN":
            return cols, []
        return cols, [[module.text]]

    # ------------------------------------------------------------ edits

    def create_table(self, schema, name, body):
        """Adds a table from a CREATE TABLE column list; a server error text when it would be refused."""
        clauses, depth, start = [], 0, 0
        for i, ch in enumerate(body):
            depth += {"(": 1, ")": -1}.get(ch, 0)
            if ch == "," and depth == 0:
                clauses.append(body[start:i].strip())
                start = i + 1
        clauses.append(body[start:].strip())
        if (schema, name) in self.tables:
            return 2714, f"There is already an object named '{name}' in the database."
        if sum(" PRIMARY KEY" in c for c in clauses) > 1:
            return 8110, f"Cannot add multiple PRIMARY KEY constraints to table '{name}'."
        columns, pk = [], []
        for clause in clauses:
            m = re.match(r"^\[((?:[^\]]|\]\])*)\] (\S+)", clause)
            if not m:
                return 102, f"Incorrect syntax near '{clause[:20]}'."
            column = m.group(1).replace("]]", "]")
            columns.append(Column(column, m.group(2).split("(")[0], nullable=" NOT NULL" not in clause
                                  and " PRIMARY KEY" not in clause))
            if " PRIMARY KEY" in clause:
                pk.append(column)
        self.tables[(schema, name)] = Table(columns, primary_key=(f"PK__{name}", pk) if pk else None)
        return None


_NAME = r"\[((?:[^\]]|\]\])+)\]"
_EDIT = re.compile(r"^(SET NOCOUNT OFF; )?(INSERT INTO|UPDATE|DELETE FROM) " + _NAME + r"\." + _NAME + r" (.*)$", re.S)
_CREATE = re.compile(r"^CREATE TABLE " + _NAME + r"\." + _NAME + r" \((.*)\)$", re.S)
_DECLARED = re.compile(r"@P(\d+) ")


def _unquote(name):
    return name.replace("]]", "]")


def _body(cols, rows, done_last):
    return w.colmetadata(cols) + b"".join(w.nbcrow(cols, r) for r in rows) + done_last(len(rows))


def answer(catalogue, conn, sql, decl, params, rpc, done_last, error):
    """The reply body for a catalogue or edit statement, or None when the text is none of them."""
    entry = catalogue.statements.get(sql)
    if entry is not None:
        wanted, make = entry
        declared = [int(n) for n in _DECLARED.findall(decl + " ")] if rpc else []
        if declared != list(range(1, wanted + 1)) or len(params) != wanted or any(p is None for p in params):
            missing = len(params) + 1
            return error(137, 15, f'Must declare the scalar variable "@P{missing}".')
        if tuple(params[:2]) in LOCKED:
            return error(1222, 16, "Lock request time out period exceeded.")
        made = make(*params)
        if made is None:
            return None
        return _body(*made, done_last)
    if sql == "SELECT @@version":
        return _body([w.col_nvarchar("", 600)], [[catalogue.version]], done_last)
    m = _EDIT.match(sql)
    if m:
        key = (_unquote(m.group(3)), _unquote(m.group(4)))
        rest = m.group(5)
        if key not in catalogue.tables and key not in catalogue.other_tables:
            return error(208, 16, f"Invalid object name '{key[0]}.{key[1]}'.")
        if rest.startswith("() VALUES ()") or rest.startswith("SET  WHERE"):
            return error(102, 15, "Incorrect syntax near ')'." if rest.startswith("()") else
                         "Incorrect syntax near the keyword 'WHERE'.")
        counted = bool(m.group(1)) or not getattr(conn, "nocount", False)
        return done_last(catalogue.edit_count if counted else None)
    m = _CREATE.match(sql)
    if m:
        refused = catalogue.create_table(_unquote(m.group(1)), _unquote(m.group(2)), m.group(3))
        if refused is not None:
            return error(refused[0], 16, refused[1])
        return done_last(None)
    return None


# ------------------------------------------------------------------ the fixture as real DDL

def _quote(name):
    return "[" + name.replace("]", "]]") + "]"


def _declared_type(c):
    if c.type in ("nvarchar", "nchar"):
        return f"{c.type}({'max' if c.max_length == -1 else c.max_length // 2})"
    if c.type in ("varchar", "char", "varbinary", "binary"):
        return f"{c.type}({'max' if c.max_length == -1 else c.max_length})"
    if c.type in ("decimal", "numeric"):
        return f"{c.type}({c.precision},{c.scale})"
    if c.type in ("time", "datetime2", "datetimeoffset"):
        return f"{c.type}({c.scale})"
    return c.type


def fixture_ddl():
    """The batches that build the fixture on a real server, in order. Objects
    whose answers carry cells no server sends (odd, locked) and the schema
    whose owner has no principal are left out."""
    tables, modules = _fixture()
    batches = [f"CREATE SCHEMA {_quote(s)}" for s in ("dbx", "sales", "db_x")]
    real = {k: t for k, t in tables.items() if not t.odd and k not in LOCKED}
    for (schema, name), t in real.items():
        lines = []
        for c in t.columns:
            line = f"{_quote(c.name)} {_declared_type(c)}"
            if t.identity and t.identity[0] == c.name:
                line += f" IDENTITY({t.identity[1]},{t.identity[2]})"
            if c.default is not None:
                line += f" DEFAULT {c.default}"
            lines.append(line + (" NULL" if c.nullable else " NOT NULL"))
        if t.primary_key:
            pk_name, columns = t.primary_key
            named = f"CONSTRAINT {_quote(pk_name)} " if pk_name else ""
            lines.append(f"{named}PRIMARY KEY ({', '.join(map(_quote, columns))})")
        lines += [f"CONSTRAINT {_quote(n)} UNIQUE ({', '.join(map(_quote, c))})" for n, c in t.uniques]
        lines += [f"CONSTRAINT {_quote(n)} CHECK {d}" for n, d in t.checks]
        batches.append(f"CREATE TABLE {_quote(schema)}.{_quote(name)} ({', '.join(lines)})")
        batches += [f"CREATE INDEX {_quote(n)} ON {_quote(schema)}.{_quote(name)} ({', '.join(map(_quote, c))})"
                    for n, _, c in t.indexes]
    actions = ["NO ACTION", "CASCADE", "SET NULL", "SET DEFAULT"]
    for (schema, name), t in real.items():
        for fk in t.foreign_keys:
            batches.append(
                f"ALTER TABLE {_quote(schema)}.{_quote(name)} ADD CONSTRAINT {_quote(fk.name)} FOREIGN KEY "
                f"({', '.join(map(_quote, fk.columns))}) REFERENCES {_quote(fk.ref_schema)}.{_quote(fk.ref_table)} "
                f"({', '.join(map(_quote, fk.ref_columns))}) ON DELETE {actions[fk.on_delete]} "
                f"ON UPDATE {actions[fk.on_update]}")
    for (schema, name), m in modules.items():
        if m.kind == "V " and m.text is None:
            batches.append(f"CREATE VIEW {_quote(schema)}.{_quote(name)} WITH ENCRYPTION AS SELECT 1 AS x")
        elif m.kind == "SN":
            batches.append(f"CREATE SYNONYM {_quote(schema)}.{_quote(name)} FOR dbo.orders")
        else:
            batches.append(m.text)
    return batches


if __name__ == "__main__":
    # One batch per record, NUL-separated, for a test that builds the fixture on a real server.
    import sys
    sys.stdout.write("\0".join(fixture_ddl()))
