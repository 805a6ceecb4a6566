/*
 * Rebuilds a CREATE TABLE statement from the sys catalogue views, or returns a view's stored text.
 * get_table_ddl first asks what kind of object the name is, then either runs the table queries on
 * the client it already leased or gives that client back and reads the view through the pool. Rows
 * of multi-column constraints are folded into groups, which relies on the ORDER BY of their
 * statements. The pieces become lines that are joined into one statement at the end.
 */
#include <fmt/format.h>

#include "catalogue_rows.hpp"
#include "zevrindb/core/sql_lex_white_space.hpp"
#include "zevrindb/driver_mssql/literals.hpp"
#include "zevrindb/driver_mssql/schema.hpp"

namespace zevrindb::driver_mssql::schema {

using core::DbResult;
using core::ZevrinDbError;

namespace {

// @P3 and @P4 are the accepted object types, so a procedure of the same name, for one, yields no
// row and counts as not found.
constexpr std::string_view kObjectKindStatement =
    "SELECT o.type AS obj_type FROM sys.objects o INNER JOIN sys.schemas s ON s.schema_id = o.schema_id WHERE "
    "s.name = @P1 AND o.name = @P2 AND o.type IN (@P3, @P4)";

// Seed and increment are cast to BIGINT so that i64_field can read them. The LEFT JOIN keeps
// columns that have no default.
constexpr std::string_view kDdlColumnsStatement =
    "SELECT c.name AS col_name, ty.name AS type_name, c.max_length, c.precision AS num_precision, c.scale AS "
    "num_scale, c.is_nullable, c.is_identity, CAST(IDENT_SEED(QUOTENAME(s.name) + '.' + QUOTENAME(t.name)) AS "
    "BIGINT) AS ident_seed, CAST(IDENT_INCR(QUOTENAME(s.name) + '.' + QUOTENAME(t.name)) AS BIGINT) AS ident_incr, "
    "dc.definition AS default_def FROM sys.columns c INNER JOIN sys.tables t ON c.object_id = t.object_id INNER JOIN "
    "sys.schemas s ON t.schema_id = s.schema_id INNER JOIN sys.types ty ON c.user_type_id = ty.user_type_id LEFT "
    "JOIN sys.default_constraints dc ON dc.parent_object_id = c.object_id AND dc.parent_column_id = c.column_id "
    "WHERE s.name = @P1 AND t.name = @P2 ORDER BY c.column_id";

// key_ordinal order is the order of the columns within the key, which can differ from their order
// in the table.
constexpr std::string_view kPrimaryKeyStatement =
    "SELECT kc.name AS pk_name, c.name AS col_name FROM sys.key_constraints kc INNER JOIN sys.index_columns ic ON "
    "ic.object_id = kc.parent_object_id AND ic.index_id = kc.unique_index_id INNER JOIN sys.columns c ON "
    "c.object_id = ic.object_id AND c.column_id = ic.column_id INNER JOIN sys.tables t ON t.object_id = "
    "kc.parent_object_id INNER JOIN sys.schemas s ON s.schema_id = t.schema_id WHERE kc.type = 'PK' AND s.name = "
    "@P1 AND t.name = @P2 ORDER BY ic.key_ordinal";

// Sorting by constraint name first is what unique_groups depends on; key_ordinal then keeps the
// columns in key order.
constexpr std::string_view kUniqueStatement =
    "SELECT kc.name AS uq_name, c.name AS col_name, ic.key_ordinal FROM sys.key_constraints kc INNER JOIN "
    "sys.index_columns ic ON ic.object_id = kc.parent_object_id AND ic.index_id = kc.unique_index_id INNER JOIN "
    "sys.columns c ON c.object_id = ic.object_id AND c.column_id = ic.column_id INNER JOIN sys.tables t ON "
    "t.object_id = kc.parent_object_id INNER JOIN sys.schemas s ON s.schema_id = t.schema_id WHERE kc.type = 'UQ' "
    "AND s.name = @P1 AND t.name = @P2 ORDER BY kc.name, ic.key_ordinal";

// One row per column pair, sorted so that a constraint's rows are adjacent for foreign_key_groups.
// The actions are cast to INT to be read with i32_field.
constexpr std::string_view kDdlForeignKeysStatement =
    "SELECT fk.name AS fk_name, fkc.constraint_column_id, COL_NAME(fkc.parent_object_id, fkc.parent_column_id) AS "
    "col_name, SCHEMA_NAME(ref_t.schema_id) AS ref_schema, OBJECT_NAME(fkc.referenced_object_id) AS ref_table, "
    "COL_NAME(fkc.referenced_object_id, fkc.referenced_column_id) AS ref_col, CAST(fk.delete_referential_action AS "
    "INT) AS on_delete_code, CAST(fk.update_referential_action AS INT) AS on_update_code FROM sys.foreign_keys fk "
    "INNER JOIN sys.foreign_key_columns fkc ON fk.object_id = fkc.constraint_object_id INNER JOIN sys.tables ref_t "
    "ON fkc.referenced_object_id = ref_t.object_id WHERE SCHEMA_NAME(fk.schema_id) = @P1 AND "
    "OBJECT_NAME(fk.parent_object_id) = @P2 ORDER BY fk.name, fkc.constraint_column_id";

// One row per check constraint, so no grouping is needed; without an ORDER BY the order of the
// checks is up to the server.
constexpr std::string_view kChecksStatement =
    "SELECT cc.name AS chk_name, cc.definition AS chk_def FROM sys.check_constraints cc INNER JOIN sys.tables t ON "
    "t.object_id = cc.parent_object_id INNER JOIN sys.schemas s ON s.schema_id = t.schema_id WHERE s.name = @P1 AND "
    "t.name = @P2";

constexpr std::string_view kViewDefinitionStatement =
    "SELECT m.definition FROM sys.sql_modules m JOIN sys.objects o ON m.object_id = o.object_id WHERE "
    "SCHEMA_NAME(o.schema_id) = @P1 AND o.name = @P2";

struct NamedColumns {
  std::string name;
  std::vector<std::string> columns;
};

// One foreign key folded from its rows. columns and referenced_columns pair up by position, so
// both must be filled in the same row order.
struct FkGroup {
  std::string name;
  std::vector<std::string> columns;
  std::vector<std::string> referenced_columns;
  // Schema and table stay empty until a row supplies them; table_ddl leaves out a key that still
  // lacks either.
  std::optional<std::string> referenced_schema;
  std::optional<std::string> referenced_table;
  std::optional<core::ReferentialAction> on_delete;
  std::optional<core::ReferentialAction> on_update;
};

// Joins the quoted names with commas; an empty list gives an empty string.
std::string quoted_list(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) {
    if (!out.empty()) out += ", ";
    out += bracket_quote(name);
  }
  return out;
}

// Builds one line of the column list, or nothing if the name or type is missing. The parts follow
// in the order type, IDENTITY, DEFAULT, nullability; an nvarchar of 100 bytes that is not nullable
// ends as nvarchar(50) NOT NULL.
std::optional<std::string> column_line(const tds::Row& row) {
  auto name = text_field(row, "col_name");
  auto type = text_field(row, "type_name");
  if (!name || !type) return std::nullopt;
  std::string line = fmt::format("    {} {}", bracket_quote(*name),
                                 mssql_format_type(*type, i32_field(row, "max_length"), i32_field(row, "num_precision"),
                                                   i32_field(row, "num_scale")));
  if (bool_field(row, "is_identity").value_or(false)) {
    // An unreadable seed or increment falls back to 1, which is also what SQL Server uses for a
    // bare IDENTITY.
    line += fmt::format(" IDENTITY({},{})", i64_field(row, "ident_seed").value_or(1),
                        i64_field(row, "ident_incr").value_or(1));
  }
  // The definition is SQL text from the server, for example ((0)), so it is appended as it is and
  // not quoted.
  if (auto def = text_field(row, "default_def")) line += " DEFAULT " + *def;
  // When nullability cannot be read, the line says neither NULL nor NOT NULL.
  if (auto nullable = bool_field(row, "is_nullable")) line += *nullable ? " NULL" : " NOT NULL";
  return line;
}

// Only the last group is compared: the server sends each constraint's rows together.
std::vector<NamedColumns> unique_groups(std::span<const tds::Row> rows) {
  std::vector<NamedColumns> groups;
  for (const auto& row : rows) {
    auto name = text_field(row, "uq_name");
    auto column = text_field(row, "col_name");
    if (!name || !column) continue;
    // Rows (A, x), (A, y), (B, z) give A with x and y, then B with z. Were the rows not sorted by
    // name, a constraint could be split over two groups.
    if (groups.empty() || groups.back().name != *name) groups.push_back({std::move(*name), {}});
    groups.back().columns.push_back(std::move(*column));
  }
  return groups;
}

std::vector<FkGroup> foreign_key_groups(std::span<const tds::Row> rows) {
  std::vector<FkGroup> groups;
  for (const auto& row : rows) {
    auto name = text_field(row, "fk_name");
    if (!name) continue;
    // The same rule as in unique_groups: a new name starts a new group. A row without a name is
    // skipped before this, so it cannot open one.
    if (groups.empty() || groups.back().name != *name) {
      groups.emplace_back();
      groups.back().name = std::move(*name);
    }
    FkGroup& group = groups.back();
    if (auto column = text_field(row, "col_name")) group.columns.push_back(std::move(*column));
    if (auto column = text_field(row, "ref_col")) group.referenced_columns.push_back(std::move(*column));
    // These values repeat on the rows of a constraint, so the first one that can be read is kept
    // and later rows merely fill gaps.
    if (!group.referenced_schema) group.referenced_schema = text_field(row, "ref_schema");
    if (!group.referenced_table) group.referenced_table = text_field(row, "ref_table");
    if (!group.on_delete) group.on_delete = referential_action(i32_field(row, "on_delete_code"));
    if (!group.on_update) group.on_update = referential_action(i32_field(row, "on_update_code"));
  }
  return groups;
}

// NO ACTION is the server's default and is left unsaid.
std::string action_clause(std::string_view event, std::optional<core::ReferentialAction> action) {
  // Restrict is dropped too, because T-SQL has no RESTRICT action; its nearest form is the
  // default.
  if (!action || *action == core::ReferentialAction::NoAction || *action == core::ReferentialAction::Restrict) {
    return {};
  }
  return fmt::format(" ON {} {}", event, core::json_form(*action));
}

// Needs both referenced_schema and referenced_table to be set, since it dereferences them
// unchecked; table_ddl tests them before the call.
std::string foreign_key_line(const FkGroup& fk) {
  return fmt::format("    CONSTRAINT {} FOREIGN KEY ({}) REFERENCES {}.{} ({}){}{}", bracket_quote(fk.name),
                     quoted_list(fk.columns), bracket_quote(*fk.referenced_schema), bracket_quote(*fk.referenced_table),
                     quoted_list(fk.referenced_columns), action_clause("DELETE", fk.on_delete),
                     action_clause("UPDATE", fk.on_update));
}

// Runs the five catalogue queries one after another on the caller's client before building text.
// An error in one of them ends the call, so no statement is returned with a section silently
// missing because its query failed.
DbResult<std::string> table_ddl(tds::Client& client, std::string_view schema, std::string_view table) {
  const std::string_view names[] = {schema, table};
  auto columns = catalogue_rows(client, kDdlColumnsStatement, names);
  if (!columns) return std::unexpected(std::move(columns.error()));
  // The kind lookup has already found the object, but its columns can still come back empty, for
  // instance if it was dropped in between. An error is better than a CREATE TABLE with an empty
  // body.
  if (columns->empty()) {
    return std::unexpected(ZevrinDbError::query(fmt::format("table [{}].[{}] has no readable columns", schema, table)));
  }
  auto primary = catalogue_rows(client, kPrimaryKeyStatement, names);
  if (!primary) return std::unexpected(std::move(primary.error()));
  auto unique = catalogue_rows(client, kUniqueStatement, names);
  if (!unique) return std::unexpected(std::move(unique.error()));
  auto foreign = catalogue_rows(client, kDdlForeignKeysStatement, names);
  if (!foreign) return std::unexpected(std::move(foreign.error()));
  auto checks = catalogue_rows(client, kChecksStatement, names);
  if (!checks) return std::unexpected(std::move(checks.error()));

  std::vector<std::string> lines;
  for (const auto& row : *columns) {
    if (auto line = column_line(row)) lines.push_back(std::move(*line));
  }
  const auto pk_columns = texts_of(*primary, "col_name");
  if (!pk_columns.empty()) {
    // The name is the same on all rows, so the first will do; if it cannot be read, the key is
    // written without a CONSTRAINT part.
    const auto pk_name = primary->empty() ? std::nullopt : text_field(primary->front(), "pk_name");
    lines.push_back(fmt::format("    {}PRIMARY KEY ({})",
                                pk_name ? fmt::format("CONSTRAINT {} ", bracket_quote(*pk_name)) : std::string(),
                                quoted_list(pk_columns)));
  }
  for (const auto& uq : unique_groups(*unique)) {
    lines.push_back(fmt::format("    CONSTRAINT {} UNIQUE ({})", bracket_quote(uq.name), quoted_list(uq.columns)));
  }
  for (const auto& fk : foreign_key_groups(*foreign)) {
    if (fk.referenced_schema && fk.referenced_table) lines.push_back(foreign_key_line(fk));
  }
  for (const auto& row : *checks) {
    auto name = text_field(row, "chk_name");
    auto definition = text_field(row, "chk_def");
    if (name && definition)
      lines.push_back(fmt::format("    CONSTRAINT {} CHECK {}", bracket_quote(*name), *definition));
  }
  // Putting the separator between the lines means the last has no trailing comma, whichever
  // section it came from: columns, primary key, unique, foreign keys or checks.
  return fmt::format("CREATE TABLE {}.{} (\n{}\n);", bracket_quote(schema), bracket_quote(table),
                     fmt::join(lines, ",\n"));
}

}  // namespace

// Tells a failed query, which is an error, from a missing text, which is an empty optional. The
// latter covers both no matching row and a definition that is NULL, as for an encrypted view.
DbResult<std::optional<std::string>> get_view_definition(const MssqlPool& pool, std::string_view schema,
                                                         std::string_view view) {
  const std::string_view names[] = {schema, view};
  auto rows = pooled_catalogue_rows(pool, kViewDefinitionStatement, names, ResultSets::All);
  if (!rows) return std::unexpected(std::move(rows.error()));
  if (rows->empty()) return std::optional<std::string>();
  return text_field(rows->front(), "definition");
}

// Entry point for tables and views alike. The object's type in the catalogue picks the path, so
// callers need not know which of the two they are naming.
DbResult<std::string> get_table_ddl(const MssqlPool& pool, std::string_view schema, std::string_view table) {
  auto lease = pool.get();
  if (!lease) return std::unexpected(std::move(lease.error()));
  const std::string_view kinds[] = {schema, table, "U", "V"};
  auto kind_rows = catalogue_rows(**lease, kObjectKindStatement, kinds);
  if (!kind_rows) return std::unexpected(std::move(kind_rows.error()));
  // No row and an unreadable type are treated the same and both reported as not found.
  const auto kind = kind_rows->empty() ? std::nullopt : text_field(kind_rows->front(), "obj_type");
  if (!kind) return std::unexpected(ZevrinDbError::query(fmt::format("table not found: [{}].[{}]", schema, table)));
  // sys.objects.type is char(2), so a view arrives as V followed by a space and would not equal
  // "V" untrimmed.
  if (core::trim_white_space(*kind) != "V") return table_ddl(**lease, schema, table);
  // The view's text is read on a client of its own, like any view-definition request.
  lease->release();
  // This asks the pool again; the lease was given back first so that one request does not hold two
  // clients at once.
  auto text = get_view_definition(pool, schema, table);
  if (!text) return std::unexpected(std::move(text.error()));
  // The object was just seen as a view, so an absent text gets an error of its own and not "table
  // not found".
  if (!*text) {
    return std::unexpected(ZevrinDbError::query(fmt::format(
        "view [{}].[{}] exists but its definition text is not readable via sys.sql_modules (commonly caused by WITH "
        "ENCRYPTION)",
        schema, table)));
  }
  return std::move(**text);
}

}  // namespace zevrindb::driver_mssql::schema
