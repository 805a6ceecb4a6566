/*
 * Reads a PostgreSQL database's structure from its catalogues and turns it into the core model:
 * schemas, databases, tables, columns, constraints, keys, indexes and view definitions. Most
 * public functions pair an SQL constant with a row mapper, and the mapper reads result columns by
 * name, so an alias in the SQL and the string in its mapper have to change together. The
 * single-table and batch variants share one mapper and differ in how the table names are bound.
 * Listing tables is the exception: it holds one connection itself, so that it can repeat the query
 * without sizes after a lock wait. Failures come back as the error side of DbResult, except where
 * column classes are looked up for filters.
 */
#include "zevrindb/driver_postgres/schema.hpp"

#include <fmt/format.h>

#include "zevrindb/core/logging.hpp"
#include "zevrindb/driver_postgres/driver.hpp"

namespace zevrindb::driver_postgres::schema {

using core::DbResult;

namespace {

// Drops three system schemas by exact name; any other schema the view shows is returned in name
// order.
constexpr std::string_view kListSchemasSql =
    "SELECT schema_name FROM information_schema.schemata WHERE schema_name NOT IN ('pg_catalog', "
    "'information_schema', 'pg_toast') ORDER BY schema_name";

// Template databases, normally template0 and template1, are left out.
constexpr std::string_view kListDatabasesSql =
    "SELECT datname FROM pg_database WHERE NOT datistemplate ORDER BY datname";

// Sizes by oid: a name looked up while the list runs fails for a table that a
// transaction dropped and committed meanwhile; an oid of one gives no size.
// The size functions lock the table, its TOAST table and its indexes, so a
// relation another session locks (or waits to lock) exclusively gets none;
// the lock set is read once for the whole list.
constexpr std::string_view kListTablesSql =
    "WITH locked AS (SELECT COALESCE(array_agg(l.relation), '{{}}') AS oids FROM pg_locks l WHERE l.locktype = "
    "'relation' AND l.mode = 'AccessExclusiveLock' AND l.pid <> pg_backend_pid() AND l.database = (SELECT oid FROM "
    "pg_database WHERE datname = current_database())) SELECT t.table_name, t.table_type, COALESCE(s.n_live_tup, 0) "
    "as row_estimate, {size} as size_bytes FROM locked k CROSS JOIN information_schema.tables t JOIN pg_namespace n "
    "ON n.nspname = t.table_schema JOIN pg_class c ON c.relnamespace = n.oid AND c.relname = t.table_name LEFT JOIN "
    "pg_stat_user_tables s ON s.relid = c.oid WHERE t.table_schema = $1 ORDER BY t.table_name";
// The expression that fills {size} on the first attempt. CASE evaluates its ELSE branch only when
// no test matched, so pg_total_relation_size is not called for a table whose own oid, TOAST oid or
// index oid is in the lock set. Such a table keeps its row in the list and just has a NULL size.
constexpr std::string_view kUnlockedSize =
    "CASE WHEN c.oid = ANY(k.oids) OR c.reltoastrelid = ANY(k.oids) OR EXISTS (SELECT 1 FROM pg_index ix WHERE "
    "ix.indrelid = c.oid AND ix.indexrelid = ANY(k.oids)) THEN NULL ELSE pg_total_relation_size(c.oid) END";
// For a lock taken between reading the lock set and reading the sizes.
constexpr std::string_view kNoSize = "NULL::bigint";

constexpr std::string_view kLogTarget = "zevrindb_driver_postgres::schema";

// The columns of the tables the predicate on c.table_name picks, with the
// type as the table declares it, modifiers and arrays included ("character
// varying(70)", "timestamp(3) with time zone", "integer[]"), enumerations and
// domains by name. format_type qualifies a type outside the search path; that
// qualification is dropped for a type of the table's own schema. The declared
// type is a lookup per column through the catalogue's name indexes: joined
// into the view instead, the planner's plan for a schema of 1,000 tables
// swung from 0.3 s to a minute once the tables' statistics had been read.
// A column dropped meanwhile keeps the view's own type name.
std::string columns_sql(std::string_view tables) {
  // The placeholder {0} occurs twice, so the same predicate narrows both the primary-key subquery
  // and the outer column list, and $1 is the schema in both. Prefix stripping, traced for a type
  // mood in schema sales that is off the search path: declared is 'sales.mood', own is 'sales.'
  // with length 6, and substr from position 7 leaves 'mood'. Both sides quote identifiers, so a
  // schema name that needs quotes still matches. The COALESCE falls back to c.data_type when the
  // subquery finds no row.
  return fmt::format(
      "SELECT c.table_name, c.column_name, COALESCE((SELECT CASE WHEN t.typnamespace = n.oid AND "
      "starts_with(f.declared, f.own) THEN substr(f.declared, length(f.own) + 1) ELSE f.declared END FROM "
      "pg_catalog.pg_namespace n JOIN pg_catalog.pg_class r ON r.relnamespace = n.oid JOIN pg_catalog.pg_attribute a "
      "ON a.attrelid = r.oid JOIN pg_catalog.pg_type t ON t.oid = a.atttypid CROSS JOIN LATERAL (SELECT "
      "pg_catalog.format_type(a.atttypid, a.atttypmod) AS declared, pg_catalog.quote_ident(n.nspname) || '.' AS own) "
      "f WHERE n.nspname = c.table_schema AND r.relname = c.table_name AND a.attname = c.column_name), c.data_type) "
      "AS data_type, c.is_nullable, c.column_default, CASE WHEN pk.column_name IS NOT NULL THEN true ELSE false END "
      "as is_pk FROM information_schema.columns c LEFT JOIN ( SELECT kcu.table_name, kcu.column_name FROM "
      "information_schema.table_constraints tc JOIN information_schema.key_column_usage kcu ON tc.constraint_name = "
      "kcu.constraint_name AND tc.table_schema = kcu.table_schema WHERE tc.constraint_type = 'PRIMARY KEY' AND "
      "tc.table_schema = $1 AND tc.table_name {0} ) pk ON pk.table_name = c.table_name AND pk.column_name = "
      "c.column_name WHERE c.table_schema = $1 AND c.table_name {0} ORDER BY c.table_name, c.ordinal_position",
      tables);
}

// Built during static initialisation, unlike the string_view constants around it, so code that
// runs in another file's static initialiser must not count on it being filled yet.
const std::string kColumnsSql = columns_sql("= $2");

// One row per constraint, with its columns gathered in key order rather than table order: a key
// declared as (b, a) yields {b,a}.
constexpr std::string_view kConstraintsSql =
    "SELECT tc.constraint_name, tc.constraint_type, array_agg(kcu.column_name ORDER BY kcu.ordinal_position) as "
    "columns FROM information_schema.table_constraints tc JOIN information_schema.key_column_usage kcu ON "
    "tc.constraint_name = kcu.constraint_name AND tc.table_schema = kcu.table_schema WHERE tc.table_schema = $1 "
    "AND tc.table_name = $2 GROUP BY tc.constraint_name, tc.constraint_type";

// One row per column pair, not per constraint. conkey and confkey are parallel arrays, so both are
// unnested with their positions and joined where the positions are equal. FOREIGN KEY (a, b)
// REFERENCES t (x, y) therefore gives a→x at position 1 and b→y at position 2; without the
// position join it would give all four combinations. Rows of a composite key share constraint_name
// and come in position order.
constexpr std::string_view kForeignKeysSql =
    "SELECT c.conname AS constraint_name, a_src.attname AS column_name, c2.relname AS referenced_table, "
    "a_tgt.attname AS referenced_column, n2.nspname AS referenced_schema, c.confdeltype AS on_delete_code, "
    "c.confupdtype AS on_update_code, ord.position AS pos FROM pg_constraint c JOIN pg_class c1 ON c1.oid = "
    "c.conrelid JOIN pg_namespace n1 ON n1.oid = c1.relnamespace JOIN pg_class c2 ON c2.oid = c.confrelid JOIN "
    "pg_namespace n2 ON n2.oid = c2.relnamespace JOIN LATERAL unnest(c.conkey) WITH ORDINALITY AS src(attnum, "
    "position) ON true JOIN LATERAL unnest(c.confkey) WITH ORDINALITY AS tgt(attnum, position) ON tgt.position = "
    "src.position JOIN pg_attribute a_src ON a_src.attrelid = c.conrelid AND a_src.attnum = src.attnum JOIN "
    "pg_attribute a_tgt ON a_tgt.attrelid = c.confrelid AND a_tgt.attnum = tgt.attnum JOIN LATERAL (SELECT "
    "src.position) ord ON true WHERE c.contype = 'f' AND n1.nspname = $1 AND c1.relname = $2 ORDER BY c.conname, "
    "ord.position";

// Columns are sorted by their place in indkey, which is the index's own order. If a table has a as
// attribute 1 and b as attribute 2, an index on (b, a) has indkey "2 1" and comes back as {b,a};
// sorting by attnum would lose that order.
constexpr std::string_view kIndexesSql =
    "SELECT i.relname as index_name, ix.indisunique as is_unique, array_agg(a.attname ORDER BY "
    "array_position(ix.indkey, a.attnum)) as columns FROM pg_index ix JOIN pg_class t ON t.oid = ix.indrelid JOIN "
    "pg_class i ON i.oid = ix.indexrelid JOIN pg_namespace n ON n.oid = t.relnamespace JOIN pg_attribute a ON "
    "a.attrelid = t.oid AND a.attnum = ANY(ix.indkey) WHERE n.nspname = $1 AND t.relname = $2 GROUP BY i.relname, "
    "ix.indisunique";
// The unique indexes that can order a page: valid, over plain columns, and
// over every row (a partial or expression index says nothing of the rest).
constexpr std::string_view kOrderIndexesSql =
    "SELECT i.relname as index_name, ix.indisunique as is_unique, array_agg(a.attname ORDER BY "
    "array_position(ix.indkey, a.attnum)) as columns FROM pg_index ix JOIN pg_class t ON t.oid = ix.indrelid JOIN "
    "pg_class i ON i.oid = ix.indexrelid JOIN pg_namespace n ON n.oid = t.relnamespace JOIN pg_attribute a ON "
    "a.attrelid = t.oid AND a.attnum = ANY(ix.indkey) WHERE n.nspname = $1 AND t.relname = $2 AND ix.indisunique "
    "AND ix.indisvalid AND ix.indpred IS NULL AND ix.indexprs IS NULL GROUP BY i.relname, ix.indisunique";

// The same query for many tables, where $2 is an array of names. Its leading sort on table_name
// keeps the columns of one table together, in ordinal order.
const std::string kColumnsBatchSql = columns_sql("= ANY($2)");

// The tables of list_tables (position 0) and their columns, each table's row
// sorted just before its columns.
constexpr std::string_view kColumnNamesSql =
    "SELECT table_name, NULL::information_schema.sql_identifier AS column_name, 0 AS position FROM "
    "information_schema.tables WHERE table_schema = $1 UNION ALL SELECT table_name, column_name, ordinal_position "
    "FROM information_schema.columns WHERE table_schema = $1 ORDER BY table_name, position";

// The batch form also returns and groups by the table name, so that each row can be assigned to
// its table; the sort keeps a table's indexes next to each other.
constexpr std::string_view kIndexesBatchSql =
    "SELECT t.relname as table_name, i.relname as index_name, ix.indisunique as is_unique, array_agg(a.attname "
    "ORDER BY array_position(ix.indkey, a.attnum)) as columns FROM pg_index ix JOIN pg_class t ON t.oid = "
    "ix.indrelid JOIN pg_class i ON i.oid = ix.indexrelid JOIN pg_namespace n ON n.oid = t.relnamespace JOIN "
    "pg_attribute a ON a.attrelid = t.oid AND a.attnum = ANY(ix.indkey) WHERE n.nspname = $1 AND t.relname = "
    "ANY($2) GROUP BY t.relname, i.relname, ix.indisunique ORDER BY t.relname, i.relname";

// Pairs columns by position as the single-table query does. source_table names the referencing
// table, since referenced_table is already taken by the other end of the key.
constexpr std::string_view kForeignKeysBatchSql =
    "SELECT c1.relname AS source_table, c.conname AS constraint_name, a_src.attname AS column_name, c2.relname AS "
    "referenced_table, a_tgt.attname AS referenced_column, n2.nspname AS referenced_schema, c.confdeltype AS "
    "on_delete_code, c.confupdtype AS on_update_code, src.position AS pos FROM pg_constraint c JOIN pg_class c1 ON "
    "c1.oid = c.conrelid JOIN pg_namespace n1 ON n1.oid = c1.relnamespace JOIN pg_class c2 ON c2.oid = c.confrelid "
    "JOIN pg_namespace n2 ON n2.oid = c2.relnamespace JOIN LATERAL unnest(c.conkey) WITH ORDINALITY AS "
    "src(attnum, position) ON true JOIN LATERAL unnest(c.confkey) WITH ORDINALITY AS tgt(attnum, position) ON "
    "tgt.position = src.position JOIN pg_attribute a_src ON a_src.attrelid = c.conrelid AND a_src.attnum = "
    "src.attnum JOIN pg_attribute a_tgt ON a_tgt.attrelid = c.confrelid AND a_tgt.attnum = tgt.attnum WHERE "
    "c.contype = 'f' AND n1.nspname = $1 AND c1.relname = ANY($2) ORDER BY c1.relname, c.conname, src.position";

// The relkind test admits views ('v') and materialized views ('m'), so the name of an ordinary
// table gives no row. pg_get_viewdef returns just the query, without a CREATE statement; its
// second argument asks for pretty-printed output.
constexpr std::string_view kViewDefinitionSql =
    "SELECT pg_get_viewdef(c.oid, true) AS def FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
    "WHERE n.nspname = $1 AND c.relname = $2 AND c.relkind IN ('v', 'm')";

}  // namespace

// Maps the one-letter codes PostgreSQL stores in confdeltype and confupdtype. An absent code and
// an unknown one both give nullopt, so a caller cannot tell them apart, and neither is treated as
// an error.
std::optional<core::ReferentialAction> referential_action(std::optional<char> code) {
  if (!code) return std::nullopt;
  switch (*code) {
    case 'a':
      return core::ReferentialAction::NoAction;
    case 'r':
      return core::ReferentialAction::Restrict;
    case 'c':
      return core::ReferentialAction::Cascade;
    case 'n':
      return core::ReferentialAction::SetNull;
    case 'd':
      return core::ReferentialAction::SetDefault;
    default:
      return std::nullopt;
  }
}

// Only the exact type "VIEW" becomes a view; any other value, such as "BASE TABLE" or "FOREIGN",
// is reported as a table. The estimate and the size are read as optionals because a size is
// deliberately NULL for a locked table, and for every table when the query is repeated without
// sizes.
DbResult<core::Table> table_from_row(const CatalogueRow& row) {
  auto name = row.text("table_name");
  if (!name) return std::unexpected(std::move(name.error()));
  auto type = row.text("table_type");
  if (!type) return std::unexpected(std::move(type.error()));
  return core::Table{std::move(*name), *type == "VIEW" ? core::TableType::View : core::TableType::Table,
                     row.optional_int64("row_estimate"), row.optional_int64("size_bytes")};
}

// Nullability arrives as the text "YES" or "NO", whereas is_pk is a real boolean computed by the
// query. A missing default is a normal state and so is read as an optional; failure to read one of
// the other four fields fails the row.
DbResult<core::Column> column_from_row(const CatalogueRow& row) {
  auto is_nullable = row.text("is_nullable");
  if (!is_nullable) return std::unexpected(std::move(is_nullable.error()));
  auto data_type = row.text("data_type");
  if (!data_type) return std::unexpected(std::move(data_type.error()));
  auto name = row.text("column_name");
  if (!name) return std::unexpected(std::move(name.error()));
  auto is_pk = row.boolean("is_pk");
  if (!is_pk) return std::unexpected(std::move(is_pk.error()));
  return core::Column{std::move(*name), std::move(*data_type), *is_nullable == "YES",
                      row.optional_text("column_default"), *is_pk};
}

DbResult<core::Constraint> constraint_from_row(const CatalogueRow& row) {
  auto name = row.text("constraint_name");
  if (!name) return std::unexpected(std::move(name.error()));
  auto type = row.text("constraint_type");
  if (!type) return std::unexpected(std::move(type.error()));
  auto columns = row.text_array("columns");
  if (!columns) return std::unexpected(std::move(columns.error()));
  // Check is the starting value, so a type that matches none of the three strings below keeps it
  // instead of causing an error.
  core::ConstraintType kind = core::ConstraintType::Check;
  if (*type == "PRIMARY KEY")
    kind = core::ConstraintType::PrimaryKey;
  else if (*type == "UNIQUE")
    kind = core::ConstraintType::Unique;
  else if (*type == "FOREIGN KEY")
    kind = core::ConstraintType::ForeignKey;
  return core::Constraint{std::move(*name), kind, std::move(*columns)};
}

// Produces one key per row, so a composite foreign key becomes several ForeignKey values with the
// same name, one for each column pair.
DbResult<core::ForeignKey> foreign_key_from_row(const CatalogueRow& row) {
  const auto on_delete = referential_action(row.optional_code("on_delete_code"));
  const auto on_update = referential_action(row.optional_code("on_update_code"));
  core::ForeignKey key;
  // Each required result column is paired with the address of the member it fills, so one loop
  // handles both reading and failure. The pointers refer to the local key, and a failed read
  // returns the error and drops the partly filled key. To add a required text field, add a pair
  // here and the matching alias to both foreign-key queries.
  for (auto [column, field] :
       {std::pair{"constraint_name", &key.name}, std::pair{"column_name", &key.column},
        std::pair{"referenced_table", &key.referenced_table}, std::pair{"referenced_column", &key.referenced_column}}) {
    auto value = row.text(column);
    if (!value) return std::unexpected(std::move(value.error()));
    *field = std::move(*value);
  }
  key.referenced_schema = row.optional_text("referenced_schema");
  key.on_delete = on_delete;
  key.on_update = on_update;
  return key;
}

// Serves the plain, ordering and batch index queries, so all three must keep the aliases
// index_name, is_unique and columns.
DbResult<core::Index> index_from_row(const CatalogueRow& row) {
  auto name = row.text("index_name");
  if (!name) return std::unexpected(std::move(name.error()));
  auto is_unique = row.boolean("is_unique");
  if (!is_unique) return std::unexpected(std::move(is_unique.error()));
  auto columns = row.text_array("columns");
  if (!columns) return std::unexpected(std::move(columns.error()));
  return core::Index{std::move(*name), std::move(*columns), *is_unique};
}

DbResult<std::vector<std::string>> list_schemas(PgPool& pool) {
  return catalogue_query<std::string>(pool, BoundSql{std::string(kListSchemasSql), {}},
                                      [](const CatalogueRow& row) { return row.text("schema_name"); });
}

DbResult<std::vector<std::string>> list_databases(PgPool& pool) {
  return catalogue_query<std::string>(pool, BoundSql{std::string(kListDatabasesSql), {}},
                                      [](const CatalogueRow& row) { return row.text("datname"); });
}

DbResult<std::vector<core::Table>> list_tables(PgPool& pool, std::string_view schema) {
  // The lease is taken here rather than through catalogue_query because both attempts run on this
  // one connection.
  auto lease = pool.acquire();
  if (!lease) return std::unexpected(core::ZevrinDbError::query(pool_error_to_sql(lease.error()).display()));
  // Held in a named local so that it lasts until the function returns and spans the repeated query
  // as well; as an unnamed temporary it would be destroyed at the end of this statement.
  const auto bounded = (**lease)->bound_to_call();
  auto list = [&](std::string_view size) {
    // Formatting inserts the size expression and also turns the doubled braces in the template
    // into '{}', the empty array literal, so the template must not be sent to the server
    // unformatted. The schema name is bound as $1 and never becomes part of the SQL text.
    BoundSql statement{fmt::format(fmt::runtime(kListTablesSql), fmt::arg("size", size)), {}};
    statement.bind(SqlParam::text(std::string(schema)));
    return exec_catalogue(***lease, statement, kCatalogueLimits);
  };
  // The first attempt skips tables already locked when the lock set was read, but a lock can still
  // arrive before their sizes are computed.
  auto result = list(kUnlockedSize);
  // The lock-wait test needs the original error, which is why conversion to ZevrinDbError waits
  // until after it. Any other failure is not repeated.
  if (!result && is_lock_wait_error(result.error())) {
    core::logging::warn(kLogTarget, "tables listed without sizes: another session holds a lock on one of them",
                        {core::logging::field("schema", schema)});
    // The repeat gives up the sizes of all tables, not just the locked one, in exchange for a
    // complete list. It runs once; if it fails too, its error is the one returned.
    result = list(kNoSize);
  }
  if (!result) return std::unexpected(core::ZevrinDbError::query(result.error().display()));
  return read_rows<core::Table>(result->get(), table_from_row);
}

// The limits are a parameter here, so a caller can choose bounds other than the default for this
// read.
DbResult<std::vector<core::Column>> get_columns(PgPool& pool, std::string_view schema, std::string_view table,
                                                const CatalogueLimits& limits) {
  return catalogue_query<core::Column>(pool, with_names(kColumnsSql, schema, table), column_from_row, limits);
}

DbResult<std::vector<core::Constraint>> get_constraints(PgPool& pool, std::string_view schema, std::string_view table) {
  return catalogue_query<core::Constraint>(pool, with_names(kConstraintsSql, schema, table), constraint_from_row,
                                           kCatalogueLimits);
}

DbResult<std::vector<core::ForeignKey>> get_foreign_keys(PgPool& pool, std::string_view schema,
                                                         std::string_view table) {
  return catalogue_query<core::ForeignKey>(pool, with_names(kForeignKeysSql, schema, table), foreign_key_from_row,
                                           kCatalogueLimits);
}

DbResult<std::vector<core::Index>> get_indexes(PgPool& pool, std::string_view schema, std::string_view table) {
  return catalogue_query<core::Index>(pool, with_names(kIndexesSql, schema, table), index_from_row, kCatalogueLimits);
}

// Uses the same mapper as get_indexes, but an empty result here means only that no index qualifies
// for ordering, not that the table has no indexes.
DbResult<std::vector<core::Index>> get_order_indexes(PgPool& pool, std::string_view schema, std::string_view table) {
  return catalogue_query<core::Index>(pool, with_names(kOrderIndexesSql, schema, table), index_from_row);
}

// The rows carry table_name in addition to what column_from_row reads; that column name is passed
// separately, so the mapper needs no knowledge of batches.
DbResult<core::TableBatch<core::Column>> get_columns_batch(PgPool& pool, std::string_view schema,
                                                           std::span<const std::string> tables) {
  return catalogue_batch<core::Column>(pool, kColumnsBatchSql, schema, tables, "table_name", column_from_row,
                                       kCatalogueLimits);
}

// Builds the batch in one pass and relies on the query's order, in which a table's own row has
// position 0 and its columns start at 1. The rows (a, NULL), (a, id), (b, NULL) become a with [id]
// and b with an empty list, so a table without columns still appears.
DbResult<core::TableBatch<std::string>> get_column_names(PgPool& pool, std::string_view schema) {
  BoundSql statement{std::string(kColumnNamesSql), {}};
  statement.bind(SqlParam::text(std::string(schema)));
  auto result = run_catalogue(pool, statement, kCatalogueLimits);
  if (!result) return std::unexpected(std::move(result.error()));
  core::TableBatch<std::string> tables;
  const int count = PQntuples(result->get());
  for (int i = 0; i < count; ++i) {
    const CatalogueRow row(result->get(), i);
    auto table = row.text("table_name");
    if (!table) return std::unexpected(std::move(table.error()));
    auto column = row.optional_text("column_name");
    // A NULL column name marks the table's own row and opens a new entry. The query must keep
    // producing that NULL, since nothing else distinguishes the two kinds of row.
    if (!column) {
      tables.emplace_back(std::move(*table), std::vector<std::string>{});
    } else if (!tables.empty() && tables.back().first == *table) {
      tables.back().second.push_back(std::move(*column));
    }
    // A column of a relation list_tables does not show is left out.
  }
  return tables;
}

DbResult<core::TableBatch<core::Index>> get_indexes_batch(PgPool& pool, std::string_view schema,
                                                          std::span<const std::string> tables) {
  return catalogue_batch<core::Index>(pool, kIndexesBatchSql, schema, tables, "table_name", index_from_row,
                                      kCatalogueLimits);
}

// The grouping column is source_table, not table_name as in the other two batch calls, because
// that is the alias this query gives the referencing table.
DbResult<core::TableBatch<core::ForeignKey>> get_foreign_keys_batch(PgPool& pool, std::string_view schema,
                                                                    std::span<const std::string> tables) {
  return catalogue_batch<core::ForeignKey>(pool, kForeignKeysBatchSql, schema, tables, "source_table",
                                           foreign_key_from_row, kCatalogueLimits);
}

// Column types are needed only to handle filters, so without filters no query is made. A failure
// to read the columns is not reported: the caller gets an empty map, the same as for no filters,
// and must cope with columns that have no class.
driver::ColumnClassMap column_class_map(PgPool& pool, std::string_view schema, std::string_view table,
                                        std::span<const core::Filter> filters) {
  driver::ColumnClassMap classes;
  if (filters.empty()) return classes;
  auto columns = get_columns(pool, schema, table);
  if (!columns) return classes;
  return column_classes(*columns);
}

driver::ColumnClassMap column_classes(std::span<const core::Column> columns) {
  driver::ColumnClassMap classes;
  classes.reserve(columns.size());
  // The type passed on is the declared one from the columns query, so it can carry a modifier or
  // array suffix, as in "character varying(70)" or "integer[]", and classification has to accept
  // those forms.
  for (const core::Column& column : columns) classes.emplace(column.name, classify_pg_type(column.data_type));
  return classes;
}

// Separates three outcomes: an error if the query or the read fails, an empty optional if no view
// matches or its text is empty, and otherwise the bare query text.
DbResult<std::optional<std::string>> view_definition_body(PgPool& pool, std::string_view schema,
                                                          std::string_view view) {
  auto result = run_catalogue(pool, with_names(kViewDefinitionSql, schema, view), kCatalogueLimits);
  if (!result) return std::unexpected(std::move(result.error()));
  // Row 0 is read below, so the case of no rows has to be settled first.
  if (PQntuples(result->get()) == 0) return std::optional<std::string>();
  auto definition = CatalogueRow(result->get(), 0).text("def");
  if (!definition) return std::unexpected(std::move(definition.error()));
  if (definition->empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(*definition));
}

DbResult<std::optional<std::string>> get_view_definition(PgPool& pool, std::string_view schema, std::string_view view) {
  auto definition = view_definition_body(pool, schema, view);
  // An error and an absent definition are both passed through unchanged; past this point the
  // double dereference of definition is valid.
  if (!definition || !*definition) return definition;
  // The schema and view names become part of the statement text here, not bound parameters as in
  // the lookup, so each goes through quote_pg_ident.
  return std::optional<std::string>("CREATE VIEW " + quote_pg_ident(schema) + "." + quote_pg_ident(view) + " AS\n" +
                                    **definition);
}

}  // namespace zevrindb::driver_postgres::schema
