/*
 * Reads a Redshift catalogue into core records: schemas, tables, columns, constraints, foreign
 * keys and view definitions. Most readers pair one SQL text with one row reader and leave the
 * running and collecting to the PostgreSQL driver's helpers, with schema and table names passed as
 * parameters. Foreign keys take a second pass here, because their statement returns more column
 * pairs than a key has and in no set order. The column list also feeds column_classes, which tells
 * how the values of filters on those columns are to be treated.
 */
#include "zevrindb/driver_redshift/schema.hpp"

#include <algorithm>

#include "zevrindb/core/sql_lex_white_space.hpp"
#include "zevrindb/driver_postgres/driver.hpp"
#include "zevrindb/driver_postgres/schema.hpp"
#include "zevrindb/driver_redshift/types.hpp"

namespace zevrindb::driver_redshift::schema {

using core::DbResult;
namespace pg = driver_postgres::schema;

namespace {

// The privilege test makes the answer depend on the connected role: a schema it may not use is
// left out. Temporary schemas carry a suffix of their own, so they are matched by prefix and not
// by name.
constexpr std::string_view kListSchemasSql =
    "SELECT n.nspname AS schema_name FROM pg_catalog.pg_namespace n WHERE n.nspname NOT IN ('pg_catalog', "
    "'information_schema', 'pg_toast', 'pg_internal') AND n.nspname NOT LIKE 'pg_temp_%' AND n.nspname NOT LIKE "
    "'pg_toast_temp_%' AND has_schema_privilege(n.oid, 'USAGE') ORDER BY n.nspname";

// Relation kinds other than 'r' and 'v' are left out, so a partitioned parent (kind 'p') does not
// appear. The two typed NULLs keep the columns a table row is read from while giving neither a row
// estimate nor a size.
constexpr std::string_view kListTablesSql =
    "SELECT c.relname AS table_name, CASE WHEN c.relkind = 'v' THEN 'VIEW' ELSE 'BASE TABLE' END AS table_type, "
    "NULL::bigint AS row_estimate, NULL::bigint AS size_bytes FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace "
    "n ON n.oid = c.relnamespace WHERE n.nspname = $1 AND c.relkind IN ('r', 'v') ORDER BY c.relname";

// svv_columns names a type without its length or precision and gives them
// apart: they are put back as the table declares them ("character
// varying(70)", "numeric(10,2)").
constexpr std::string_view kColumnsSql =
    "SELECT c.column_name, CASE WHEN c.data_type IN ('character varying', 'character') AND "
    "c.character_maximum_length IS NOT NULL THEN c.data_type || '(' || CAST(c.character_maximum_length AS varchar) || "
    "')' WHEN c.data_type = 'numeric' AND c.numeric_precision IS NOT NULL THEN 'numeric(' || CAST(c.numeric_precision "
    "AS varchar) || ',' || CAST(COALESCE(c.numeric_scale, 0) AS varchar) || ')' ELSE c.data_type END AS data_type, "
    "c.is_nullable, c.column_default, (CASE WHEN pk.column_name IS NOT NULL THEN "
    "true ELSE false END) AS is_pk FROM svv_columns c LEFT JOIN ( SELECT kcu.column_name FROM "
    "information_schema.table_constraints tc JOIN information_schema.key_column_usage kcu ON tc.constraint_name = "
    "kcu.constraint_name AND tc.table_schema = kcu.table_schema WHERE tc.constraint_type = 'PRIMARY KEY' AND "
    "tc.table_schema = $1 AND tc.table_name = $2 ) pk ON pk.column_name = c.column_name WHERE c.table_schema = $1 "
    "AND c.table_name = $2 ORDER BY c.ordinal_position";

// The aggregate has no ORDER BY, so the names of a constraint may arrive in any order;
// constraint_from_row settles it. Check constraints have no rows in key_column_usage, so the inner
// join drops them.
constexpr std::string_view kConstraintsSql =
    "SELECT tc.constraint_name, tc.constraint_type, array_agg(kcu.column_name::text) AS columns FROM "
    "information_schema.table_constraints tc JOIN information_schema.key_column_usage kcu ON tc.constraint_name = "
    "kcu.constraint_name AND tc.table_schema = kcu.table_schema WHERE tc.table_schema = $1 AND tc.table_name = $2 "
    "GROUP BY tc.constraint_name, tc.constraint_type";

// Every source column of a key meets every referenced column; the key arrays
// and attribute numbers let the reader keep the pairs of one position.
constexpr std::string_view kForeignKeysSelect =
    "SELECT c1.relname AS source_table, c.conname AS constraint_name, a_src.attname AS column_name, c2.relname AS "
    "referenced_table, a_tgt.attname AS referenced_column, n2.nspname AS referenced_schema, c.confdeltype AS "
    "on_delete_code, c.confupdtype AS on_update_code, c.conkey::text AS source_keys, c.confkey::text AS "
    "referenced_keys, a_src.attnum::text AS source_attnum, a_tgt.attnum::text AS referenced_attnum FROM "
    "pg_constraint c JOIN pg_class c1 ON c1.oid = c.conrelid JOIN pg_namespace n1 ON n1.oid = c1.relnamespace JOIN "
    "pg_class c2 ON c2.oid = c.confrelid JOIN pg_namespace n2 ON n2.oid = c2.relnamespace JOIN pg_attribute a_src ON "
    "a_src.attrelid = c.conrelid AND a_src.attnum = ANY(c.conkey) JOIN pg_attribute a_tgt ON a_tgt.attrelid = "
    "c.confrelid AND a_tgt.attnum = ANY(c.confkey) WHERE c.contype = 'f' AND n1.nspname = $1 AND ";

// The shared text ends in "AND ", so each variant must add exactly one condition on c1.relname:
// one name as $2 here, an array of names below. Both strings are built during static
// initialisation and must not be read from another source file's static initialiser.
const std::string kForeignKeysSql = std::string(kForeignKeysSelect) + "c1.relname = $2";
const std::string kForeignKeysBatchSql = std::string(kForeignKeysSelect) + "c1.relname = ANY($2)";

// A row of the key statement: its record and its position in the key, or
// none when its two columns stand at different positions.
struct KeyPair {
  // Zero-based index in the key, the same on the source and the referenced side. It serves as the
  // sort key within one constraint and is dropped afterwards.
  std::size_t position = 0;
  core::ForeignKey key;
};

// Both sides are attribute numbers in text form, as the statement casts them, so a plain string
// comparison is enough. With keys {"3", "2"}, "2" gives 1 and "5" gives none.
std::optional<std::size_t> position_in(const std::vector<std::string>& keys, const std::string& attnum) {
  const auto it = std::ranges::find(keys, attnum);
  if (it == keys.end()) return std::nullopt;
  return static_cast<std::size_t>(it - keys.begin());
}

// Keeps a row when its two columns stand at the same index of their key arrays. Take FOREIGN KEY
// (x, y) REFERENCES parent (b, a) with x=3, y=2, b=2, a=1: the arrays are {3,2} and {2,1}, and the
// join gives four rows. The pairs x-b (0 and 0) and y-a (1 and 1) stay; x-a and y-b are dropped. A
// column that cannot be read is an error and not a dropped pair, so a broken answer does not pass
// for a shorter key.
DbResult<std::optional<KeyPair>> key_pair_from_row(const CatalogueRow& row) {
  auto source_keys = row.text_array("source_keys");
  if (!source_keys) return std::unexpected(std::move(source_keys.error()));
  auto referenced_keys = row.text_array("referenced_keys");
  if (!referenced_keys) return std::unexpected(std::move(referenced_keys.error()));
  auto source_attnum = row.text("source_attnum");
  if (!source_attnum) return std::unexpected(std::move(source_attnum.error()));
  auto referenced_attnum = row.text("referenced_attnum");
  if (!referenced_attnum) return std::unexpected(std::move(referenced_attnum.error()));
  const auto source = position_in(*source_keys, *source_attnum);
  const auto referenced = position_in(*referenced_keys, *referenced_attnum);
  // The test on source comes first because two empty optionals compare equal: without it a row
  // found in neither array would pass, and *source below would read an empty optional.
  if (!source || source != referenced) return std::optional<KeyPair>();
  auto key = pg::foreign_key_from_row(row);
  if (!key) return std::unexpected(std::move(key.error()));
  return std::optional<KeyPair>(KeyPair{*source, std::move(*key)});
}

// The kept pairs of each constraint in key order, constraints by name.
std::vector<core::ForeignKey> in_key_order(std::vector<std::optional<KeyPair>> rows) {
  std::vector<KeyPair> kept;
  for (auto& row : rows) {
    if (row) kept.push_back(std::move(*row));
  }
  // The statement has no ORDER BY, so the order is made here. Sorting by name first keeps the
  // columns of one constraint next to each other, and the position then restores the declared
  // order.
  std::ranges::stable_sort(kept, [](const KeyPair& a, const KeyPair& b) {
    return a.key.name != b.key.name ? a.key.name < b.key.name : a.position < b.position;
  });
  std::vector<core::ForeignKey> out;
  out.reserve(kept.size());
  for (auto& pair : kept) out.push_back(std::move(pair.key));
  return out;
}

}  // namespace

// Gives every statement text defined above a label. A statement added to this file has to be added
// here as well to be part of the list; those of the CREATE TABLE reader are listed by
// ddl_statements.
std::vector<NamedStatement> catalogue_statements() {
  return {{"schemas", kListSchemasSql},      {"tables", kListTablesSql},
          {"columns", kColumnsSql},          {"constraints", kConstraintsSql},
          {"foreign keys", kForeignKeysSql}, {"foreign keys batch", kForeignKeysBatchSql}};
}

// Name and type are required and their absence fails the row. The rest falls back: a missing
// is_nullable counts as "YES", a missing is_pk as false, and a missing default stays empty.
DbResult<core::Column> column_from_row(const CatalogueRow& row) {
  auto name = row.text("column_name");
  if (!name) return std::unexpected(std::move(name.error()));
  auto data_type = row.text("data_type");
  if (!data_type) return std::unexpected(std::move(data_type.error()));
  // type_name_key is borrowed to fold the case, so "YES" and "yes" both compare equal to the
  // lower-case "yes" below.
  const std::string nullable = driver_postgres::type_name_key(row.optional_text("is_nullable").value_or("YES"));
  core::Column column;
  column.name = std::move(*name);
  column.data_type = std::move(*data_type);
  column.nullable = nullable == "yes";
  column.default_value = row.optional_text("column_default");
  column.is_primary_key = row.optional_boolean("is_pk").value_or(false);
  return column;
}

// Sorts the column names so that the answer is the same on every call, whatever order the
// aggregate gave. The result is alphabetical and not the key's own order: UNIQUE (zeta, alpha)
// comes back as alpha, zeta. Code that needs the declared order must use the key arrays, as
// get_table_ddl does. An error passes through untouched.
DbResult<core::Constraint> constraint_from_row(const CatalogueRow& row) {
  auto constraint = pg::constraint_from_row(row);
  if (constraint) std::ranges::stable_sort(constraint->columns);
  return constraint;
}

// The statement has no placeholders, hence the empty parameter list.
DbResult<std::vector<std::string>> list_schemas(PgPool& pool) {
  return pg::catalogue_query<std::string>(pool, driver_postgres::BoundSql{std::string(kListSchemasSql), {}},
                                          [](const CatalogueRow& row) { return row.text("schema_name"); });
}

// An unknown schema is not an error: the name matches no row and the list is empty.
DbResult<std::vector<core::Table>> list_tables(PgPool& pool, std::string_view schema) {
  driver_postgres::BoundSql statement{std::string(kListTablesSql), {}};
  statement.bind(driver_postgres::SqlParam::text(std::string(schema)));
  return pg::catalogue_query<core::Table>(pool, statement, pg::table_from_row);
}

// with_names supplies the schema as $1 and the table as $2, the numbering which the statements
// taking both names rely on. A table that does not exist gives an empty list, so a caller that
// must tell the two apart has to check for it.
DbResult<std::vector<core::Column>> get_columns(PgPool& pool, std::string_view schema, std::string_view table) {
  return pg::catalogue_query<core::Column>(pool, pg::with_names(kColumnsSql, schema, table), column_from_row);
}

DbResult<std::vector<core::Constraint>> get_constraints(PgPool& pool, std::string_view schema, std::string_view table) {
  return pg::catalogue_query<core::Constraint>(pool, pg::with_names(kConstraintsSql, schema, table),
                                               constraint_from_row);
}

// The row reader answers an optional pair per row, so the helper's list still holds the dropped
// ones as empty entries; in_key_order removes them and sorts the rest.
DbResult<std::vector<core::ForeignKey>> get_foreign_keys(PgPool& pool, std::string_view schema,
                                                         std::string_view table) {
  auto rows = pg::catalogue_query<std::optional<KeyPair>>(pool, pg::with_names(kForeignKeysSql, schema, table),
                                                          key_pair_from_row);
  if (!rows) return std::unexpected(std::move(rows.error()));
  return in_key_order(std::move(*rows));
}

// Does for several tables what get_foreign_keys does for one, with one entry out for each entry of
// the helper's batch. Tables without foreign keys keep their entry with an empty list. When a name
// is requested twice, its keys come with the first entry and the second stays empty.
DbResult<core::TableBatch<core::ForeignKey>> get_foreign_keys_batch(PgPool& pool, std::string_view schema,
                                                                    std::span<const std::string> tables) {
  auto batch = pg::catalogue_batch<std::optional<KeyPair>>(pool, kForeignKeysBatchSql, schema, tables, "source_table",
                                                           key_pair_from_row);
  if (!batch) return std::unexpected(std::move(batch.error()));
  core::TableBatch<core::ForeignKey> out;
  out.reserve(batch->size());
  // Each table's rows are sorted on their own, so two tables whose constraints share a name do not
  // get their columns mixed.
  for (auto& [name, rows] : *batch) out.emplace_back(std::move(name), in_key_order(std::move(rows)));
  return out;
}

// Without filters there is nothing to classify, and the catalogue query is saved. The return type
// has no place for an error, so a failed column query gives the same empty map, and the caller
// cannot tell the two cases apart.
driver_postgres::driver::ColumnClassMap column_class_map(PgPool& pool, std::string_view schema, std::string_view table,
                                                         std::span<const core::Filter> filters) {
  if (filters.empty()) return {};
  auto columns = get_columns(pool, schema, table);
  if (!columns) return {};
  return column_classes(*columns);
}

// Translates between two enumerations of the same name: the unqualified ColumnClass is Redshift's,
// Builder is the PostgreSQL driver's. The switch has no default branch, so a compiler that checks
// enumerations can point out a class added later.
driver_postgres::driver::ColumnClassMap column_classes(std::span<const core::Column> columns) {
  using Builder = driver_postgres::ColumnClass;
  driver_postgres::driver::ColumnClassMap classes;
  classes.reserve(columns.size());
  for (const core::Column& column : columns) {
    // Text is the starting value and what Other keeps, so character types and timestamps end up
    // here.
    Builder as = Builder::Text;
    switch (classify_redshift_type(column.data_type)) {
      case ColumnClass::Integer:
        as = Builder::Integer;
        break;
      case ColumnClass::Numeric:
        as = Builder::Numeric;
        break;
      case ColumnClass::Boolean:
        as = Builder::Boolean;
        break;
      case ColumnClass::Binary:
        as = Builder::Binary;
        break;
      case ColumnClass::Other:
        break;
    }
    // emplace leaves an existing entry alone, so the first column of a given name would win.
    classes.emplace(column.name, as);
  }
  return classes;
}

// There are three outcomes: an error, an empty optional when there is no view body for the name (a
// plain table, for instance), or a complete CREATE VIEW statement. get_table_ddl passes this
// function on as a callback, so its signature has to suit ddl_before_table as well.
DbResult<std::optional<std::string>> get_view_definition(PgPool& pool, std::string_view schema, std::string_view view) {
  auto definition = pg::view_definition_body(pool, schema, view);
  // The first test catches the error, the second the missing view; both go back unchanged, and
  // only then may the body be dereferenced twice.
  if (!definition || !*definition) return definition;
  // Quoting doubles inner quotes, so the view odd "view is written "odd ""view". Trimming takes
  // the white space around the body away, and the text ends with the query itself.
  return std::optional<std::string>("CREATE VIEW " + driver_postgres::quote_pg_ident(schema) + "." +
                                    driver_postgres::quote_pg_ident(view) + " AS\n" +
                                    std::string(core::trim_white_space(**definition)));
}

}  // namespace zevrindb::driver_redshift::schema
