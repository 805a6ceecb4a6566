// A Redshift table's CREATE statement from the catalogue: columns with their
// defaults, primary, unique and foreign keys; no checks, identity or indexes.

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "zevrindb/driver_postgres/driver.hpp"
#include "zevrindb/driver_postgres/schema.hpp"
#include "zevrindb/driver_redshift/schema.hpp"

namespace zevrindb::driver_redshift::schema {

using core::DbResult;
using driver_postgres::quote_pg_ident;
namespace pg = driver_postgres::schema;

namespace {

// Attribute numbers above zero leave out the system columns, and dropped columns keep a row in
// pg_attribute that must be skipped. The left join keeps columns that have no default. Ordering by
// attnum gives the columns as they were declared.
constexpr std::string_view kDdlColumnsSql =
    "SELECT a.attname AS name, pg_catalog.format_type(a.atttypid, a.atttypmod) AS data_type, a.attnotnull AS "
    "not_null, pg_get_expr(d.adbin, d.adrelid) AS default_expr FROM pg_attribute a JOIN pg_class c ON c.oid = "
    "a.attrelid JOIN pg_namespace n ON n.oid = c.relnamespace LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND "
    "d.adnum = a.attnum WHERE n.nspname = $1 AND c.relname = $2 AND a.attnum > 0 AND NOT a.attisdropped ORDER BY "
    "a.attnum";

// The column arrays come unordered; each name carries its attribute number
// ("3:name") so the lines can follow the key arrays.
constexpr std::string_view kDdlConstraintsSql =
    "SELECT c.conname AS name, c.contype::text AS ctype, c.confdeltype AS on_delete_code, c.confupdtype AS "
    "on_update_code, c.conkey::text AS colkeys, c.confkey::text AS refkeys, ARRAY( SELECT a.attnum::text || ':' || "
    "a.attname FROM pg_attribute a WHERE a.attrelid = c.conrelid AND a.attnum = ANY(c.conkey) ) AS cols, ARRAY( "
    "SELECT a.attnum::text || ':' || a.attname FROM pg_attribute a WHERE a.attrelid = c.confrelid AND a.attnum = "
    "ANY(c.confkey) ) AS refcols, rc.relname AS reftable, rn.nspname AS refschema FROM pg_constraint c JOIN "
    "pg_class cl ON cl.oid = c.conrelid JOIN pg_namespace n ON n.oid = cl.relnamespace LEFT JOIN pg_class rc ON "
    "rc.oid = c.confrelid LEFT JOIN pg_namespace rn ON rn.oid = rc.relnamespace WHERE n.nspname = $1 AND cl.relname "
    "= $2 ORDER BY CASE c.contype::text WHEN 'p' THEN 1 WHEN 'u' THEN 2 WHEN 'f' THEN 3 ELSE 4 END, c.conname";

// The quoted names of a key in key order, joined by ", "; empty when the
// arrays cannot be read.
std::string key_columns(const CatalogueRow& row, std::string_view keys_column, std::string_view names_column) {
  const auto keys = row.text_array(keys_column);
  const auto names = row.text_array(names_column);
  if (!keys || !names) return {};
  // Looks names up by attribute number, since the name array has no order of its own. With keys
  // {3,2} and names {"2:y", "3:x"} the result is "x", "y" in quotes, the order of the key and not
  // of the table.
  std::unordered_map<std::string, std::string> by_number;
  for (const std::string& entry : *names) {
    // The split is at the first colon. The number before it holds none, so a column named a:b
    // arrives as "3:a:b" and keeps its whole name.
    const auto colon = entry.find(':');
    if (colon != std::string::npos) by_number.emplace(entry.substr(0, colon), entry.substr(colon + 1));
  }
  std::string out;
  for (const std::string& key : *keys) {
    const auto it = by_number.find(key);
    // A key number without a matching name is skipped, so the list may be shorter than the key.
    if (it == by_number.end()) continue;
    if (!out.empty()) out += ", ";
    out += quote_pg_ident(it->second);
  }
  return out;
}

// Turns the catalogue's one-letter action code into a clause with a leading space, so it can
// follow the closing bracket directly: 'c' with "ON DELETE" gives " ON DELETE CASCADE". A missing
// code counts as 'a', no action, which is SQL's default and needs no clause; unknown letters are
// treated the same way.
std::string action_clause(std::string_view prefix, std::optional<char> code) {
  std::string_view action;
  switch (code.value_or('a')) {
    case 'c':
      action = "CASCADE";
      break;
    case 'd':
      action = "SET DEFAULT";
      break;
    case 'n':
      action = "SET NULL";
      break;
    case 'r':
      action = "RESTRICT";
      break;
    default:
      return {};
  }
  return fmt::format(" {} {}", prefix, action);
}

// A key line, or none for a check constraint or a foreign key whose table
// cannot be read.
DbResult<std::optional<std::string>> constraint_line(const CatalogueRow& row) {
  auto name = row.text("name");
  if (!name) return std::unexpected(std::move(name.error()));
  auto kind = row.text("ctype");
  if (!kind) return std::unexpected(std::move(kind.error()));
  const std::string columns = key_columns(row, "colkeys", "cols");
  const std::string head = "    CONSTRAINT " + quote_pg_ident(*name);
  if (*kind == "p") return std::optional<std::string>(fmt::format("{} PRIMARY KEY ({})", head, columns));
  if (*kind == "u") return std::optional<std::string>(fmt::format("{} UNIQUE ({})", head, columns));
  // From here on the row is a foreign key; the other kinds, checks among them, give an empty
  // optional and so no line.
  if (*kind != "f") return std::optional<std::string>();
  const auto table = row.optional_text("reftable");
  if (!table) return std::optional<std::string>();
  const auto schema = row.optional_text("refschema");
  // The referenced table is written with its schema when that is known, so the statement does not
  // depend on the search path.
  const std::string referenced =
      schema ? quote_pg_ident(*schema) + "." + quote_pg_ident(*table) : quote_pg_ident(*table);
  return std::optional<std::string>(fmt::format("{} FOREIGN KEY ({}) REFERENCES {} ({}){}{}", head, columns, referenced,
                                                key_columns(row, "refkeys", "refcols"),
                                                action_clause("ON DELETE", row.optional_code("on_delete_code")),
                                                action_clause("ON UPDATE", row.optional_code("on_update_code"))));
}

}  // namespace

// The counterpart of catalogue_statements for the two texts of this file.
std::vector<NamedStatement> ddl_statements() {
  return {{"ddl columns", kDdlColumnsSql}, {"ddl constraints", kDdlConstraintsSql}};
}

// Asks first what kind of relation the name stands for: a view is answered with its own CREATE
// VIEW text, and a kind that is neither a view nor listed in kTableKinds is refused. For a table
// the columns and then the constraints are read in separate queries, and the lines are joined in
// that order.
DbResult<std::string> get_table_ddl(PgPool& pool, std::string_view schema, std::string_view table) {
  static constexpr std::string_view kTableKinds[] = {"r"};
  auto view = pg::ddl_before_table(pool, schema, table, kTableKinds, get_view_definition);
  if (!view) return std::unexpected(std::move(view.error()));
  if (*view) return std::move(**view);

  auto columns =
      pg::catalogue_query<pg::DdlColumn>(pool, pg::with_names(kDdlColumnsSql, schema, table), pg::ddl_column_from_row);
  if (!columns) return std::unexpected(std::move(columns.error()));
  // An empty list is made an error, because a CREATE TABLE without columns would look like a valid
  // answer.
  if (columns->empty()) {
    return std::unexpected(
        core::ZevrinDbError::query(fmt::format("table {}.{} has no readable columns", schema, table)));
  }
  auto constraints = pg::catalogue_query<std::optional<std::string>>(
      pool, pg::with_names(kDdlConstraintsSql, schema, table), constraint_line);
  if (!constraints) return std::unexpected(std::move(constraints.error()));

  std::vector<std::string> lines;
  for (const pg::DdlColumn& column : *columns) lines.push_back("    " + pg::ddl_column_line(column));
  // The rows arrive as primary, unique and foreign keys, by name within each kind, and keep that
  // order. Constraints that gave no line are dropped here.
  for (auto& line : *constraints) {
    if (line) lines.push_back(std::move(*line));
  }
  return pg::ddl_text(schema, table, lines, {});
}

}  // namespace zevrindb::driver_redshift::schema
